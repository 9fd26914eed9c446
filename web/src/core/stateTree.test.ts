// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Overrun } from './bounded';
import {
  readWorkspace,
  BLOCK_LIMITS,
  MAX_ID_CHARS,
  MAX_NAME_CHARS,
  MAX_PATH_CHARS,
  MAX_TREE_PANES,
  MAX_TREE_TABS,
  MAX_TREE_WORKSPACES,
  findSession,
  locatePaneOn,
  locateSession,
  readMachineState,
  refKey,
  treeOf,
} from './stateTree';
import type { Trees, Workspace } from './types/machineState';

const pane = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: 'terminal',
  title: id,
  status: 'running',
  ...extra,
});
const ws = (id: string, tabs: unknown[]) => ({ id, name: id, cwd: '/', tabs });

describe('reading a tree', () => {
  it('drops rows that cannot be drawn and values of the wrong type, keeping opaque blocks', () => {
    const state = readMachineState({
      workspaces: [
        ws('w1', [
          {
            id: 't1',
            name: 7,
            panes: [
              pane('p1', {
                exit_code: '0',
                command: ['bash', 1],
                cols: '80',
                rows: 24,
                pid: 4242,
                watch: { status: 'x' },
                unknown_key: 1,
              }),
              pane('p2', { kind: 'video' }),
              pane('p3', { status: 'starting' }),
              { kind: 'terminal', status: 'running' },
              pane('p4', {
                kind: 'agent',
                agent: { vendor: 'claude', turn: 'dancing', tokens: '9', model: 'm' },
              }),
            ],
          },
          'not a tab',
        ]),
        { name: 'no id', tabs: [] },
        [],
      ],
      account: { claude: { plan: 'max' }, codex: 'bad' },
      settings: [1],
      machine: { name: 'box', panes: { used: 12, max: 10 }, pr_check: 'maybe' },
      cli_latest: { claude: { version: '2', checked_at: 5 }, codex: { version: 2 } },
    });
    expect(state).not.toBeNull();
    const tab = state?.workspaces[0]?.tabs[0];
    expect(state?.workspaces).toHaveLength(1);
    expect(tab?.name).toBe('');
    expect(tab?.panes.map((p) => p.id)).toEqual(['p1', 'p4']);
    const p1 = tab?.panes[0] as unknown as Record<string, unknown>;
    expect(p1).not.toHaveProperty('exit_code');
    expect(p1).not.toHaveProperty('command');
    expect(p1).not.toHaveProperty('unknown_key');
    expect(p1).not.toHaveProperty('cols');
    expect([p1.rows, p1.pid]).toEqual([24, 4242]);
    expect(p1.watch).toEqual({ status: 'x' });
    expect(tab?.panes[1]?.agent).toEqual({ vendor: 'claude', model: 'm' });
    expect(state?.account).toEqual({ claude: { plan: 'max' } });
    expect(state).not.toHaveProperty('settings');
    expect(state?.machine).toEqual({ name: 'box', panes: { used: 12, max: 10 } });
    expect(state?.cli_latest).toEqual({ claude: { version: '2', checked_at: 5 } });
  });

  it.each([[null], [[]], [{}], [{ workspaces: {} }]])('%j is not a tree', (value) => {
    expect(readMachineState(value)).toBeNull();
  });
});

/** A value nested `levels` objects deep, built from its text (a stack-deep value cannot be built). */
const nested = (levels: number): unknown =>
  JSON.parse(`${'{"a":'.repeat(levels - 1)}{}${'}'.repeat(levels - 1)}`);

/** Reads `value` as a tree, answering the tree and the kinds of overrun reported, in order. */
function readNoting(value: unknown) {
  const notes: Overrun[] = [];
  const state = readMachineState(value, (kind) => notes.push(kind));
  return { state, kinds: [...new Set(notes)] };
}

