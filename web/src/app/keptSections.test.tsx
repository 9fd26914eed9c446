import { act, cleanup, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { SessionRef, Workspace } from '../core/types/machineState';
import { SessionActionsProvider, type RowActions } from '../ui/sessionActions/SessionActions';
import { heldKey, type HeldArchives } from '../sessions/sessionRules';
import { ContextMenuHost } from '../ui/kit/ContextMenu';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { groupsOf } from '../testing/projectGroups';
import type { WorkspaceSectionProps } from '../ui/sidebar/WorkspaceSection';
import { ProjectSections, type ProjectMachines } from './ProjectSections';
import type { SidebarRowActions } from './rowActions';

// The section props handed to the tree on each drawing, as the tree itself receives them.
const drawn: (readonly WorkspaceSectionProps[])[] = [];
vi.mock('../ui/sidebar/WorkspaceSection', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../ui/sidebar/WorkspaceSection')>();
  return {
    ...actual,
    WorkspaceSections: (props: Parameters<typeof actual.WorkspaceSections>[0]) => {
      drawn.push(props.sections);
      return actual.WorkspaceSections(props);
    },
  };
});

afterEach(() => {
  cleanup();
  drawn.length = 0;
  localStorage.clear();
});

const workspace = (machine: string, index: number, name = `session ${index}`): Workspace => ({
  id: `w${index}`,
  name: `${machine} workspace ${index}`,
  cwd: `/${machine}/${index}`,
  tabs: [
    { id: `t${index}.0`, name, panes: [] },
    { id: `t${index}.1`, name: 'second', panes: [] },
  ],
});

type Trees = Record<string, Workspace[]>;

const firstTrees = (): Trees => ({
  m1: [workspace('m1', 0), workspace('m1', 1)],
  m2: [workspace('m2', 0), workspace('m2', 1)],
});

/** What stays from one drawing to the next, as the app keeps it: actions, hellos, queues. */
function keptParts(log: string[]) {
  const actions = new Map<string, SidebarRowActions>();
  const actionsOf = (id: string): SidebarRowActions => {
    let made = actions.get(id);
    if (made === undefined) {
      const rows: RowActions = {
        renameSession: async (tabId, name) => void log.push(`${id} rename ${tabId} ${name}`),
        archive: (tabId) => void log.push(`${id} archive ${tabId}`),
      };
      made = {
        rows,
        renameWorkspace: async (w, name) => void log.push(`${id} ws ${w} ${name}`),
        updateWorkspace: async (w) => void log.push(`${id} update ${w}`),
        deleteWorkspace: async (w) => void log.push(`${id} delete ${w}`),
      };
      actions.set(id, made);
    }
    return made;
  };
  const daemons: Record<string, DaemonInfo> = {};
  const onSelect = (ref: SessionRef) => void log.push(`select ${ref.tabId}`);
  return { actionsOf, daemons, onSelect };
}

interface Drawing {
  trees: Trees;
  shown?: SessionRef | null;
  held?: HeldArchives;
  daemons?: Record<string, DaemonInfo>;
  onSelect?: (ref: SessionRef) => void;
  /** Logged as this drawing's name by the machines' remove and Add a machine. */
  name?: string;
}

function harness() {
  const log: string[] = [];
  const parts = keptParts(log);
  // A new machines object on every drawing, as the app makes one per state frame.
  const machinesFor = (d: Drawing): ProjectMachines => ({
    actionsOf: parts.actionsOf,
    daemonOf: (id) => (d.daemons ?? parts.daemons)[id] ?? null,
    workspacesOf: (id) => d.trees[id] ?? [],
    removeSession: (ref) => void log.push(`${d.name ?? ''} remove ${ref.machineId} ${ref.tabId}`),
    addMachineOf: (ref) => () => void log.push(`${d.name ?? ''} add to ${ref.workspaceId}`),
  });
  // The same groups for the same trees, as the app keeps them.
  const groups = new Map<Trees, ReturnType<typeof groupsOf>>();
  const groupsFor = (trees: Trees) => {
    let made = groups.get(trees);
    if (made === undefined) groups.set(trees, (made = groupsOf(trees)));
    return made;
  };
  const tree = (d: Drawing): ReactNode => {
    const machines = machinesFor(d);
    return (
      <DialogStackProvider>
        <ContextMenuHost inspect={false}>
          <SessionActionsProvider
            sources={{
              trees: d.trees,
              rowActions: (id) => machines.actionsOf(id).rows,
              daemon: () => null,
              canArchiveNow: () => true,
              selected: d.shown ?? null,
              held: d.held && { held: d.held, setHeld: () => {} },
            }}
          >
            <ProjectSections
              groups={groupsFor(d.trees)}
              shown={d.shown ?? null}
              onSelect={d.onSelect ?? parts.onSelect}
              machines={machines}
            />
          </SessionActionsProvider>
        </ContextMenuHost>
      </DialogStackProvider>
    );
  };
  return { log, tree };
}

