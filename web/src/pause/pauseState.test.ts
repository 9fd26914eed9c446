import { describe, expect, it } from 'vitest';
import {
  canStartPause,
  initialPauseState,
  liveMemberFor,
  parsePauseBatch,
  parsePauseResult,
  pauseLineFor,
  pauseReducer,
  pauseRequestId,
  pauseRows,
  pauseScopeLine,
  summarize,
  PAUSE_UNREADABLE,
  type PauseAction,
  type PauseState,
} from './pauseState';

const member = (pane_id: string, state: string, extra: Record<string, unknown> = {}) => ({
  pane_id,
  workspace_id: 'w',
  tab_id: 't',
  state,
  original: { status: 'idle' },
  updated_at: 1,
  ...extra,
});

const wireBatch = (
  phase: string,
  members: unknown[] = [],
  extra: Record<string, unknown> = {},
) => ({
  id: `b-${phase}`,
  request_id: 'pa-x',
  origin: 'manual',
  steer: true,
  phase,
  started_at: 1000,
  members,
  ...extra,
});

const batch = (phase: string, members: unknown[] = [], extra: Record<string, unknown> = {}) =>
  parsePauseBatch(wireBatch(phase, members, extra))!;

function machines(...ids: string[]): PauseState {
  return pauseReducer(initialPauseState, {
    type: 'machines',
    machines: ids.map((id) => ({ id, name: id.toUpperCase() })),
  });
}

const up = (id: string, features: string[] | null = ['graceful_pause']): PauseAction => ({
  type: 'link',
  id,
  up: true,
  features,
});

const run = (state: PauseState, ...actions: PauseAction[]) => actions.reduce(pauseReducer, state);

describe('parsing', () => {
  it('recomputes barrier and totals, drops bad members and blockers, keeps only true flags', () => {
    const b = batch(
      'paused',
      [
        member('p1', 'paused', { steered: 'yes', checkpoint: '' }),
        member('p2', 'blocked', {
          blockers: [{ kind: 'approval', label: 'rm -rf' }, { kind: 'odd' }],
        }),
        member('', 'paused'),
        member('p3', 'sleeping'),
      ],
      { barrier: false, excluded_settled: 0, recovered: 'true', steer: false },
    );
    expect(b.barrier).toBe(true);
    expect(b.steer).toBe(false);
    expect(b.members.map((m) => m.pane_id)).toEqual(['p1', 'p2']);
    expect(b.members[0]).not.toHaveProperty('steered');
    expect(b.members[0]).not.toHaveProperty('checkpoint');
    expect(b.members[1]!.blockers).toEqual([{ kind: 'approval', label: 'rm -rf' }]);
    expect(b.totals).toEqual({ paused: 1, blocked: 1 });
    expect(b).not.toHaveProperty('excluded_settled');
    expect(b).not.toHaveProperty('recovered');
  });

  it.each([
    ['a batch', { pause: wireBatch('preparing') }, 'batch'],
    ['nothing paused', { pause: null }, null],
    ['no pause field', {}, undefined],
    ['a list', [], undefined],
    ['a batch with an unknown phase', { pause: wireBatch('sleeping') }, undefined],
    ['a batch without an id', { pause: { ...wireBatch('paused'), id: '' } }, undefined],
  ])('reads %s', (_name, answer, expected) => {
    const got = parsePauseResult(answer);
    if (expected === 'batch') expect(got?.phase).toBe('preparing');
    else expect(got).toBe(expected);
  });
});

