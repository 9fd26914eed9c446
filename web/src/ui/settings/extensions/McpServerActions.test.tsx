import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { ControlError } from '../../../core/controlError';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineRequests } from '../../../machines/pool';
import type { AcrossEntry } from '../../../settings/across';
import { clearMcpStatusCache } from '../../../settings/mcp/mcpStatus';
import { DialogStackProvider } from '../../kit/dialogStack';
import { ExtensionsPanel } from './ExtensionsPanel';

const USER = {
  scope: 'user',
  root: '/home/a/.claude',
  mcp: [
    {
      name: 'docs',
      transport: 'http',
      url: 'https://d.example/mcp',
      header_names: ['Authorization'],
    },
    { name: 'files', transport: 'stdio', command: 'npx', args: ['files-mcp'] },
  ],
  skills: [],
  plugins: [],
};
const FOLDER = {
  scope: 'workspace',
  root: '/w/.claude',
  mcp: [
    {
      name: 'db',
      transport: 'stdio',
      command: 'db-mcp',
      args: ['--root', 'my data', ''],
      env_names: ['DATABASE_URL'],
    },
  ],
  skills: [],
  plugins: [],
};

const row = (name: string, state: string, more: Record<string, unknown> = {}) => ({
  name,
  kind: 'server',
  state,
  ...more,
});
const STATUS = {
  checked_at: 1,
  servers: [
    row('docs', 'needs_auth', { transport: 'http' }),
    row('files', 'connected', { transport: 'stdio' }),
    row('db', 'pending', { transport: 'stdio' }),
  ],
};

type Answer = (params: Record<string, unknown>) => Promise<unknown>;
interface Sent {
  type: string;
  params: Record<string, unknown>;
}

