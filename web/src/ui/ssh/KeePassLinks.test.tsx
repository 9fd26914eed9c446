import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { DaemonInfo } from '../../core/hello';
import type { ControlRequester } from '../../core/types/connection';
import { ScopesContext } from '../../hooks/scopes';
import type { HostDetail } from '../../ssh/hostRecords';
import { KEEPASS_REFS_FEATURE } from '../../ssh/keepassRefs';
import { hostDetail, hostRow } from '../../ssh/testkit';
import { DialogStackProvider } from '../kit/dialogStack';
import { ToastProvider } from '../kit/toast';
import { CONNECT_FAILED, SshHostsDialog } from './SshHostsDialog';
import { NO_FIELD, PICKER_LOCKED } from './KeePassLinks';

afterEach(cleanup);

const BUILD = 'Personal/Servers/Build server';
const KEYLESS = 'Personal/Notes only';

/** A daemon with one SSH host and a KeePass database that starts locked or open. */
function daemon(options: { locked: boolean }) {
  let locked = options.locked;
  const calls: { type: string; params: Record<string, unknown> }[] = [];
  let detail: HostDetail = hostDetail({ name: 'web', auth: 'password' });
  const request: ControlRequester = async (type, params = {}) => {
    calls.push({ type, params });
    switch (type) {
      case 'ssh.hosts.list':
        return {
          locked: false,
          revision: 'r1',
          hosts: [hostRow('web', 'vault', detail)],
          groups: [],
        };
      case 'ssh.hosts.get':
        return { revision: 'r1', host: { ...detail } };
      case 'ssh.hosts.save':
        detail = { ...detail, updated_at: 2 };
        return { revision: 'r2', host: detail };
      case 'keepass.database.info':
        return { file: 'Personal.kdbx', state: locked ? 'locked' : 'unlocked' };
      case 'keepass.entries.list':
        return locked
          ? { locked: true, missing: false, groups: [], entries: [], revision: '' }
          : {
              locked: false,
              missing: false,
              groups: [['Personal'], ['Personal', 'Servers']],
              entries: [
                {
                  id: BUILD,
                  title: 'Build server',
                  group: ['Personal', 'Servers'],
                  username: 'ci',
                },
                { id: KEYLESS, title: 'Notes only', group: ['Personal'] },
              ],
              revision: 'k1',
            };
      case 'keepass.entries.get':
        return params.entry === BUILD
          ? {
              id: BUILD,
              title: 'Build server',
              group: ['Personal', 'Servers'],
              fields: [
                { key: 'UserName', label: 'User name', protected: false, value: 'ci' },
                { key: 'Password', label: 'Password', protected: true },
                { key: 'URL', label: 'URL', protected: false, value: 'ssh://build:2222' },
                { key: 'Rack', label: 'Rack', protected: false, value: 'B4' },
              ],
            }
          : {
              id: KEYLESS,
              title: 'Notes only',
              group: ['Personal'],
              fields: [{ key: 'Notes', label: 'Notes', protected: false, value: 'n' }],
            };
      case 'plugins.action':
        if ((params.inputs as Record<string, string>).master === undefined)
          return {
            result: {
              kind: 'needs_input',
              field: { key: 'master', title: 'Master password', secret: true },
            },
          };
        if ((params.inputs as Record<string, string>).master !== 'correct horse')
          throw new ControlError('forbidden', 'wrong master password');
        locked = false;
        return { result: { kind: 'text', message: 'Unlocked' } };
      default:
        throw new ControlError('bad_request', `unknown request type ${type}`);
    }
  };
  return { request, calls };
}

function open(
  request: ControlRequester,
  features: string[],
  runCommand: (() => Promise<'failed'>) | null = null,
) {
  const hello = { features } as unknown as DaemonInfo;
  render(
    <ScopesContext.Provider value={hello}>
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
            payload={{ select_host: 'web' }}
            onClose={() => {}}
            closeSettings={() => {}}
          />
        </DialogStackProvider>
      </ToastProvider>
    </ScopesContext.Provider>,
  );
}

const pane = async () =>
  within(await screen.findByRole('dialog', { name: 'SSH hosts' })).findByRole('region', {
    name: 'web',
  });