describe('reducer and rows', () => {
  it('never counts an unanswered machine as paused', () => {
    const s = run(machines('a', 'b'), up('a'), up('b'), {
      type: 'read',
      id: 'a',
      epoch: 1,
      batch: batch('paused'),
    });
    const summary = summarize(pauseRows(s));
    expect(summary.phase).toBe('paused');
    expect(summary.allPaused).toBe(false);
    expect(summary.complete).toBe(false);
    expect(pauseRows(s)[1]).toMatchObject({ kind: 'unresolved', reason: 'loading' });
  });

  it('drops a read of an older connection and keeps the last batch while down', () => {
    let s = run(
      machines('a'),
      up('a'),
      { type: 'link', id: 'a', up: false, features: null },
      up('a'),
    );
    expect(s.slots.a!.epoch).toBe(2);
    s = pauseReducer(s, { type: 'read', id: 'a', epoch: 1, batch: batch('paused') });
    expect(s.slots.a!.read).toBe('pending');
    s = run(
      s,
      { type: 'read', id: 'a', epoch: 2, batch: batch('paused') },
      { type: 'link', id: 'a', up: false, features: null },
    );
    expect(pauseRows(s)[0]).toMatchObject({
      kind: 'unresolved',
      reason: 'unreachable',
      last: { phase: 'paused' },
    });
    expect(summarize(pauseRows(s)).allPaused).toBe(false);
  });

  it.each([
    ['no features', null, { kind: 'unresolved', reason: 'loading' }],
    ['features without the pause', ['devdaemon'], { kind: 'unsupported' }],
  ])('a hello with %s is never counted', (_name, features, row) => {
    const s = run(machines('a'), up('a', features));
    expect(pauseRows(s)[0]).toMatchObject(row);
    const summary = summarize(pauseRows(s));
    expect([summary.canPause, summary.allPaused]).toEqual([false, false]);
  });

  it('a failed read is an unresolved row with its message', () => {
    const s = run(machines('a'), up('a'), {
      type: 'readFailed',
      id: 'a',
      epoch: 1,
      message: PAUSE_UNREADABLE,
    });
    expect(pauseRows(s)[0]).toMatchObject({
      kind: 'unresolved',
      reason: 'failed',
      message: PAUSE_UNREADABLE,
    });
  });

  it('sums members and phases, "mixed" across live phases', () => {
    const s = run(
      machines('a', 'b', 'c'),
      up('a'),
      up('b'),
      up('c'),
      {
        type: 'read',
        id: 'a',
        epoch: 1,
        batch: batch('preparing', [member('1', 'blocked'), member('2', 'unavailable')]),
      },
      { type: 'changed', id: 'b', batch: batch('paused', [member('3', 'unsupported')]) },
      {
        type: 'read',
        id: 'c',
        epoch: 1,
        batch: batch('resumed', [member('4', 'failed'), member('5', 'failed')]),
      },
    );
    expect(summarize(pauseRows(s))).toMatchObject({
      phase: 'mixed',
      preparing: 1,
      paused: 1,
      uncoveredMembers: 2,
      blockedMembers: 1,
      failedMembers: 2,
      canPause: true,
      canResume: true,
      complete: true,
      allPaused: false,
    });
  });

  it.each([
    ['none', null, true],
    ['preparing', 'preparing', false],
    ['paused', 'paused', false],
    ['resuming', 'resuming', false],
    ['resumed', 'resumed', true],
    ['cancelled', 'cancelled', true],
  ])('a machine holding %s may start a pause: %s', (_n, phase, ok) => {
    const s = run(machines('a'), up('a'), {
      type: 'read',
      id: 'a',
      epoch: 1,
      batch: phase ? batch(phase) : null,
    });
    expect(canStartPause(pauseRows(s)[0]!)).toBe(ok);
  });
});

describe('per-session words', () => {
  it.each([
    [member('p', 'paused', { steered: true }), 'Paused, note saved'],
    [member('p', 'paused', { checkpoint: 'next: tests' }), 'Paused, note saved'],
    [member('p', 'paused'), 'Held, was idle'],
    [member('p', 'finishing'), 'Finishing its step'],
    [member('p', 'requesting'), 'Asking...'],
    [
      member('p', 'blocked', {
        blockers: [
          { kind: 'tool', label: '' },
          { kind: 'approval', label: 'Bash' },
        ],
      }),
      'Blocked: Bash',
    ],
    [member('p', 'blocked', { reason: 'a job runs' }), 'Blocked: a job runs'],
    [member('p', 'blocked'), 'Blocked'],
  ])('%o reads %s', (wire, line) => {
    expect(pauseLineFor(batch('paused', [wire]).members[0]!)).toBe(line);
  });

  it('a live member shows only while its batch is a barrier and it is held or on its way', () => {
    const held = run(machines('a'), up('a'), {
      type: 'read',
      id: 'a',
      epoch: 1,
      batch: batch('paused', [member('p1', 'paused'), member('p2', 'unsupported')]),
    });
    expect(liveMemberFor(pauseRows(held), 'a', 'p1')?.state).toBe('paused');
    expect(liveMemberFor(pauseRows(held), 'a', 'p2')).toBeNull();
    const ended = pauseReducer(held, {
      type: 'changed',
      id: 'a',
      batch: batch('resumed', [member('p1', 'resumed')]),
    });
    expect(liveMemberFor(pauseRows(ended), 'a', 'p1')).toBeNull();
  });

  it('names the scope with the machines not connected', () => {
    const s = run(
      machines('a', 'b', 'c', 'd'),
      up('a'),
      { type: 'read', id: 'a', epoch: 1, batch: null },
      up('d', []),
    );
    expect(pauseScopeLine(pauseRows(s))).toBe(
      'Every agent session on A, B and C · B and C are not connected',
    );
  });

  it('makes request ids the daemon accepts', () => {
    const id = pauseRequestId(1_765_000_000_000, () => 0.5);
    expect(id).toMatch(/^pa-[0-9a-z]+-[0-9a-z]{8}$/);
    expect(id.length).toBeLessThanOrEqual(64);
  });
});