describe('a tree past the bounds', () => {
  const onePane = (extra: Record<string, unknown>) =>
    ws('w', [{ id: 't', name: 'T', panes: [pane('p', extra)] }]);

  it.each([
    ['a pane block', (b: unknown) => ({ workspaces: [onePane({ watch: b })] })],
    ['a tree block', (b: unknown) => ({ workspaces: [], card_queues: b })],
    ['a settings block', (b: unknown) => ({ workspaces: [], settings: b })],
  ])('drops %s nested past the depth bound as malformed and keeps one at the bound', (_, at) => {
    const deep = readNoting(at(nested(50_000)));
    const tooDeep = readNoting(at(nested(BLOCK_LIMITS.depth + 1)));
    const atBound = readNoting(at(nested(BLOCK_LIMITS.depth)));
    for (const read of [deep, tooDeep]) {
      expect(read.kinds).toEqual(['depth']);
      expect(JSON.stringify(read.state)).not.toContain('"a"');
    }
    expect(atBound.kinds).toEqual([]);
    expect(JSON.stringify(atBound.state)).toContain('{"a":'.repeat(BLOCK_LIMITS.depth - 1));
    // The rest of the tree is read as ever.
    expect(deep.state?.workspaces.length).toBe(at(1).workspaces.length);
  });

  it('cuts names to their bound with an ellipsis and drops rows whose id is past its bound', () => {
    const huge = 'n'.repeat(10_000_000);
    const { state, kinds } = readNoting({
      workspaces: [
        {
          id: 'w',
          name: huge,
          cwd: `/${huge}`,
          tabs: [
            { id: 't', name: huge, panes: [pane('p', { title: huge, last_text: huge })] },
            { id: 'i'.repeat(MAX_ID_CHARS + 1), name: 'lost', panes: [] },
            { id: 'i'.repeat(MAX_ID_CHARS), name: 'kept', panes: [] },
          ],
        },
        { id: 'x'.repeat(10_000_000), name: 'lost', cwd: '/', tabs: [] },
      ],
      machine: { name: huge },
      settings: { note: huge },
    });
    const workspace = state?.workspaces[0];
    const cut = `${'n'.repeat(MAX_NAME_CHARS - 1)}…`;
    expect(state?.workspaces).toHaveLength(1);
    expect(workspace?.name).toBe(cut);
    expect(workspace?.cwd).toHaveLength(MAX_PATH_CHARS);
    expect(workspace?.cwd.endsWith('n…')).toBe(true);
    expect(workspace?.tabs.map((t) => t.name)).toEqual([cut, 'kept']);
    expect(workspace?.tabs[0]?.panes[0]?.title).toBe(cut);
    expect(workspace?.tabs[0]?.panes[0]?.last_text).toBe(cut);
    expect(state?.machine?.name).toBe(cut);
    expect(String(state?.settings?.note).length).toBe(BLOCK_LIMITS.text);
    expect(kinds).toEqual(['length']);
  }, 30_000);

  it('keeps the first workspaces, tabs and panes up to the tree counts and drops the rest', () => {
    const many = (n: number, make: (i: number) => unknown) =>
      Array.from({ length: n }, (_, i) => make(i));
    const cases: [string, unknown[], number[]][] = [
      // [what, workspaces, expected tab counts of the kept workspaces]
      [
        'workspaces',
        many(MAX_TREE_WORKSPACES + 5, (i) => ws(`w${i}`, [])),
        many(MAX_TREE_WORKSPACES, () => 0) as number[],
      ],
      [
        'tabs',
        [
          ws(
            'w0',
            many(MAX_TREE_TABS - 1, (i) => ({ id: `t${i}`, panes: [] })),
          ),
          ws(
            'w1',
            many(3, (i) => ({ id: `u${i}`, panes: [] })),
          ),
          ws('w2', []),
        ],
        [MAX_TREE_TABS - 1, 1],
      ],
      [
        'panes',
        [
          ws('w0', [{ id: 't0', panes: many(MAX_TREE_PANES - 2, (i) => pane(`p${i}`)) }]),
          ws('w1', [
            { id: 't1', panes: [pane('q1')] },
            { id: 't2', panes: [pane('q2'), pane('q3')] },
          ]),
        ],
        [1, 1],
      ],
    ];
    for (const [what, workspaces, tabCounts] of cases) {
      const { state, kinds } = readNoting({ workspaces });
      expect(
        state?.workspaces.map((w) => w.tabs.length),
        what,
      ).toEqual(tabCounts);
      expect(kinds, what).toEqual(['count']);
      const within = readNoting({ workspaces: workspaces.slice(0, 1) });
      expect(within.kinds, what).toEqual([]);
    }
  }, 30_000);

  it('keeps the first entries of a block up to its bound', () => {
    const { state, kinds } = readNoting({
      workspaces: [
        onePane({ schedules: Array.from({ length: BLOCK_LIMITS.entries + 50 }, (_, i) => i) }),
      ],
    });
    const schedules = state?.workspaces[0]?.tabs[0]?.panes[0]?.schedules as number[];
    expect(schedules).toHaveLength(BLOCK_LIMITS.entries);
    expect(schedules.at(-1)).toBe(BLOCK_LIMITS.entries - 1);
    expect(kinds).toEqual(['count']);
  });

  it('keeps a "__proto__" key of a kept block as a key, never as the prototype', () => {
    const state = readMachineState(
      JSON.parse('{"workspaces":[],"settings":{"__proto__":{"x":1}}}'),
    );
    expect(Object.getPrototypeOf(state?.settings)).toBe(Object.prototype);
    expect(Object.keys(state?.settings ?? {})).toEqual(['__proto__']);
  });

  it('reports nothing for a tree within every bound', () => {
    expect(
      readNoting({ workspaces: [onePane({ watch: { status: 'x', pr: { n: [1, 2] } } })] }).kinds,
    ).toEqual([]);
  });
});

