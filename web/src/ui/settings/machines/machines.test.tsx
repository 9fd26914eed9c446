import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ControlError } from '../../../core/controlError';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineRefreshApi } from '../../../machines/refresh';
import { daemonVerdict } from '../../../releases/daemonVerdict';
import type { SettingsMachine } from '../../../settings/machinePages';
import { ContextMenuHost } from '../../kit/ContextMenu';
import { DialogStackProvider } from '../../kit/dialogStack';
import { BabysitSettings } from './BabysitSettings';
import { MachinesPanel, type MachinesPanelProps } from './MachinesPanel';
import { DeviceRows } from './PairedDevices';
import { RetentionRows, retentionFailuresOf } from './RetentionRows';
import { MachinePage } from './MachinePage';
import { MachineFacts } from './MachineFacts';
import type { MachineRequests } from '../../../machines/pool';
import type { MachineState } from '../../../core/types/machineState';
import { SavedCodexPanel } from './SavedCodexPanel';

// The update sheet reads no change log over the network here.
vi.mock('../../../releases/changelog', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../../releases/changelog')>()),
  changelogSource: () => ({ loadStatus: async () => ({ reachable: false, sections: [] }) }),
}));

const hello = (scopes?: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '1.0.0' },
  ...(scopes ? { scopes } : {}),
});

const row = (id: string, name: string, behind: boolean): SettingsMachine => ({
  id,
  name,
  endpoint: `${id}.tail:9701`,
  state: 'connected',
  connected: true,
  version: '1.0.0',
  verdict: daemonVerdict(hello(), behind ? '2.0.0' : '1.0.0'),
  seenAt: null,
  caFingerprint: '',
});

function refresh(over: Partial<MachineRefreshApi> = {}): MachineRefreshApi {
  return {
    reach: {},
    busy: false,
    refresh: vi.fn(),
    updating: {},
    updateBusy: false,
    updateBlock: () => null,
    updateAll: vi.fn(),
    updateMachine: vi.fn(),
    canUpdate: () => true,
    restartMachine: vi.fn(),
    canRestart: () => false,
    ...over,
  };
}

function panel(over: Partial<MachinesPanelProps> = {}) {
  const props: MachinesPanelProps = {
    compact: false,
    rows: [],
    install: null,
    latest: '2.0.0',
    refresh: refresh(),
    canRemove: () => true,
    onRemove: vi.fn(async () => {}),
    onRename: vi.fn(async () => {}),
    unconfirmed: {},
    onTrust: vi.fn(),
    onForgetIdentity: vi.fn(),
    hasPage: () => true,
    onOpenPage: vi.fn(),
    scopeOf: () => hello(),
    now: 0,
    ...over,
  };
  render(
    <DialogStackProvider>
      <ContextMenuHost>
        <MachinesPanel {...props} />
      </ContextMenuHost>
    </DialogStackProvider>,
  );
  return props;
}

