import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import { App } from './App';
import { fakeNet, type FakeNet } from './core/testkit';
import { localEndpoints, LocalPresence, MachineRegistry } from './machines/registry';
import { fakeTransport } from './machines/testTransport';
import { DialogStackProvider } from './ui/kit/dialogStack';
import { forgetDeviceNamesForTests } from './pairing/useDeviceNameEdit';
import { installFakeShell } from './platform/fakeShell';
import { installWidgetShims } from './testing/widgetShims';

let net: FakeNet;
beforeAll(installWidgetShims);
beforeEach(() => {
  net = fakeNet();
});
// A plain-browser registry: the one local machine, always present, over scripted sockets.
const makeRegistry = () => {
  const locals = localEndpoints(false, true, 'ws://127.0.0.1:9700').map((endpoint) => ({
    endpoint,
    presence: new LocalPresence(null),
  }));
  return new MachineRegistry({ transport: null, locals });
};

afterEach(() => {
  delete window.__TARVO_IPC__;
  forgetDeviceNamesForTests();
});

it('names this device from the shell’s answer', async () => {
  window.__TARVO_IPC__ = {
    invoke: async () => 'workstation',
    invokeRaw: async () => null,
    listen: () => 1,
    unlisten: () => {},
  };
  render(<App makeRegistry={makeRegistry} deps={net.deps} />);
  await waitFor(() =>
    expect(screen.getByTestId('device-name').textContent).toBe('This device · workstation'),
  );
});

it('names a plain browser with its placeholder from the first frame', () => {
  render(<App makeRegistry={makeRegistry} deps={net.deps} />);
  expect(screen.getByTestId('device-name').textContent).toBe('This device · Tarvo web client');
  // A browser cannot pair: nothing offers to add a connection.
  expect(screen.queryByRole('button', { name: 'Add connection' })).toBeNull();
});

it('opens the pairing sheet from the first-run row and from Add connection, fresh each time', async () => {
  // The desktop shell: it can pair and search the tailnet.
  installFakeShell();
  const transport = fakeTransport({
    list_machines: () => [],
    discover_machines: () => [],
  });
  const pairingRegistry = () => new MachineRegistry({ transport, locals: [] });
  render(
    <DialogStackProvider>
      <App makeRegistry={pairingRegistry} deps={net.deps} />
    </DialogStackProvider>,
  );
  // The row shows once the registry has settled; a loaded machine may take a while.
  const row = await screen.findByRole(
    'button',
    { name: /Paste a pairing link or code/ },
    { timeout: 20_000 },
  );
  fireEvent.click(row);
  const sheet = screen.getByRole('dialog', { name: 'Add connection' });
  const host = within(sheet).getByPlaceholderText('10.0.0.5') as HTMLInputElement;
  fireEvent.change(host, { target: { value: 'box.lan' } });
  fireEvent.click(within(sheet).getByRole('button', { name: 'Cancel' }));
  expect(screen.queryByRole('dialog')).toBeNull();
  // Add connection sits at the end of the machines list the summary opens.
  fireEvent.click(screen.getByRole('button', { name: /^Machine: none/ }));
  fireEvent.click(screen.getByRole('button', { name: 'Add connection' }));
  expect(screen.queryByRole('dialog', { name: 'Machines' })).toBeNull();
  const again = screen.getByRole('dialog', { name: 'Add connection' });
  expect((within(again).getByPlaceholderText('10.0.0.5') as HTMLInputElement).value).toBe('');
  expect(
    await within(again).findByText('Nothing answered on your tailnet.', {}, { timeout: 20_000 }),
  ).toBeTruthy();
}, 30_000);

