import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { App } from './App';
import { SingleMachineSource } from './core/singleMachineSource';
import { fakeNet, type FakeNet } from './core/testkit';

let net: FakeNet;
const createLocalSource = () => {
  net = fakeNet();
  return new SingleMachineSource('local', 'ws://127.0.0.1:9700', net.deps);
};

afterEach(() => {
  delete window.__TARVO_IPC__;
});

it('shows the native answer when the shell is present', async () => {
  window.__TARVO_IPC__ = {
    invoke: async () => 'workstation',
    invokeRaw: async () => null,
    listen: () => 1,
    unlisten: () => {},
  };
  render(<App createLocalSource={createLocalSource} />);
  await waitFor(() => expect(screen.getByTestId('answer').textContent).toBe('device: workstation'));
  expect(screen.getByTestId('shell').textContent).toBe('native shell');
});

it('says the shell is missing in a plain browser', async () => {
  render(<App createLocalSource={createLocalSource} />);
  await waitFor(() => expect(screen.getByTestId('answer').dataset.state).toBe('error'));
});

it('shows the local machine connecting, then its tree after hello and the state pull', async () => {
  render(<App createLocalSource={createLocalSource} />);
  expect(screen.getByTestId('local-conn').dataset.state).toBe('connecting');
  const socket = net.last();
  expect(socket.url).toBe('ws://127.0.0.1:9700/ws/control');
  act(() => socket.open());
  await act(async () => socket.deliver({ id: 1, type: 'ok', result: { daemon: 'tarvod', protocol: 2, build: { version: '9.9.9' } } }));
  const tree = {
    workspaces: [{ id: 'w', name: 'w', cwd: '/', tabs: [{ id: 't1', name: '', panes: [] }, { id: 't2', name: '', panes: [] }] }],
  };
  await act(async () => socket.deliver({ id: 2, type: 'ok', result: { state: tree } }));
  expect(screen.getByTestId('local-conn').dataset.state).toBe('connected');
  expect(screen.getByTestId('local-daemon').textContent).toBe('tarvod 9.9.9');
  expect(screen.getByTestId('local-tree').textContent).toBe('1 workspaces, 2 sessions');
});

it('shows a refused hello on the connection line', async () => {
  render(<App createLocalSource={createLocalSource} />);
  const socket = net.last();
  act(() => socket.open());
  await act(async () => socket.deliver({ id: 1, error: { code: 'unauthorized', message: 'this device is not paired' } }));
  expect(screen.getByTestId('local-error').textContent).toBe('this device is not paired');
  expect(screen.getByTestId('local-conn').dataset.state).toBe('reconnecting');
});
