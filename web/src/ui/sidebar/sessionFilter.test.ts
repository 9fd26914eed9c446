// @vitest-environment node
import { agentPane, tab } from '../../testing/activeTabs';
import type { Pane, Tab } from '../../core/types/machineState';
import { activeSessions, emptyText, type ActiveSession } from './activeSessions';
import type { MachineSlice } from './machineTree';
import {
  blockedByOthers,
  filterButtonLabel,
  filterSessionRows,
  rowFilterStatuses,
  serializeHiddenStatuses,
  statusCounts,
  storedHiddenStatuses,
  type FilterStatus,
} from './sessionStatusFilter';
import {
  filterControlLabel,
  filterRowsByWorkspace,
  hiddenChoices,
  serializeHiddenWorkspaces,
  storedHiddenWorkspaces,
  workspaceChoices,
  workspaceKey,
  workspaceRowCounts,
} from './sessionWorkspaceFilter';

const terminal = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'terminal',
  title: id,
  status: 'running',
  ...over,
});
const slice = (
  machineId: string,
  machineName: string | undefined,
  workspaces: { id: string; name: string; tabs: Tab[] }[],
): MachineSlice => ({
  machineId,
  machineName: machineName ?? '',
  reach: 'live',
  lastConnectedAt: null,
  workspaces: workspaces.map((w) => ({ ...w, cwd: '/' })),
});
const rowsOf = (...tabs: Tab[]) =>
  activeSessions({
    slices: [slice('m1', 'Office', [{ id: 'w', name: 'api', tabs }])],
    spanning: new Set(),
    now: 0,
  });
const byTab = (rows: readonly ActiveSession[]) => rows.map((r) => r.tabId);
const none = () => false;

describe('row statuses', () => {
  it.each<[string, Tab, FilterStatus[]]>([
    ['an idle agent', tab('t', agentPane('a')), ['idle']],
    ['a running turn', tab('t', agentPane('a', { turn: 'running' })), ['working']],
    ['background work', tab('t', agentPane('a', { background: { scripts: 1 } })), ['background']],
    ['an exited first pane', tab('t', agentPane('a', {}, { status: 'exited' })), ['exited']],
    [
      'a parked first pane, never exited',
      tab('t', agentPane('a', {}, { status: 'exited', parked: true })),
      ['parked'],
    ],
    [
      'exited, with a later terminal working',
      tab(
        't',
        agentPane('a', {}, { status: 'exited', exit_code: 0 }),
        terminal('b', { program_status: { state: 'working' } }),
      ),
      ['working', 'exited'],
    ],
    [
      'holding for its sub-sessions',
      tab(
        't',
        agentPane('a', {}, { awaiting: { state: 'holding', children: [{ status: 'running' }] } }),
      ),
      ['subSessions'],
    ],
    [
      'blocked by another session while quiet',
      tab('t', agentPane('a', {}, { blocked_by: [{ pane_id: 'x', state: 'pending' }] })),
      ['blocked'],
    ],
    [
      'a satisfied blocker no longer holds it',
      tab(
        't',
        agentPane('a', {}, { blocked_by: [{ pane_id: 'x', state: 'pending', satisfied: true }] }),
      ),
      ['idle'],
    ],
    [
      'a blocked session that works reads as working',
      tab('t', agentPane('a', { turn: 'running' }, { block_hold: { remaining: 1 } })),
      ['working'],
    ],
  ])('%s', (_, t, statuses) => {
    expect(rowsOf(t)[0]?.filterStatuses).toEqual(statuses);
  });

  it('a child waits for its parent only while the parent still holds for it', () => {
    const parent = (status: string): Pane =>
      agentPane('p', {}, { awaiting: { state: 'holding', children: [{ pane_id: 'c', status }] } });
    const child = agentPane('c', {}, { awaited_by: 'p' });
    const asking = agentPane('c', {}, { awaited_by: 'p', tag: 'question', question_for: 'parent' });
    const statuses = (c: Pane, p: Pane) =>
      rowFilterStatuses(tab('t', c), new Map([[p.id, p]]), 'idle');
    expect(statuses(child, parent('running'))).toEqual(['parent']);
    expect(statuses(child, parent('done'))).toEqual(['idle']);
    expect(statuses(asking, agentPane('p'))).toEqual(['idle']);
  });

  it('cards hold a session until they are done', () => {
    const pending = (status: string) =>
      blockedByOthers(
        tab('t', agentPane('a', {}, { blocked_by_cards: [{ state: 'pending', status }] })),
      );
    expect(pending('open')).toBe(true);
    expect(pending('done')).toBe(false);
    expect(blockedByOthers(tab('t', agentPane('a', {}, { card_hold: { state: 'pending' } })))).toBe(
      true,
    );
  });
});

