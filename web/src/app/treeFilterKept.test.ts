import type { Pane, Tab, Workspace } from '../core/types/machineState';
import { heldKey } from '../sessions/sessionRules';
import { groupsOf } from '../testing/projectGroups';
import type { FilterStatus } from '../ui/sidebar/sessionStatusFilter';
import { filterTree } from './ProjectFilter';

const terminal = (id: string, status: Pane['status']): Pane => ({
  id,
  kind: 'terminal',
  title: id,
  status,
  ...(status === 'exited' ? { exit_code: 0 } : {}),
});
const tab = (id: string, status: Pane['status']): Tab => ({
  id,
  name: id,
  panes: [terminal(`p${id}`, status)],
});
const workspace = (machine: string, tabs: Tab[]): Workspace => ({
  id: 'w0',
  name: `${machine} workspace`,
  cwd: `/${machine}`,
  tabs,
});

const EXITED = new Set<FilterStatus>(['exited']);

function firstTrees(): Record<string, Workspace[]> {
  return {
    m1: [workspace('m1', [tab('a', 'running'), tab('b', 'exited')])],
    m2: [workspace('m2', [tab('c', 'running'), tab('d', 'exited')])],
  };
}

const tabsOf = (outcome: ReturnType<typeof filterTree>) =>
  outcome.groups.flatMap((g) => g.members.map((m) => m.workspace.tabs.map((t) => t.id).join()));

describe('the tree filter judged per member', () => {
  it('hands on the same filtered members while their readings stay', () => {
    const trees = firstTrees();
    const groups = groupsOf(trees);
    const of = (id: string) => trees[id] ?? [];
    const first = filterTree(groups, of, EXITED, null);
    const again = filterTree(groups, of, EXITED, null);
    expect(tabsOf(first)).toEqual(['a', 'c']);
    expect(again.groups.map((g) => g.members[0])).toEqual(first.groups.map((g) => g.members[0]));
    again.groups.forEach((g, i) => {
      expect(g).toBe(first.groups[i]);
      expect(g.members[0]).toBe(first.groups[i]?.members[0]);
    });
    // Another hidden set judges every member again.
    const other = filterTree(groups, of, new Set<FilterStatus>(['exited', 'idle']), null);
    other.groups.forEach((g, i) => expect(g).not.toBe(first.groups[i]));
    expect(again.counts).toEqual(first.counts);
  });

  it.each<
    [
      string,
      (trees: Record<string, Workspace[]>) => Partial<Parameters<typeof run>[0]>,
      {
        tabs: string[];
        shown: number;
        total: number;
        exited: number;
        openHidden: boolean;
      },
    ]
  >([
    [
      'nothing changed',
      () => ({}),
      { tabs: ['a', 'c'], shown: 2, total: 4, exited: 2, openHidden: false },
    ],
    [
      "one machine's session exits",
      (t) => ({ trees: { ...t, m2: [workspace('m2', [tab('c', 'exited'), tab('d', 'exited')])] } }),
      { tabs: ['a', ''], shown: 1, total: 4, exited: 3, openHidden: false },
    ],
    [
      'the open session is a hidden one',
      () => ({ shown: { machineId: 'm2', workspaceId: 'w0', tabId: 'd' } }),
      { tabs: ['a', 'c,d'], shown: 3, total: 4, exited: 1, openHidden: true },
    ],
    [
      'a session held back by an archive',
      () => ({ held: new Set([heldKey('m1', 'a')]) }),
      { tabs: ['', 'c'], shown: 1, total: 3, exited: 2, openHidden: false },
    ],
    [
      'nothing hidden',
      () => ({ hidden: new Set<FilterStatus>() }),
      { tabs: ['a,b', 'c,d'], shown: 4, total: 4, exited: 2, openHidden: false },
    ],
  ])('after a judgement of the first trees, %s', (_, change, want) => {
    const trees = firstTrees();
    run({ trees });
    const outcome = run({ trees, ...change(trees) });
    expect(tabsOf(outcome)).toEqual(want.tabs);
    expect([outcome.shown, outcome.total, outcome.counts.exited, outcome.openHidden]).toEqual([
      want.shown,
      want.total,
      want.exited,
      want.openHidden,
    ]);
    expect(outcome.hiddenBy).toEqual(want.shown < want.total ? ['exited'] : []);
  });
});

function run(input: {
  trees: Record<string, Workspace[]>;
  hidden?: ReadonlySet<FilterStatus>;
  shown?: { machineId: string; workspaceId: string; tabId: string };
  held?: Set<string>;
}) {
  const { trees } = input;
  return filterTree(
    groupsOf(trees),
    (id) => trees[id] ?? [],
    input.hidden ?? EXITED,
    input.shown ?? null,
    input.held,
  );
}
