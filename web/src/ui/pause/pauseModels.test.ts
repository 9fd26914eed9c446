import { describe, expect, it } from 'vitest';
import { parsePauseBatch, summarize, type PauseRow } from '../../pause';
import { bannerModel, memberState, pauseSheetModel, rowsOf } from './pauseModels';

const m = (pane_id: string, state: string, extra: Record<string, unknown> = {}) => ({
  pane_id,
  workspace_id: 'w',
  tab_id: 't',
  state,
  original: { status: 'idle' },
  ...extra,
});
const batch = (phase: string, members: unknown[], extra: Record<string, unknown> = {}) =>
  parsePauseBatch({ id: 'b1', phase, started_at: 1, members, ...extra })!;
const row = (name: string, b: ReturnType<typeof batch>): PauseRow => ({
  kind: 'batch',
  machineId: name,
  name,
  batch: b,
});
const clock = () => '10:30';

describe('member words', () => {
  it.each([
    [m('p', 'requesting'), true, ['Asking...', 'quiet', 'spinner', false]],
    [m('p', 'finishing'), true, ['Finishing its step', 'work', 'spinner', false]],
    [m('p', 'finishing'), false, ['Waiting for the turn', 'work', 'spinner', false]],
    [m('p', 'paused', { checkpoint: 'next' }), true, ['Paused, note saved', 'ok', 'check', true]],
    [m('p', 'paused'), true, ['Held, was idle', 'ok', 'check', true]],
    [m('p', 'blocked'), true, ['Blocked', 'warn', 'warn', false]],
    [m('p', 'unavailable'), true, ['Not paused', 'quiet', 'ban', false]],
    [
      m('p', 'resumed', { original: { status: 'idle', snoozed_until: 5000 } }),
      true,
      ['Stays paused: your snooze', 'quiet', 'pause', false],
    ],
    [m('p', 'resumed'), true, ['Resumed', 'ok', 'play', false]],
    [m('p', 'failed'), true, ['Could not resume', 'bad', 'warn', false]],
    [m('p', 'stopped'), true, ['Stopped', 'quiet', 'stop', false]],
  ])('%o with steer %s', (wire, steer, [label, tone, icon, ready]) => {
    const b = batch('paused', [wire], { steer });
    expect(memberState(b.members[0]!, b, 1000)).toEqual({ label, tone, icon, ready });
  });

  it('lists a child under its parent, one whose parent is no member at the top, failed first', () => {
    const b = batch('resumed', [
      m('a', 'resumed', { vendor: 'claude' }),
      m('kid', 'failed', { parent_pane_id: 'a' }),
      m('orphan', 'paused', { parent_pane_id: 'gone' }),
      m('c', 'blocked', { blockers: [{ kind: 'approval', label: 'Bash: rm' }] }),
    ]);
    const rows = rowsOf('x', b, 0);
    expect(rows.map((r) => [r.paneId, r.depth])).toEqual([
      ['a', 0],
      ['kid', 1],
      ['c', 0],
      ['orphan', 0],
    ]);
    expect(rows[0]!.title).toBe('Claude session');
    expect(rows[1]!.sub).toBe('Sub-session of Claude session');
    expect(rows[2]!.sub).toBe('Waiting for your answer: Bash: rm');
    expect(rows[2]!.action).toBe('open');
  });
});

describe('the strip', () => {
  const held = [m('a', 'paused'), m('b', 'paused'), m('c', 'paused')];
  it('all paused without notes: the count, the machine, the time and "End pause"', () => {
    const rows = [row('desk', batch('paused', held, { ready_at: 5 }))];
    expect(bannerModel(rows, summarize(rows), false, null, clock)).toMatchObject({
      tone: 'warning',
      lead: 'All 3 sessions paused on desk',
      detail: [{ text: 'since 10:30, safe to update' }],
      actions: ['details', 'resume'],
      resumeLabel: 'End pause',
    });
  });

  it('one unavailable member: danger, no "All", and the reach part', () => {
    const rows = [row('desk', batch('paused', [...held.slice(0, 2), m('d', 'unavailable')]))];
    const b = bannerModel(rows, summarize(rows), false, null, clock)!;
    expect([b.tone, b.lead]).toEqual(['danger', '2 sessions paused on desk']);
    expect(b.detail).toContainEqual({ text: '1 could not be reached', tone: 'bad' });
  });

  it('a blocked approval waits on the person', () => {
    const rows = [
      row(
        'desk',
        batch('preparing', [
          m('a', 'paused'),
          m('b', 'paused'),
          m('c', 'blocked', { blockers: [{ kind: 'approval', label: 'x' }] }),
        ]),
      ),
    ];
    const b = bannerModel(rows, summarize(rows), false)!;
    expect([b.lead, ...b.detail.map((d) => d.text)]).toEqual([
      'Waiting on you:',
      '1 session needs a permission',
      '2 of 3 ready',
    ]);
  });

  it('ended failures ask to retry or leave, and go once left', () => {
    const rows = [row('desk', batch('resumed', [m('a', 'resumed'), m('b', 'failed')]))];
    expect(bannerModel(rows, summarize(rows), false)).toMatchObject({
      lead: '1 of 2 resumed',
      actions: ['details', 'retry', 'leave'],
      retryCount: 1,
    });
    expect(bannerModel(rows, summarize(rows), true)).toBeNull();
  });

  it('a queued update with nothing else is its own strip', () => {
    const rows: PauseRow[] = [{ kind: 'none', machineId: 'd', name: 'desk' }];
    expect(bannerModel(rows, summarize(rows), false, ['desk'])).toMatchObject({
      lead: 'Waiting to update desk',
      actions: ['details', 'callOff'],
    });
  });
});

describe('the sheet', () => {
  it('starts with the switch and a machine not reached as a box', () => {
    const rows: PauseRow[] = [
      { kind: 'none', machineId: 'd', name: 'desk' },
      { kind: 'unresolved', machineId: 'l', name: 'laptop', reason: 'unreachable', last: null },
    ];
    const s = pauseSheetModel({
      rows,
      summary: summarize(rows),
      failedLeft: false,
      steerDraft: true,
      now: 0,
    });
    expect(s.phase).toBe('start');
    expect(s.hint).toBe(
      'Tarvo asks every agent session on desk to finish safely; nothing resumes by itself.',
    );
    expect(s.steer).toEqual({ value: true, editable: true });
    expect(s.boxes[0]!.lead).toBe('laptop is not connected');
    expect(s.actions.map((a) => [a.label, a.disabled ?? false])).toEqual([
      ['Close', false],
      ['Pause all sessions', false],
    ]);
  });

  it('while preparing: counts, the read-only switch, cancel and the foot note', () => {
    const rows = [
      row('desk', batch('preparing', [m('a', 'paused'), m('b', 'finishing')], { steer: false })),
    ];
    const s = pauseSheetModel({
      rows,
      summary: summarize(rows),
      failedLeft: false,
      steerDraft: true,
      now: 0,
      busy: true,
    });
    expect(s.chip).toEqual({ label: 'Preparing', tone: 'warning' });
    expect(s.counts).toEqual([
      { n: 1, label: 'ready' },
      { n: 1, label: 'still working' },
    ]);
    expect(s.steer).toEqual({ value: false, editable: false });
    expect(s.actions).toEqual([
      { id: 'cancel', label: 'Cancel preparation', primary: false, disabled: true },
      { id: 'close', label: 'Close', primary: false },
    ]);
    expect(s.footNote).toBe('Closing keeps the pause going.');
  });
});