describe('the machines list', () => {
  it('one behind machine shows no Update all; two open one sheet naming both', () => {
    const one = panel({ rows: [row('a', 'alpha', true), row('b', 'beta', false)] });
    expect(screen.queryByRole('button', { name: 'Update all daemons' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Update daemon on alpha' })).toBeTruthy();
    expect(one.refresh!.refresh).toHaveBeenCalledTimes(1);
  });

  it('two behind machines: Update all opens a sheet naming both and starts both', () => {
    const props = panel({ rows: [row('a', 'alpha', true), row('b', 'beta', true)] });
    fireEvent.click(screen.getByRole('button', { name: 'Update all daemons' }));
    const sheet = screen.getByRole('dialog');
    expect(sheet.textContent).toContain('alpha and beta');
    fireEvent.click(within(sheet).getByRole('button', { name: 'Update and restart' }));
    expect(props.refresh!.updateAll).toHaveBeenCalledWith(['a', 'b']);
  });

  it('a hello without the machine scope shows the denial in place of Update and no Rename', () => {
    panel({ rows: [row('a', 'alpha', true)], scopeOf: () => hello(['view', 'agent']) });
    expect(screen.queryByRole('button', { name: 'Update daemon on alpha' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Rename alpha' })).toBeNull();
    expect(screen.getByText('This device is not allowed to administer this machine.')).toBeTruthy();
  });

  it.each([
    ['the local machine carries no pairing note', 'local', false],
    ['a paired machine says what forgetting does to the pairing', 'm1', true],
  ])('%s', (_name, id, note) => {
    panel({ rows: [row(id, 'box', false)] });
    fireEvent.click(screen.getByRole('button', { name: 'More for box' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /^Forget on this device…/ }));
    const confirm = screen.getByRole('group', { name: 'Forget box' });
    expect(confirm.textContent).toContain('Forget box on this device?');
    expect(confirm.textContent?.includes('Also revokes this device on the host.')).toBe(note);
  });

  it('Trust adopts the shown identity; Forget forgets it only once the machine is removed', async () => {
    const shown = {
      machineId: `m_${'b'.repeat(32)}`,
      fingerprint: null,
      boundMachineId: `m_${'a'.repeat(32)}`,
    };
    const props = panel({ rows: [row('m1', 'box', false)], unconfirmed: { m1: shown } });
    const alert = screen
      .getByText(/identity changed since it was paired/)
      .closest('[role="alert"]')!;
    expect(alert.textContent).toContain(`It now reports a new machine id ${shown.machineId}.`);
    fireEvent.click(within(alert as HTMLElement).getByRole('button', { name: 'Trust' }));
    expect(props.onTrust).toHaveBeenCalledWith('m1', shown);
    fireEvent.click(within(alert as HTMLElement).getByRole('button', { name: 'Forget' }));
    expect(props.onForgetIdentity).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Forget box on this device' }));
    });
    expect(props.onRemove).toHaveBeenCalledWith('m1');
    expect(props.onForgetIdentity).toHaveBeenCalledWith('m1');
  });

  it('a rename is held to the name rule before it is sent', async () => {
    const props = panel({ rows: [row('m1', 'box', false)] });
    fireEvent.click(screen.getByRole('button', { name: 'Rename box' }));
    const field = screen.getByRole('textbox', { name: 'Name for box' });
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByRole('alert').textContent).toBe('A name is required');
    expect(props.onRename).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 'studio' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    });
    expect(props.onRename).toHaveBeenCalledWith('m1', 'studio');
  });
});

const device = (serial: string, scopes: string[]) => ({
  serial,
  name: `device ${serial}`,
  paired_at: '2026-11-02T09:14:00Z',
  scopes,
});

describe('paired devices', () => {
  it("narrowing this connection's own device asks first; another device is changed at once", async () => {
    const request = vi.fn(async (type: string, params?: Record<string, unknown>) => {
      if (type === 'devices.list')
        return { devices: [device('own', ['view', 'agent']), device('other', ['view', 'agent'])] };
      return { device: { ...device(String(params?.serial), (params?.scopes as string[]) ?? []) } };
    });
    render(
      <DialogStackProvider>
        <DeviceRows request={request} now={0} ownSerial="own" denied={null} />
      </DialogStackProvider>,
    );
    const own = await screen.findByRole('group', { name: 'Scopes of device own' });
    fireEvent.click(within(own).getByRole('checkbox', { name: 'Drive agent panes' }));
    expect(screen.getByRole('dialog', { name: 'Change the device you are using?' })).toBeTruthy();
    expect(request).not.toHaveBeenCalledWith('devices.set_scopes', expect.anything());
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Change scopes' }));
    });
    expect(request).toHaveBeenCalledWith('devices.set_scopes', { serial: 'own', scopes: ['view'] });
    const other = screen.getByRole('group', { name: 'Scopes of device other' });
    await act(async () => {
      fireEvent.click(within(other).getByRole('checkbox', { name: 'Use terminal panes' }));
    });
    expect(request).toHaveBeenCalledWith('devices.set_scopes', {
      serial: 'other',
      scopes: ['view', 'agent', 'terminal'],
    });
    expect(screen.getByText('This device; remove the machine to revoke it.')).toBeTruthy();
  });
});