describe('KeePass links in the host editor', () => {
  it('links Host to an entry field, draws it as a chip and saves the reference by the entry id', async () => {
    const user = userEvent.setup();
    const d = daemon({ locked: false });
    open(d.request, [KEEPASS_REFS_FEATURE]);
    const p = await pane();
    await user.click(await within(p).findByRole('button', { name: 'Take Host from KeePass' }));
    const picker = await screen.findByRole('dialog', { name: 'Take Host from KeePass' });
    await user.click(await within(picker).findByRole('treeitem', { name: /^Build server/ }));
    expect(await within(picker).findByText('Which field of Build server?')).toBeTruthy();
    // A host field is offered the URL's host and the entry's own fields, never the password.
    expect(
      within(picker)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(expect.arrayContaining(['URL host', 'Rack', 'Back to entries']));
    expect(within(picker).queryByRole('button', { name: 'Password' })).toBeNull();
    expect(picker.textContent).not.toContain('ssh://build:2222');
    await user.click(within(picker).getByRole('button', { name: 'URL host' }));
    expect(screen.queryByRole('dialog', { name: 'Take Host from KeePass' })).toBeNull();
    const chip = within(p).getByText('Build server / URL host');
    expect(chip.closest('[title]')?.getAttribute('title')).toBe('From KeePass on this machine');
    expect(within(p).queryByLabelText('Host')).toBeNull();
    await user.click(within(p).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(d.calls.some((c) => c.type === 'ssh.hosts.save')).toBe(true));
    const save = d.calls.find((c) => c.type === 'ssh.hosts.save');
    expect((save?.params.profile as Record<string, unknown>).keepass_refs).toEqual({
      host: { keepass: { field: 'url_host', path: BUILD, title: 'Build server' } },
    });
  });

  it('unlinks back to the typed value, and an entry without a fitting field says so', async () => {
    const user = userEvent.setup();
    open(daemon({ locked: false }).request, [KEEPASS_REFS_FEATURE]);
    const p = await pane();
    await user.click(await within(p).findByRole('button', { name: 'Take User from KeePass' }));
    const picker = await screen.findByRole('dialog', { name: 'Take User from KeePass' });
    await user.click(await within(picker).findByRole('treeitem', { name: /^Notes only/ }));
    expect(await within(picker).findByText(NO_FIELD)).toBeTruthy();
    await user.click(within(picker).getByRole('button', { name: 'Back to entries' }));
    await user.click(await within(picker).findByRole('treeitem', { name: /^Build server/ }));
    await user.click(await within(picker).findByRole('button', { name: 'User name' }));
    expect(within(p).getByText('Build server / User name')).toBeTruthy();
    await user.click(within(p).getByRole('button', { name: 'Type User instead' }));
    expect(within(p).getByLabelText('User')).toHaveProperty('value', 'ada');
  });

  it('a locked KeePass marks the chip and the picker, and unlocking remounts the picker', async () => {
    const user = userEvent.setup();
    const ref = { keepass: { db: '', entry: 'u1', field: 'password', title: 'Build server' } };
    const d = daemon({ locked: true });
    // The row and detail carry the reference in the wire's shape.
    const wire: ControlRequester = async (type, params) => {
      const answer = (await d.request(type, params)) as Record<string, unknown>;
      if (type === 'ssh.hosts.get')
        return { ...answer, host: { ...(answer.host as object), keepass_refs: { secret: ref } } };
      return answer;
    };
    open(wire, [KEEPASS_REFS_FEATURE]);
    const p = await pane();
    expect(await within(p).findByText('Build server / Password')).toBeTruthy();
    expect(await within(p).findByText('locked')).toBeTruthy();
    await user.click(within(p).getByRole('button', { name: 'Take Host from KeePass' }));
    const picker = await screen.findByRole('dialog', { name: 'Take Host from KeePass' });
    expect(await within(picker).findByText(PICKER_LOCKED)).toBeTruthy();
    await user.click(within(picker).getByRole('button', { name: 'Unlock KeePass' }));
    const sheet = await screen.findByRole('dialog', { name: 'Unlock KeePass' });
    await user.type(await within(sheet).findByLabelText('Master password'), 'correct horse');
    await user.click(within(sheet).getByRole('button', { name: 'Unlock' }));
    await waitFor(() =>
      expect(screen.queryByRole('dialog', { name: 'Unlock KeePass' })).toBeNull(),
    );
    expect(
      await within(screen.getByRole('dialog', { name: 'Take Host from KeePass' })).findByRole(
        'treeitem',
        { name: /^Build server/ },
      ),
    ).toBeTruthy();
    await waitFor(() => expect(within(p).queryByText('locked')).toBeNull());
  });

  it('a failed connect of a linked host offers the KeePass unlock', async () => {
    const user = userEvent.setup();
    const ref = { keepass: { db: '', entry: 'u1', field: 'url_host', title: 'Build server' } };
    const d = daemon({ locked: true });
    const wire: ControlRequester = async (type, params) => {
      const answer = (await d.request(type, params)) as Record<string, unknown>;
      if (type === 'ssh.hosts.get')
        return { ...answer, host: { ...(answer.host as object), keepass_refs: { host: ref } } };
      return answer;
    };
    open(wire, [KEEPASS_REFS_FEATURE], async () => 'failed');
    const p = await pane();
    await user.click(await within(p).findByRole('button', { name: /^Connect/ }));
    expect(await within(p).findByText(CONNECT_FAILED)).toBeTruthy();
    expect(
      within(p).getByText(
        'This host takes values from KeePass. If KeePass is locked, unlock it and connect again.',
      ),
    ).toBeTruthy();
    expect(within(p).getAllByRole('button', { name: 'Unlock KeePass' }).length).toBeGreaterThan(0);
  });

  it('draws no key button where the daemon takes no references', async () => {
    open(daemon({ locked: false }).request, []);
    const p = await pane();
    expect(await within(p).findByLabelText('Host')).toBeTruthy();
    expect(within(p).queryByRole('button', { name: /from KeePass$/ })).toBeNull();
  });
});
