import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { TerminalHostContext, DEFAULT_TERMINAL_HOST, type TerminalHost } from './terminalHost';
import {
  TerminalPane,
  type TerminalApi,
  type TerminalPaneProps,
  type TerminalPaneRecord,
} from './TerminalPane';
import { fakeDeps } from './terminalTestKit';
import { installWidgetShims } from '../../testing/widgetShims';

beforeAll(installWidgetShims);

afterEach(() => cleanup());

function mount(
  pane: TerminalPaneRecord,
  over: Partial<TerminalPaneProps> = {},
  hostOver: Partial<TerminalHost> = {},
) {
  const kit = fakeDeps();
  const registry = new Map<string, TerminalApi | null>();
  const calls = { restarts: [] as string[], handed: [] as number[], driver: [] as string[] };
  let resolveRestart: () => void = () => {};
  const props: TerminalPaneProps = {
    pane,
    wsBase: 'ws://127.0.0.1:9700',
    machineId: 'm1',
    palette: { background: '#000000' },
    themeId: 'dark',
    onResize: () => {},
    onRestart: (id) => {
      calls.restarts.push(id);
      return new Promise<void>((resolve) => (resolveRestart = resolve));
    },
    restartRequest: 0,
    onRegister: (id, api) => registry.set(id, api),
    onHandToAgent: (lines) => calls.handed.push(lines),
    onDriver: async (method) => void calls.driver.push(method),
    ...over,
  };
  const host: TerminalHost = { ...DEFAULT_TERMINAL_HOST, streams: kit.deps, ...hostOver };
  const view = render(
    <TerminalHostContext.Provider value={host}>
      <TerminalPane {...props} />
    </TerminalHostContext.Provider>,
  );
  const rerender = (next: Partial<TerminalPaneProps>) =>
    view.rerender(
      <TerminalHostContext.Provider value={host}>
        <TerminalPane {...props} {...next} />
      </TerminalHostContext.Provider>,
    );
  return { ...kit, registry, calls, rerender, finishRestart: () => resolveRestart() };
}

