import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MachineTransport } from '../../machines/transport';
import { ChromeBridgeDialog, DESKTOP_ONLY, REMOTE_MACHINE } from './ChromeBridgeDialog';
import { DIALOG_ID, bridgeAddress, isLoopbackHost } from './chromeBridge';
import { knowsClientDialog } from '../palette/clientDialogs';
import { registerChromeBridgeDialog } from './register';
import { DialogStackProvider } from '../kit/dialogStack';
import type { ReactElement } from 'react';

const inStack = (dialog: ReactElement) =>
  render(<DialogStackProvider>{dialog}</DialogStackProvider>);

const clipboard = vi.hoisted(() => ({ ok: true }));
vi.mock('../../core/clipboard', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/clipboard')>()),
  writeText: vi.fn(async () => clipboard.ok),
}));

const SETUP = {
  extensionPath: '/home/a/.local/share/app.mube.tarvo/chrome-bridge/extension',
  extensionId: 'p'.repeat(32),
};

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** A shell whose list_machines names the machine and whose set-up waits to be answered. */
function shell(host: string, port = 9700) {
  const setups: { args: unknown; answer: Pending }[] = [];
  const transport: MachineTransport = {
    invoke: (command: string, args?: Record<string, unknown>) => {
      if (command === 'list_machines')
        return Promise.resolve([
          { id: 'm1', name: 'Box', host, port, caFingerprint: 'ab' },
        ]) as never;
      return new Promise((resolve, reject) => {
        setups.push({ args, answer: { resolve, reject } });
      }) as never;
    },
    listen: () => Promise.resolve(() => {}),
    nativeAdminStatus: () => Promise.resolve({ administrator: false, available: false }),
  };
  return { transport, setups };
}

/** The action row's Close (the head's close mark is named Close too). */
const closeButton = () =>
  screen.getAllByRole('button', { name: 'Close' }).at(-1) as HTMLButtonElement;

/** Presses the setup button once the machine lookup has enabled it; answers the button. */
async function pressSetUp(): Promise<HTMLButtonElement> {
  const button = screen.getByRole('button', {
    name: 'Set up on this computer',
  }) as HTMLButtonElement;
  await waitFor(() => expect(button.disabled).toBe(false));
  await userEvent.click(button);
  return button;
}

afterEach(() => {
  clipboard.ok = true;
});

describe('the loopback rules', () => {
  it.each([
    ['127.0.0.1', true],
    ['127.1.2.3', true],
    [' LOCALHOST ', true],
    ['[::1]', true],
    ['::1', true],
    ['127.0.0', false],
    ['localhost.example', false],
    ['10.0.0.5', false],
    ['1127.0.0.1', false],
  ])('%s is loopback: %s', (host, loopback) => expect(isLoopbackHost(host)).toBe(loopback));

  it.each([
    [{ host: '127.0.0.1', port: 9700 }, '127.0.0.1:9700'],
    [{ host: '[::1]', port: 9701 }, '[::1]:9701'],
    [{ host: '::1', port: 5 }, '[::1]:5'],
    [{ host: '10.0.0.5', port: 9700 }, null],
    [null, null],
  ])('%o gives %s', (machine, address) => expect(bridgeAddress(machine)).toBe(address));
});

describe('ChromeBridgeDialog', () => {
  it.each([
    ['10.0.0.5', null],
    ['[::1]', '[::1]:9701'],
    ['127.1.2.3', '127.1.2.3:9701'],
    ['127.0.0', null],
    ['localhost.example', null],
  ])('a machine on %s sets up with %s', async (host, address) => {
    const { transport, setups } = shell(host, 9701);
    inStack(<ChromeBridgeDialog machineId="m1" onClose={() => {}} transport={transport} desktop />);
    if (address === null) {
      expect(await screen.findByText(REMOTE_MACHINE)).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Set up on this computer' })).toBeNull();
      expect(document.activeElement).toBe(closeButton());
      return;
    }
    await pressSetUp();
    expect(setups.map((s) => s.args)).toEqual([{ args: { daemonAddr: address } }]);
  });

  it('sends nothing for a press while busy, then shows the steps and copies the folder', async () => {
    const { transport, setups } = shell('127.0.0.1');
    inStack(<ChromeBridgeDialog machineId="m1" onClose={() => {}} transport={transport} desktop />);
    const button = await pressSetUp();
    expect(screen.getByRole('button', { name: 'Setting up' })).toBeTruthy();
    act(() => button.click());
    expect(setups).toHaveLength(1);
    expect(closeButton().disabled).toBe(true);
    await act(async () => setups[0]!.answer.resolve(SETUP));
    const box = screen.getByRole('textbox', { name: 'Extension folder' }) as HTMLInputElement;
    expect(box.value).toBe(SETUP.extensionPath);
    expect(box.readOnly).toBe(true);
    expect(screen.getByText('1. Open chrome://extensions in Chrome.')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(screen.getByRole('status').textContent).toBe('Copied');
    clipboard.ok = false;
    await userEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(screen.getByRole('status').textContent).toBe('Couldn’t copy');
  });

  it('shows a rejection as an alert and can be pressed again', async () => {
    const { transport, setups } = shell('127.0.0.1');
    inStack(<ChromeBridgeDialog machineId="m1" onClose={() => {}} transport={transport} desktop />);
    await pressSetUp();
    await act(async () =>
      setups[0]!.answer.reject('the downloaded Chrome bridge is not signed by Tarvo'),
    );
    expect(screen.getByRole('alert').textContent).toBe(
      'the downloaded Chrome bridge is not signed by Tarvo',
    );
    await userEvent.click(screen.getByRole('button', { name: 'Set up on this computer' }));
    expect(setups).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('in a browser tab says the bridge is set up from the desktop app and looks nothing up', () => {
    const invoke = vi.fn();
    const transport = {
      invoke,
      listen: vi.fn(),
      nativeAdminStatus: vi.fn(),
    } as unknown as MachineTransport;
    inStack(
      <ChromeBridgeDialog
        machineId="local"
        onClose={() => {}}
        transport={transport}
        desktop={false}
      />,
    );
    expect(screen.getByText(DESKTOP_ONLY)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Set up on this computer' })).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('reads a failed lookup as no such machine', async () => {
    const transport = {
      invoke: () => Promise.reject(new Error('no shell')),
      listen: vi.fn(),
      nativeAdminStatus: vi.fn(),
    } as unknown as MachineTransport;
    inStack(<ChromeBridgeDialog machineId="m9" onClose={() => {}} transport={transport} desktop />);
    expect(await screen.findByText(REMOTE_MACHINE)).toBeTruthy();
  });

  it('is registered everywhere but on the Android app', () => {
    // The module registered it when it was loaded, in this (browser) page.
    expect(knowsClientDialog(DIALOG_ID)).toBe(true);
    const register = vi.fn();
    registerChromeBridgeDialog('android', register);
    expect(register).not.toHaveBeenCalled();
    for (const platform of ['linux', 'windows', 'browser'] as const)
      registerChromeBridgeDialog(platform, register);
    expect(register.mock.calls.map(([id]) => id)).toEqual([DIALOG_ID, DIALOG_ID, DIALOG_ID]);
  });
});