function show(answers: Record<string, Answer>, workspaceId: string | null = null) {
  const sent: Sent[] = [];
  const ask = (type: string, params: Record<string, unknown> = {}) => {
    sent.push({ type, params });
    return answers[type]?.(params) ?? Promise.reject(new Error(`no ${type}`));
  };
  const requests = { machineId: 'a', request: ask, probe: ask, fire: () => {} };
  const entry: AcrossEntry = {
    id: 'a',
    name: 'A',
    conn: 'connected',
    daemon: { machineId: 'a' } as unknown as DaemonInfo,
    requests: requests as unknown as MachineRequests,
    lastConnectedAt: 1,
  };
  const view = render(
    <DialogStackProvider>
      <ExtensionsPanel compact={false} entries={[entry]} activeId="a" workspaceId={workspaceId} />
    </DialogStackProvider>,
  );
  const of = (type: string) => sent.filter((s) => s.type === type);
  return {
    view,
    asked: (type: string) => of(type).length,
    last: (type: string) => of(type).at(-1)?.params,
  };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const detail = () => within(screen.getByTestId('server-detail'));

beforeEach(() => {
  clearMcpStatusCache();
  vi.useFakeTimers();
  // The page has no browser window to open: the address is shown instead.
  vi.spyOn(window, 'open').mockImplementation(() => {
    throw new Error('no window here');
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const base = {
  'extensions.list': async () => ({ scopes: [USER] }),
  'extensions.mcp.status': async () => STATUS,
  'mcp.stats': async () => ({ servers: [] }),
};

describe('signing in to an MCP server', () => {
  it('asks every 2 s, one ask at a time, and ends at 10 minutes with the failure and a cancel', async () => {
    const page = show({
      ...base,
      'extensions.mcp.login': async () => ({ authorize_url: 'https://auth.example/authorize?s=1' }),
      'extensions.mcp.login.state': async () => ({ state: 'waiting' }),
      'extensions.mcp.login.cancel': async () => ({}),
    });
    await settle();
    expect(detail().getByText(/Claude keeps the sign-in, Tarvo never sees it\./)).toBeTruthy();
    click('Authenticate');
    await settle();
    expect(page.last('extensions.mcp.login')).toEqual({ vendor: 'claude', name: 'docs' });
    expect(screen.getByText('Finish the sign-in in your browser.')).toBeTruthy();
    // The opener could not open it, so the address is there to copy.
    expect((screen.getByLabelText('Sign-in address') as HTMLInputElement).value).toBe(
      'https://auth.example/authorize?s=1',
    );
    expect(page.asked('extensions.mcp.login.state')).toBe(0);
    await wait(10_000);
    expect(page.asked('extensions.mcp.login.state')).toBe(5);
    await wait(600_000 - 10_000);
    expect(screen.getByRole('alert').textContent).toBe('The sign-in did not go through.');
    expect(page.asked('extensions.mcp.login.cancel')).toBe(1);
    const polls = page.asked('extensions.mcp.login.state');
    expect(polls).toBe(299);
    await wait(60_000);
    expect(page.asked('extensions.mcp.login.state')).toBe(polls);
  });

  it('asks again after a lost reply and ends on "Signed in." with a fresh status check', async () => {
    let calls = 0;
    const page = show({
      ...base,
      'extensions.mcp.login': async () => ({ authorize_url: 'http://127.0.0.1:9/authorize' }),
      'extensions.mcp.login.state': async () => {
        calls += 1;
        if (calls === 1) throw new ControlError('timeout', 'no answer in time');
        return { state: calls === 2 ? 'waiting' : 'signed_in' };
      },
    });
    await settle();
    click('Authenticate');
    await settle();
    const checks = page.asked('extensions.mcp.status');
    await wait(6_000);
    expect(calls).toBe(3);
    expect(screen.getByText('Signed in.')).toBeTruthy();
    expect(page.asked('extensions.mcp.status')).toBe(checks + 1);
    await wait(10_000);
    expect(calls).toBe(3);
  });

  it('refuses a file-scheme address without opening it or asking for the state', async () => {
    const page = show({
      ...base,
      'extensions.mcp.login': async () => ({ authorize_url: 'file:///etc/passwd' }),
      'extensions.mcp.login.cancel': async () => ({}),
    });
    await settle();
    click('Authenticate');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The sign-in did not go through.');
    await wait(10_000);
    expect(page.asked('extensions.mcp.login.state')).toBe(0);
    expect(window.open).not.toHaveBeenCalled();
  });

  it('stops asking when the detail goes, and Finish sends the trimmed pasted address', async () => {
    const page = show({
      ...base,
      'extensions.mcp.login': async () => ({ authorize_url: 'https://auth.example/a' }),
      'extensions.mcp.login.state': async () => ({ state: 'waiting' }),
      'extensions.mcp.login.finish': async () => ({ state: 'signed_in' }),
    });
    await settle();
    click('Authenticate');
    await settle();
    const field = screen.getByPlaceholderText('http://localhost:49152/callback?...');
    expect(screen.getByRole('button', { name: 'Finish' }).hasAttribute('disabled')).toBe(true);
    fireEvent.change(field, { target: { value: '  http://localhost:49152/callback?code=1  ' } });
    click('Finish');
    await settle();
    expect(page.last('extensions.mcp.login.finish')).toEqual({
      vendor: 'claude',
      name: 'docs',
      redirect_url: 'http://localhost:49152/callback?code=1',
    });
    expect(screen.getByText('Signed in.')).toBeTruthy();

    click('Authenticate');
    await settle();
    await wait(4_000);
    const polls = page.asked('extensions.mcp.login.state');
    fireEvent.click(screen.getByRole('option', { name: /^files/ }));
    await wait(20_000);
    expect(page.asked('extensions.mcp.login.state')).toBe(polls);
  });

  it('offers no Sign out for a connected server over stdio, and signs out of a remote one', async () => {
    const page = show({
      ...base,
      'extensions.mcp.status': async () => ({
        checked_at: 1,
        servers: [
          row('docs', 'connected', { transport: 'http' }),
          row('files', 'connected', { transport: 'stdio' }),
        ],
      }),
      'extensions.mcp.logout': async () => ({}),
    });
    await settle();
    click('Sign out');
    const dialog = within(screen.getByRole('dialog', { name: 'Sign out of docs?' }));
    fireEvent.click(dialog.getByRole('button', { name: 'Sign out' }));
    await settle();
    expect(page.last('extensions.mcp.logout')).toEqual({ vendor: 'claude', name: 'docs' });
    expect(screen.getByText('Signed out.')).toBeTruthy();
    fireEvent.click(screen.getByRole('option', { name: /^files/ }));
    expect(detail().queryByRole('button', { name: 'Sign out' })).toBeNull();
  });
});

describe('copying an MCP server to Codex', () => {
  const preview = {
    server: { url: 'https://d.example/mcp' },
    fields: [
      {
        id: 'header:Authorization',
        kind: 'header',
        name: 'Authorization',
        masked: 'Bear••••',
        reason: 'Looks like a sign-in.',
      },
      {
        id: 'arg:2',
        kind: 'arg',
        name: '--token',
        masked: 'ghp_••••',
        reason: 'Looks like a secret.',
      },
    ],
    dropped: [{ field: 'oauth', why: 'Codex signs in to servers on its own' }],
    collision: false,
    source_rev: { size: 10, modified_at: 5 },
    dest_rev: { size: 20, modified_at: 6 },
  };

  it('copies neither credential unless switched on, and sends both stamps', async () => {
    const page = show({
      ...base,
      'extensions.mcp.preview': async () => preview,
      'extensions.mcp.copy': async () => ({
        written: true,
        dest_rev: { size: 30, modified_at: 7 },
      }),
    });
    await settle();
    click('Copy to Codex');
    await settle();
    const dialog = within(screen.getByRole('dialog', { name: 'Copy docs to Codex' }));
    expect(dialog.getByText('Claude → Codex · User settings')).toBeTruthy();
    expect(dialog.getByText('oauth · Codex signs in to servers on its own')).toBeTruthy();
    const header = dialog.getByRole('switch', { name: 'Authorization (header)' });
    const arg = dialog.getByRole('switch', { name: '--token (argument)' });
    expect([header, arg].map((s) => s.getAttribute('aria-checked'))).toEqual(['false', 'false']);
    expect(header.getAttribute('aria-describedby')).toBeTruthy();
    expect(
      document.getElementById(header.getAttribute('aria-describedby') ?? '')?.textContent,
    ).toBe('Looks like a sign-in. Copies this value as is to Codex.');
    fireEvent.click(dialog.getByRole('button', { name: 'Copy' }));
    await settle();
    expect(page.last('extensions.mcp.copy')).toEqual({
      from: 'claude',
      to: 'codex',
      scope: 'user',
      name: 'docs',
      include: [],
      replace: false,
      source_rev: preview.source_rev,
      dest_rev: preview.dest_rev,
    });
    expect(screen.getByText('Copied docs to Codex.')).toBeTruthy();
    expect(page.asked('extensions.list')).toBe(2);

    click('Copy to Codex');
    await settle();
    const again = within(screen.getByRole('dialog', { name: 'Copy docs to Codex' }));
    fireEvent.click(again.getByRole('switch', { name: '--token (argument)' }));
    fireEvent.click(again.getByRole('button', { name: 'Copy' }));
    await settle();
    expect(page.last('extensions.mcp.copy')?.include).toEqual(['arg:2']);
  });

  it('closes the preview on a changed file, and says a collision will be replaced', async () => {
    show({
      ...base,
      'extensions.mcp.preview': async () => ({ ...preview, collision: true }),
      'extensions.mcp.copy': async () => {
        throw new ControlError('conflict', 'a configuration file changed since the preview');
      },
    });
    await settle();
    click('Copy to Codex');
    await settle();
    const dialog = within(screen.getByRole('dialog', { name: 'Copy docs to Codex' }));
    expect(
      dialog.getByText('A server named docs already exists in Codex. It will be replaced.'),
    ).toBeTruthy();
    fireEvent.click(dialog.getByRole('button', { name: 'Replace' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe(
      'The configuration changed. Open a fresh preview before copying.',
    );
  });

  it.each([
    [
      'an unreadable preview',
      async () => ({ ...preview, dest_rev: null }),
      'The MCP server preview could not be read.',
    ],
    [
      'a source the daemon will not copy',
      async () => {
        throw new ControlError(
          'bad_request',
          'source MCP entry: Codex does not run servers over SSE',
        );
      },
      'This server cannot be copied: Codex does not run servers over SSE.',
    ],
    [
      'a daemon without the request',
      async () => {
        throw new ControlError('bad_request', 'unknown request type "extensions.mcp.preview"');
      },
      'This machine does not support MCP server copy. Update Tarvo to use it.',
    ],
  ])('says so for %s', async (_, answer, words) => {
    show({ ...base, 'extensions.mcp.preview': answer });
    await settle();
    click('Copy to Codex');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(words);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('approving a folder’s server and switching servers', () => {
  const folderAnswers = {
    ...base,
    'extensions.list': async () => ({ scopes: [USER, FOLDER] }),
  };

  it('shows the exact target, sends it as expect, and keeps the untrusted note', async () => {
    const page = show(
      { ...folderAnswers, 'extensions.mcp.approve': async () => ({ trusted: false }) },
      'w1',
    );
    await settle();
    fireEvent.click(screen.getByRole('option', { name: /^db/ }));
    click('Approve');
    const dialog = within(screen.getByRole('dialog', { name: 'Approve this server?' }));
    expect(dialog.getByTestId('mcp-approve-target').textContent).toBe('db-mcp --root "my data" ""');
    expect(dialog.getByText('Environment: DATABASE_URL')).toBeTruthy();
    const checks = page.asked('extensions.mcp.status');
    fireEvent.click(dialog.getByRole('button', { name: 'Approve' }));
    await settle();
    expect(page.last('extensions.mcp.approve')).toEqual({
      vendor: 'claude',
      workspace_id: 'w1',
      name: 'db',
      expect: {
        transport: 'stdio',
        command: 'db-mcp',
        args: ['--root', 'my data', ''],
        env_names: ['DATABASE_URL'],
      },
    });
    expect(
      screen.getByText(/Claude keeps this server waiting until this folder is trusted/),
    ).toBeTruthy();
    expect(page.asked('extensions.mcp.status')).toBe(checks + 1);
  });

  it('re-reads the list when the entry moved, with the daemon’s sentence', async () => {
    const page = show(
      {
        ...folderAnswers,
        'extensions.mcp.approve': async () => {
          throw new ControlError('conflict', "The server's entry changed since it was shown.");
        },
      },
      'w1',
    );
    await settle();
    fireEvent.click(screen.getByRole('option', { name: /^db/ }));
    click('Approve');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Approve' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      "The server's entry changed since it was shown.",
    );
    expect(page.asked('extensions.list')).toBe(2);
  });

  it('offers no approval outside a workspace', async () => {
    show(folderAnswers, null);
    await settle();
    expect(screen.queryByRole('button', { name: 'Approve' })).toBeNull();
  });

  it('disables a server machine-wide, then offers Enable; a refusal changes nothing', async () => {
    let refuse = false;
    const page = show({
      ...base,
      'extensions.mcp.set_enabled': async () => {
        if (refuse) throw new ControlError('forbidden', 'no');
        return {};
      },
    });
    await settle();
    fireEvent.click(screen.getByRole('option', { name: /^files/ }));
    expect(
      detail().getByText(/Switches this server off in every Claude session on this machine/),
    ).toBeTruthy();
    click('Disable');
    await settle();
    expect(page.last('extensions.mcp.set_enabled')).toEqual({
      vendor: 'claude',
      name: 'files',
      enabled: false,
    });
    // The re-check answers the old state here, so the row stays as the daemon says.
    expect(page.asked('extensions.mcp.status')).toBe(2);
    refuse = true;
    click('Disable');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'The server could not be switched. Nothing was changed.',
    );
  });
});