describe('TerminalPane', () => {
  it('opens the pane stream at the pane URL and registers its api until unmount', () => {
    const t = mount({ id: 'p/1', title: 'zsh', status: 'running' });
    expect(screen.getByRole('region', { name: 'Terminal pane zsh' })).toBeTruthy();
    expect(t.sockets[0]!.urls).toEqual(['ws://127.0.0.1:9700/ws/panes/p%2F1']);
    const api = t.registry.get('p/1');
    expect(api).toBeTruthy();
    expect(api!.tailLines(5)).toBe('');
    cleanup();
    expect(t.registry.get('p/1')).toBeNull();
    expect(t.sockets[0]!.closed).toBe(true);
  });

  it('shows the exit code an exit frame reports', () => {
    const t = mount({ id: 'p1', status: 'running' });
    act(() => {
      t.sockets[0]!.open();
      t.sockets[0]!.text({ type: 'exit', code: 2 });
    });
    expect(screen.getByText('Process exited with code 2')).toBeTruthy();
    expect(screen.getByText('exit 2')).toBeTruthy();
  });

  it('does not read an exit frame without a code as success', () => {
    const t = mount({ id: 'p1', status: 'running' });
    act(() => {
      t.sockets[0]!.open();
      t.sockets[0]!.text({ type: 'exit' });
    });
    expect(screen.queryByText('Process exited with code 0')).toBeNull();
    expect(
      screen.getByText('Process exited; the daemon did not report its exit code'),
    ).toBeTruthy();
  });

  it('says a pane restored from disk is not running since the daemon restarted', () => {
    mount({ id: 'p1', status: 'exited' });
    expect(screen.getByText('Not running since the daemon restarted')).toBeTruthy();
  });

  it('restarts once, then rebuilds the stream without "since"', async () => {
    const t = mount({ id: 'p1', status: 'exited', exit_code: 1 });
    act(() => {
      t.sockets[0]!.open();
      t.sockets[0]!.frame('output', 7n, 'x');
    });
    const button = screen.getByRole('button', { name: 'Restart' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(t.calls.restarts).toEqual(['p1']);
    await act(async () => t.finishRestart());
    expect(screen.queryByText('Process exited with code 1')).toBeNull();
    expect(t.sockets.length).toBe(2);
    expect(t.sockets[0]!.closed).toBe(true);
    expect(t.sockets[1]!.urls).toEqual(['ws://127.0.0.1:9700/ws/panes/p1']);
  });

  it('restarts on a rise of the restart request, never on mount', async () => {
    const t = mount({ id: 'p1', status: 'exited', exit_code: 1 }, { restartRequest: 3 });
    expect(t.calls.restarts).toEqual([]);
    t.rerender({ restartRequest: 4 });
    expect(t.calls.restarts).toEqual(['p1']);
  });

  it('offers a failed run once and hands 24 lines over on Send', () => {
    const run = { started_at: 1000, ended_at: 3300, exit_code: 1 };
    const t = mount({ id: 'p1', status: 'running', last_run: run });
    expect(
      screen.getByText('Exit 1 after 2.3 s. Send the last 24 lines to an agent?'),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(t.calls.handed).toEqual([24]);
    t.rerender({ pane: { id: 'p1', status: 'running', last_run: { ...run } } });
    expect(screen.queryByText(/Send the last 24 lines/)).toBeNull();
    t.rerender({ pane: { id: 'p1', status: 'running', last_run: { ...run, ended_at: 9000 } } });
    expect(screen.getByText(/Send the last 24 lines/)).toBeTruthy();
  });

  it('opens the takeover prompt only while an agent drives, and confirms with "pane.takeover"', async () => {
    const driver = { state: 'agent', vendor: 'claude', since: 4, agent_pane: 'a1' };
    const t = mount({ id: 'p1', status: 'running', driver });
    act(() => t.registry.get('p1')!.openTakeover());
    const prompt = screen.getByRole('alertdialog', { name: 'Take over from Claude' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Take over' }));
    await act(async () => {
      fireEvent.keyDown(prompt, { key: 'Enter' });
    });
    expect(t.calls.driver).toEqual(['pane.takeover']);
    expect(screen.queryByRole('alertdialog')).toBeNull();

    t.rerender({ pane: { id: 'p1', status: 'running', driver: { ...driver, state: 'human' } } });
    act(() => t.registry.get('p1')!.openTakeover());
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('cancels the takeover prompt with Escape from anywhere', () => {
    const t = mount({
      id: 'p1',
      status: 'running',
      driver: { state: 'agent', vendor: 'codex', since: 1 },
    });
    act(() => t.registry.get('p1')!.openTakeover());
    expect(screen.getByRole('alertdialog', { name: 'Take over from Codex' })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('opens the search form with the caret in it and closes it with Escape', () => {
    const t = mount({ id: 'p1', status: 'running' });
    act(() => t.registry.get('p1')!.openSearch());
    const field = screen.getByRole('searchbox', { name: 'Find in scrollback' });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'error' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByRole('searchbox')).toBeNull();
  });

  it('opens the terminal menu on a right click, Copy greyed without a selection', () => {
    mount({ id: 'p1', status: 'exited', exit_code: 0 }, { onClose: () => {} });
    fireEvent.contextMenu(screen.getByTestId('terminal-host'));
    const menu = screen.getByRole('menu', { name: 'Terminal actions' });
    expect(menu).toBeTruthy();
    expect((screen.getByRole('menuitem', { name: 'Copy' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    expect((screen.getByRole('menuitem', { name: 'Paste' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    expect(screen.getByRole('menuitem', { name: 'Close pane' })).toBeTruthy();
  });

  it('on a phone writes its extra keys into the stream, Ctrl held for the next key only', () => {
    const t = mount({ id: 'p1', status: 'running' }, { compact: true });
    act(() => t.sockets[0]!.open());
    const keys = screen.getByRole('toolbar', { name: 'Terminal keys' });
    const press = (name: string) => fireEvent.click(within(keys).getByRole('button', { name }));
    press('ESC');
    press('Ctrl');
    expect(within(keys).getByRole('button', { name: 'Ctrl' }).getAttribute('aria-pressed')).toBe(
      'true',
    );
    press('Up');
    press('Pipe');
    expect(t.sockets[0]!.inputs()).toEqual(['\x1b', '\x1b[A', '|']);
    expect(within(keys).getByRole('button', { name: 'Ctrl' }).getAttribute('aria-pressed')).toBe(
      'false',
    );
    // The Keyboard key moves the focus into the terminal and out again.
    press('Keyboard');
    expect(screen.getByTestId('terminal-host').contains(document.activeElement)).toBe(true);
    press('Keyboard');
    expect(screen.getByTestId('terminal-host').contains(document.activeElement)).toBe(false);
  });

  it.each([
    ['on the desktop', { compact: false }, {}],
    ['without the right to type', { compact: true }, { mayType: false }],
  ])('draws no extra keys %s', (_, over, hostOver) => {
    mount({ id: 'p1', status: 'running' }, over, hostOver);
    expect(screen.queryByRole('toolbar', { name: 'Terminal keys' })).toBeNull();
  });

  it('shows the readings it has: state, scrollback and transport', () => {
    mount({ id: 'p1', status: 'running' }, { transport: 'tailscale' });
    expect(screen.getByText('connecting')).toBeTruthy();
    expect(screen.getByText('scrollback 0 lines')).toBeTruthy();
    expect(screen.getByText('daemon pty · tailscale')).toBeTruthy();
    expect(screen.queryByTitle('Round trip to the daemon')).toBeNull();
  });
});
