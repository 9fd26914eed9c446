// @vitest-environment node
import { agentPane, tab } from '../../testing/activeTabs';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import {
  activeSessions,
  dotLabel,
  foldWorkingRows,
  rowDetail,
  rowTime,
  sortActive,
  workingTime,
  type ActiveSession,
} from './activeSessions';
import type { MachineSlice } from './machineTree';
import { exitedTitle } from './SessionRowBody';

const NOW = 1_800_000_000_000;

const slice = (machineId: string, tabs: Tab[], over: Partial<MachineSlice> = {}): MachineSlice => ({
  machineId,
  machineName: machineId,
  reach: 'live',
  lastConnectedAt: null,
  workspaces: [{ id: 'w', name: 'api', cwd: '/', tabs } satisfies Workspace],
  ...over,
});
const rowsOf = (...tabs: Tab[]) =>
  activeSessions({ slices: [slice('m1', tabs)], spanning: new Set(), now: NOW });
const one = (t: Tab) => {
  const [row] = rowsOf(t);
  if (row === undefined) throw new Error('no row');
  return row;
};

describe('active entries and their words', () => {
  it.each<[string, Tab, { state: string; detail: string; dot?: string }]>([
    [
      'a permission prompt',
      tab('t', agentPane('p', { turn: 'awaiting_permission' })),
      { state: 'waiting', detail: 'Waiting for you', dot: 'Waiting for you' },
    ],
    [
      'a running turn with a tool',
      tab('t', agentPane('p', { turn: 'running', tool: 'Bash' })),
      { state: 'working', detail: 'Bash', dot: 'Agent working' },
    ],
    [
      'background work',
      tab('t', agentPane('p', { background: { subagents: 2 } })),
      { state: 'background', detail: 'idle, background work' },
    ],
    [
      'an observed session reports its program',
      tab(
        't',
        agentPane(
          'p',
          { observed: true, turn: 'awaiting_permission' },
          { kind: 'terminal', program_status: { state: 'working' } },
        ),
      ),
      { state: 'working', detail: 'Claude in terminal' },
    ],
    [
      'an observed session without a program state',
      tab('t', agentPane('p', { observed: true }, { kind: 'terminal' })),
      { state: 'idle', detail: 'Claude in terminal' },
    ],
    [
      'parked is never "exited"',
      tab('t', agentPane('p', {}, { status: 'exited', parked: true, exit_code: 0 })),
      { state: 'idle', detail: 'parked' },
    ],
    [
      'exited',
      tab('t', agentPane('p', {}, { status: 'exited', exit_code: 0 })),
      { state: 'idle', detail: 'exited' },
    ],
    [
      'a held parent reads its hold line',
      tab(
        't',
        agentPane(
          'p',
          {},
          {
            awaiting: { state: 'holding', children: [{ pane_id: 'c', status: 'running' }] },
          },
        ),
      ),
      { state: 'idle', detail: 'Waiting on 1 of 1 session' },
    ],
    [
      'a hold line gives way to a wait for the person',
      tab(
        't',
        agentPane(
          'p',
          { turn: 'awaiting_permission' },
          {
            awaiting: { state: 'holding', children: [{ pane_id: 'c', status: 'running' }] },
          },
        ),
      ),
      { state: 'waiting', detail: 'Waiting for you' },
    ],
    [
      'a later pane waits: the row needs you',
      tab('t', agentPane('a'), agentPane('b', { turn: 'awaiting_permission' })),
      { state: 'idle', detail: 'Waiting for you', dot: 'Waiting for you' },
    ],
  ])('%s', (_, t, expected) => {
    const row = one(t);
    expect(row.state).toBe(expected.state);
    expect(rowDetail(row)).toBe(expected.detail);
    if (expected.dot !== undefined) expect(dotLabel(row)).toBe(expected.dot);
  });

  it('one entry per tab whose first pane has an agent', () => {
    const terminal: Pane = { id: 'sh', kind: 'terminal', title: 'sh', status: 'running' };
    expect(
      rowsOf(tab('a', agentPane('p')), tab('b', terminal, agentPane('q'))).map((r) => r.tabId),
    ).toEqual(['a']);
  });

  it('a Codex row carries no countdown; a Claude row does', () => {
    const at = NOW / 1000 + 120;
    expect(
      one(tab('t', agentPane('p', { vendor: 'codex', cache_expires_at: at }))).cacheExpiresAt,
    ).toBeNull();
    expect(one(tab('t', agentPane('p', { cache_expires_at: at }))).cacheExpiresAt).toBe(at);
  });

  it('an exited pane the daemon gave up restarting names its code and reason', () => {
    const pane = agentPane(
      'p',
      {},
      { status: 'exited', exit_code: 1, restart_halted: 'crashed 5 times' },
    );
    expect(exitedTitle(pane)).toBe('Session exited (code 1): crashed 5 times');
  });

  it('a working start counts only while connected and running', () => {
    const t = tab('t', agentPane('p', { turn: 'running', working_since: NOW - 65_000 }));
    const live = one(t);
    expect(rowTime(live, NOW)?.text).toBe('Working 1m 5s');
    const [away] = activeSessions({
      slices: [slice('m1', [t], { reach: 'dropped', lastConnectedAt: NOW - 120_000 })],
      spanning: new Set(),
      now: NOW,
    });
    expect(away?.workingSince).toBeNull();
    expect(away?.unreachable).toBe('last connected 2 minutes ago');
  });

  it('names the machine on rows of a project that spans machines', () => {
    const rows = activeSessions({
      slices: [
        slice('Office', [tab('a', agentPane('p'))]),
        slice('Laptop', [tab('b', agentPane('q'))]),
      ],
      spanning: new Set([JSON.stringify(['Office', 'w'])]),
      now: NOW,
    });
    expect(rows.map((r) => [r.tabId, r.chip ?? null])).toEqual([
      ['a', 'Office'],
      ['b', null],
    ]);
  });
});

