import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createDaemonInstallApi, type DaemonInstallApi } from '../../machines/installDaemon';
import type { LocalDaemonTarget } from '../../machines/records';
import { MachineRegistry, NO_INSTALL_TRANSPORT } from '../../machines/registry';
import { fakeTransport, installTarget as target } from '../../machines/testTransport';
import { DialogStackProvider } from '../kit/dialogStack';
import { InstallDaemonAction } from './InstallDaemonAction';

/** An install api over the real registry and a scripted shell that answers when told. */
function shellInstall(targets: LocalDaemonTarget[]) {
  let settle: { ok: (v: unknown) => void; fail: (e: Error) => void } | null = null;
  const transport = fakeTransport({
    local_daemon_targets: () => targets,
    install_local_daemon: () =>
      new Promise((ok, fail) => {
        settle = { ok, fail };
      }),
    uninstall_local_daemon: () => null,
  });
  const registry = new MachineRegistry({ transport, locals: [], canInstall: true });
  const api = createDaemonInstallApi(registry, true);
  const started = () => waitFor(() => expect(settle).not.toBeNull());
  return { transport, api, started, settle: () => settle! };
}

const option = () =>
  screen.getByRole<HTMLButtonElement>('button', { name: /Install on this computer/ });

describe('the install offer', () => {
  it('installs a Linux host\u2019s only target on the press, telling each phase', async () => {
    const shell = shellInstall([target('native', 'native')]);
    render(<InstallDaemonAction api={shell.api} />);
    await waitFor(() => expect(option().disabled).toBe(false));
    expect(option().textContent).toContain('this device becomes a machine too');
    fireEvent.click(option());
    // The press shows something before the shell says anything.
    expect(option().textContent).toContain('Downloading');
    expect(screen.queryByRole('dialog')).toBeNull();
    await shell.started();
    expect(shell.transport.calls.at(-1)).toEqual({
      command: 'install_local_daemon',
      args: { targetId: 'native' },
    });
    act(() =>
      shell.transport.emit('daemon-install', {
        phase: 'downloading',
        downloaded: 12_345_678,
        total: 50_000_000,
      }),
    );
    expect(option().textContent).toContain('Downloading 12.3 of 50.0 MB');
    expect(option().disabled).toBe(true);
    act(() => shell.transport.emit('daemon-install', { phase: 'starting' }));
    expect(option().textContent).toContain('Starting the daemon');
    await act(async () => shell.settle().ok({ version: '0.900.0' }));
    await waitFor(() => expect(option().textContent).toContain('Installed 0.900.0'));
  });

  it('shows a refused install\u2019s own text and leaves no listener', async () => {
    const shell = shellInstall([target('native', 'native')]);
    render(<InstallDaemonAction api={shell.api} variant="row" />);
    const button = await screen.findByRole('button', { name: 'Install on this computer' });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button);
    await shell.started();
    expect(shell.transport.listening('daemon-install')).toBe(1);
    await act(async () => shell.settle().fail(new Error('the daemon install is not built here')));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'the daemon install is not built here',
    );
    expect(shell.transport.listening('daemon-install')).toBe(0);
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it('asks where with a greyed unusable place, focusing the usable one; Escape returns', async () => {
    const shell = shellInstall([
      target('Ubuntu', 'wsl', false, 'Ubuntu runs WSL 1, which cannot host the daemon'),
      target('native', 'native'),
    ]);
    render(
      <DialogStackProvider>
        <InstallDaemonAction api={shell.api} />
      </DialogStackProvider>,
    );
    await waitFor(() => expect(option().disabled).toBe(false));
    option().focus();
    fireEvent.click(option());
    const dialog = screen.getByRole('dialog', { name: 'Install on this computer' });
    const places = dialog.querySelectorAll<HTMLButtonElement>('.install-target');
    expect([...places].map((p) => p.dataset.target)).toEqual(['native', 'Ubuntu']);
    expect(places[0]!.textContent).toContain('Windows');
    expect(document.activeElement).toBe(places[0]);
    const ubuntu = places[1]!;
    expect(ubuntu.getAttribute('aria-disabled')).toBe('true');
    expect(ubuntu.disabled).toBe(false);
    expect(ubuntu.textContent).toContain('Ubuntu runs WSL 1, which cannot host the daemon');
    fireEvent.click(ubuntu);
    expect(shell.transport.calls.some((c) => c.command === 'install_local_daemon')).toBe(false);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(option());
    fireEvent.click(option());
    fireEvent.click(screen.getByRole('button', { name: /Windows/ }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await shell.started();
    expect(shell.transport.calls.at(-1)?.args).toEqual({ targetId: 'native' });
  });

  it.each<[string, LocalDaemonTarget[], string]>([
    [
      'the first reason',
      [target('native', 'native', false, 'this build carries no daemon')],
      'this build carries no daemon',
    ],
    ['the fallback sentence', [], 'No daemon can be installed on this computer'],
  ])('with nothing usable says %s and cannot be pressed', async (_, targets, line) => {
    const shell = shellInstall(targets);
    render(<InstallDaemonAction api={shell.api} />);
    await waitFor(() => expect(option().textContent).toContain(line));
    expect(option().disabled).toBe(true);
  });

  it('in a plain browser stays focusable, marked unavailable, and says why', () => {
    const api: DaemonInstallApi = {
      canInstall: false,
      targets: vi.fn(() => Promise.resolve([])),
      install: vi.fn(),
      uninstall: vi.fn(),
    };
    render(<InstallDaemonAction api={api} />);
    expect(option().disabled).toBe(false);
    expect(option().getAttribute('aria-disabled')).toBe('true');
    expect(option().textContent).toContain(NO_INSTALL_TRANSPORT);
    option().focus();
    expect(document.activeElement).toBe(option());
    fireEvent.click(option());
    expect(api.targets).not.toHaveBeenCalled();
    expect(api.install).not.toHaveBeenCalled();
  });

  it('a blocked row is its label and reason, with no button', async () => {
    const shell = shellInstall([target('native', 'native')]);
    render(
      <InstallDaemonAction
        api={shell.api}
        variant="row"
        blockedReason="This device already runs a daemon; update it from About"
      />,
    );
    // Still the reason once the shell's targets have been listed.
    await waitFor(() =>
      expect(shell.transport.calls.some((c) => c.command === 'local_daemon_targets')).toBe(true),
    );
    const row = screen.getByTestId('install-row');
    expect(row.textContent).toBe(
      'Use this device as a machineThis device already runs a daemon; update it from About',
    );
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
  });
});