it('shows the local machine connecting, then its tree after hello and the state pull', async () => {
  render(<App makeRegistry={makeRegistry} deps={net.deps} />);
  expect(screen.getByTestId('local-conn').dataset.state).toBe('connecting');
  const socket = net.last();
  expect(socket.url).toBe('ws://127.0.0.1:9700/ws/control');
  act(() => socket.open());
  await act(async () =>
    socket.deliver({
      id: 1,
      type: 'ok',
      result: { daemon: 'tarvod', protocol: 2, build: { version: '9.9.9' } },
    }),
  );
  const tree = {
    workspaces: [
      {
        id: 'w',
        name: 'w',
        cwd: '/',
        tabs: [
          { id: 't1', name: '', panes: [] },
          { id: 't2', name: '', panes: [] },
        ],
      },
    ],
  };
  await act(async () => socket.deliver({ id: 2, type: 'ok', result: { state: tree } }));
  expect(screen.getByTestId('local-conn').dataset.state).toBe('connected');
  const rows = document.querySelectorAll<HTMLElement>('[data-machine="local"][data-tab]');
  expect(new Set([...rows].map((row) => row.dataset.tab))).toEqual(new Set(['t1', 't2']));
  // One machine: the summary opens straight on its card.
  fireEvent.click(screen.getByTestId('machines-summary'));
  expect(screen.getByTestId('local-daemon').textContent).toBe('tarvod 9.9.9 · protocol 2');
});

it('shows a refused hello on the machine and on the Last error line', async () => {
  render(<App makeRegistry={makeRegistry} deps={net.deps} />);
  const socket = net.last();
  act(() => socket.open());
  await act(async () =>
    socket.deliver({
      id: 1,
      error: { code: 'unauthorized', message: 'this device is not paired' },
    }),
  );
  expect(screen.getByTestId('local-conn').dataset.state).toBe('reconnecting');
  fireEvent.click(screen.getByTestId('machines-summary'));
  expect(screen.getByTestId('local-error').textContent).toBe('this device is not paired');
  // The frame's status line says it too.
  expect(screen.getByRole('status', { name: 'Last error' }).textContent).toBe(
    'this device is not paired',
  );
});

it('lands a clicked toast on the local pane it names', async () => {
  const shell = installFakeShell();
  render(<App makeRegistry={makeRegistry} deps={net.deps} />);
  await waitFor(() => expect(net.last()).toBeTruthy());
  const socket = net.last();
  act(() => socket.open());
  await act(async () =>
    socket.deliver({ id: 1, type: 'ok', result: { daemon: 'tarvod', protocol: 2 } }),
  );
  const tree = {
    workspaces: [
      {
        id: 'w',
        name: 'w',
        cwd: '/',
        tabs: [
          {
            id: 't1',
            name: '',
            panes: [{ id: 'p1', kind: 'terminal', title: '', status: 'running' }],
          },
        ],
      },
    ],
  };
  await act(async () => socket.deliver({ id: 2, type: 'ok', result: { state: tree } }));
  act(() =>
    shell.emit('toast-activated', { machine: 'local', workspace: 'w', tab: 'stale', pane: 'p1' }),
  );
  const line = await screen.findByTestId('selection');
  expect([
    line.dataset.machine,
    line.dataset.workspace,
    line.dataset.tab,
    line.dataset.pane,
  ]).toEqual(['local', 'w', 't1', 'p1']);
});

/** The app on the local machine, greeted and showing a workspace "w" of two terminal sessions. */
async function openTwoSessions(extra: unknown[] = []) {
  render(<App makeRegistry={makeRegistry} deps={net.deps} />);
  const socket = net.last();
  act(() => socket.open());
  await act(async () =>
    socket.deliver({ id: 1, type: 'ok', result: { daemon: 'tarvod', protocol: 2 } }),
  );
  const terminal = (id: string) => ({ id, kind: 'terminal', title: id, status: 'running' });
  const tree = {
    workspaces: [
      ...extra,
      {
        id: 'w',
        name: 'w',
        cwd: '/',
        tabs: [
          { id: 't1', name: 'one', panes: [terminal('p1')] },
          { id: 't2', name: 'two', panes: [terminal('p2')] },
        ],
      },
    ],
  };
  await act(async () => socket.deliver({ id: 2, type: 'ok', result: { state: tree } }));
}

it('shows the facade machine’s first session, and the session a row selects', async () => {
  await openTwoSessions([{ id: 'w0', name: 'empty', cwd: '/', tabs: [] }]);
  const view = screen.getByTestId('session-view');
  expect([view.dataset.machine, view.dataset.tab]).toEqual(['local', 't1']);
  expect(screen.getByRole('region', { name: 'Terminal pane p1' })).toBeTruthy();
  const rows = screen.getAllByTestId('session-row');
  expect(rows.map((r) => [r.textContent, r.getAttribute('aria-current')])).toEqual([
    ['one', 'true'],
    ['two', null],
  ]);
  act(() => rows[1]!.click());
  expect(screen.getByTestId('session-view').dataset.tab).toBe('t2');
  expect(screen.getByRole('region', { name: 'Terminal pane p2' })).toBeTruthy();
  expect(screen.getByTestId('selection').dataset.tab).toBe('t2');
});

