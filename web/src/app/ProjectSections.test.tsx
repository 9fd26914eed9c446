import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { DaemonInfo } from '../core/hello';
import type { Pane, SessionRef, Tab, Workspace } from '../core/types/machineState';
import { SessionActionsProvider, type RowActions } from '../ui/sessionActions/SessionActions';
import { heldKey, type HeldArchives } from '../sessions/sessionRules';
import { ContextMenuHost } from '../ui/kit/ContextMenu';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import type { MachineMeta } from '../ui/sidebar/machineTree';
import { groupsOf } from '../testing/projectGroups';
import { TreeFilterHead, TreeFilterScope } from './ProjectFilter';
import { ProjectSections, type ProjectMachines } from './ProjectSections';
import type { SidebarRowActions } from './rowActions';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const workspaces = (count: number, prefix = ''): Workspace[] =>
  Array.from({ length: count }, (_, w) => ({
    id: `w${w}`,
    name: `${prefix}workspace ${w}`,
    cwd: '/',
    tabs: [
      { id: `t${w}.0`, name: `session ${w}.0`, panes: [] },
      { id: `t${w}.1`, name: '', panes: [] },
    ],
  }));

/** Every machine's row actions, each logging what it was asked with the machine's id. */
function machinesOf(
  trees: Record<string, Workspace[]>,
  log: string[],
  daemons: Record<string, DaemonInfo> = {},
): ProjectMachines {
  const actionsOf = (id: string): SidebarRowActions => {
    const rows: RowActions = {
      renameSession: async (tabId, name) => void log.push(`${id} rename ${tabId} ${name}`),
      archive: (tabId) => void log.push(`${id} archive ${tabId}`),
    };
    return {
      rows,
      renameWorkspace: async (w, name) => void log.push(`${id} ws ${w} ${name}`),
      updateWorkspace: async (w) => void log.push(`${id} update ${w}`),
      deleteWorkspace: async (w) => void log.push(`${id} delete ${w}`),
    };
  };
  return {
    actionsOf,
    daemonOf: (id) => daemons[id] ?? null,
    workspacesOf: (id) => trees[id] ?? [],
  };
}

function mount(
  trees: Record<string, Workspace[]>,
  options: {
    meta?: Record<string, Partial<MachineMeta>>;
    shown?: SessionRef | null;
    onSelect?: (s: SessionRef) => void;
    held?: HeldArchives;
    filtered?: boolean;
    daemons?: Record<string, DaemonInfo>;
    onNewSession?: (ref: { machineId: string; workspaceId: string }) => void;
  } = {},
) {
  const log: string[] = [];
  const machines = machinesOf(trees, log, options.daemons);
  const groups = groupsOf(trees, options.meta);
  const shown = options.shown ?? null;
  const tree = (
    <ProjectSections
      groups={groups}
      shown={shown}
      onSelect={options.onSelect ?? (() => {})}
      machines={machines}
      onNewSession={options.onNewSession}
    />
  );
  render(
    <DialogStackProvider>
      <ContextMenuHost inspect={false}>
        <SessionActionsProvider
          sources={{
            trees,
            rowActions: (id) => machines.actionsOf(id).rows,
            daemon: () => null,
            canArchiveNow: () => true,
            selected: null,
            held: options.held && { held: options.held, setHeld: () => {} },
          }}
        >
          {options.filtered === true ? (
            <TreeFilterScope
              groups={groups}
              shown={shown}
              machineWorkspaces={machines.workspacesOf}
            >
              <header data-testid="head">
                <TreeFilterHead />
              </header>
              {tree}
            </TreeFilterScope>
          ) : (
            tree
          )}
        </SessionActionsProvider>
      </ContextMenuHost>
    </DialogStackProvider>,
  );
  return log;
}

