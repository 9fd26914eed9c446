import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import type { LocalDaemonTarget, Machine, MachineConnState } from '../../machines/records';
import { installTarget } from '../../machines/testTransport';
import type { MachineRefreshApi } from '../../machines/refresh';
import { ClientDialogProvider, registerClientDialog } from '../palette/clientDialogs';
import type { MachineLookups } from './lookups';
import { MachineCard } from './MachineCard';
import { MachinesSummary } from './MachinesSummary';
import { DaemonVersion, MachineChip } from './marks';

const machine = (id: string, name = id): Machine => ({
  id,
  name,
  host: '10.0.0.2',
  port: 7777,
  caFingerprint: id === 'local' ? '' : 'sha256:aa',
});

const hello = (version: string): DaemonInfo => ({
  name: 'tarvod/x',
  protocol: 2,
  build: { version },
});

function lookups(
  machines: Machine[],
  states: Record<string, MachineConnState>,
  more: Partial<MachineLookups> = {},
): MachineLookups {
  return {
    machines,
    states,
    latencyOf: () => null,
    daemonFor: () => null,
    probeFor: () => null,
    canPair: true,
    onRemove: () => Promise.resolve(),
    daemonLatest: null,
    factsOf: () => ({
      conn: 'connecting',
      retry: null,
      lastSeen: null,
      unconfirmed: false,
      connectError: null,
      lastError: null,
      workspaces: 0,
      sessions: 0,
    }),
    ...more,
  };
}

const summary = (l: MachineLookups) =>
  render(<MachinesSummary lookups={l} onPair={() => {}} variant="desktop" error={null} ready />);

afterEach(() => vi.restoreAllMocks());

