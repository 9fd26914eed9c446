import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../../../core/controlError';
import type { ControlRequester } from '../../../core/controlRequester';
import type { PluginInfo } from '../../../core/plugins';
import { REFUSED_ADDRESS } from '../../../settings/tools/quilletWords';
import { DialogStackProvider } from '../../kit/dialogStack';
import { ToastHost, ToastProvider } from '../../kit/toast';
import { KeePassAgentGroups, KEEPASS_LOCKED } from './KeePassAgentGroups';
import { QuilletRows } from './QuilletRows';
import { VaultSyncRow } from './VaultSyncRow';
import { WorkspaceValues } from './WorkspaceValues';

type Handler = (params: Record<string, unknown>) => unknown;

/** A machine that answers the named requests and records every one sent. */
function machine(handlers: Record<string, Handler>) {
  const sent: { type: string; params: Record<string, unknown> }[] = [];
  const request = (async (type: string, params: Record<string, unknown> = {}) => {
    sent.push({ type, params });
    const handler = handlers[type];
    if (handler === undefined) throw new ControlError('unknown_type', type);
    return handler(params);
  }) as ControlRequester;
  return { request, sent, of: (type: string) => sent.filter((s) => s.type === type) };
}

const wrap = (children: ReactNode) => (
  <DialogStackProvider>
    <ToastProvider>
      {children}
      <ToastHost />
    </ToastProvider>
  </DialogStackProvider>
);

const NOW = Date.UTC(2026, 11, 19, 12, 0);
const emptyReport = {
  added: [],
  updated: [],
  deleted: [],
  renamed: [],
  delete_conflicts: [],
  missing_on_remote: [],
  reach_changed: [],
  warnings: [],
};
const idle = {
  state: 'idle',
  remote: 'git.example.net',
  locked: false,
  first_sync_done: false,
  rekey_pending: false,
  sync_auto: false,
};