describe('machine-qualified lookups', () => {
  const a: Workspace[] =
    readMachineState({ workspaces: [ws('w1', [{ id: 't1', panes: [pane('same')] }])] })
      ?.workspaces ?? [];
  const b: Workspace[] =
    readMachineState({
      workspaces: [
        ws('w2', [{ id: 't2', panes: [pane('same')] }]),
        ws('w3', [{ id: 't3', panes: [] }]),
      ],
    })?.workspaces ?? [];
  const trees: Trees = { A: a, B: b };

  it('resolves a pane id two machines share on the named machine only', () => {
    expect(locatePaneOn(trees, { machineId: 'B', paneId: 'same' })?.workspace.id).toBe('w2');
    expect(locatePaneOn(trees, { machineId: 'C', paneId: 'same' })).toBeNull();
  });

  it('never reads a machine off the prototype', () => {
    expect(treeOf(trees, 'constructor')).toBeNull();
    expect(treeOf(trees, '__proto__')).toBeNull();
  });

  it('finds a session only under its own workspace', () => {
    expect(findSession(trees, { machineId: 'B', workspaceId: 'w2', tabId: 't2' })?.tab.id).toBe(
      't2',
    );
    expect(findSession(trees, { machineId: 'B', workspaceId: 'w3', tabId: 't2' })).toBeNull();
  });

  it('locates a session by tab id without a pane, and by pane id with its tab', () => {
    expect(locateSession(b, 't2')).toEqual({ workspaceId: 'w2', tabId: 't2' });
    expect(locateSession(b, 'same')).toEqual({ workspaceId: 'w2', tabId: 't2', paneId: 'same' });
    expect(locateSession(b, 'nothing')).toBeNull();
  });

  it('keys cannot be forged by an id holding a separator', () => {
    expect(refKey('a', 'b|c')).not.toBe(refKey('a|b', 'c'));
  });
});

describe('shared project fields of a workspace', () => {
  const M = `m_${'a'.repeat(32)}`;
  const P = `p_${'b'.repeat(32)}`;
  it.each([
    [{ project: { id: P, digest: 'd1' }, fixed_machine: M }, { id: P, digest: 'd1' }, M],
    [{ project: { id: P, digest: 7 }, fixed_machine: true }, { id: P }, undefined],
    [{ project: { id: P, digest: 'x'.repeat(300) }, fixed_machine: 'box' }, { id: P }, undefined],
    [{ project: 'p', fixed_machine: null }, undefined, undefined],
  ])('%j', (extra, project, fixed) => {
    const ws = readWorkspace({ id: 'w', name: 'w', cwd: '/w', tabs: [], ...extra });
    expect(ws?.project).toEqual(project);
    expect(ws?.fixed_machine).toBe(fixed);
  });
});
