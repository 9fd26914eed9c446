// @vitest-environment node
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { emptyFeed, type FeedRow } from './feedState';
import { applyEvent, applySnapshot, reduceEvents } from './reducer';
import { checkAgentEvent } from '../core/validator';
import type { AgentEvent } from '../core/events';

// The development daemon replays these events on its agent panes: each must pass the validator,
// or the demo feed would silently lose rows, and the whole recording folds into the feed a person
// sees in the demo.
const FIXTURE = resolve(__dirname, '../../../tools/devdaemon/src/fixtures/agent-events.json');

describe('the development daemon agent fixture', () => {
  const raw = JSON.parse(readFileSync(FIXTURE, 'utf8')) as unknown[];
  it('holds events', () => expect(raw.length).toBeGreaterThan(2));
  it.each(raw.map((e, i) => [i, e] as const))('event %i passes the validator', (_i, event) => {
    const check = checkAgentEvent(event);
    expect(check.ok ? 'ok' : check.reason).toBe('ok');
  });

  const events = raw.flatMap((e): AgentEvent[] => {
    const check = checkAgentEvent(e);
    return check.ok ? [check.event] : [];
  });
  const line = (row: FeedRow) => {
    if (row.kind === 'tool') return `${row.name} ${row.summary} → ${row.ok ? 'ok' : 'failed'}`;
    if (row.kind === 'note' || row.kind === 'user' || row.kind === 'assistant') return row.text;
    return row.kind;
  };

  it('folds into one row for the streamed reply, each call with its result, and the notes', () => {
    const feed = reduceEvents(events);
    expect(feed.rows.map(line)).toEqual([
      'Permission mode set to acceptEdits',
      'List the files in this folder.',
      'thinking',
      'Bash ls → ok',
      'Read README.md → ok',
      'Bash cat NOTES.md → failed',
      'Task Survey the src folder → ok',
      'Bash npm run build → ok',
      'Background command completed (exit code 0): npm run build',
      'The folder holds README.md and src.',
    ]);
    expect(feed.subagents).toEqual([
      expect.objectContaining({
        taskId: 'a1',
        status: 'completed',
        summary: 'src holds main.ts and util.ts.',
      }),
    ]);
    expect(feed.subagents[0]!.steps.map((s) => [s.name, s.done])).toEqual([
      ['Glob', true],
      ['Read', true],
    ]);
    expect(feed.usage).toMatchObject({ cache_expires_at: 1765800312, cache_source: 'statusline' });
    expect(feed.turns).toEqual([
      expect.objectContaining({
        turn: 1,
        costUsd: 0.0123,
        tokens: expect.objectContaining({ cacheRead: 16000 }),
      }),
    ]);
    expect([feed.turn, feed.openGroup, feed.processes]).toEqual(['idle', null, []]);
  });

  it('folds to the same ids in one pass and as a snapshot at any point followed by live events', () => {
    const whole = reduceEvents(events);
    for (let cut = 0; cut <= events.length; cut++) {
      let live = applySnapshot(emptyFeed(), { events: events.slice(0, cut) });
      for (const event of events.slice(cut)) live = applyEvent(live, event);
      expect(live.rows.map((r) => r.id)).toEqual(whole.rows.map((r) => r.id));
      expect(live).toEqual(whole);
    }
  });
});
