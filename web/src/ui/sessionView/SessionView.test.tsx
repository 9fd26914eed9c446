import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { installWidgetShims } from '../../testing/widgetShims';
import { SessionView, type SessionViewProps } from './SessionView';
import { clockTime, handOverOf } from './sessionViewRules';

beforeAll(installWidgetShims);
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const terminal = (id: string, over: Partial<Pane> = {}): Pane => ({
  id,
  kind: 'terminal',
  title: id,
  status: 'exited',
  ...over,
});

function tabOf(panes: Pane[], name = 'work'): Tab {
  return { id: 't1', name, panes };
}

function workspaceOf(tab: Tab | null): Workspace {
  return { id: 'w1', name: 'demo', cwd: '/', tabs: tab ? [tab] : [] };
}

function mount(over: Partial<SessionViewProps> = {}) {
  const calls = {
    restarts: [] as string[],
    closedPanes: [] as string[],
    closedSessions: [] as string[],
    renames: [] as [string, string][],
    focused: [] as (string | null)[],
  };
  const tab = over.tab === undefined ? tabOf([terminal('p1')]) : over.tab;
  const base: SessionViewProps = {
    machineId: 'm1',
    machineName: 'box',
    tab,
    workspace: workspaceOf(tab),
    wsBase: 'ws://127.0.0.1:9700',
    palette: { background: '#000000' },
    themeId: 'dark',
    onRetryNow: () => {},
    firstRun: false,
    canPair: true,
    onResize: () => {},
    // Refused: what is counted is the request, the pane is free to be asked again, and a pane
    // that rebuilt its terminal on every acknowledgement would only make the cases slow.
    onRestart: (id) => {
      calls.restarts.push(id);
      return Promise.reject(new Error('refused'));
    },
    onClosePane: (id) => calls.closedPanes.push(id),
    onCloseSession: (id) => calls.closedSessions.push(id),
    onRenameSession: (id, name) => void calls.renames.push([id, name]),
    onFocusedPaneChange: (id) => calls.focused.push(id),
  };
  let props = { ...base, ...over };
  const view = render(<SessionView {...props} />);
  const rerender = (next: Partial<SessionViewProps>) => {
    props = { ...props, ...next };
    view.rerender(<SessionView {...props} />);
  };
  return { calls, rerender };
}

const header = () => screen.getByRole('group', { name: 'Session header' });
const press = (name: string, root: HTMLElement = document.body) =>
  fireEvent.click(within(root).getByRole('button', { name }));
const choose = (layout: string) => press(layout, header());
const cards = () => screen.queryAllByRole('group', { name: /^Pane / });

describe('what the session view draws', () => {
  const twoPanes = tabOf([terminal('p1'), terminal('p2')]);
  it.each([
    ['the first run', { firstRun: true }, 'region', 'Pair a machine'],
    [
      'a connecting note without a base',
      { wsBase: null },
      'text',
      'Connecting to the selected machine.',
    ],
    ['the empty workspace without a tab', { tab: null }, 'region', 'Empty workspace'],
    [
      'the empty workspace for a tab without panes',
      { tab: tabOf([]) },
      'region',
      'Empty workspace',
    ],
    ['one terminal pane', {}, 'region', 'Terminal pane p1'],
    ['one pane of two while the layout is single', { tab: twoPanes }, 'region', 'Terminal pane p1'],
  ] as const)('draws %s', (_, over, role, name) => {
    mount(over as Partial<SessionViewProps>);
    if (role === 'text') expect(screen.getByText(name)).toBeTruthy();
    else expect(screen.getByRole(role, { name })).toBeTruthy();
    expect(cards()).toHaveLength(0);
  });

  it('calls an empty tab "No sessions" and a nameless tab "Session"', () => {
    const { rerender } = mount({ tab: tabOf([]) });
    expect(within(header()).getByText('No sessions')).toBeTruthy();
    rerender({ tab: tabOf([terminal('p1')], '') });
    expect(within(header()).getByText('Session')).toBeTruthy();
  });

  it('splits two panes into cards once a split is chosen, and the grid asks for at most its slots', () => {
    const { rerender } = mount({ tab: twoPanes });
    choose('Split horizontal');
    expect(cards().map((c) => c.dataset.pane)).toEqual(['p1', 'p2']);
    expect(screen.getAllByRole('region', { name: /^Terminal pane/ })).toHaveLength(2);
    rerender({ tab: tabOf([terminal('p1'), terminal('p2'), terminal('p3')]) });
    expect(cards().map((c) => c.dataset.pane)).toEqual(['p1', 'p2']);
    // A tab down to one pane draws it alone whatever was chosen.
    rerender({ tab: tabOf([terminal('p2')]) });
    expect(cards()).toHaveLength(0);
    expect(screen.getByRole('region', { name: 'Terminal pane p2' })).toBeTruthy();
  });

  it('shows the first visible pane, and reports it, when the focused one is not visible', () => {
    const tab = tabOf([terminal('p1'), terminal('p2'), terminal('p3')]);
    const { calls, rerender } = mount({ tab });
    expect(calls.focused).toEqual(['p1']);
    rerender({ focusAsk: { paneId: 'p3', n: 1 } });
    expect(screen.getByRole('region', { name: 'Terminal pane p3' })).toBeTruthy();
    expect(calls.focused.at(-1)).toBe('p3');
    choose('Split horizontal');
    expect(cards().map((c) => c.dataset.pane)).toEqual(['p1', 'p2']);
    expect(cards()[0]!.getAttribute('aria-current')).toBe('true');
    expect(calls.focused.at(-1)).toBe('p1');
    expect(screen.getByTestId('session-view').dataset.focusedPane).toBe('p1');
  });

  it('applies a focus ask once per count, after the tab holding its pane arrives', () => {
    const { calls, rerender } = mount({ tab: null, focusAsk: { paneId: 'p2', n: 4 } });
    expect(calls.focused).toEqual([null]);
    rerender({ tab: tabOf([terminal('p1'), terminal('p2')]) });
    expect(calls.focused.at(-1)).toBe('p2');
    // The person moves on; the same ask does not pull the focus back.
    choose('Split horizontal');
    fireEvent.mouseDown(cards()[0]!);
    expect(calls.focused.at(-1)).toBe('p1');
    rerender({ tab: tabOf([terminal('p1'), terminal('p2')]) });
    expect(calls.focused.at(-1)).toBe('p1');
    rerender({ focusAsk: { paneId: 'p2', n: 5 } });
    expect(calls.focused.at(-1)).toBe('p2');
  });
});

