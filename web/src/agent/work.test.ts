import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refKey } from '../core/stateTree';
import type { ProcessInfo, SubagentInfo, ToolRowData } from './feedState';
import { emptyFeed } from './feedState';
import {
  agentRows,
  composeFirstMessage,
  describeOutcome,
  dismissWork,
  dismissedWork,
  dismissedWorkKey,
  laneOutcome,
  noteHidden,
  noteHiddenKey,
  readToolOutcome,
  resetDismissedWorkForTests,
  scriptRows,
  setNoteHidden,
  useAttempt,
  waitingTaskIds,
  withTreeIdentity,
  workSummary,
} from './work';

beforeEach(() => {
  localStorage.clear();
  resetDismissedWorkForTests();
});

describe('tool outcomes', () => {
  it.each([
    [
      'a run still going in a pane',
      { status: 'ok', execution: { phase: 'running', handle: 'p7' } },
      { tone: 'waiting', headline: 'Still running in pane p7', detail: '' },
    ],
    [
      'waiting for approval',
      { status: 'awaiting_approval' },
      { tone: 'waiting', headline: 'Waiting for your approval', detail: '' },
    ],
    [
      'cancelled, with its reason',
      { status: 'cancelled', reason: 'nobody answered' },
      {
        tone: 'bad',
        headline: 'Cancelled before anyone answered · nothing ran',
        detail: 'nobody answered',
      },
    ],
    ['done', { status: 'ok' }, { tone: 'success', headline: 'Done', detail: '' }],
    [
      'already applied',
      { status: 'ok', already_applied: true },
      { tone: 'success', headline: 'Already applied · not run again', detail: '' },
    ],
    [
      'refused before running, with the next step',
      { status: 'failed', execution: { phase: 'refused', next: 'Ask for access.' }, reason: 'r' },
      { tone: 'bad', headline: 'Refused before running · nothing ran', detail: 'Ask for access.' },
    ],
    [
      'exited with a code',
      { status: 'failed', execution: { phase: 'exited', exit_code: 2 } },
      { tone: 'bad', headline: 'Exited with code 2', detail: '' },
    ],
    [
      'timed out, unknown whether it started, retry safety not said',
      { status: 'failed', execution: { phase: 'timed_out', started: 'perhaps' } },
      {
        tone: 'bad',
        headline: 'Timed out · may still be running on the host · not safe to retry yet',
        detail: 'Not known whether it started.',
      },
    ],
    [
      'connection lost after it started, safe to retry',
      { status: 'failed', retry_safe: true, execution: { phase: 'disconnected', started: 'yes' } },
      {
        tone: 'bad',
        headline: 'Connection lost mid-run · may still be running on the host · safe to retry',
        detail: 'It had started.',
      },
    ],
    [
      'an answer lost',
      { status: 'unknown' },
      { tone: 'bad', headline: 'Answer lost · the call may or may not have run', detail: '' },
    ],
    [
      'a failure; retry_safe only counts when exactly true',
      { status: 'failed', retry_safe: 'true', execution: { phase: '' } },
      { tone: 'bad', headline: 'Failed · not safe to retry yet', detail: '' },
    ],
  ])('%s', (_name, raw, line) => {
    const outcome = readToolOutcome(raw);
    expect(outcome).not.toBeNull();
    expect(describeOutcome(outcome!)).toEqual(line);
  });

  it.each([[null], ['ok'], [[]], [{ status: '' }], [{ status: 3 }]])(
    'reads nothing from %j',
    (raw) => {
      expect(readToolOutcome(raw)).toBeNull();
    },
  );
});

const lane = (taskId: string, status: string, over: Partial<SubagentInfo> = {}): SubagentInfo => ({
  taskId,
  description: taskId,
  agentType: '',
  depth: 0,
  status,
  startedAt: 10,
  parentId: null,
  startedTurn: 2,
  steps: [],
  ...over,
});
const shell = (taskId: string, status: ProcessInfo['status'], endedTurn?: number): ProcessInfo => ({
  taskId,
  description: taskId,
  startedAt: 1,
  status,
  ...(endedTurn !== undefined ? { endedTurn } : {}),
});