describe('workingTime', () => {
  it.each<[number, string]>([
    [400, '<1s'],
    [42_000, '42s'],
    [180_000, '3m'],
    [185_000, '3m 5s'],
    [7_200_000, '2h'],
    [7_440_000, '2h 4m'],
  ])('%i ms reads %s', (ms, text) => {
    expect(workingTime(NOW - ms, NOW)).toBe(text);
  });
});

describe('sortActive', () => {
  const row = (key: string, over: Partial<ActiveSession>): ActiveSession => ({
    ...one(tab(key, agentPane(key))),
    key,
    ...over,
  });
  it('puts who needs the person first, then priority, state and cache expiry, stably', () => {
    const rows = [
      row('urgent-working', { priority: 'urgent', state: 'working' }),
      row('waits', { needsAttention: true, state: 'waiting' }),
      row('idle-late', { cacheExpiresAt: 900 }),
      row('idle-none', {}),
      row('idle-soon', { cacheExpiresAt: 100 }),
      row('idle-none-2', {}),
      row('high', { priority: 'high' }),
      row('background', { state: 'background' }),
    ];
    expect(sortActive(rows).map((r) => r.key)).toEqual([
      'waits',
      'urgent-working',
      'high',
      'background',
      'idle-soon',
      'idle-late',
      'idle-none',
      'idle-none-2',
    ]);
  });
  it('a held slot keeps its place among those that need the person', () => {
    const rows = [
      row('a', { needsAttention: true }),
      row('held', { holdSlot: true, priority: 'low' }),
    ];
    expect(sortActive([rows[1]!, rows[0]!]).map((r) => r.key)).toEqual(['held', 'a']);
  });

  it('folds quiet busy rows into the Working group, but not urgent, high, needed or open ones', () => {
    const rows = [
      row('busy', { state: 'working' }),
      row('bg', { state: 'background' }),
      row('urgent', { state: 'working', priority: 'urgent' }),
      row('needed', { state: 'working', needsAttention: true }),
      row('open', { state: 'working' }),
      row('idle', {}),
    ];
    const folded = foldWorkingRows(rows, (r) => r.key === 'open');
    expect(folded.rows.map((r) => r.key)).toEqual(['urgent', 'needed', 'open', 'idle']);
    expect(folded.working.map((r) => r.key)).toEqual(['busy', 'bg']);
  });
});

