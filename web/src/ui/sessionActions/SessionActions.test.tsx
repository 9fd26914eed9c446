import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import type { Pane, Tab, Trees } from '../../core/types/machineState';
import { ContextMenuHost } from '../kit/ContextMenu';
import { DialogStackProvider } from '../kit/dialogStack';
import { resetToastIdsForTests, ToastHost, ToastProvider } from '../kit/toast';
import { renameCheck } from './RenameSessionDialog';
import {
  SessionActionsProvider,
  tabLookup,
  useInboxUndo,
  useSessionActions,
  type RowActions,
} from './SessionActions';
import { withoutHidden } from '../../sessions/sessionRules';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetToastIdsForTests();
});

const agentPane = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'agent',
  title: id,
  status: 'running',
  settled: false,
  snoozed_until: 0,
  agent: { vendor: 'claude' },
  ...over,
});
const treeOf = (...tabs: Tab[]): Trees => ({ m1: [{ id: 'w1', name: 'demo', cwd: '/', tabs }] });
const review: Tab = { id: 't1', name: 'review', panes: [agentPane('p1')] };
const shell: Tab = {
  id: 't2',
  name: 'shell',
  panes: [{ id: 'p2', kind: 'terminal', title: 'sh', status: 'running' }],
};

function recorder() {
  const sent: string[] = [];
  const actions: RowActions = {
    renameSession: async (tabId, name) => void sent.push(`rename ${tabId} ${name}`),
    archive: (tabId) => void sent.push(`archive ${tabId}`),
    settle: async (tabId, settled) => sent.push(`settle ${tabId} ${settled}`) > 0,
    snooze: async (tabId, until) => sent.push(`snooze ${tabId} ${until}`) > 0,
  };
  return { sent, actions };
}

function Rows({
  trees,
  actions,
  connected,
}: {
  trees: Trees;
  actions: RowActions;
  connected: () => boolean;
}) {
  const undo = useInboxUndo();
  const rows = undo.wrap('m1', actions, tabLookup(trees, 'm1'), connected);
  const tabs = withoutHidden(trees, undo.hidden).m1?.[0]?.tabs ?? [];
  return (
    <ul aria-label="Sessions" onKeyDown={undo.onKeyDown}>
      {tabs.map((tab) => (
        <li key={tab.id}>
          <button type="button" onClick={() => rows.archive(tab.id)}>
            Archive {tab.name}
          </button>
          <button type="button" onClick={() => rows.settle?.(tab.id, true)}>
            Settle {tab.name}
          </button>
          <button type="button" onClick={() => rows.snooze?.(tab.id, 9_000_000_000_000)}>
            Snooze {tab.name}
          </button>
        </li>
      ))}
      <li>
        <input aria-label="Search sessions" />
      </li>
    </ul>
  );
}

function mountRows(trees: Trees, connected = () => true) {
  const { sent, actions } = recorder();
  const view = render(
    <ToastProvider>
      <Rows trees={trees} actions={actions} connected={connected} />
      <ToastHost />
    </ToastProvider>,
  );
  return { sent, unmount: view.unmount };
}

const row = (name: string) => screen.queryByRole('button', { name: `Archive ${name}` });
const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const undoButton = () =>
  within(screen.getByRole('region', { name: 'Notifications' })).getByRole('button', {
    name: 'Undo',
  });