describe('a machine that dropped', () => {
  it('freezes the body with the banner and the drop time until it is connected again', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const dropped = new Date(2024, 4, 6, 9, 5, 7).getTime();
    vi.setSystemTime(dropped - 60_000);
    const { rerender } = mount({ connState: 'connected' });
    const body = () => document.querySelector('.session-body') as HTMLElement;
    expect(body().dataset.frozen).toBeUndefined();
    vi.setSystemTime(dropped);
    rerender({ connState: 'reconnecting' });
    expect(body().dataset.frozen).toBe('true');
    expect(screen.getByRole('status', { name: 'Connection lost' })).toBeTruthy();
    expect(screen.getByText('no updates since 09:05:07')).toBeTruthy();
    vi.setSystemTime(dropped + 30_000);
    rerender({
      connState: 'reconnecting',
      retry: { attempt: 2, delayMs: 1000, at: dropped + 31_000 },
    });
    expect(screen.getByText('no updates since 09:05:07')).toBeTruthy();
    rerender({ connState: 'disconnected' });
    expect(screen.getByText('no updates since 09:05:07')).toBeTruthy();
    rerender({ connState: 'connected' });
    expect(body().dataset.frozen).toBeUndefined();
    expect(screen.queryByRole('status', { name: 'Connection lost' })).toBeNull();
    expect(screen.queryByText(/no updates since/)).toBeNull();
    // A second drop is its own.
    vi.setSystemTime(dropped + 3_600_000);
    rerender({ connState: 'disconnected' });
    expect(screen.getByText('no updates since 10:05:07')).toBeTruthy();
  });

  it('shows no banner while the first connection is being made', () => {
    mount({ connState: 'connecting' });
    expect(screen.queryByRole('status', { name: 'Connection lost' })).toBeNull();
    expect(screen.queryByText(/no updates since/)).toBeNull();
  });

  it('counts down to the armed dial and retries on request', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(100_000);
    let retried = 0;
    mount({
      connState: 'reconnecting',
      machineName: 'office',
      retry: { attempt: 1, delayMs: 2400, at: 102_400 },
      onRetryNow: () => (retried += 1),
    });
    expect(screen.getByText('Lost office · reconnecting in 3s (attempt 1)')).toBeTruthy();
    press('Retry now');
    expect(retried).toBe(1);
  });
});

