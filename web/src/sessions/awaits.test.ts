// @vitest-environment node
import { agentPane, tab } from '../testing/activeTabs';
import type { Pane } from '../core/types/machineState';
import {
  AWAIT_READY_LINE,
  assigneeCheckInput,
  assigneeCheckWords,
  assignmentWords,
  childRowParts,
  holdLine,
  holdSummary,
  isHoldReady,
  paneAwait,
  paneIndex,
  paneReport,
  reportHistoryLines,
  reportedLine,
  sidebarAwaitText,
  waitsOnParent,
  waitsOnSubSessions,
  type ChildRowInput,
  type RowStatusParts,
} from './awaits';

const at = (h: number, m: number) => new Date(2026, 10, 2, h, m).getTime();
const held = (statuses: string[], over: Partial<Pane> = {}, state = 'holding') =>
  agentPane(
    'p',
    {},
    {
      awaiting: { state, children: statuses.map((status, i) => ({ pane_id: `c${i}`, status })) },
      ...over,
    },
  );

describe('holds', () => {
  it.each<[string, Pane, string | null, boolean]>([
    ['no children', held([]), null, false],
    [
      '1 of 3 done',
      held(['done', 'running', 'running']),
      'On hold: waiting for 2 of 3 sessions',
      false,
    ],
    [
      'all resolved, parent at work',
      agentPane('p', { turn: 'running' }, { awaiting: held(['done', 'failed']).awaiting }),
      'On hold: waiting for 0 of 2 sessions',
      false,
    ],
    ['all resolved, parent idle', held(['done', 'failed']), AWAIT_READY_LINE, true],
    ['all resolved, parent stopped', held(['done'], { status: 'exited' }), AWAIT_READY_LINE, true],
    ['one running of one', held(['running']), 'On hold: waiting for 1 of 1 session', false],
  ])('%s', (_, pane, line, ready) => {
    expect(isHoldReady(pane)).toBe(ready);
    expect(holdLine(paneAwait(pane), isHoldReady(pane))).toBe(line);
  });

  it('the sidebar line follows the hold, the cards, the assignment and the link in turn', () => {
    const cards = { blocked_by_cards: [{ card: '#1', state: 'pending', status: 'open' }] };
    expect(sidebarAwaitText(held(['done', 'running', 'running']))).toBe(
      'Waiting on 2 of 3 sessions',
    );
    expect(sidebarAwaitText(held(['running'], cards))).toBe('Waiting on 1 of 1 session and 1 card');
    expect(sidebarAwaitText(agentPane('a', {}, cards))).toBe('Waiting for 1 of 1 card');
    expect(sidebarAwaitText(held([]))).toBeUndefined();
    const child = agentPane('c', {}, { awaited_by: 'p' });
    expect(sidebarAwaitText(child, 'Parent')).toBe('Awaited by Parent');
    expect(sidebarAwaitText(child)).toBe('Awaited by another session');
    const handed = { ...child, assignment_state: { state: 'waiting_parent' } };
    expect(sidebarAwaitText(handed, 'Parent')).toBe('Waiting for parent');
  });

  it('only a quiet row waits on its sub-sessions', () => {
    expect(waitsOnSubSessions(tab('t', held(['running'])))).toBe(true);
    expect(waitsOnSubSessions(tab('t', held(['running'], {}, 'pending')))).toBe(false);
    expect(waitsOnSubSessions(tab('t', held([])))).toBe(false);
    expect(waitsOnSubSessions(tab('t', held(['done'])))).toBe(false);
    const asking = held(['running']);
    asking.agent = { vendor: 'claude', turn: 'awaiting_permission' };
    expect(waitsOnSubSessions(tab('t', asking))).toBe(false);
  });

  it('a child waits on its parent only while the parent in the tree holds for it', () => {
    const parent = held(['running']);
    const child = agentPane('c0', {}, { awaited_by: 'p' });
    const ws = (...panes: Pane[]) => [{ id: 'w', name: 'w', cwd: '/', tabs: [tab('t', ...panes)] }];
    expect(waitsOnParent(tab('c', child), paneIndex(ws(parent)))).toBe(true);
    expect(waitsOnParent(tab('c', child), paneIndex(ws()))).toBe(false);
    expect(waitsOnParent(tab('c', child), paneIndex(ws(held(['done']))))).toBe(false);
    const busy = agentPane('c0', { turn: 'running' }, { awaited_by: 'p' });
    expect(waitsOnParent(tab('c', busy), paneIndex(ws(parent)))).toBe(false);
  });
});