describe('archive with undo', () => {
  it('hides the row at once; Undo inside the window brings it back and sends nothing', () => {
    vi.useFakeTimers();
    const { sent } = mountRows(treeOf(review, shell));
    press('Archive review');
    expect(row('review')).toBeNull();
    expect(screen.getByText('Archived review')).toBeTruthy();
    act(() => vi.advanceTimersByTime(5_900));
    fireEvent.click(undoButton());
    expect(row('review')).not.toBeNull();
    act(() => vi.advanceTimersByTime(20_000));
    expect(sent).toEqual([]);
  });

  it('sends the archive when the window ends and keeps the row hidden 3 s more', () => {
    vi.useFakeTimers();
    const { sent } = mountRows(treeOf(review));
    press('Archive review');
    act(() => vi.advanceTimersByTime(5_999));
    expect(sent).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(sent).toEqual(['archive t1']);
    act(() => vi.advanceTimersByTime(2_999));
    expect(row('review')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    // The tree here never drops it, so it comes back: the daemon's tree decides from now on.
    expect(row('review')).not.toBeNull();
  });

  it('archives a session holding a terminal at once, without undo', () => {
    vi.useFakeTimers();
    const { sent } = mountRows(treeOf(shell));
    press('Archive shell');
    expect(sent).toEqual(['archive t2']);
    expect(screen.queryByRole('region', { name: 'Notifications' })).toBeNull();
  });

  it('gives the row back with a warning when the machine dropped inside the window', () => {
    vi.useFakeTimers();
    let up = true;
    const { sent } = mountRows(treeOf(review), () => up);
    press('Archive review');
    up = false;
    act(() => vi.advanceTimersByTime(6_000));
    expect(sent).toEqual([]);
    expect(row('review')).not.toBeNull();
    expect(screen.getByText('Could not archive review')).toBeTruthy();
    expect(screen.getByText('This machine is not connected.')).toBeTruthy();
  });

  it('sends nothing when the owner goes away inside the window', () => {
    vi.useFakeTimers();
    const { sent, unmount } = mountRows(treeOf(review));
    press('Archive review');
    unmount();
    act(() => vi.advanceTimersByTime(20_000));
    expect(sent).toEqual([]);
  });

  it('undoes the last action with Ctrl+Z on the list, but not while typing in its search field', () => {
    vi.useFakeTimers();
    mountRows(treeOf(review));
    press('Archive review');
    fireEvent.keyDown(screen.getByLabelText('Search sessions'), { key: 'z', ctrlKey: true });
    expect(row('review')).toBeNull();
    fireEvent.keyDown(screen.getByLabelText('Search sessions'), {
      key: 'Z',
      metaKey: true,
      shiftKey: true,
    });
    expect(row('review')).toBeNull();
    const list = screen.getByRole('list', { name: 'Sessions' });
    expect(fireEvent.keyDown(list, { key: 'Z', ctrlKey: true })).toBe(false);
    expect(row('review')).not.toBeNull();
    expect(screen.queryByText('Archived review')).toBeNull();
    expect(fireEvent.keyDown(list, { key: 'z', ctrlKey: true })).toBe(true);
  });
});

describe('settle and snooze with undo', () => {
  it('offers no undo for a session already settled, and unsettles on Undo otherwise', () => {
    vi.useFakeTimers();
    const settled = { ...review, panes: [agentPane('p1', { settled: true })] };
    const first = mountRows(treeOf(settled));
    press('Settle review');
    expect(first.sent).toEqual(['settle t1 true']);
    expect(screen.queryByRole('region', { name: 'Notifications' })).toBeNull();
    first.unmount();

    const second = mountRows(treeOf(review));
    press('Settle review');
    fireEvent.click(undoButton());
    expect(second.sent).toEqual(['settle t1 true', 'settle t1 false']);
  });

  it('puts a snoozed session back to its old wake, or to its old settled state', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const waking = {
      ...review,
      panes: [agentPane('p1', { settled: true, snoozed_until: 5_000_000 })],
    };
    const first = mountRows(treeOf(waking));
    press('Snooze review');
    fireEvent.click(undoButton());
    expect(first.sent).toEqual(['snooze t1 9000000000000', 'snooze t1 5000000']);
    first.unmount();
    const second = mountRows(treeOf(review));
    press('Snooze review');
    fireEvent.click(undoButton());
    expect(second.sent).toEqual(['snooze t1 9000000000000', 'settle t1 false']);
  });
});

/** The provider over one tab of machine m1 with a button that opens its menu and a dropper. */
function mountProvider(tab: Tab, actions: RowActions, scopes?: string[]) {
  const ref = { machineId: 'm1', workspaceId: 'w1', tabId: tab.id };
  function Opener() {
    const api = useSessionActions();
    return (
      <>
        <button type="button" onClick={() => api?.openMenu(ref, { x: 10, y: 10 })}>
          Open menu
        </button>
        <button type="button" onClick={() => api?.startRename(ref, 'session')}>
          Rename it
        </button>
      </>
    );
  }
  function Host() {
    const [trees, setTrees] = useState(treeOf(tab));
    return (
      <>
        <button type="button" onClick={() => setTrees(treeOf())}>
          Drop it
        </button>
        <SessionActionsProvider
          sources={{
            trees,
            rowActions: () => actions,
            daemon: () => (scopes ? { name: 'tarvod', protocol: 2, build: null, scopes } : null),
            canArchiveNow: () => true,
            selected: ref,
          }}
        >
          <Opener />
        </SessionActionsProvider>
      </>
    );
  }
  render(
    <DialogStackProvider>
      <ToastProvider>
        <ContextMenuHost inspect={false}>
          <Host />
        </ContextMenuHost>
      </ToastProvider>
    </DialogStackProvider>,
  );
}