describe('the vault sync rows', () => {
  it('keeps a failed status read on the Status line and blocks Sync now until a read succeeds', async () => {
    let fail = false;
    const home = machine({
      'ssh.vault.sync': () => {
        if (fail) throw new ControlError('unavailable', 'The vault file cannot be read.');
        return idle;
      },
    });
    const row = (synced: unknown) =>
      wrap(<VaultSyncRow requester={home.request} synced={synced} now={NOW} />);
    const view = render(row(null));
    const sync = await screen.findByRole('button', { name: 'Sync now' });
    expect(screen.getByRole('status').textContent).toBe('Not synced yet');
    expect((sync as HTMLButtonElement).disabled).toBe(false);
    fail = true;
    view.rerender(row({ event: 'ssh.vault.synced' }));
    await screen.findByRole('alert');
    expect(screen.getByRole('alert').textContent).toBe('The vault file cannot be read.');
    expect((screen.getByRole('button', { name: 'Sync now' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    fail = false;
    view.rerender(row({ event: 'ssh.vault.synced' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect((screen.getByRole('button', { name: 'Sync now' }) as HTMLButtonElement).disabled).toBe(
      false,
    );
    expect(home.of('ssh.vault.sync').every((s) => s.params.action === 'status')).toBe(true);
  });

  it('asks to confirm a new remote, then syncs naming it, warns of the audit and reads again', async () => {
    let confirmed = false;
    const home = machine({
      'ssh.vault.sync': (params) => {
        if (params.action === 'status')
          return confirmed
            ? {
                ...idle,
                first_sync_done: true,
                last: { at: NOW, outcome: 'ok', pushed: true, ...emptyReport },
              }
            : idle;
        confirmed = params.confirm_remote === 'git.example.net';
        const outcome = confirmed ? 'ok' : 'confirm_remote';
        return {
          state: 'done',
          report: { at: NOW, outcome, pushed: confirmed, ...emptyReport },
          ...(confirmed ? { audit_warning: 'The audit log is full.' } : {}),
        };
      },
    });
    render(wrap(<VaultSyncRow requester={home.request} synced={null} now={NOW} />));
    await userEvent.click(await screen.findByRole('button', { name: 'Sync now' }));
    const dialog = await screen.findByRole('dialog', {
      name: 'Sync your SSH hosts with git.example.net?',
    });
    await userEvent.click(within(dialog).getByRole('button', { name: 'Sync' }));
    await screen.findByText('The audit log is full.');
    await waitFor(() =>
      expect(screen.getByRole('status').textContent).toBe('Synced just now, pushed'),
    );
    expect(home.of('ssh.vault.sync').map((s) => s.params)).toEqual([
      { action: 'status' },
      { action: 'sync' },
      { action: 'status' },
      { action: 'sync', confirm_remote: 'git.example.net' },
      { action: 'status' },
    ]);
    expect(screen.getByRole('button', { name: 'Reset to remote' })).toBeTruthy();
  });

  it('offers the re-key only after a passphrase mismatch with the old passphrase kept', async () => {
    const mismatch = {
      ...idle,
      first_sync_done: true,
      old_passphrase_kept: true,
      last: { at: NOW, outcome: 'passphrase_mismatch', pushed: false, ...emptyReport },
    };
    let status: Record<string, unknown> = { ...mismatch, old_passphrase_kept: false };
    const home = machine({
      'ssh.vault.sync': (params) => {
        if (params.action === 'status') return status;
        return { state: 'done', report: { at: NOW, outcome: 'ok', pushed: true, ...emptyReport } };
      },
    });
    const row = (synced: unknown) =>
      wrap(<VaultSyncRow requester={home.request} synced={synced} now={NOW} />);
    const view = render(row(null));
    await screen.findByRole('button', { name: 'Reset to remote' });
    expect(screen.queryByRole('button', { name: 'Re-key with the old passphrase' })).toBeNull();
    status = mismatch;
    view.rerender(row({ event: 'ssh.vault.synced' }));
    await userEvent.click(
      await screen.findByRole('button', { name: 'Re-key with the old passphrase' }),
    );
    const dialog = await screen.findByRole('dialog', {
      name: 'Re-key git.example.net with the old passphrase?',
    });
    await userEvent.click(within(dialog).getByRole('button', { name: 'Re-key and sync' }));
    await waitFor(() =>
      expect(home.of('ssh.vault.sync').map((s) => s.params.action)).toContain('rekey_old'),
    );
    expect(home.of('ssh.vault.sync').find((s) => s.params.action === 'rekey_old')?.params).toEqual({
      action: 'rekey_old',
      confirm_remote: 'git.example.net',
    });
  });

  it('draws nothing for a sync that is off', async () => {
    const home = machine({ 'ssh.vault.sync': () => ({ ...idle, state: 'off' }) });
    const { container } = render(
      wrap(<VaultSyncRow requester={home.request} synced={null} now={NOW} />),
    );
    await waitFor(() => expect(home.sent.length).toBe(1));
    expect(container.querySelector('[aria-label="Sync across machines"]')).toBeNull();
  });
});

describe('the agent-saved logins', () => {
  it('lists the groups of a locked database and removes one, reading the list again', async () => {
    let groups = [
      {
        workspace_id: 'w_demo',
        workspace_name: 'Demo',
        group: ['Personal', 'Agents', 'Demo'],
        created: '2026-12-01',
      },
    ];
    const home = machine({
      'keepass.agent_groups.list': () => ({ locked: true, groups }),
      'keepass.agent_groups.remove': (params) => {
        groups = groups.filter((g) => g.workspace_id !== params.workspace_id);
        return { removed: true };
      },
    });
    render(wrap(<KeePassAgentGroups requester={home.request} />));
    expect(await screen.findByText(KEEPASS_LOCKED)).toBeTruthy();
    expect(screen.getByText('Personal / Agents / Demo')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Remove Demo' }));
    const dialog = await screen.findByRole('dialog', {
      name: 'Remove the agent logins of Demo?',
    });
    await userEvent.click(within(dialog).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByText('Personal / Agents / Demo')).toBeNull());
    expect(home.of('keepass.agent_groups.remove').map((s) => s.params)).toEqual([
      { workspace_id: 'w_demo' },
    ]);
    expect(home.of('keepass.agent_groups.list')).toHaveLength(2);
    // Still locked: an empty list is not "no logins yet".
    expect(screen.queryByText('No agent-saved logins yet.')).toBeNull();
  });

  it('counts the logins of an open database and names each entry', async () => {
    const home = machine({
      'keepass.agent_groups.list': () => ({
        locked: false,
        groups: [
          {
            workspace_id: 'w_demo',
            workspace_name: 'Demo',
            group: ['Personal', 'Agents', 'Demo'],
            created: '2026-12-01',
            entries: [{ id: 'e1', title: 'Shop', username: 'ann', url: 'https://shop.example' }],
          },
        ],
      }),
    });
    render(wrap(<KeePassAgentGroups requester={home.request} />));
    expect(await screen.findByText('Personal / Agents / Demo, 1 login')).toBeTruthy();
    expect(screen.getByText('ann, https://shop.example')).toBeTruthy();
  });
});

describe('the Quillet sign-in', () => {
  afterEach(() => vi.useRealTimers());

  const signingIn = (address: unknown) =>
    machine({ 'quillet.sign_in': () => ({ authorize_url: address }) });

  it.each([
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', true],
    [undefined, true],
  ])('neither opens nor shows the address %j', async (address, opened) => {
    const home = signingIn(address);
    const open = vi.fn(async () => opened);
    render(
      wrap(<QuilletRows status="signed_out" requester={home.request} denial={null} open={open} />),
    );
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect((await screen.findByRole('alert')).textContent).toBe(REFUSED_ADDRESS);
    expect(open).not.toHaveBeenCalled();
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('shows the address in a read-only field only when the browser did not open', async () => {
    const address = 'https://quillet.example/authorize?state=a';
    for (const opened of [true, false]) {
      const home = signingIn(address);
      const open = vi.fn(async () => opened);
      const view = render(
        wrap(<QuilletRows status="pending" requester={home.request} denial={null} open={open} />),
      );
      await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));
      await waitFor(() => expect(open).toHaveBeenCalledWith(address));
      const field = screen.queryByRole('textbox', { name: 'Open this address in your browser' });
      if (opened) expect(field).toBeNull();
      else expect((field as HTMLInputElement).readOnly).toBe(true);
      view.unmount();
    }
  });

  it('runs one operation at a time and finishes with the trimmed pasted address', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const later = <T,>(value: T) =>
      new Promise<T>((resolve) => setTimeout(() => resolve(value), 1_000));
    const home = machine({
      'quillet.sign_in': () => later({ authorize_url: 'https://quillet.example/a' }),
      'quillet.sign_in.finish': () => later({}),
    });
    render(
      wrap(
        <QuilletRows
          status="pending"
          requester={home.request}
          denial={null}
          open={async () => true}
        />,
      ),
    );
    const signIn = screen.getByRole('button', { name: 'Sign in' });
    fireEvent.click(signIn);
    fireEvent.click(signIn);
    expect((signIn as HTMLButtonElement).disabled).toBe(true);
    const pasted = screen.getByRole('textbox', {
      name: 'Browser on another computer? Paste the address it ended on',
    });
    expect((pasted as HTMLInputElement).disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(home.of('quillet.sign_in')).toHaveLength(1);
    expect((signIn as HTMLButtonElement).disabled).toBe(false);
    fireEvent.change(pasted, {
      target: { value: '  http://127.0.0.1:8123/quillet/callback?state=a&code=c  ' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(home.of('quillet.sign_in.finish').map((s) => s.params)).toEqual([
      { redirect_url: 'http://127.0.0.1:8123/quillet/callback?state=a&code=c' },
    ]);
  });

  it('says why the controls are off, and asks before signing out', async () => {
    const home = machine({ 'quillet.sign_out': () => ({}) });
    const view = render(wrap(<QuilletRows status="expired" requester={null} denial={null} />));
    expect(
      screen.getByText('Not connected to the machine, so this cannot be changed.'),
    ).toBeTruthy();
    expect(
      (screen.getByRole('button', { name: 'Sign in again' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    view.rerender(wrap(<QuilletRows status="signed_in" requester={home.request} denial={null} />));
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    const dialog = await screen.findByRole('dialog', { name: 'Sign out of Quillet?' });
    expect(within(dialog).getByText('The workspace links stay.')).toBeTruthy();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Sign out' }));
    await waitFor(() => expect(home.of('quillet.sign_out')).toHaveLength(1));
  });
});

describe('In this workspace', () => {
  const plugin: PluginInfo = {
    id: 'tasks',
    title: 'Task runner',
    description: '',
    summary: '',
    enabled: true,
    status: { state: 'ready' },
    settings: [],
    workspace_settings: [{ key: 'run_on_open', kind: 'bool', title: 'Run on open' }],
    values: {},
    workspace_values: {},
    commands: [],
    tools: [],
    actions: [],
    recent: [],
    audit_path: '/log',
  };

  it('reads the values of the workspace in front, saves one there and reads it again', async () => {
    const values: Record<string, Record<string, unknown>> = { w_a: {}, w_b: { run_on_open: true } };
    const home = machine({
      'plugins.list': (params) => ({
        plugins: [{ ...plugin, workspace_values: values[params.workspace_id as string] }],
      }),
      'plugins.settings': (params) => {
        Object.assign(values[params.workspace_id as string]!, params.workspace_values);
        return {};
      },
    });
    render(
      wrap(
        <WorkspaceValues
          plugin={plugin}
          machineId="home"
          requester={home.request}
          workspaces={[
            { id: 'w_a', name: 'alpha' },
            { id: 'w_b', name: 'bravo' },
          ]}
          preferredId="w_b"
          disabled={false}
          idPrefix="t"
        />,
      ),
    );
    const toggle = await screen.findByRole('switch', { name: 'Run on open' });
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
    await userEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
    expect(home.of('plugins.settings').map((s) => s.params)).toEqual([
      { plugin: 'tasks', workspace_id: 'w_b', workspace_values: { run_on_open: false } },
    ]);
    expect(home.of('plugins.list').map((s) => s.params)).toEqual([
      { workspace_id: 'w_b' },
      { workspace_id: 'w_b' },
    ]);
  });

  it('is disabled without a workspace', () => {
    const home = machine({});
    render(
      wrap(
        <WorkspaceValues
          plugin={plugin}
          machineId="home"
          requester={home.request}
          workspaces={[]}
          disabled={false}
          idPrefix="t"
        />,
      ),
    );
    // Disabled but still reachable by the keyboard, as every switch of the form is.
    expect(screen.getByRole('switch', { name: 'Run on open' }).getAttribute('aria-disabled')).toBe(
      'true',
    );
    expect(home.sent).toEqual([]);
  });
});