describe('entries of a machine whose slice did not change', () => {
  const a = slice('m1', [tab('t1', agentPane('p1', { turn: 'running' }))]);
  const b = slice('m2', [tab('t2', agentPane('p2', { turn: 'awaiting_permission' }))]);
  const base = { slices: [a, b], spanning: new Set<string>(), now: NOW };
  const held = () => false;

  it.each<[string, Parameters<typeof activeSessions>[0], boolean[]]>([
    ['the same slices', base, [true, true]],
    [
      'one machine changed',
      { ...base, slices: [a, slice('m2', b.workspaces[0]!.tabs)] },
      [true, false],
    ],
    [
      'a workspace that now spans machines',
      { ...base, spanning: new Set(['["m1","w"]']) },
      [false, true],
    ],
    // No row names its machine either way, so the entries read the same.
    ['the machine count changed', { ...base, slices: [a] }, [true]],
    ['held archives changed', { ...base, isHeld: held }, [false, false]],
    ['the clock moved, read by live machines', { ...base, now: NOW + 60_000 }, [true, true]],
  ])('%s', (_, next, kept) => {
    const before = activeSessions(base);
    const after = activeSessions(next);
    expect(after.map((row) => before.includes(row))).toEqual(kept);
    // Kept or made again, the entries read as ones made from nothing.
    expect(after).toEqual(
      activeSessions({
        ...next,
        slices: next.slices.map((s) => ({ ...s, workspaces: structuredClone(s.workspaces) })),
      }),
    );
  });

  it('a dropped machine names itself only beside another machine', () => {
    const away = slice('m3', [tab('t3', agentPane('p3'))], { reach: 'dropped' });
    expect(activeSessions({ ...base, slices: [a, away] })[1]?.chip).toBe('m3');
    expect(activeSessions({ ...base, slices: [away] })[0]?.chip).toBeUndefined();
    expect(activeSessions({ ...base, slices: [b, away] })[1]?.chip).toBe('m3');
  });

  it('a dropped machine reads the clock for its line', () => {
    const away = slice('m3', [tab('t3', agentPane('p3'))], {
      reach: 'dropped',
      lastConnectedAt: NOW - 120_000,
    });
    const first = activeSessions({ ...base, slices: [away] });
    const later = activeSessions({ ...base, slices: [away], now: NOW + 600_000 });
    expect(later[0]).not.toBe(first[0]);
    expect(later[0]?.unreachable).not.toBe(first[0]?.unreachable);
  });
});

describe('entries of a workspace that did not change', () => {
  const ws = (id: string, ...tabs: Tab[]): Workspace => ({ id, name: id, cwd: '/', tabs });
  const parent = (title: string, child = 'c') =>
    tab(
      'tp',
      agentPane(
        'pp',
        {},
        {
          title,
          awaiting: { state: 'holding', children: [{ pane_id: child, status: 'running' }] },
        },
      ),
    );
  const child = tab('tc', agentPane('c', {}, { awaited_by: 'pp' }));
  const quiet = ws('w1', tab('t1', agentPane('p1', { turn: 'running' })));
  const holder = ws('w2', { ...parent('Parent'), name: '' });
  const children = ws('w3', child);
  const machine = (...workspaces: Workspace[]) =>
    activeSessions({
      slices: [{ ...slice('m1', []), workspaces }],
      spanning: new Set(),
      now: NOW,
    });
  /** The same workspaces as new objects, so that nothing is kept. */
  const afresh = (...workspaces: Workspace[]) =>
    machine(...workspaces.map((w) => structuredClone(w)));

  it.each<[string, Workspace[], Workspace[], boolean[]]>([
    [
      'another workspace of the machine changed',
      [quiet, holder],
      [quiet, ws('w2', parent('P'))],
      [true, false],
    ],
    ['the workspace itself changed', [quiet], [ws('w1', ...quiet.tabs)], [false]],
    // The child's row reads its parent in another workspace: it is made again with each change.
    [
      'a row naming a parent elsewhere',
      [quiet, holder, children],
      [quiet, holder, children],
      [true, true, false],
    ],
  ])('%s', (_, before, after, kept) => {
    const first = machine(...before);
    const next = machine(...after);
    expect(next.map((row) => first.includes(row))).toEqual(kept);
    expect(next).toEqual(afresh(...after));
  });

  it('a child row follows its parent renamed in another workspace', () => {
    const before = machine(quiet, holder, children);
    const renamed = ws('w2', { ...parent('Renamed parent'), name: '' });
    const after = machine(quiet, renamed, children);
    const row = (rows: ActiveSession[]) => rows.find((r) => r.tabId === 'tc');
    expect(rowDetail(row(before)!)).toBe('Awaited by Parent');
    expect(rowDetail(row(after)!)).toBe('Awaited by Renamed parent');
    expect(row(after)!.filterStatuses).toEqual(
      afresh(quiet, renamed, children).find((r) => r.tabId === 'tc')!.filterStatuses,
    );
    // The parent's hold no longer lists the child: the child no longer waits on it.
    const let_go = ws('w2', { ...parent('Renamed parent', 'other'), name: '' });
    expect(row(machine(quiet, let_go, children))!.filterStatuses).not.toContain('parent');
    expect(row(after)!.filterStatuses).toContain('parent');
  });
});
