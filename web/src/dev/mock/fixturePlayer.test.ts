import { describe, expect, it, vi } from 'vitest';
import { createFixturePlayer, fixtureEvents, fixtureSnapshot, fixtureState } from './fixturePlayer';
import { MOCK_FIXTURES } from './fixtures';

const NAMES = [
  'basic',
  'permission',
  'permission-nosuggest',
  'question',
  'question-preview',
  'question-private',
  'question-closed',
  'review-denied',
  'review-approved',
  'image',
  'markdown',
  'subagent',
  'codex-workers',
  'codex-sandbox-setup',
  'codex-sandbox-setup-before',
  'hud',
  'steps',
];

describe('the shipped fixtures', () => {
  it('are the seventeen the mock page offers', () => {
    expect(MOCK_FIXTURES.map((f) => f.name)).toEqual(NAMES);
  });

  it.each(MOCK_FIXTURES.map((f) => [f.name, f] as const))(
    '%s passes the validator and folds',
    (_, fixture) => {
      expect(fixtureEvents(fixture)).toHaveLength(fixture.events.length);
      expect(fixtureState(fixture).rows.length).toBeGreaterThan(0);
      expect(fixtureSnapshot(fixture).seq).toBe(fixture.events.length);
    },
  );
});

describe('fixtureEvents', () => {
  it.each([
    [
      [
        { type: 'turn.started', at: 1, turn: 1 },
        { type: 'nope', at: 1 },
      ],
      'fixture event 1 is not a valid agent event: unknown event type nope',
    ],
    [
      [{ type: 'turn.started', turn: 1 }],
      'fixture event 0 is not a valid agent event: turn.started: field at is missing or not a number',
    ],
    [['text'], 'fixture event 0 is not a valid agent event: event is not an object'],
  ])('throws with the index and the reason (%j)', (events, message) => {
    expect(() => fixtureEvents({ name: 'x', source: 'test', events })).toThrow(message);
  });
});

describe('createFixturePlayer', () => {
  const events = fixtureEvents(MOCK_FIXTURES[0]!);

  it('plays the whole list at once without a delay', () => {
    const onEvent = vi.fn();
    const onDone = vi.fn();
    createFixturePlayer(events, { onEvent, onDone }).start();
    expect(onEvent).toHaveBeenCalledTimes(events.length);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('waits the delay between events, stops, and plays what is left at once', () => {
    const waits: [() => void, number][] = [];
    const onEvent = vi.fn();
    const onDone = vi.fn();
    const player = createFixturePlayer(events, {
      delayMs: 100,
      onEvent,
      onDone,
      schedule: (run, ms) => waits.push([run, ms]),
      cancel: () => {},
    });
    player.start();
    expect(onEvent).toHaveBeenCalledTimes(1);
    expect(waits.map(([, ms]) => ms)).toEqual([100]);
    waits.shift()![0]();
    expect(onEvent).toHaveBeenCalledTimes(2);
    player.stop();
    player.playAll();
    expect(onEvent).toHaveBeenCalledTimes(events.length);
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});