describe('work lists', () => {
  it.each([
    ['running', 'running'],
    ['completed', 'finished'],
    ['success', 'finished'],
    ['failed', 'failed'],
    ['error', 'failed'],
    ['interrupted', 'stopped'],
    ['abandoned', 'stopped'],
    ['something new', 'stopped'],
  ])('a lane %s reads %s', (status, outcome) => {
    expect(laneOutcome(status)).toBe(outcome);
  });

  it('lists running work always, failed work until dismissed, the rest only for the live turn', () => {
    const lanes = [
      lane('done-now', 'completed', { startedAt: 30 }),
      lane('running', 'running', { startedAt: 20, lastTool: 'Read' }),
      lane('failed-old', 'failed', { startedTurn: 1, summary: 'it broke' }),
      lane('done-old', 'completed', { startedTurn: 1 }),
    ];
    const none = () => false;
    expect(
      agentRows(lanes, 2, 'running', none).map((r) => [r.taskId, r.outcome, r.activity]),
    ).toEqual([
      ['failed-old', 'failed', 'it broke'],
      ['running', 'running', 'Last tool: Read'],
      ['done-now', 'finished', undefined],
    ]);
    expect(agentRows(lanes, 2, 'idle', (id) => id === 'failed-old').map((r) => r.taskId)).toEqual([
      'running',
    ]);
    // A shell that completed while the session was idle is never listed; a failed one stays.
    const shells = [shell('ok', 'completed', 2), shell('bad', 'failed', 1), shell('bg', 'running')];
    expect(scriptRows(shells, 2, 'idle', none).map((s) => s.taskId)).toEqual(['bad', 'bg']);
    expect(workSummary(scriptRows(shells, 2, 'running', none))).toBe(
      '1 running · 1 finished · 1 failed',
    );
  });

  it('keeps dismissed work per machine and pane', () => {
    const here = refKey('m1', 'p1');
    const there = refKey('m2', 'p1');
    dismissWork('agents', here, 'a1');
    dismissWork('agents', here, 'a1');
    expect(dismissedWork('agents', here)).toEqual(['a1']);
    expect(dismissedWork('agents', there)).toEqual([]);
    expect(dismissedWork('scripts', here)).toEqual([]);
    expect(JSON.parse(localStorage.getItem(dismissedWorkKey('agents', here))!)).toEqual(['a1']);
    expect(localStorage.getItem('tarvo.work.dismissed.agents.p1')).toBeNull();
  });

  it('keeps dismissed work for the run when storage refuses', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const key = refKey('m1', 'p1');
    dismissWork('scripts', key, 'b1');
    expect(dismissedWork('scripts', key)).toEqual(['b1']);
    setItem.mockRestore();
  });

  it('finds the shells an open blocking read waits on', () => {
    const read = (input: Record<string, unknown>, done = false): ToolRowData => ({
      kind: 'tool',
      id: 'r',
      at: 1,
      callId: 'c',
      name: 'BashOutput',
      summary: '',
      input,
      done,
    });
    const shells = [shell('b1', 'running'), shell('b2', 'running'), shell('b3', 'completed')];
    const rows = [
      read({ bash_id: 'b1' }),
      read({ shell_id: 'b2', block: false }),
      read({ task_id: 'b3' }),
      read({ task_id: 'b2' }, true),
    ];
    expect([...waitingTaskIds(rows, shells)]).toEqual(['b1']);
  });
});

describe('pane facts', () => {
  it('lets the tree name the session where it has a value, and changes nothing otherwise', () => {
    const feed = emptyFeed();
    feed.session = { ...feed.session, sessionId: 's1', model: 'opus' };
    expect(withTreeIdentity(feed, { session_id: '', model: 'opus' })).toBe(feed);
    expect(withTreeIdentity(feed, { model: 'sonnet', cli_version: '2.0.1' }).session).toMatchObject(
      {
        sessionId: 's1',
        model: 'sonnet',
        cliVersion: '2.0.1',
      },
    );
  });

  it('writes the "Done means" steps under their heading, and never sends steps alone', () => {
    expect(composeFirstMessage('Fix it', ['Run the tests', 'Commit'])).toBe(
      'Fix it\n\nWhen you are done:\n- Run the tests\n- Commit',
    );
    expect(composeFirstMessage('  ', ['Run the tests'])).toBe('  ');
    expect(composeFirstMessage('Fix it', [])).toBe('Fix it');
  });

  it('hides a note per machine and pane, and a storage that refuses leaves it shown', () => {
    const key = refKey('m1', 'p1');
    setNoteHidden(key, true);
    expect(noteHidden(key)).toBe(true);
    expect(noteHidden(refKey('m2', 'p1'))).toBe(false);
    expect(localStorage.getItem(noteHiddenKey(key))).toBe('1');
    const other = refKey('m3', 'p1');
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('refused');
    });
    setNoteHidden(other, true);
    expect(noteHidden(other)).toBe(false);
    setItem.mockRestore();
  });
});

describe('attempts', () => {
  afterEach(() => vi.useRealTimers());

  it('drops a result a newer press overtook, and a failure becomes the last failure', async () => {
    const { result } = renderHook(() => useAttempt(true));
    let first!: (v?: unknown) => void;
    let second!: (e: unknown) => void;
    act(() => result.current.start('check', 'claude', () => new Promise((r) => (first = r))));
    expect(result.current.pending.check).toEqual({ vendor: 'claude', pending: true });
    act(() => result.current.start('check', 'claude', () => new Promise((_r, j) => (second = j))));
    await act(async () => {
      second(new Error('not signed in'));
      first();
    });
    expect(result.current.failure.check).toEqual({
      source: 'check',
      vendor: 'claude',
      message: 'not signed in',
    });
    expect(result.current.pending.check).toBeUndefined();
    await act(async () => result.current.start('check', 'claude', () => Promise.resolve()));
    expect(result.current.failure.check).toBeUndefined();
  });
});
