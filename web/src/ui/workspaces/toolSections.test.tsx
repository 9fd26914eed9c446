import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import { ScopesContext } from '../../hooks/scopes';
import { DialogStackProvider } from '../kit/dialogStack';
import { HIDDEN_GRANTS, NO_MACHINE_SCOPE } from '../../workspaces/toolApprovals';
import { NO_ACCESS_SCOPE } from '../../workspaces/toolAccess';
import { WorkspaceToolApprovals } from './WorkspaceToolApprovals';
import { WorkspaceToolAccess } from './WorkspaceTools';

afterEach(cleanup);

const tool = (name: string) => ({
  name,
  description: '',
  auto_allowed: false,
  secret: false,
  policy: 'ask',
  workspace_policy: 'ask',
  overrides: [] as unknown[],
});
const plugin = (id: string, tools: unknown[], extra: Record<string, unknown> = {}) => ({
  id,
  title: id === 'session' ? 'Sessions' : id.toUpperCase(),
  description: '',
  summary: '',
  enabled: true,
  status: { state: 'ready' },
  settings: [],
  workspace_settings: [],
  values: {},
  workspace_values: {},
  commands: [],
  tools,
  actions: [],
  recent: [],
  audit_path: '/a',
  ...extra,
});
const W = 'w1';
const PLUGINS = [
  plugin('session', [tool('session_send')], {
    always_on: true,
    workspace_settings: [{ key: 'workspace_messaging', kind: 'bool', title: 'm' }],
  }),
  plugin('ssh', [{ ...tool('ssh_run'), overrides: [{ workspace_id: W, workspace_name: 'w' }] }]),
  plugin('terminal', [], {
    secret_grants: [
      {
        id: 's1',
        workspace_id: W,
        source: 'keepass',
        entry: 'Mail',
        secret: 'password',
        created_at: 1,
      },
    ],
  }),
  plugin('browser', [], {
    browser_login_grants: [
      {
        id: 'b1',
        workspace_id: W,
        source: 'keepass',
        entry: 'Bank\u202e',
        origin: 'https://bank.example',
        deliver: 'chrome',
        totp: false,
        created_at: 1,
      },
    ],
  }),
];

/** A machine whose plugin list is PLUGINS and whose settings answer when `answer` is called. */
function machine() {
  let answer: () => void = () => {};
  const settings: Record<string, unknown>[] = [];
  const request = vi.fn((type: string, params?: Record<string, unknown>) => {
    if (type === 'plugins.list') return Promise.resolve({ plugins: PLUGINS });
    settings.push(params ?? {});
    return new Promise((resolve) => (answer = () => resolve({})));
  });
  return { request, settings, answer: () => answer() };
}
const hello = (scopes: string[]): DaemonInfo => ({ name: 'd', protocol: 2, build: null, scopes });
const flush = () => act(async () => {});

describe('tools for agents', () => {
  it('asks before switching the session plugin off; Cancel sends nothing, Switch off sends "off"', async () => {
    const m = machine();
    render(
      <DialogStackProvider>
        <WorkspaceToolAccess
          request={m.request}
          machineId="m"
          workspaceId={W}
          pluginsChanged={null}
          usage={null}
          shared={false}
        />
      </DialogStackProvider>,
    );
    await flush();
    fireEvent.click(screen.getByRole('switch', { name: 'Sessions' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(m.settings).toEqual([]);
    fireEvent.click(screen.getByRole('switch', { name: 'Sessions' }));
    fireEvent.click(screen.getByRole('button', { name: 'Switch off' }));
    expect(m.settings).toEqual([
      { plugin: 'session', workspace_id: W, workspace_access: { plugin: 'off' } },
    ]);
  });

  it('without "machine" every switch is disabled and titled why', async () => {
    const m = machine();
    render(
      <ScopesContext.Provider value={hello(['view', 'workspace', 'agent'])}>
        <WorkspaceToolAccess
          request={m.request}
          machineId="m"
          workspaceId={W}
          pluginsChanged={null}
          usage={null}
          shared
        />
      </ScopesContext.Provider>,
    );
    await flush();
    const switches = screen.getAllByRole('switch');
    expect(switches.length).toBeGreaterThan(0);
    for (const s of switches) {
      expect(s.getAttribute('aria-disabled')).toBe('true');
      expect(s.getAttribute('title')).toBe(NO_ACCESS_SCOPE);
    }
    expect(screen.getByText('Applies on every machine')).toBeTruthy();
  });
});

describe('tool approvals', () => {
  const open = (scopes?: string[]) => {
    const m = machine();
    render(
      <ScopesContext.Provider value={scopes === undefined ? null : hello(scopes)}>
        <WorkspaceToolApprovals
          request={m.request}
          machineId="m"
          machineName="Office"
          workspaceId={W}
          pluginsChanged={null}
        />
      </ScopesContext.Provider>,
    );
    return m;
  };

  it('Allow messaging closes its step only after the answer, and one change goes at a time', async () => {
    const m = open();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Allow session messaging' }));
    const step = screen.getByRole('group', { name: 'Confirm session messaging' });
    fireEvent.click(within(step).getByRole('button', { name: 'Allow messaging' }));
    expect(m.settings).toEqual([
      { plugin: 'session', workspace_id: W, workspace_values: { workspace_messaging: true } },
    ]);
    // Out: the step stays, and every other button waits.
    expect(screen.getByRole('group', { name: 'Confirm session messaging' })).toBeTruthy();
    const remove = screen.getByRole('button', {
      name: 'Remove always allow for ssh_run',
    }) as HTMLButtonElement;
    expect(remove.disabled).toBe(true);
    fireEvent.click(remove);
    expect(m.settings).toHaveLength(1);
    await act(async () => m.answer());
    expect(screen.queryByRole('group', { name: 'Confirm session messaging' })).toBeNull();
  });

  it('Escape closes the confirm step without reaching the sheet', async () => {
    open();
    await flush();
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    fireEvent.click(screen.getByRole('button', { name: 'Allow session messaging' }));
    fireEvent.keyDown(
      within(screen.getByRole('group', { name: 'Confirm session messaging' })).getByRole('button', {
        name: 'Back',
      }),
      { key: 'Escape' },
    );
    expect(screen.queryByRole('group', { name: 'Confirm session messaging' })).toBeNull();
    expect(outer).not.toHaveBeenCalled();
    document.removeEventListener('keydown', outer);
  });

  it('without "machine" the buttons say why and secrets and browser logins are hidden', async () => {
    open(['view', 'workspace', 'agent']);
    await flush();
    const remove = screen.getByRole('button', {
      name: 'Remove always allow for ssh_run',
    }) as HTMLButtonElement;
    expect([remove.disabled, remove.title]).toEqual([true, NO_MACHINE_SCOPE]);
    expect(screen.getAllByText(HIDDEN_GRANTS)).toHaveLength(2);
    expect(screen.queryByText(/Mail/)).toBeNull();
  });

  it('draws a grant an agent proposed cleaned of bidirectional overrides', async () => {
    open();
    await flush();
    expect(
      screen.getByRole('button', {
        name: 'Remove browser login approval for KeePass Bank on https://bank.example',
      }),
    ).toBeTruthy();
  });
});