const bySection = (sections: readonly WorkspaceSectionProps[]) =>
  new Map(sections.map((s) => [`${s.machineId}/${s.workspace.id}`, s]));

const ALL = ['m1/w0', 'm1/w1', 'm2/w0', 'm2/w1'];
const editor: DaemonInfo = { name: 'tarvod', protocol: 2, build: null, scopes: ['workspace'] };

describe('the project sections kept from one drawing to the next', () => {
  it.each<[string, (first: Trees) => Drawing, string[]]>([
    ['a new machines object and session api with the same readings', (t) => ({ trees: t }), ALL],
    [
      "one machine's tree with one workspace changed",
      (t) => ({ trees: { ...t, m1: [workspace('m1', 0, 'renamed'), t.m1![1]!] } }),
      ['m2/w0', 'm2/w1'],
    ],
    [
      'the open session moved to another workspace',
      (t) => ({ trees: t, shown: { machineId: 'm2', workspaceId: 'w1', tabId: 't1.0' } }),
      ['m1/w1', 'm2/w0'],
    ],
    ["one machine's hello", (t) => ({ trees: t, daemons: { m2: editor } }), ['m1/w0', 'm1/w1']],
    ['a new select handler', (t) => ({ trees: t, onSelect: () => {} }), []],
    [
      'a session held back by an archive',
      (t) => ({ trees: t, held: new Set([heldKey('m2', 't0.0')]) }),
      [],
    ],
  ])('%s', (_, next, kept) => {
    const { tree } = harness();
    const trees = firstTrees();
    const view = render(
      tree({ trees, shown: { machineId: 'm1', workspaceId: 'w0', tabId: 't0.0' } }),
    );
    const before = bySection(drawn.at(-1)!);
    expect([...before.keys()].sort()).toEqual(ALL);
    const d = next(trees);
    view.rerender(tree({ shown: { machineId: 'm1', workspaceId: 'w0', tabId: 't0.0' }, ...d }));
    const after = bySection(drawn.at(-1)!);
    expect([...after.keys()].sort()).toEqual(ALL);
    expect(ALL.filter((key) => after.get(key) === before.get(key))).toEqual(kept);
  });

  it('a remade section reads what changed: the renamed session, the open row, the hello', () => {
    const { tree } = harness();
    const trees = firstTrees();
    const view = render(tree({ trees }));
    const changed = { ...trees, m1: [workspace('m1', 0, 'renamed'), trees.m1![1]!] };
    const daemons = { m2: editor };
    const shown = { machineId: 'm2', workspaceId: 'w1', tabId: 't1.1' };
    view.rerender(tree({ trees: changed, daemons, shown }));
    const after = bySection(drawn.at(-1)!);
    expect(after.get('m1/w0')?.workspace.tabs[0]?.name).toBe('renamed');
    expect(after.get('m2/w1')?.selectedTabId).toBe('t1.1');
    expect(after.get('m2/w0')?.daemon).toBe(daemons.m2);
  });

  it("a kept section's handlers act with the machines of the latest drawing", () => {
    const { tree, log } = harness();
    const trees = firstTrees();
    const view = render(tree({ trees, name: 'first' }));
    const before = bySection(drawn.at(-1)!).get('m2/w1');
    view.rerender(tree({ trees, name: 'latest' }));
    const kept = bySection(drawn.at(-1)!).get('m2/w1');
    expect(kept).toBe(before);
    act(() => {
      kept?.handlers.onRemoveSession?.('t1.0');
      kept?.onAddMachine?.();
      kept?.handlers.onSelectSession?.('w1', 't1.1');
    });
    expect(log).toEqual(['latest remove m2 t1.0', 'latest add to w1', 'select t1.1']);
  });
});
