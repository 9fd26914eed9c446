import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { Pane, Tab, Workspace } from '../core/types/machineState';
import { inboxPane as pane } from '../testing/inboxTabs';
import { SessionActionsProvider, type RowActions } from '../ui/sessionActions/SessionActions';
import { ContextMenuHost } from '../ui/kit/ContextMenu';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { CompactContext } from '../ui/kit/layout';
import { groupProjects, machineSlices, spanningKeys } from '../ui/sidebar/machineTree';
import { ToastProvider } from '../ui/kit/toast';
import { ActiveSessions } from './ActiveSessions';
import { ProjectSections } from './ProjectSections';

// On the phone a session row swipes right to settle and left to snooze, in the Active list and
// in the tree alike, each on the row's own machine; the desktop rows do not swipe.

const tab = (id: string, ...panes: Pane[]): Tab => ({ id, name: id, panes });
const trees: Record<string, Workspace[]> = {
  m1: [{ id: 'w', name: 'api', cwd: '/', tabs: [tab('review', pane('a'))] }],
  m2: [{ id: 'w', name: 'web', cwd: '/', tabs: [tab('build', pane('b'))] }],
};

const touch = (x: number) => ({
  pointerId: 7,
  pointerType: 'touch',
  isPrimary: true,
  clientX: x,
  clientY: 100,
});

function mount(compact: boolean) {
  const sent: string[] = [];
  const rowActions = (machineId: string): RowActions => ({
    renameSession: async () => {},
    archive: () => {},
    settle: async (tabId, settled) => sent.push(`${machineId} settle ${tabId} ${settled}`) > 0,
    snooze: async (tabId, until) => sent.push(`${machineId} snooze ${tabId} ${until}`) > 0,
  });
  const slices = machineSlices({
    machines: [
      { id: 'm1', name: 'Office' },
      { id: 'm2', name: 'Laptop' },
    ],
    trees,
    meta: {
      m1: { conn: 'connected', lastConnectedAt: 1, treeMachineId: 'd1' },
      m2: { conn: 'connected', lastConnectedAt: 1, treeMachineId: 'd2' },
    },
    confirmedIds: { m1: 'd1', m2: 'd2' },
    facadeId: 'm1',
  });
  const groups = groupProjects(slices);
  render(
    <ToastProvider>
      <DialogStackProvider>
        <ContextMenuHost inspect={false}>
          <CompactContext.Provider value={compact}>
            <SessionActionsProvider
              sources={{
                trees,
                rowActions,
                daemon: () => null,
                canArchiveNow: () => true,
                selected: null,
              }}
            >
              <ActiveSessions
                slices={slices}
                spanning={spanningKeys(groups)}
                shown={null}
                onSelect={() => {}}
              />
              <ProjectSections
                groups={groups}
                shown={null}
                onSelect={() => {}}
                machines={{
                  actionsOf: (id) => ({
                    rows: rowActions(id),
                    renameWorkspace: async () => {},
                    updateWorkspace: async () => {},
                    deleteWorkspace: async () => {},
                  }),
                  daemonOf: () => null,
                  workspacesOf: (id) => trees[id] ?? [],
                }}
              />
            </SessionActionsProvider>
          </CompactContext.Provider>
        </ContextMenuHost>
      </DialogStackProvider>
    </ToastProvider>,
  );
  return sent;
}

function swipe(row: Element, from: number, to: number) {
  fireEvent.pointerDown(row, touch(from));
  fireEvent.pointerMove(row, touch(to));
  fireEvent.pointerUp(row, touch(to));
}

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
    width: 300,
    left: 0,
    top: 0,
    bottom: 40,
  } as DOMRect);
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 400 });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const activeItem = (tabId: string) =>
  screen
    .getAllByTestId('active-row')
    .find((r) => r.dataset.tab === tabId)!
    .closest('li')!;
const treeItem = (tabId: string) =>
  screen
    .getAllByTestId('session-row')
    .find((r) => r.dataset.tab === tabId)!
    .closest('li')!;

describe('swiping session rows on the phone', () => {
  it('settles from the Active list and opens the snooze dialog from the tree, each on its machine', () => {
    const sent = mount(true);
    swipe(activeItem('build'), 40, 220);
    expect(sent).toEqual(['m2 settle build true']);
    swipe(treeItem('review'), 280, 100);
    expect(screen.getByRole('dialog', { name: 'Snooze review' })).toBeTruthy();
  });

  it('leaves the desktop rows alone', () => {
    const sent = mount(false);
    swipe(activeItem('build'), 40, 220);
    swipe(treeItem('review'), 280, 100);
    expect(sent).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