describe('babysit settings', () => {
  const base = {
    compact: false,
    limits: {},
    prCheck: 'ready',
    machineName: 'box',
    quillet: 'signed_in',
    denied: null,
  };

  it('a backoff of 120 under an interval of 180 is refused and nothing is sent', async () => {
    const save = vi.fn(async () => ({ lifetime: 'until_done' as const, gh_command: '' }));
    render(<BabysitSettings {...base} onBabysitSettings={save} />);
    await act(async () => {});
    const field = screen.getByLabelText('Error backoff ceiling');
    fireEvent.change(field, { target: { value: '120' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe(
      'The backoff ceiling cannot be lower than the check interval (180 s).',
    );
    expect((field as HTMLInputElement).value).toBe('1800');
    expect(save).toHaveBeenCalledTimes(1);
    expect(save).toHaveBeenCalledWith({});
  });

  it.each([
    ['a save answered without an echo', async () => null],
    [
      'a daemon that does not know the request',
      async () => {
        throw new ControlError('bad_request', 'unknown request type "settings.update"');
      },
    ],
  ])('%s shows the unsupported line', async (_name, answer) => {
    render(<BabysitSettings {...base} onBabysitSettings={vi.fn(answer)} />);
    expect(
      await screen.findByText("This machine's daemon does not support babysitting yet"),
    ).toBeTruthy();
  });
});

describe('settled session cleanup', () => {
  function rows(action: 'archive' | 'delete', days: number) {
    const onSave = vi.fn(async () => ({}));
    render(
      <DialogStackProvider>
        <RetentionRows
          value={{ action, days, archiveUnsupported: false }}
          deleteVendors={['claude']}
          disabledReason={null}
          onSave={onSave}
        />
      </DialogStackProvider>,
    );
    const field = screen.getByLabelText('Days settled before cleanup');
    return { onSave, field };
  }
  const enter = (field: HTMLElement, value: string) => {
    fireEvent.change(field, { target: { value } });
    fireEvent.keyDown(field, { key: 'Enter' });
  };

  it('30 to 7 days with delete on asks first; cancelling sends nothing', () => {
    const { onSave, field } = rows('delete', 30);
    enter(field, '7');
    const ask = screen.getByRole('dialog', { name: 'Permanently delete settled sessions?' });
    expect(ask.textContent).toContain('settled for 7 days');
    fireEvent.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(onSave).not.toHaveBeenCalled();
    expect((field as HTMLInputElement).value).toBe('30');
    enter(field, '7');
    fireEvent.click(screen.getByRole('button', { name: 'Delete after 7 days' }));
    expect(onSave).toHaveBeenCalledWith({
      settled_retention: { action: 'delete', days: 7, delete_unsupported: 'keep' },
    });
  });

  it.each([
    ['7 to 30 days with delete on', 'delete', 7, '30'],
    ['30 to 7 days while only archiving', 'archive', 30, '7'],
  ] as const)('%s is sent without asking', (_name, action, days, typed) => {
    const { onSave, field } = rows(action, days);
    enter(field, typed);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onSave).toHaveBeenCalledTimes(1);
  });
});

describe('a machine page settles sessions', () => {
  const tab = (settled: boolean | undefined) => ({
    id: 't',
    name: 'tab',
    panes: [
      {
        id: 'p',
        kind: 'agent',
        title: 'a',
        status: 'running',
        ...(settled === undefined ? {} : { settled }),
      },
    ],
  });
  function page(
    settled: boolean | undefined,
    scopes?: string[],
    machine: object = { pr_check: 'signed_out' },
  ) {
    const sent: Record<string, unknown>[] = [];
    const request = async (type: string, params: Record<string, unknown> = {}) => {
      if (type !== 'settings.update') throw new Error(`no ${type}`);
      sent.push(params);
      return {};
    };
    const requests = { machineId: 'm', request, probe: request, fire: () => {} };
    const state = {
      workspaces: [{ id: 'w', name: 'w', cwd: '/w', tabs: [tab(settled)] }],
      settings: { auto_settle_days: 10 },
      machine,
    } as unknown as MachineState;
    render(
      <DialogStackProvider>
        <MachinePage
          compact={false}
          source={{
            id: 'm',
            name: 'box',
            hello: hello(scopes),
            state,
            requests: requests as unknown as MachineRequests,
          }}
          row={undefined}
          rows={[]}
          latest={null}
          now={0}
        />
      </DialogStackProvider>,
    );
    return sent;
  }

  it('a machine with no tab that supports settling keeps the rows disabled with the reason, even with the scope', async () => {
    page(undefined);
    await act(async () => {});
    const auto = screen.getByRole('switch', { name: 'Automatically settle sessions' });
    expect(auto.getAttribute('aria-disabled')).toBe('true');
    expect(auto.title).toBe(
      'Open a session on a connected machine with Settle support to change this setting.',
    );
    expect((screen.getByLabelText('Days before settling') as HTMLInputElement).disabled).toBe(true);
  });

  it('sends a switch and a whole number of days; refuses another number; says why gh cannot check', async () => {
    const sent = page(false);
    await act(async () => {});
    fireEvent.click(screen.getByRole('switch', { name: 'Automatically settle sessions' }));
    const days = screen.getByLabelText('Days before settling');
    fireEvent.change(days, { target: { value: '0' } });
    fireEvent.keyDown(days, { key: 'Enter' });
    expect(screen.getByText('Enter a whole number of days from 1 to 3650.')).toBeTruthy();
    fireEvent.change(days, { target: { value: '30' } });
    fireEvent.keyDown(days, { key: 'Enter' });
    await act(async () => {});
    expect(sent.filter((p) => !('babysit' in p))).toEqual([
      { auto_settle: true },
      { auto_settle_days: 30 },
    ]);
    expect(screen.getByText(/gh is signed out on this machine\.$/)).toBeTruthy();
  });

  it('an older daemon without a pull-request check keeps settle on merge off limits', async () => {
    page(false, undefined, {});
    await act(async () => {});
    const merge = screen.getByRole('switch', { name: 'Settle when the pull request merges' });
    expect(merge.getAttribute('aria-disabled')).toBe('true');
    expect(merge.title).toBe(
      "This machine's Tarvo does not check pull requests yet. Update it to change this setting.",
    );
  });
});

describe('a machine page head', () => {
  function head(over: {
    scopes?: string[];
    features?: string[];
    api?: MachineRefreshApi;
    onRename?: (id: string, name: string) => Promise<unknown>;
  }) {
    const request = async () => {
      throw new Error('no answer');
    };
    const requests = { machineId: 'm', request, probe: request, fire: () => {} };
    const daemon = { ...hello(over.scopes), features: over.features ?? [] };
    render(
      <DialogStackProvider>
        <MachinePage
          compact={false}
          source={{
            id: 'm',
            name: 'box',
            hello: daemon,
            state: { workspaces: [], settings: {} } as unknown as MachineState,
            requests: requests as unknown as MachineRequests,
          }}
          row={row('m', 'box', false)}
          rows={[row('m', 'box', false)]}
          latest="1.0.0"
          refresh={over.api}
          onRename={over.onRename}
          now={0}
        />
      </DialogStackProvider>,
    );
  }

  it('renames through the name rule, then through the daemon', async () => {
    const onRename = vi.fn(async () => {});
    head({ onRename });
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Rename box' }));
    const field = screen.getByLabelText('Name for box');
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(onRename).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 'studio' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await act(async () => {});
    expect(onRename).toHaveBeenCalledWith('m', 'studio');
    expect(screen.queryByLabelText('Name for box')).toBeNull();
  });

  it('offers no Rename without the machine scope', async () => {
    head({ scopes: ['view'], onRename: vi.fn(async () => {}) });
    await act(async () => {});
    expect(screen.queryByRole('button', { name: 'Rename box' })).toBeNull();
  });

  it.each([
    ['a daemon that can restart', ['daemon_restart'], () => true, true],
    ['a daemon without the restart feature', [], () => true, false],
    ['a machine this client cannot restart', ['daemon_restart'], () => false, false],
  ])('%s: Restart offered %s', async (_name, features, canRestart, offered) => {
    const api = refresh({ canRestart });
    head({ features, api });
    await act(async () => {});
    const restart = screen.queryByRole('button', { name: 'Restart daemon on box' });
    expect(restart !== null).toBe(offered);
    if (restart === null) return;
    fireEvent.click(restart);
    const sheet = screen.getByRole('dialog', { name: 'Restart the daemon' });
    fireEvent.click(within(sheet).getByRole('button', { name: 'Restart' }));
    expect(api.restartMachine).toHaveBeenCalledWith('m');
    expect(api.updateMachine).not.toHaveBeenCalled();
  });
});

describe('a name offer', () => {
  it('Yes marks the offer made and renames; No only marks it; no offer where renaming is not possible', () => {
    const props = panel({
      rows: [row('a', 'alpha', false), row('b', 'beta', false), row('c', 'gamma', false)],
      nameOffers: { a: 'studio', b: 'attic', c: 'cellar' },
      onNameOffered: vi.fn(),
      scopeOf: (id) => hello(id === 'c' ? ['view'] : undefined),
    });
    expect(screen.queryByText('Name this machine cellar?')).toBeNull();
    const yes = screen.getByRole('group', { name: 'Name alpha' });
    expect(yes.textContent).toContain('Name this machine studio?');
    fireEvent.click(within(yes).getByRole('button', { name: 'Yes' }));
    expect(props.onNameOffered).toHaveBeenCalledWith('a');
    expect(props.onRename).toHaveBeenCalledWith('a', 'studio');
    fireEvent.click(
      within(screen.getByRole('group', { name: 'Name beta' })).getByRole('button', { name: 'No' }),
    );
    expect(props.onNameOffered).toHaveBeenCalledWith('b');
    expect(props.onRename).toHaveBeenCalledTimes(1);
  });
});

describe('a Machines list row', () => {
  it('reads its own resources and sends its own cross-machine switch; a denied row is disabled', async () => {
    const sent: [string, string, Record<string, unknown>][] = [];
    const requestsFor = (id: string) => {
      const ask = async (type: string, params: Record<string, unknown> = {}) => {
        sent.push([id, type, params]);
        return type === 'machine.resources'
          ? { cpus: id === 'a' ? 4 : 16, gpus: [{ model: 'RTX 4090', memory: 24e9 }] }
          : {};
      };
      return {
        machineId: id,
        request: ask,
        probe: ask,
        fire: () => {},
      } as unknown as MachineRequests;
    };
    panel({
      rows: [row('a', 'alpha', false), row('b', 'beta', false)],
      requestsFor,
      crossMachineOf: (id) => (id === 'a' ? false : undefined),
      scopeOf: (id) => hello(id === 'b' ? ['view'] : undefined),
    });
    await act(async () => {});
    const alpha = document.querySelector('[data-machine="a"]') as HTMLElement;
    const beta = document.querySelector('[data-machine="b"]') as HTMLElement;
    expect(within(alpha).getByText(/^4 CPU/)).toBeTruthy();
    expect(within(alpha).getByText(/^GPU RTX 4090/)).toBeTruthy();
    expect(within(alpha).getByText('Off: agents there see only that machine.')).toBeTruthy();
    fireEvent.click(within(alpha).getByRole('switch'));
    await act(async () => {});
    expect(sent.filter(([, type]) => type === 'settings.update')).toEqual([
      ['a', 'settings.update', { cross_machine_agents: true }],
    ]);
    const denied = within(beta).getByRole('switch');
    expect(denied.getAttribute('aria-disabled')).toBe('true');
    expect(denied.title).toBe('This device is not allowed to administer this machine.');
  });
});

describe('a machine page facts', () => {
  const resources = async () => ({ cpus: 8, load: 1.25, mem_free: 8e9, mem_total: 32e9, gpus: [] });
  it.each([
    ['on', undefined, null, true],
    ['off', false, null, false],
    ['denied', undefined, 'This device is not allowed to administer this machine.', true],
  ])('the cross-machine switch %s', async (_name, stored, denial, on) => {
    const onCrossMachine = vi.fn(async () => {
      throw new ControlError('forbidden', 'not from here');
    });
    render(
      <MachineFacts
        machineId="m"
        request={resources}
        crossMachine={stored}
        denial={denial}
        onCrossMachine={onCrossMachine}
      />,
    );
    await act(async () => {});
    expect(screen.getByText(/^8 CPU · load 1\.3/)).toBeTruthy();
    const toggle = screen.getByRole('switch', {
      name: 'Let agents on this machine reach my other machines',
    });
    expect(toggle.getAttribute('aria-checked')).toBe(String(on));
    expect(screen.queryByText('Off: agents there see only that machine.') !== null).toBe(!on);
    fireEvent.click(toggle);
    await act(async () => {});
    if (denial !== null) {
      expect(onCrossMachine).not.toHaveBeenCalled();
      return;
    }
    expect(onCrossMachine).toHaveBeenCalledWith(!on);
    expect(screen.getByText('not from here')).toBeTruthy();
  });
});

describe('deletions still owed', () => {
  it('reads each entry leniently and lists it by title, else its session id', () => {
    const failures = retentionFailuresOf([
      { vendor: 'claude', session_id: 's1', title: 'Fix the build', at: 1_700_000_000 },
      { vendor: 'codex', session_id: 's2', title: '' },
      { vendor: 'claude' },
      'junk',
    ]);
    expect(failures).toEqual([
      { vendor: 'claude', sessionId: 's1', title: 'Fix the build', at: 1_700_000_000_000 },
      { vendor: 'codex', sessionId: 's2', title: '', at: null },
    ]);
    render(
      <RetentionRows
        value={{ action: 'delete', days: 30, archiveUnsupported: false }}
        deleteVendors={['claude']}
        disabledReason={null}
        onSave={vi.fn(async () => ({}))}
        failures={failures}
      />,
    );
    const items = [...document.querySelectorAll('.retention-failures li')].map(
      (li) => li.textContent,
    );
    expect(items[0]).toMatch(/^Fix the build · Claude · /);
    expect(items[1]).toBe('s2 · Codex');
  });
});

describe('saved Codex conversations', () => {
  const row = (id: string, tracked: boolean, title?: string) => ({
    session_id: `0199a1b2-3c4d-7e5f-8a9b-0c1d2e3f4a${id}`,
    ...(title ? { title } : {}),
    updated_at: 1,
    tracked,
    live_elsewhere: 'unknown',
  });
  it.each([
    [
      'untracked ones by default, an untitled one named as such',
      {
        source: 'codex_home_sessions',
        conversations: [row('5a', true, 'kept'), row('5b', false)],
        truncated: false,
        incomplete: false,
      },
      ['Unnamed conversation'],
      null,
    ],
    [
      'a truncated scan says so',
      { source: 'codex_home_sessions', conversations: [], truncated: true, incomplete: true },
      [],
      'Truncated inventory: the scan or metadata bound was reached. More conversations may exist.',
    ],
    [
      'an answer of another shape is not shown',
      { source: 'elsewhere', conversations: [row('5c', false, 'x')] },
      [],
      'Saved conversations could not be read. The daemon may not support this inventory, access may be unavailable, or the metadata may be unreadable. Refresh to try again.',
    ],
  ])('%s', async (_name, reply, titles, line) => {
    render(<SavedCodexPanel request={async () => reply} machineId="m1" machineName="box" />);
    await act(async () => {});
    expect(screen.queryAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(
      titles,
    );
    if (line !== null) expect(screen.getByText(line)).toBeTruthy();
  });
});