describe('filtering rows by status', () => {
  const rows = rowsOf(
    tab(
      'exitedButBusy',
      agentPane('a', {}, { status: 'exited', exit_code: 0 }),
      terminal('b', { program_status: { state: 'working' } }),
    ),
    tab('exited', agentPane('c', {}, { status: 'exited', exit_code: 0 })),
    tab('idle', agentPane('d')),
    tab('asks', agentPane('e', { turn: 'awaiting_permission' })),
    tab('question', agentPane('f', {}, { tag: 'question' })),
    tab('busy', agentPane('g', { turn: 'running' })),
  );
  const open = (key: string) => (row: ActiveSession) => row.tabId === key;

  it.each<[string, FilterStatus[], string | null, string[], FilterStatus[]]>([
    ['nothing hidden', [], null, byTab(rows), []],
    [
      'hiding exited keeps a row whose later pane works',
      ['exited'],
      null,
      ['exitedButBusy', 'idle', 'asks', 'question', 'busy'],
      ['exited'],
    ],
    [
      'hiding exited and working leaves the busy exited row out too',
      ['working', 'exited'],
      null,
      ['idle', 'asks', 'question'],
      ['working', 'exited'],
    ],
    [
      'hiding idle keeps the rows that wait for the person',
      ['idle'],
      null,
      ['exitedButBusy', 'exited', 'asks', 'question', 'busy'],
      ['idle'],
    ],
    ['the open row stays and is not counted', ['idle'], 'idle', byTab(rows), []],
  ])('%s', (_, hidden, openTab, kept, hiddenBy) => {
    const out = filterSessionRows(rows, new Set(hidden), openTab === null ? none : open(openTab));
    expect(byTab(out.rows)).toEqual(kept);
    expect(out.hiddenBy).toEqual(hiddenBy);
    expect(out.rows.filter((r) => r.hiddenByFilter).map((r) => r.tabId)).toEqual(
      openTab === null ? [] : [openTab],
    );
  });

  it('hands on a row it saw before as the same object, marked as it is now', () => {
    const first = filterSessionRows(rows, new Set(['idle']), none);
    const again = filterSessionRows(rows, new Set(['exited']), open('idle'));
    const idle = (out: typeof first) => out.rows.find((r) => r.tabId === 'idle');
    const asks = (out: typeof first) => out.rows.find((r) => r.tabId === 'asks');
    expect(asks(again)).toBe(asks(first));
    expect(idle(first)).toBeUndefined();
    expect(filterSessionRows(rows, new Set(['idle']), open('idle')).rows).toContainEqual({
      ...rows.find((r) => r.tabId === 'idle'),
      hiddenByFilter: true,
    });
    expect(idle(again)).toEqual({ ...rows.find((r) => r.tabId === 'idle'), hiddenByFilter: false });
  });

  it('counts a status a row lists twice once', () => {
    const [row] = rows;
    const twice = { ...row!, filterStatuses: [...row!.filterStatuses, ...row!.filterStatuses] };
    expect(statusCounts([twice], none)).toEqual(statusCounts([row!], none));
  });

  it('counts the rows the filter governs, every status listed', () => {
    const counts = statusCounts(rows, open('idle'));
    expect(counts).toEqual({
      working: 2,
      background: 0,
      idle: 0,
      subSessions: 0,
      parent: 0,
      blocked: 0,
      parked: 0,
      exited: 2,
    });
  });
});

describe('the saved status filter', () => {
  const reader =
    (values: Record<string, string>) =>
    (key: string): string | null =>
      values[key] ?? null;
  it.each<[string, Record<string, string>, FilterStatus[]]>([
    ['nothing saved hides both wait statuses', {}, ['subSessions', 'parent']],
    [
      'the earlier toggles: Working hidden, waits shown',
      { 'tarvo.hideWorkingSessions': '1', 'tarvo.showSessionWaits': '1' },
      ['working'],
    ],
    ['an empty text shows everything', { 'tarvo.hiddenSessionStatuses': '' }, []],
    [
      '"stopped" means parked and exited',
      { 'tarvo.hiddenSessionStatuses': 'stopped,idle' },
      ['idle', 'parked', 'exited'],
    ],
    [
      'a text naming no known status counts as unset',
      { 'tarvo.hiddenSessionStatuses': 'waits', 'tarvo.showSessionWaits': '1' },
      [],
    ],
  ])('%s', (_, stored, hidden) => {
    expect(serializeHiddenStatuses(storedHiddenStatuses(reader(stored)))).toBe(hidden.join(','));
  });

  it('saves in menu order', () => {
    expect(serializeHiddenStatuses(['exited', 'working', 'idle'])).toBe('working,idle,exited');
  });
});