it('splits from the palette: Shift+Enter on a session opens it with a new agent pane beside it, on New terminal a terminal pane beside the one in view', async () => {
  await openTwoSessions();
  const palette = () => {
    fireEvent.click(screen.getByRole('button', { name: 'Command palette' }));
    return screen.getByRole('combobox', { name: 'Search sessions, actions and tools' });
  };
  const sheet = () => screen.queryByRole('dialog', { name: 'New session' });

  let field = palette();
  fireEvent.change(field, { target: { value: 'two' } });
  fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
  expect(screen.getByTestId('session-view').dataset.tab).toBe('t2');
  expect(sheet()).toBeTruthy();
  expect(within(sheet()!).getByRole('radio', { name: 'Claude' }).getAttribute('aria-checked')).toBe(
    'true',
  );
  fireEvent.click(within(sheet()!).getByRole('button', { name: 'Cancel' }));
  expect(sheet()).toBeNull();

  field = palette();
  fireEvent.change(field, { target: { value: 'New terminal' } });
  fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
  expect(screen.getByTestId('session-view').dataset.tab).toBe('t2');
  expect(
    within(sheet()!).getByRole('radio', { name: 'Terminal' }).getAttribute('aria-checked'),
  ).toBe('true');
});

// The machines' whole trees feed what counts as new: a machine first heard from while the Settled
// view draws only its sections with settled sessions must not have its other workspaces read as
// new (and so kept in view through "Hide empty workspaces") once the inbox is back.
it('keeps hidden the empty workspaces of a machine first heard from in the Settled view', async () => {
  const twoLocals = () =>
    new MachineRegistry({
      transport: null,
      locals: localEndpoints(true, true, 'ws://127.0.0.1:9700').map((endpoint) => ({
        endpoint,
        presence: new LocalPresence(null),
      })),
    });
  render(<App makeRegistry={twoLocals} deps={net.deps} />);
  const answer = async (base: string, machine: string, workspaces: unknown[]) => {
    const socket = net.sockets.find((s) => s.url.startsWith(base))!;
    const id = `m_${machine.repeat(32)}`;
    act(() => socket.open());
    await act(async () =>
      socket.deliver({
        id: 1,
        type: 'ok',
        result: { daemon: 'tarvod', protocol: 2, machine_id: id },
      }),
    );
    await act(async () =>
      socket.deliver({ id: 2, type: 'ok', result: { state: { machine: { id }, workspaces } } }),
    );
  };
  const shell = (id: string, settled: boolean) => ({
    id: `t_${id}`,
    name: id,
    panes: [{ id: `p_${id}`, kind: 'terminal', status: 'running', settled }],
  });
  await waitFor(() => expect(net.sockets.length).toBe(2));
  const [first, second] = net.sockets.map((s) => new URL(s.url).origin.replace('http', 'ws'));
  await answer(first!, 'a', [
    { id: 'wa', name: 'alpha', cwd: '/a', tabs: [shell('a1', false), shell('a2', true)] },
    { id: 'wd', name: 'delta-empty', cwd: '/d', tabs: [] },
  ]);
  fireEvent.click(screen.getByRole('button', { name: 'Projects' }));
  fireEvent.click(screen.getByRole('button', { name: 'Hide empty workspaces' }));
  fireEvent.click(screen.getByRole('button', { name: 'Settled · 1' }));
  await answer(second!, 'b', [
    { id: 'wb', name: 'beta', cwd: '/b', tabs: [shell('b1', false), shell('b2', true)] },
    { id: 'wc', name: 'gamma-empty', cwd: '/c', tabs: [] },
  ]);
  fireEvent.click(screen.getByRole('button', { name: 'Back to inbox' }));
  const names = () => [...document.querySelectorAll('.workspace-name')].map((e) => e.textContent);
  expect(names()).toEqual(expect.arrayContaining(['alpha', 'beta']));
  expect(names()).not.toContain('gamma-empty');
  expect(names()).not.toContain('delta-empty');
});
