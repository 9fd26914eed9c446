import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { PluginInfo } from '../../core/plugins';
import type { ControlRequester } from '../../core/types/connection';
import type { HostDetail, HostRow } from '../../ssh/hostRecords';
import { hostDetail, hostRow } from '../../ssh/testkit';
import { DialogStackProvider } from '../kit/dialogStack';
import { ToastProvider } from '../kit/toast';
import { type ClientDialogProps, knowsClientDialog } from '../palette/clientDialogs';
import { MachineReachContext } from '../../ssh/reach';
import { railToolAction, railToolUnlocked } from '../railTools';
import { HINTS, RETYPE, keepsRemoteCopies, removeBody } from './HostPane';
import {
  CONNECT_FAILED,
  DIALOG_ID,
  DISCARD_TITLE,
  SshHostsDialog,
  groupOpen,
} from './SshHostsDialog';
import { registerSshHostsDialog } from './register';

afterEach(cleanup);

type Handler = (params: Record<string, unknown>) => unknown;

/** A requester answering each request type from a handler; a thrown error is the refusal. */
function daemon(handlers: Record<string, Handler>) {
  const calls: { type: string; params: Record<string, unknown> }[] = [];
  const request: ControlRequester = async (type, params = {}) => {
    calls.push({ type, params });
    const handler = handlers[type];
    if (handler === undefined)
      throw new ControlError('bad_request', `unknown request type ${type}`);
    return handler(params);
  };
  return { request, calls };
}

function vault(
  rows: HostRow[],
  details: Record<string, HostDetail>,
  more: Record<string, Handler> = {},
) {
  return daemon({
    'ssh.hosts.list': () => ({
      locked: false,
      revision: 'r1',
      hosts: rows,
      groups: [{ id: 'g1', name: 'Office', source: 'vault' }],
    }),
    'ssh.hosts.get': (p) => {
      const found = details[String(p.name)];
      if (found === undefined) throw new ControlError('not_found', 'no such host');
      // A fresh object per answer, as a reply off the wire is.
      return { revision: 'r1', host: { ...found } };
    },
    ...more,
  });
}

function open(
  request: ControlRequester,
  payload?: unknown,
  runCommand: ClientDialogProps['runCommand'] = null,
) {
  const onClose = vi.fn();
  render(
    <ToastProvider>
      <DialogStackProvider>
        <SshHostsDialog
          machineId="m1"
          request={request}
          pluginsChanged={null}
          runCommand={runCommand}
          runnerMachine={null}
          machineAccess={null}
          onMachine={() => {}}
          payload={payload}
          onClose={onClose}
          closeSettings={() => {}}
        />
      </DialogStackProvider>
    </ToastProvider>,
  );
  return { onClose };
}

const hosts = () => screen.getByRole('dialog', { name: 'SSH hosts' });