describe('the session actions menu and the rename dialog', () => {
  function mount(rename: RowActions['renameSession'], scopes?: string[]) {
    mountProvider(review, { ...recorder().actions, renameSession: rename }, scopes);
  }

  it('opens the session menu, whose Rename opens the dialog; a device without the scope gets none', () => {
    mount(async () => {});
    press('Open menu');
    const menu = screen.getByRole('menu', { name: 'Session review' });
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((m) => m.textContent),
    ).toEqual(['Settle', 'Snooze…', 'Rename', 'Archive session']);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Rename' }));
    expect(screen.getByRole('dialog', { name: 'Rename session' })).toBeTruthy();
    cleanup();
    mount(async () => {}, ['view']);
    press('Open menu');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('keeps a refused name open with the reason, and closes when saved', async () => {
    let refuse = true;
    const names: string[] = [];
    mount(async (_, name) => {
      names.push(name);
      if (refuse) throw new Error('name taken');
    });
    press('Rename it');
    const field = screen.getByLabelText('Name');
    fireEvent.change(field, { target: { value: '  fix tests  ' } });
    await act(async () => press('Save'));
    expect(screen.getByRole('alert').textContent).toBe('name taken');
    refuse = false;
    await act(async () => press('Save'));
    expect(names).toEqual(['fix tests', 'fix tests']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes the dialog when its session is gone', () => {
    mount(async () => {});
    press('Rename it');
    expect(screen.getByRole('dialog', { name: 'Rename session' })).toBeTruthy();
    press('Drop it');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each<[string, string, boolean, boolean]>([
    ['a new name', 'fix', true, false],
    ['the current name once trimmed', '  review ', false, false],
    ['nothing but blanks', '   ', false, false],
    ['200 characters', 'x'.repeat(200), true, false],
    ['201 characters', 'x'.repeat(201), false, true],
    ['200 emoji', '🙂'.repeat(200), true, false],
  ])('saves %s: %s', (_, text, canSave, tooLong) => {
    expect(renameCheck(text, 'review')).toEqual({ canSave, tooLong });
  });

  it('cannot save a 201-character name, and marks the field invalid', () => {
    const rename = vi.fn(async () => {});
    mount(rename);
    press('Rename it');
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'x'.repeat(201) } });
    expect(screen.getByLabelText('Name').getAttribute('aria-invalid')).toBe('true');
    press('Save');
    expect(rename).not.toHaveBeenCalled();
  });
});

describe('snooze and priority from the session menu', () => {
  function mount(tab: Tab = { ...review, panes: [agentPane('p1', { priority: 'high' })] }) {
    const { sent, actions } = recorder();
    actions.setPriority = (tabId, level) => void sent.push(`priority ${tabId} ${String(level)}`);
    mountProvider(tab, actions);
    return sent;
  }
  const menuItem = (label: string) => screen.getByRole('menuitem', { name: label });

  it('offers quick buttons at the times of the opening, and Snooze… opens the dialog', () => {
    // A Sunday at 13:00: no after lunch, and next Monday is tomorrow morning.
    vi.useFakeTimers({ toFake: ['Date'], now: new Date(2026, 11, 20, 13).getTime() });
    const sent = mount();
    press('Open menu');
    const menu = screen.getByRole('menu', { name: 'Session review' });
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((m) => m.textContent),
    ).toEqual(['Settle', 'Snooze…', 'Priority…', 'Rename', 'Archive session']);
    const quick = menu.querySelectorAll('.menu-quick-button');
    expect([...quick].map((b) => b.textContent)).toEqual(['1h', '2h', 'TM']);
    fireEvent.click(quick[2]!);
    expect(sent).toEqual([`snooze t1 ${new Date(2026, 11, 21, 7).getTime()}`]);

    press('Open menu');
    fireEvent.click(menuItem('Snooze…'));
    const dialog = screen.getByRole('dialog', { name: 'Snooze review' });
    fireEvent.click(within(dialog).getByRole('button', { name: /In 1 hour/ }));
    expect(sent.at(-1)).toBe(`snooze t1 ${new Date(2026, 11, 20, 14).getTime()}`);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes the snooze dialog when its session is gone', () => {
    const sent = mount();
    press('Open menu');
    fireEvent.click(menuItem('Snooze…'));
    expect(screen.getByRole('dialog', { name: 'Snooze review' })).toBeTruthy();
    press('Drop it');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent).toEqual([]);
  });

  it('opens the priority choice with the current level checked, and sets the one picked', () => {
    const sent = mount();
    press('Open menu');
    fireEvent.click(menuItem('Priority…'));
    const menu = screen.getByRole('menu', { name: 'Priority of review' });
    const levels = within(menu).getAllByRole('menuitemcheckbox');
    expect(
      levels.map((m) => [m.textContent?.replace(/[✓⌃⌄=−]/g, ''), m.getAttribute('aria-checked')]),
    ).toEqual([
      ['Urgent', 'false'],
      ['High', 'true'],
      ['Medium', 'false'],
      ['Low', 'false'],
      ['Unprioritized', 'false'],
    ]);
    fireEvent.click(within(menu).getByRole('menuitemcheckbox', { name: 'Unprioritized' }));
    expect(sent).toEqual(['priority t1 none']);
  });

  it('offers no priority for a session without an agent', () => {
    mount({
      id: 't1',
      name: 'sh',
      panes: [{ ...shell.panes[0]!, settled: false, snoozed_until: 0 }],
    });
    press('Open menu');
    expect(screen.queryByRole('menuitem', { name: 'Priority…' })).toBeNull();
    expect(menuItem('Snooze…')).toBeTruthy();
  });
});