describe('childRowParts', () => {
  const base: ChildRowInput = {
    entry: { pane_id: 'c', status: 'running' },
    exited: false,
    available: true,
    report: null,
    waitsForParent: false,
    settled: false,
    assignment: null,
  };
  const report = (over: Record<string, unknown>) =>
    paneReport(agentPane('c', {}, { report: { status: 'done', attempt: 1, ...over } }));
  it.each<[string, Partial<ChildRowInput>, RowStatusParts]>([
    [
      'handed back while working',
      { live: 'working', report: report({}), assignment: { state: 'waiting_parent' } },
      { primary: 'working', secondary: 'last report: handed back', tone: 'working' },
    ],
    [
      'handed back while idle',
      { live: 'idle', report: report({}), assignment: { state: 'waiting_parent' } },
      { primary: 'waiting for parent', tone: 'waiting' },
    ],
    [
      'exited incomplete',
      { exited: true, assignment: { state: 'blocked', next_actor: 'parent' } },
      { primary: 'exited, incomplete (blocked, parent acts next)', tone: 'neutral' },
    ],
    [
      'exited idle is incomplete alone',
      { exited: true, assignment: { state: 'idle' } },
      { primary: 'exited, incomplete', tone: 'neutral' },
    ],
    [
      'a correction',
      {
        live: 'idle',
        report: report({ history: [{ status: 'failed', attempt: 1, at: at(10, 14) }] }),
      },
      { primary: 'done, corrected from failed 10:14', tone: 'done' },
    ],
    [
      'a lower attempt is ignored',
      { entry: { pane_id: 'c', status: 'failed', attempt: 2 }, report: report({ attempt: 1 }) },
      { primary: 'failed', tone: 'failed' },
    ],
    ['not available', { available: false }, { primary: 'not available', tone: 'neutral' }],
    [
      'not available with an outcome',
      { available: false, entry: { pane_id: 'c', status: 'done', by: 'person' } },
      { primary: 'marked done, not available', tone: 'neutral' },
    ],
    [
      'a question to the parent',
      { live: 'idle', waitsForParent: true },
      { primary: 'waiting for parent', tone: 'waiting' },
    ],
    [
      'a decision',
      { live: 'idle', entry: { pane_id: 'c', status: 'running', awaiting_decision: true } },
      { primary: 'asks for a decision', tone: 'waiting' },
    ],
    [
      'settled done',
      { settled: true, entry: { pane_id: 'c', status: 'done', by: 'person' } },
      { primary: 'marked completed', tone: 'done' },
    ],
    [
      'exited without a report',
      { exited: true },
      { primary: 'exited, no report', tone: 'neutral' },
    ],
  ])('%s', (_, over, want) => {
    expect(childRowParts({ ...base, ...over })).toEqual(want);
  });

  it('reports read with their deliveries', () => {
    const r = report({
      at: at(10, 20),
      delivery: 'dropped',
      reason: 'parent_closed_',
      history: [{ status: 'failed', attempt: 1, at: at(10, 14), delivery: 'superseded' }],
    })!;
    expect(reportHistoryLines(r)).toEqual([
      'failed 10:14: replaced by a later report',
      'done 10:20: update not delivered: parent closed',
    ]);
    expect(reportedLine(r, 'Parent')).toBe('Reported done to Parent, corrected from failed 10:14');
  });

  it('assignment words of a blocked child name who acts', () => {
    expect(assignmentWords({ state: 'blocked' }, false)).toBe('blocked, you act next');
    expect(assignmentWords({ state: 'working' }, false)).toBeUndefined();
    expect(assignmentWords({ state: 'done' }, true)).toBeUndefined();
  });
});

describe('assigneeCheckWords', () => {
  const now = Date.parse('2026-11-02T10:30:00Z');
  const iso = (minutesAgo: number) => new Date(now - minutesAgo * 60_000).toISOString();
  const pane = (check: Record<string, unknown>, state = 'waiting_input') =>
    agentPane(
      'a',
      {},
      {
        card: { ref: '#3868' },
        assignment_state: { state, waiting_for: { name: 'Mira' } },
        assignee_check: check,
      },
    );
  it.each<[string, Pane, unknown]>([
    ['a fresh match', pane({ state: 'match', checked_at: iso(1) }), undefined],
    [
      'a 16-minute match',
      pane({ state: 'match', checked_at: iso(16) }),
      { kind: 'unchecked', text: 'assignment not checked · last checked 16 min ago' },
    ],
    [
      'unavailable without a time',
      pane({ state: 'unavailable', reason: 'board offline' }),
      { kind: 'unchecked', text: 'assignment not checked', title: 'board offline' },
    ],
    [
      'a fresh mismatch',
      pane({ state: 'mismatch', checked_at: iso(2), assignees: ['Ola', 'Tuo'] }),
      {
        kind: 'mismatch',
        text: 'Waiting for Mira · #3868 is assigned to Ola, Tuo',
        prefix: 'Waiting for Mira · ',
        card: '#3868',
        suffix: ' is assigned to Ola, Tuo',
      },
    ],
    ['a done state', pane({ state: 'mismatch', checked_at: iso(2) }, 'done'), undefined],
  ])('%s', (_, p, want) => {
    expect(assigneeCheckWords(assigneeCheckInput(p), now)).toEqual(want);
  });
});

describe('text from other machines', () => {
  it('bounds and cleans names and titles', () => {
    const long = 'x'.repeat(200);
    const pane = agentPane(
      'p',
      {},
      {
        awaiting: {
          state: 'holding',
          children: [{ pane_id: 'c', status: 'running', title: `a\u202eb\n${long}` }],
        },
      },
    );
    const title = paneAwait(pane)!.children[0]!.title!;
    expect(title.startsWith('ab ')).toBe(true);
    expect(Array.from(title)).toHaveLength(80);
    expect(holdSummary(paneAwait(pane))).toEqual({ resolved: 0, total: 1 });
  });
});