describe('the hosts window', () => {
  it('marks a host local to an unreachable machine and connects it directly from the menu', async () => {
    const user = userEvent.setup();
    const lan = { local_to: 'm_office', local_to_name: 'office' };
    const d = daemon({
      'ssh.hosts.list': () => ({
        locked: false,
        revision: 'r1',
        hosts: [hostRow('bastion', 'vault'), hostRow('lan', 'vault', lan)],
        groups: [],
        machine_id: 'm_here',
        machines: [{ machine_id: 'm_office', name: 'office', ssh_host: 'bastion' }],
      }),
      'ssh.hosts.get': () => ({ revision: 'r1', host: hostDetail({ name: 'lan', ...lan }) }),
    });
    const run = vi.fn<NonNullable<ClientDialogProps['runCommand']>>(async () => 'failed' as const);
    // The reach is read through the context the shell provides around the window.
    const reach = {
      machines: [{ id: 'c1', name: 'office' }],
      states: { c1: 'connecting' },
      ids: { c1: 'm_office' },
      known: [{ id: 'm_office', name: 'office' }],
    };
    render(
      <MachineReachContext.Provider value={reach}>
        <ToastProvider>
          <DialogStackProvider>
            <SshHostsDialog
              machineId="m1"
              request={d.request}
              pluginsChanged={null}
              runCommand={run}
              runnerMachine={null}
              machineAccess={null}
              onMachine={() => {}}
              payload={{ select_host: 'lan' }}
              onClose={() => {}}
              closeSettings={() => {}}
            />
          </DialogStackProvider>
        </ToastProvider>
      </MachineReachContext.Provider>,
    );
    const window = await screen.findByRole('dialog', { name: 'SSH hosts' });
    expect(
      await within(window).findByRole('img', {
        name: 'Local to office, which is not reachable now',
      }),
    ).toBeTruthy();
    const pane = await within(window).findByRole('region', { name: 'lan' });
    await waitFor(() =>
      expect(within(pane).getByRole('status').textContent).toBe(
        'Local to office, which is not reachable now. Connect goes through bastion, so it will most likely fail until office is back.',
      ),
    );
    await user.click(within(pane).getByRole('button', { name: 'More ways to connect' }));
    await user.click(within(pane).getByRole('menuitemradio', { name: /Connect directly/ }));
    expect(run.mock.calls).toEqual([['ssh', 'connect', 'lan', true, { direct: 'true' }]]);
    expect(await within(pane).findByText(CONNECT_FAILED)).toBeTruthy();
  });

  it('registers under the manifest id', () => {
    registerSshHostsDialog();
    expect(knowsClientDialog(DIALOG_ID)).toBe(true);
  });

  it.each([
    [13, false],
    [12, true],
  ])('a vault of %i hosts starts with its groups open: %s', async (count, opened) => {
    const rows = Array.from({ length: count }, (_, i) =>
      hostRow(`h${i}`, 'vault', { group: i < 3 ? 'g1' : '' }),
    );
    open(vault(rows, {}).request);
    const toggle = await within(
      await screen.findByRole('dialog', { name: 'SSH hosts' }),
    ).findByRole('button', {
      name: opened ? 'Collapse group Office' : 'Expand group Office',
    });
    expect(toggle.getAttribute('aria-expanded')).toBe(String(opened));
    expect(within(hosts()).queryByRole('button', { name: 'h0' }) !== null).toBe(opened);
  });

  it.each([
    [
      {
        filtering: true,
        filterToggle: undefined,
        toggle: false,
        created: false,
        holdsSelection: false,
        vaultSize: 30,
      },
      true,
    ],
    [
      {
        filtering: true,
        filterToggle: false,
        toggle: true,
        created: false,
        holdsSelection: false,
        vaultSize: 1,
      },
      false,
    ],
    [
      {
        filtering: false,
        filterToggle: undefined,
        toggle: false,
        created: true,
        holdsSelection: true,
        vaultSize: 1,
      },
      false,
    ],
    [
      {
        filtering: false,
        filterToggle: undefined,
        toggle: undefined,
        created: false,
        holdsSelection: true,
        vaultSize: 30,
      },
      true,
    ],
  ])('groupOpen %o', (input, expected) => {
    expect(groupOpen(input)).toBe(expected);
  });

  it('a refused save that carried a typed password empties the box and asks for it again', async () => {
    const user = userEvent.setup();
    const web = hostDetail({ name: 'web', secret_set: false });
    const d = vault(
      [hostRow('web', 'vault', { auth: 'password' })],
      { web },
      {
        'ssh.hosts.save': () => {
          throw new ControlError('bad_request', 'the host is not allowed', { field: 'host' });
        },
      },
    );
    open(d.request, { select_host: 'web' });
    const pane = await within(await screen.findByRole('dialog', { name: 'SSH hosts' })).findByRole(
      'region',
      { name: 'web' },
    );
    await user.click(within(pane).getByRole('button', { name: 'Set password' }));
    await user.type(within(pane).getByLabelText('Password'), 'hunter2');
    await user.click(within(pane).getByRole('button', { name: 'Save' }));
    expect(await within(pane).findByText(RETYPE)).toBeTruthy();
    expect(within(pane).getByText('the host is not allowed')).toBeTruthy();
    expect(within(pane).queryByLabelText('Password')).toBeNull();
    expect(within(pane).getByRole('button', { name: 'Set password' })).toBeTruthy();
    expect(d.calls.find((c) => c.type === 'ssh.hosts.save')?.params.profile).toMatchObject({
      secret: 'hunter2',
    });
  });

  it('shows a row hint on its question mark and hides it again', async () => {
    const user = userEvent.setup();
    open(vault([hostRow('web', 'vault')], { web: hostDetail({ name: 'web' }) }).request, {
      select_host: 'web',
    });
    const pane = await within(await screen.findByRole('dialog', { name: 'SSH hosts' })).findByRole(
      'region',
      { name: 'web' },
    );
    const about = within(pane).getByRole('button', { name: 'About Jump host' });
    await user.click(about);
    expect(within(pane).getByText(HINTS['Jump host'] ?? '')).toBeTruthy();
    await user.click(about);
    expect(within(pane).queryByText(HINTS['Jump host'] ?? '')).toBeNull();
  });

  it('asks before a host switch or Escape drops a draft, and keeps it when told to', async () => {
    const user = userEvent.setup();
    const d = vault([hostRow('web', 'vault'), hostRow('db', 'vault')], {
      web: hostDetail({ name: 'web' }),
      db: hostDetail({ name: 'db' }),
    });
    const { onClose } = open(d.request, { select_host: 'web' });
    const pane = await within(await screen.findByRole('dialog', { name: 'SSH hosts' })).findByRole(
      'region',
      { name: 'web' },
    );
    await user.type(within(pane).getByLabelText('Directory'), '/srv');
    await user.click(within(hosts()).getByRole('button', { name: 'db' }));
    const ask = await screen.findByRole('dialog', { name: DISCARD_TITLE });
    await user.click(within(ask).getByRole('button', { name: 'Keep editing' }));
    expect((within(hosts()).getByLabelText('Directory') as HTMLInputElement).value).toBe('/srv');
    await user.keyboard('{Escape}');
    await user.click(
      within(await screen.findByRole('dialog', { name: DISCARD_TITLE })).getByRole('button', {
        name: 'Discard',
      }),
    );
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('says the remote keeps old copies unless sync is off or unsupported', async () => {
    const secret = hostDetail({ name: 'web', secret_set: true, auth: 'password' });
    const status = (state: string) => async () => ({
      state,
      locked: false,
      first_sync_done: true,
      rekey_pending: false,
      sync_auto: false,
    });
    await expect(
      keepsRemoteCopies(daemon({ 'ssh.vault.sync': status('idle') }).request),
    ).resolves.toBe(true);
    await expect(
      keepsRemoteCopies(daemon({ 'ssh.vault.sync': status('off') }).request),
    ).resolves.toBe(false);
    await expect(keepsRemoteCopies(daemon({}).request)).resolves.toBe(false);
    // A failed read says nothing about the remote, so the sentence stays.
    await expect(
      keepsRemoteCopies(
        daemon({
          'ssh.vault.sync': () => {
            throw new ControlError('timeout', 'slow');
          },
        }).request,
      ),
    ).resolves.toBe(true);
    expect(removeBody(secret, true)).toContain(
      "old copies of this host's password in its history; change the password",
    );
    expect(removeBody(hostDetail({ auth: 'key', secret_set: true }), true)).toContain(
      'saved secret',
    );
    expect(removeBody(secret, false)).toBe(
      'This deletes it from the vault on this machine. It cannot be undone.',
    );
  });

  it('draws the Remove question with the remote sentence when a sync remote is set', async () => {
    const user = userEvent.setup();
    const d = vault(
      [hostRow('web', 'vault')],
      { web: hostDetail({ name: 'web' }) },
      {
        'ssh.vault.sync': () => ({
          state: 'idle',
          locked: false,
          first_sync_done: true,
          rekey_pending: false,
          sync_auto: false,
        }),
      },
    );
    open(d.request, { select_host: 'web' });
    const pane = await within(await screen.findByRole('dialog', { name: 'SSH hosts' })).findByRole(
      'region',
      { name: 'web' },
    );
    await user.click(within(pane).getByRole('button', { name: 'Remove' }));
    const ask = await screen.findByRole('dialog', { name: 'Remove host web?' });
    await waitFor(() =>
      expect(ask.textContent).toContain("The remote keeps old copies of this host's settings"),
    );
  });

  it('Reload on the stale banner reads the list and the host again', async () => {
    const user = userEvent.setup();
    const d = vault(
      [hostRow('web', 'vault')],
      { web: hostDetail({ name: 'web' }) },
      {
        'ssh.hosts.save': () => {
          throw new ControlError('conflict', 'moved on disk', { revision: 'r2' });
        },
      },
    );
    open(d.request, { select_host: 'web' });
    const pane = await within(await screen.findByRole('dialog', { name: 'SSH hosts' })).findByRole(
      'region',
      { name: 'web' },
    );
    await user.type(within(pane).getByLabelText('Directory'), '/x');
    await user.click(within(pane).getByRole('button', { name: 'Save' }));
    const banner = await within(pane).findByText(
      'The vault changed on disk. Reload to see the new version.',
    );
    const gets = d.calls.filter((c) => c.type === 'ssh.hosts.get').length;
    await user.click(within(banner.parentElement!).getByRole('button', { name: 'Reload' }));
    await user.click(
      within(
        await screen.findByRole('dialog', { name: 'Reload and lose your changes?' }),
      ).getByRole('button', { name: 'Reload' }),
    );
    await waitFor(() =>
      expect((within(pane).getByLabelText('Directory') as HTMLInputElement).value).toBe(''),
    );
    expect(d.calls.filter((c) => c.type === 'ssh.hosts.get').length).toBe(gets + 1);
    expect(
      within(pane).queryByText('The vault changed on disk. Reload to see the new version.'),
    ).toBeNull();
  });
});

function plugin(
  over: Partial<PluginInfo> & { unlocked?: boolean; state?: string; reason?: string },
): PluginInfo {
  return {
    id: 'ssh',
    title: 'SSH',
    description: '',
    summary: 'Locked',
    enabled: over.enabled ?? true,
    status: {
      state: (over.state ?? 'ready') as PluginInfo['status']['state'],
      ...(over.unlocked ? { unlocked: true } : {}),
    },
    commands: [
      {
        id: 'hosts',
        title: 'Manage hosts',
        description: '',
        opens: 'ssh.hosts',
        ...(over.reason === undefined ? {} : { disabled_reason: over.reason }),
      },
    ],
  } as unknown as PluginInfo;
}

describe('the rail tools', () => {
  const knows = (id: string) => id === 'ssh.hosts';
  it.each([
    [[plugin({})], { kind: 'open' }],
    [
      [plugin({ reason: 'The vault file is damaged.' })],
      { kind: 'blocked', reason: 'The vault file is damaged.' },
    ],
    [[plugin({ enabled: false })], { kind: 'off' }],
    [[], { kind: 'off' }],
  ])('%#: %o', (plugins, action) => {
    expect(railToolAction(plugins, 'ssh.hosts', knows)).toEqual(action);
  });
  it.each([
    [plugin({ unlocked: true }), 'ssh.hosts', true],
    [plugin({}), 'ssh.hosts', false],
    [plugin({ unlocked: true, state: 'error' }), 'ssh.hosts', false],
  ])('%#: unlocked', (p, id, unlocked) => {
    expect(railToolUnlocked([p], id)).toBe(unlocked);
  });
  it('a dialog unknown to this build is off', () => {
    expect(railToolAction([plugin({})], 'ssh.hosts', () => false)).toEqual({ kind: 'off' });
  });
});