describe('restart requests', () => {
  it('does not restart on the first render with a count above 0, only on a later rise', async () => {
    const { calls, rerender } = mount({ restartAsk: { paneId: 'p1', n: 3 } });
    expect(calls.restarts).toEqual([]);
    await act(async () => rerender({ restartAsk: { paneId: 'p1', n: 4 } }));
    expect(calls.restarts).toEqual(['p1']);
  });

  it('drops a shell ask for a pane the view is not showing', async () => {
    const tab = tabOf([terminal('p1'), terminal('p2')]);
    const { calls, rerender } = mount({ tab });
    await act(async () => rerender({ restartAsk: { paneId: 'p2', n: 1 } }));
    expect(calls.restarts).toEqual([]);
    await act(async () => rerender({ restartAsk: { paneId: 'p1', n: 2 } }));
    expect(calls.restarts).toEqual(['p1']);
  });

  it('aimed at A, then at B, restarts each once; A, now handed 0, does nothing', async () => {
    const { calls } = mount({ tab: tabOf([terminal('p1'), terminal('p2')]) });
    choose('Split horizontal');
    const restartFromCard = async (title: string) => {
      press(`Pane menu ${title}`);
      const item = within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Restart pane' });
      await act(async () => fireEvent.click(item));
    };
    await restartFromCard('p1');
    expect(calls.restarts).toEqual(['p1']);
    await restartFromCard('p2');
    expect(calls.restarts).toEqual(['p1', 'p2']);
  });

  it('restarts the shown pane from the header, and greys it for a running terminal', async () => {
    const { calls, rerender } = mount();
    await act(async () => press('Restart pane', header()));
    expect(calls.restarts).toEqual(['p1']);
    rerender({ tab: tabOf([terminal('p1', { status: 'running' })]) });
    const button = within(header()).getByRole('button', { name: 'Restart pane' });
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(button.title).toBe('The shell is still running');
    fireEvent.click(button);
    expect(calls.restarts).toEqual(['p1']);
  });
});

describe('the header', () => {
  const artifact: Pane = { id: 'a1', kind: 'artifact', title: 'Report', status: 'running' };

  it('closes a focused artifact alone in a tab of two, and the session in a tab of one', () => {
    const { calls, rerender } = mount({
      tab: tabOf([terminal('p1'), artifact]),
      focusAsk: { paneId: 'a1', n: 1 },
    });
    press('Close pane', header());
    expect([calls.closedPanes, calls.closedSessions]).toEqual([['a1'], []]);
    rerender({ tab: tabOf([artifact]) });
    press('Close pane', header());
    expect([calls.closedPanes, calls.closedSessions]).toEqual([['a1'], ['t1']]);
    // An artifact fills the header's title itself: no rename.
    expect(within(header()).queryByRole('button', { name: 'Rename session' })).toBeNull();
  });

  it('closes the session from a terminal and renames the tab in place', () => {
    const { calls } = mount({
      tab: tabOf([terminal('p1', { cols: 120, rows: 40, pid: 42, command: ['/bin/bash'] })]),
    });
    expect(within(header()).getByText('bash · pid 42 · 120×40')).toBeTruthy();
    press('Close pane', header());
    expect(calls.closedSessions).toEqual(['t1']);
    press('Rename session', header());
    const field = within(header()).getByPlaceholderText('Session name');
    fireEvent.change(field, { target: { value: '  build  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(calls.renames).toEqual([['t1', 'build']]);
    expect(within(header()).getByText('work')).toBeTruthy();
  });

  it('offers the hand-over only with a callback and a workspace', () => {
    mount({ workspace: null, onHandToAgent: () => {} });
    expect(within(header()).queryByRole('button', { name: 'Hand to agent' })).toBeNull();
    cleanup();
    mount({ onHandToAgent: () => {} });
    press('Hand to agent', header());
    expect(
      within(screen.getByRole('menu', { name: 'Hand to agent' }))
        .getAllByRole('menuitem')
        .map((item) => item.textContent),
    ).toEqual(['Last 20 lines', 'Last 40 lines', 'Last 100 lines']);
  });
});

describe('handing a terminal to an agent', () => {
  const tail = (text: string) => (count: number) => `${text}:${count}`;
  it.each([
    ['no callback', { canHand: false }, null],
    ['no workspace', { workspaceId: null }, null],
    ['an unregistered pane', { tailLines: null }, null],
    ['a pane with no text', { tailLines: () => '' }, null],
    [
      'the last lines under the pane title',
      {},
      { workspaceId: 'w1', message: 'From terminal `build`:\n```\nout:40\n```' },
    ],
  ] as const)('with %s', (_, over, want) => {
    const input = {
      canHand: true,
      workspaceId: 'w1' as string | null,
      tailLines: tail('out') as ((n: number) => string) | null,
      lines: 40,
      title: 'build',
      ...over,
    };
    expect(handOverOf(input)).toEqual(want);
  });
});

it('writes the time of day with two digits a field', () => {
  expect(clockTime(new Date(2024, 0, 2, 3, 4, 5).getTime())).toBe('03:04:05');
  expect(clockTime(new Date(2024, 0, 2, 23, 59, 59).getTime())).toBe('23:59:59');
});