describe('words of the filter', () => {
  it.each<[FilterStatus[], string]>([
    [[], 'Filter sessions by status'],
    [['idle'], 'Filter sessions by status, hiding Idle'],
    [['exited', 'working'], 'Filter sessions by status, hiding Working and Exited'],
    [['parked', 'idle', 'working'], 'Filter sessions by status, hiding Working, Idle and Parked'],
  ])('hiding %j', (hidden, label) => {
    expect(filterButtonLabel(new Set(hidden))).toBe(label);
  });

  it.each<[FilterStatus[], string[], string]>([
    [[], ['api'], 'Filter sessions by status, hiding the workspace api'],
    [
      ['idle'],
      ['api', 'web'],
      'Filter sessions by status, hiding Idle; hiding the workspaces api and web',
    ],
  ])('with workspaces %j %j', (hidden, workspaces, label) => {
    expect(filterControlLabel(filterButtonLabel(new Set(hidden)), workspaces)).toBe(label);
  });

  it.each<[string, FilterStatus[], string[], string]>([
    [
      'statuses',
      ['idle', 'exited'],
      [],
      'No sessions to show. Hidden by the status filter: Idle and Exited.',
    ],
    [
      'statuses and workspaces',
      ['idle'],
      ['api'],
      'No sessions to show. Hidden by the status filter: Idle. Hidden by the workspace filter: api.',
    ],
    [
      'only workspaces',
      [],
      ['api', 'web'],
      'No sessions to show. Hidden by the workspace filter: api and web.',
    ],
    ['nothing hidden', [], [], 'No agent sessions.'],
  ])('empty text with %s', (_, hiddenBy, workspaces, text) => {
    expect(emptyText('inbox', hiddenBy, workspaces)).toBe(text);
  });
});

describe('the workspace filter', () => {
  const rows = activeSessions({
    slices: [
      slice('m1', 'Office', [
        {
          id: 'w1',
          name: 'api',
          tabs: [
            tab('a', agentPane('a')),
            tab('ask', agentPane('q', { turn: 'awaiting_permission' })),
          ],
        },
        { id: 'w2', name: 'web', tabs: [tab('b', agentPane('b'))] },
      ]),
      slice('m2', 'Laptop', [{ id: 'w1', name: 'api', tabs: [tab('c', agentPane('c'))] }]),
    ],
    spanning: new Set(),
    now: 0,
  });
  const names: Record<string, string> = { m1: 'Office', m2: 'Laptop' };

  it('names a shared workspace by its machine, or numbers it without one', () => {
    expect(workspaceChoices(rows, (id) => names[id]).map((c) => c.label)).toEqual([
      'api on Laptop',
      'api on Office',
      'web',
    ]);
    expect(workspaceChoices(rows, () => undefined).map((c) => c.label)).toEqual([
      'api',
      'api (2)',
      'web',
    ]);
  });

  it('hides the rows of hidden workspaces, but never one that needs the person', () => {
    const choices = workspaceChoices(rows, (id) => names[id]);
    const hidden = new Set([workspaceKey('m1', 'w1'), workspaceKey('m1', 'gone')]);
    const out = filterRowsByWorkspace(rows, hidden, choices);
    expect(byTab(out.rows)).toEqual(['ask', 'b', 'c']);
    expect(out.hiddenBy).toEqual(['api on Office']);
    // A saved choice for a workspace no longer listed neither counts nor is named.
    expect(hiddenChoices(choices, hidden).map((c) => c.label)).toEqual(['api on Office']);
    expect(workspaceRowCounts(rows, none).get(workspaceKey('m1', 'w1'))).toBe(1);
  });

  it('keeps its choice as a sorted list of pairs and ignores what it cannot read', () => {
    const text = serializeHiddenWorkspaces([workspaceKey('m2', 'w1'), workspaceKey('m1', 'w9')]);
    expect(text).toBe('[["m1","w9"],["m2","w1"]]');
    expect([...storedHiddenWorkspaces(() => text)]).toEqual([
      workspaceKey('m1', 'w9'),
      workspaceKey('m2', 'w1'),
    ]);
    expect(storedHiddenWorkspaces(() => '{bad').size).toBe(0);
    expect(storedHiddenWorkspaces(() => '[["m1"],3]').size).toBe(0);
  });
});