describe('ProjectSections', () => {
  it('draws a few of 5,000 projects, walks heads and sessions by key and selects the one pressed', () => {
    const picked: SessionRef[] = [];
    mount(
      { m: workspaces(5_000) },
      {
        shown: { machineId: 'm', workspaceId: 'w0', tabId: 't0.1' },
        onSelect: (s) => picked.push(s),
      },
    );
    const rows = screen.getAllByTestId('session-row');
    expect(rows.length).toBeLessThan(60);
    expect(screen.getByRole('list', { name: 'Projects' })).toBeTruthy();
    // The current row holds the one tab stop; an unnamed tab reads "Session".
    const current = rows.find((r) => r.getAttribute('aria-current') === 'true');
    expect(current?.textContent).toBe('Session');
    expect(rows.filter((r) => r.tabIndex === 0)).toEqual([current]);
    current!.focus();
    // The next project's head comes first; the names sort numerically.
    fireEvent.keyDown(current!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('workspace 1');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('session 1.0');
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement?.getAttribute('data-tab')).toBe('t4999.1');
    fireEvent.click(document.activeElement!);
    expect(picked).toEqual([{ machineId: 'm', workspaceId: 'w4999', tabId: 't4999.1' }]);
  }, 30_000);

  it('draws a project that spans machines as one section naming each machine on its rows', () => {
    const picked: SessionRef[] = [];
    const log = mount(
      { a: workspaces(1, 'shared '), b: workspaces(1, 'shared ') },
      {
        meta: { b: { conn: 'disconnected', lastConnectedAt: Date.now() - 120_000 } },
        onSelect: (s) => picked.push(s),
      },
    );
    expect(
      [...document.querySelectorAll('.workspace-head .workspace-name')].map((n) => n.textContent),
    ).toEqual(['shared workspace 0']);
    const rows = screen.getAllByTestId('session-row');
    expect(rows.map((r) => r.querySelector('.session-row-chip')?.textContent)).toEqual([
      'a name',
      'a name',
      'b name',
      'b name',
    ]);
    // The away machine's rows say when it was last connected, and are dimmed.
    const onB = rows.filter((r) => r.getAttribute('data-machine') === 'b');
    expect(onB[0]!.textContent).toContain('last connected 2 minutes ago');
    expect(onB[0]!.closest('li')!.classList.contains('is-unreachable')).toBe(true);
    fireEvent.click(onB[0]!);
    expect(picked).toEqual([{ machineId: 'b', workspaceId: 'w0', tabId: 't0.0' }]);
    // Each row archives on its own machine, though both use the same ids.
    fireEvent.click(screen.getAllByRole('button', { name: 'Close session session 0.0' })[1]!);
    expect(log).toEqual(['b archive t0.0']);
  });

  const viewOnly: DaemonInfo = { name: 'tarvod', protocol: 2, build: null, scopes: ['view'] };
  const away = { conn: 'disconnected' as const, lastConnectedAt: 1 };
  it.each<[string, Record<string, Partial<MachineMeta>>, Record<string, DaemonInfo>, string]>([
    ['the first live member this device may edit', {}, { a: viewOnly }, 'b'],
    ['past a member that is away', { a: away }, {}, 'b'],
    ['else the first live one', { a: away }, { b: viewOnly, c: viewOnly }, 'b'],
    ['else the first, greyed', { a: away, b: away, c: away }, {}, 'a'],
  ])('leads a shared project with %s', (_name, meta, daemons, lead) => {
    const opened: string[] = [];
    const shared = workspaces(1, 'shared ');
    mount(
      { a: shared, b: shared, c: shared },
      { meta, daemons, onNewSession: (ref) => opened.push(ref.machineId) },
    );
    const machinesInOrder = screen
      .getAllByTestId('session-row')
      .map((r) => r.getAttribute('data-machine'));
    expect(machinesInOrder.slice(0, 2)).toEqual([lead, lead]);
    expect(new Set(machinesInOrder)).toEqual(new Set(['a', 'b', 'c']));
    const plus = screen.queryByRole('button', { name: 'New session in shared workspace 0' });
    if (lead === 'a') {
      // No member is live: the header keeps its actions, greyed with the reason.
      expect(plus?.title).toBe('This machine is not connected.');
      fireEvent.click(plus!);
      expect(opened).toEqual([]);
    } else if (daemons[lead] === undefined) {
      fireEvent.click(plus!);
      expect(opened).toEqual([lead]);
    } else {
      expect(plus).toBeNull();
    }
  });

  it('leaves out a session held back by an archive, and draws nothing without sessions', () => {
    mount({ m: workspaces(1) }, { held: new Set([heldKey('m', 't0.0')]) });
    expect(screen.getAllByTestId('session-row').map((r) => r.dataset.tab)).toEqual(['t0.1']);
    cleanup();
    mount({});
    expect(document.querySelector('.workspace-sections')).toBeNull();
  });

  it('hides the rows the status filter hides, never one that needs the person, and marks the open one', () => {
    const terminal = (id: string, over: Partial<Pane> = {}): Pane => ({
      id,
      kind: 'terminal',
      title: id,
      status: 'running',
      ...over,
    });
    const tab = (id: string, ...panes: Pane[]): Tab => ({ id, name: id, panes });
    const tree = (): Record<string, Workspace[]> => ({
      m: [
        {
          id: 'w',
          name: 'demo',
          cwd: '/',
          tabs: [
            tab('quiet', terminal('p1')),
            tab('asks', terminal('p2', { program_status: { state: 'blocked' } })),
            tab('builds', terminal('p3', { program_status: { state: 'working' } })),
            tab('ended', terminal('p4', { status: 'exited', exit_code: 0 })),
            // Exited, but a later pane works: it stays while working is shown.
            tab(
              'later',
              terminal('p5', { status: 'exited', exit_code: 0 }),
              terminal('p6', { program_status: { state: 'working' } }),
            ),
            tab('open', terminal('p7')),
          ],
        },
      ],
    });
    localStorage.setItem('tarvo.hiddenSessionStatuses', 'idle,exited');
    mount(tree(), { filtered: true, shown: { machineId: 'm', workspaceId: 'w', tabId: 'open' } });
    const rows = () => screen.queryAllByTestId('session-row').map((r) => r.dataset.tab);
    expect(rows()).toEqual(['asks', 'builds', 'later', 'open']);
    // The open row is kept only because it is open: marked, and not counted as hidden.
    const open = screen.getAllByTestId('session-row').find((r) => r.dataset.tab === 'open');
    expect(open?.closest('li')?.classList.contains('is-filtered')).toBe(true);
    const head = screen.getByTestId('head');
    expect(head.textContent).toContain('4 of 6');
    expect(head.querySelector('button')?.getAttribute('aria-label')).toBe(
      'Filter sessions by status, hiding Idle and Exited',
    );
    expect(screen.queryByTestId('projects-filtered')).toBeNull();

    // Everything hidden but the open row, which is no longer open: the tree says why.
    cleanup();
    localStorage.setItem('tarvo.hiddenSessionStatuses', 'working,idle,exited');
    mount(
      { m: [{ ...tree().m![0]!, tabs: tree().m![0]!.tabs.filter((t) => t.id !== 'asks') }] },
      { filtered: true },
    );
    expect(rows()).toEqual([]);
    expect(screen.getByTestId('projects-filtered').textContent).toBe(
      'No sessions to show. Hidden by the status filter: Working, Idle and Exited.',
    );
  });
});

describe('the share offer', () => {
  it('shows under the head of a group on two machines joined by origin, waiting for requesters', () => {
    const demo = (id: string): Workspace => ({
      id,
      name: 'demo',
      cwd: '/src/demo',
      origin: 'git.test/acme/demo',
      tabs: [{ id: `t_${id}`, name: 's', panes: [] }],
    });
    mount({ a: [demo('w_a')], b: [demo('w_b')] });
    // Neither machine lends a requester here: the offer waits for them.
    expect(document.querySelector('.share-offer p')?.textContent).toBe(
      'a name and b name are not connected; the offer comes back when they are.',
    );
    expect(screen.queryByRole('button', { name: 'Review' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(document.querySelector('.share-offer')).toBeNull();
  });
});