describe('the machines summary', () => {
  it('opens on ArrowDown, closes on Escape and gives the focus back', () => {
    summary(
      lookups(
        [machine('a'), machine('b')],
        { a: 'connected', b: 'connecting' },
        { onRetry: () => {} },
      ),
    );
    const face = screen.getByRole('button', { name: 'Machines: 1 of 2 machines connected' });
    expect(face.textContent).toContain('1 of 2 connected');
    face.focus();
    fireEvent.keyDown(face, { key: 'ArrowDown' });
    const list = screen.getByRole('dialog', { name: 'Machines' });
    expect(within(list).getByRole('button', { name: 'Retry b' })).toBeTruthy();
    const first = within(list).getAllByRole('button')[0]!;
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Machines' })).toBeNull();
    expect(document.activeElement).toBe(face);
  });

  it('opens one machine straight on its card, and goes back to the rows', () => {
    summary(lookups([machine('local', 'Local daemon')], { local: 'disconnected' }));
    fireEvent.click(screen.getByRole('button', { name: 'Machine: Local daemon, Offline' }));
    const list = screen.getByRole('dialog', { name: 'Machines' });
    expect(within(list).getByText('this computer')).toBeTruthy();
    fireEvent.click(within(list).getByRole('button', { name: 'All machines' }));
    expect(within(list).getByRole('button', { name: 'Add connection' })).toBeTruthy();
  });

  it('shows a failed removal under the summary once the list has closed', async () => {
    const onRemove = () => Promise.reject(new Error('the host did not answer'));
    summary(lookups([machine('m', 'box')], { m: 'connected' }, { onRemove }));
    fireEvent.click(screen.getByRole('button', { name: /^Machine: box/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove machine box' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Confirm removal of box' }));
    });
    expect(screen.queryByRole('dialog', { name: 'Machines' })).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('the host did not answer');
  });

  it('puts Update beside a lone machine whose daemon is too old', () => {
    const refresh = {
      canUpdate: () => true,
      updateMachine: vi.fn(),
      updating: {},
    } as unknown as MachineRefreshApi;
    summary(
      lookups(
        [machine('m', 'box')],
        { m: 'error' },
        {
          daemonFor: () => hello('1.0.0'),
          daemonLatest: '1.2.0',
          machineRefresh: refresh,
          onRetry: () => {},
        },
      ),
    );
    expect(screen.getByRole('button', { name: 'Machine: box, Daemon 1.0.0 too old' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Update the daemon on box' }));
    expect(refresh.updateMachine).toHaveBeenCalledWith('m');
  });
});

describe('the machine card', () => {
  const card = (props: Partial<Parameters<typeof MachineCard>[0]>) =>
    render(
      <ClientDialogProvider
        closeSettings={() => {}}
        request={null}
        activeMachineId="m"
        pluginsChanged={null}
        runCommand={null}
        machineAccess={null}
      >
        <MachineCard
          machine={machine('m', 'box')}
          state="connected"
          hello={null}
          latency={null}
          request={null}
          pluginsChanged={null}
          canPair
          onRemove={() => Promise.resolve()}
          updater={null}
          connectError={null}
          lastError={null}
          onDone={() => {}}
          onError={() => {}}
          {...props}
        />
      </ClientDialogProvider>,
    );

  it('offers the update of a too-old daemon only with an updater', () => {
    const updater = { canUpdate: () => true, updateMachine: vi.fn(), updating: {} };
    const { unmount } = card({ state: 'error', hello: hello('1.0.0'), updater });
    fireEvent.click(screen.getByRole('button', { name: 'Update the daemon on box' }));
    expect(updater.updateMachine).toHaveBeenCalledWith('m');
    unmount();
    card({ state: 'error', hello: hello('1.0.0') });
    expect(screen.queryByRole('button', { name: /Update the daemon/ })).toBeNull();
  });

  it('keeps the update note under the button while it runs and after', () => {
    const updater = {
      canUpdate: () => true,
      updateMachine: () => {},
      updating: { m: { kind: 'update-failed', message: 'The daemon refused the update' } as const },
    };
    card({ state: 'error', hello: hello('1.0.0'), updater });
    expect(screen.getByRole('status').textContent).toBe('The daemon refused the update');
  });

  describe('the daemon service of a local machine', () => {
    const local = { ...machine('local', 'Local daemon'), host: '127.0.0.1', port: 9700 };
    const serviceCard = (targets: LocalDaemonTarget[], windowsDesktop = false) => {
      const api = {
        canInstall: true,
        targets: () => Promise.resolve(targets),
        install: vi.fn(),
        uninstall: vi.fn(() => Promise.resolve(null)),
      };
      const onError = vi.fn();
      card({ machine: local, install: { api, windowsDesktop }, onError });
      return { api, onError };
    };
    const servicePress = () =>
      fireEvent.click(screen.getByRole('button', { name: /daemon service on this computer/ }));

    it('arms on the first press and uninstalls the target of this machine on the second', async () => {
      const { api } = serviceCard([installTarget('native', 'native')]);
      servicePress();
      const confirm = screen.getByRole('button', {
        name: 'Confirm stopping and removing the daemon service on this computer',
      });
      expect(confirm.textContent).toBe('Remove the daemon service on this computer?');
      // Arming the service does not arm the connection's removal.
      expect(screen.getByRole('button', { name: 'Remove machine Local daemon' }).textContent).toBe(
        'Remove this connection',
      );
      expect(api.uninstall).not.toHaveBeenCalled();
      fireEvent.click(confirm);
      await waitFor(() => expect(api.uninstall).toHaveBeenCalledWith('native'));
    });

    it.each<[string, LocalDaemonTarget[], boolean, string]>([
      [
        'two WSL distributions on the Windows desktop',
        [installTarget('Ubuntu', 'wsl'), installTarget('Debian', 'wsl')],
        true,
        'More than one WSL distribution is listed, so it is not certain which one runs this daemon. Nothing was removed.',
      ],
      [
        'only WSL distributions here, where the local machine is the native daemon',
        [installTarget('Ubuntu', 'wsl'), installTarget('Debian', 'wsl')],
        false,
        'No daemon service to remove on this computer',
      ],
      [
        'no usable target',
        [installTarget('native', 'native', false)],
        false,
        'No daemon service to remove on this computer',
      ],
    ])('with %s removes nothing and says so', async (_, targets, windowsDesktop, text) => {
      const { api, onError } = serviceCard(targets, windowsDesktop);
      servicePress();
      servicePress();
      await waitFor(() => expect(onError).toHaveBeenCalledWith(text));
      expect(api.uninstall).not.toHaveBeenCalled();
    });

    it('is not offered on a paired machine', () => {
      card({
        install: {
          api: { canInstall: true, targets: vi.fn(), install: vi.fn(), uninstall: vi.fn() },
          windowsDesktop: false,
        },
      });
      expect(screen.queryByRole('button', { name: /daemon service/ })).toBeNull();
    });
  });

  it('shows the endpoint, "measuring…" and "Not connected" without a hello', () => {
    card({ state: 'disconnected' });
    const text = screen.getByLabelText('Connection details for box').textContent ?? '';
    expect(text).toContain('10.0.0.2:7777');
    expect(text).toContain('measuring…');
    expect(text).toContain('Not connected');
    expect(text).not.toContain('Transport');
    expect(screen.queryByRole('region', { name: 'Tools' })).toBeNull();
  });

  it('lists a switched-off tool with its reason and opens nothing from it', async () => {
    const opened = vi.fn();
    registerClientDialog('test-hosts', () => {
      opened();
      return null;
    });
    const plugin = {
      id: 'hosts',
      title: 'Hosts',
      description: '',
      summary: 'Ready.',
      enabled: true,
      status: { state: 'ready' },
      audit_path: '/tmp/hosts.log',
      commands: [
        {
          id: 'edit',
          title: 'Edit hosts',
          description: '',
          opens: 'test-hosts',
          disabled_reason: 'Switched off here',
        },
        { id: 'view', title: 'View hosts', description: '', opens: 'test-hosts' },
      ],
    };
    const request = vi.fn((type: string) =>
      Promise.resolve(type === 'plugins.list' ? { plugins: [plugin] } : {}),
    );
    const onDone = vi.fn();
    card({ hello: hello('1.0.0'), request, onDone });
    const off = await screen.findByRole('button', { name: 'Hosts: Edit hosts' });
    expect(off.getAttribute('title')).toBe('Switched off here');
    fireEvent.click(off);
    expect(onDone).not.toHaveBeenCalled();
    expect(opened).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Hosts: View hosts' }));
    expect(onDone).toHaveBeenCalled();
    expect(opened).toHaveBeenCalled();
  });
});

describe('the small machine marks', () => {
  it('labels the chip "on" its machine only when it names one', () => {
    const { rerender } = render(<MachineChip name="box" since="2h" />);
    const chip = screen.getByTitle('box · 2h');
    expect(chip.getAttribute('aria-label')).toBe('on box · 2h');
    rerender(<MachineChip since="2h" />);
    expect(screen.getByTitle('2h').getAttribute('aria-label')).toBeNull();
  });

  it('shows the daemon version in the foot, with every version as its tip when they differ', () => {
    const daemons = {
      attached: '1.2.0',
      machines: [
        { name: 'a', version: '1.2.0' },
        { name: 'b', version: '1.3.0' },
      ],
    };
    render(<DaemonVersion daemons={daemons} />);
    const foot = screen.getByLabelText('Daemon version');
    expect(foot.textContent).toBe(' · Daemon 1.2.0');
    expect(foot.getAttribute('title')).toBe('a 1.2.0 · b 1.3.0');
  });
});
