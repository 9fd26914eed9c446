import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MachineState, Pane } from '../../../core/types/machineState';
import type { MachineRequests } from '../../../machines/pool';
import {
  preferences,
  resetExtraFlagsDrafts,
  resetPreferencesForTests,
  setPreference,
  vendorDefaultsFor,
} from '../../../settings/preferences';
import { resetCliVersionsForTests } from '../../../settings/cliVersions';
import { DialogStackProvider } from '../../kit/dialogStack';
import { askProviderDetails } from '../../../settings/providerDetailsAsk';
import { LoginUsageRows } from './cliRows';
import { ProvidersAcrossSections } from './ProvidersSections';
import type { ProviderMachineEntry, ProvidersAcross } from './providersAcross';

const CATALOG = {
  claude: {
    models: [{ value: 'opus', label: 'Opus' }],
    permission_modes: [{ value: 'manual', label: 'Manual' }],
    command: { missing: false, resolved: '/usr/local/bin/claude' },
    auth: { signed_in: true, account: 'd***@example.com' },
  },
};

function claudePane(id: string, turn: 'idle' | 'running'): Pane {
  return {
    id,
    kind: 'agent',
    title: 'Claude',
    status: 'running',
    agent: { vendor: 'claude', turn },
  } as unknown as Pane;
}

function state(panes: Pane[] = [], catalog: Record<string, unknown> = CATALOG): MachineState {
  return {
    workspaces: [{ id: 'w', name: 'app', tabs: [{ id: 't', name: 'fix', panes }] }],
    catalog,
    cli_versions: { claude: '2.1.0' },
    cli_latest: { claude: { version: '2.2.0', checked_at: 1 } },
  } as unknown as MachineState;
}

function entry(id: string, tree: MachineState, conn = 'connected'): ProviderMachineEntry {
  return { id, name: id, conn, lastConnectedAt: 1, state: tree, providerUpdate: null };
}

function requester(id: string) {
  return {
    machineId: id,
    request: vi.fn<MachineRequests['request']>(async () => ({})),
    probe: vi.fn<MachineRequests['probe']>(async () => ({})),
    fire: vi.fn<MachineRequests['fire']>(),
  };
}

function panel(entries: ProviderMachineEntry[], extra: Partial<ProvidersAcross> = {}) {
  const requests = new Map(entries.map((e) => [e.id, requester(e.id)]));
  const source: ProvidersAcross = {
    entries,
    activeId: entries[0]?.id ?? null,
    storedVersions: {},
    requests: (id) => requests.get(id)!,
    runProviderUpdate: (_id, _vendor, send) => send(),
    ...extra,
  };
  const view = render(
    <DialogStackProvider>
      <ProvidersAcrossSections compact={false} source={source} />
    </DialogStackProvider>,
  );
  return { requests, view, source };
}

const openClaude = () => {
  fireEvent.click(screen.getByRole('button', { name: /^Claude/ }));
  return screen.getByRole('dialog', { name: 'Claude' });
};

beforeEach(() => {
  localStorage.clear();
  resetPreferencesForTests();
  resetExtraFlagsDrafts();
  resetCliVersionsForTests();
});

describe('CLI update from the details', () => {
  it('with idle sessions only offers "Stop and update" and sends restart_sessions', async () => {
    const { requests } = panel([entry('home', state([claudePane('p1', 'idle')]))]);
    const dialog = openClaude();
    const press = within(dialog).getByRole('button', { name: 'Stop and update' });
    expect(
      within(dialog).getByText(
        'Stop 1 idle Claude session, update, and bring it back? It comes back on the new CLI.',
      ),
    ).toBeTruthy();
    await act(async () => {
      fireEvent.click(press);
    });
    expect(requests.get('home')!.request).toHaveBeenCalledWith('provider.update', {
      vendor: 'claude',
      restart_sessions: true,
    });
    expect(within(dialog).getByRole('button', { name: 'Updating' })).toHaveProperty(
      'disabled',
      true,
    );
  });

  it('a session mid-turn blocks it with the close-first sentence', () => {
    const { requests } = panel([
      entry('home', state([claudePane('p1', 'running'), claudePane('p2', 'idle')])),
    ]);
    const dialog = openClaude();
    const press = within(dialog).getByRole('button', { name: 'Update CLI' });
    expect(press).toHaveProperty('disabled', true);
    expect(press.getAttribute('title')).toBe(
      'Close the running Claude sessions first: app > fix > Claude (1), and 1 idle session would be restarted. The update replaces the binary they run.',
    );
    fireEvent.click(press);
    expect(requests.get('home')!.request).not.toHaveBeenCalled();
  });
});

describe('the details bound to one machine', () => {
  it('a dropped machine shows its last tree with no handler at all', () => {
    const { requests } = panel([entry('home', state(), 'disconnected')]);
    const dialog = openClaude();
    expect(
      within(dialog).getByText('home is not connected; this is its last known state.'),
    ).toBeTruthy();
    const command = within(dialog).getByLabelText('Command');
    expect(command).toHaveProperty('disabled', true);
    expect(command.getAttribute('title')).toBe('Connect to the daemon to set the command');
    expect(within(dialog).getByText('No connection to this machine.')).toBeTruthy();
    const cost = within(dialog).getByRole('switch', { name: 'Show cost in the sidebar' });
    expect(cost.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(cost);
    expect(requests.get('home')!.fire).not.toHaveBeenCalled();
  });

  it('sends a valid command to its own machine only and keeps a refused one in the field', () => {
    const { requests } = panel([entry('home', state()), entry('office', state())]);
    const dialog = openClaude();
    fireEvent.click(within(dialog).getByRole('radio', { name: 'office' }));
    const command = within(dialog).getByLabelText('Command');
    fireEvent.change(command, { target: { value: 'claude --x' } });
    fireEvent.keyDown(command, { key: 'Enter' });
    expect(within(dialog).getByRole('alert').textContent).toBe(
      'One word or one absolute path: no spaces, and no shell characters.',
    );
    expect((command as HTMLInputElement).value).toBe('claude --x');
    fireEvent.change(command, { target: { value: ' /opt/claude/bin/claude ' } });
    fireEvent.blur(command);
    expect(requests.get('office')!.fire).toHaveBeenCalledWith('settings.update', {
      providers: { claude: { command: '/opt/claude/bin/claude' } },
    });
    expect(requests.get('home')!.fire).not.toHaveBeenCalled();
  });
});

describe('extra flags', () => {
  it('keeps a refused line as a draft across a reopening and stores only a valid one', () => {
    panel([entry('home', state())]);
    let dialog = openClaude();
    const flags = () => within(dialog).getByLabelText('Extra flags') as HTMLInputElement;
    fireEvent.change(flags(), { target: { value: '--add-dir /srv/app --model=x' } });
    expect(within(dialog).getByRole('alert').textContent).toBe(
      'Not saved --model is set by the Default model picker on this card: remove it from this line.',
    );
    expect(vendorDefaultsFor(preferences(), 'claude').extraFlags).toEqual([]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    dialog = openClaude();
    expect(flags().value).toBe('--add-dir /srv/app --model=x');
    fireEvent.change(flags(), { target: { value: '--add-dir   /srv/app' } });
    expect(within(dialog).queryByRole('alert')).toBeNull();
    expect(vendorDefaultsFor(preferences(), 'claude').extraFlags).toEqual([
      '--add-dir',
      '/srv/app',
    ]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    dialog = openClaude();
    expect(flags().value).toBe('--add-dir /srv/app');
  });
});

describe('the Logins grid', () => {
  it('signs in on the signed-out machine and opens the details of a missing one there', async () => {
    const onSignIn = vi.fn(async () => {});
    const signedOut = { ...CATALOG, claude: { ...CATALOG.claude, auth: { signed_in: false } } };
    const missing = {
      claude: {
        ...CATALOG.claude,
        auth: undefined,
        command: {
          missing: true,
          install: { argv: ['npm', 'i', '-g', 'claude'], text: 'npm i -g claude' },
        },
      },
    };
    panel(
      [
        entry('office', state()),
        entry('home', state([], signedOut)),
        entry('lab', state([], missing)),
      ],
      { onSignIn, runInstaller: vi.fn(async () => {}) },
    );
    expect(screen.getByText('2 logins need you: Claude on home, Claude on lab')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Sign in to Claude on home' }));
    });
    expect(onSignIn).toHaveBeenCalledWith('home', 'claude');
    fireEvent.click(screen.getByRole('button', { name: 'Install Claude on lab' }));
    const dialog = screen.getByRole('dialog', { name: 'Claude' });
    expect(within(dialog).getByRole('radio', { name: 'lab' }).getAttribute('aria-checked')).toBe(
      'true',
    );
    expect(within(dialog).getByText('npm i -g claude')).toBeTruthy();
  });
});

describe('a machine that grants no terminals', () => {
  it('offers the details instead of Sign in, and the install command to copy', () => {
    const onSignIn = vi.fn(async () => {});
    const runInstaller = vi.fn(async () => {});
    const catalog = {
      claude: { ...CATALOG.claude, auth: { signed_in: false } },
      codex: {
        ...CATALOG.claude,
        auth: undefined,
        command: {
          missing: true,
          install: { argv: ['npm', 'i', '-g', 'codex'], text: 'npm i -g codex' },
        },
      },
    };
    panel([entry('home', state([], catalog))], {
      onSignIn,
      runInstaller,
      terminal: () => false,
    });
    expect(screen.queryByRole('button', { name: 'Sign in to Claude on home' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Install Codex on home' }));
    const dialog = screen.getByRole('dialog', { name: 'Codex' });
    expect(within(dialog).getByText('Run this on the machine to install it:')).toBeTruthy();
    expect(within(dialog).queryByRole('button', { name: 'Install' })).toBeNull();
    expect(within(dialog).getByRole('button', { name: 'Copy' })).toBeTruthy();
    expect(runInstaller).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'Details of Claude on home' }));
    expect(
      within(screen.getByRole('dialog', { name: 'Claude' })).queryByRole('button', {
        name: 'Sign in',
      }),
    ).toBeNull();
    expect(onSignIn).not.toHaveBeenCalled();
  });
});

describe('the CLI rows', () => {
  it('a CLI missing on the one machine reads "not found" with where it looked', () => {
    const missing = { claude: { ...CATALOG.claude, auth: undefined, command: { missing: true } } };
    panel([entry('home', state([], missing))]);
    const row = screen.getByRole('button', { name: /^Claude/ });
    const note = within(row).getByTitle("Looked in the machine's PATH. Set the command below.");
    expect(note.textContent).toBe('not found · ');
    // The row's word says it too, without a machine tail.
    expect(within(row).getByTitle('not found').textContent).toBe('not found');
  });
});

describe('the login usage read', () => {
  it('keeps Refresh off for 60 seconds after the check, then turns it on by itself', async () => {
    vi.useFakeTimers();
    try {
      const now = Date.now();
      const onRefresh = vi.fn(async () => {});
      render(
        <LoginUsageRows
          now={now}
          usage={{
            enabled: true,
            // The daemon's clock runs ten minutes ahead of this one.
            check: { status: 'ok', checked_at: Math.floor(now / 1000) + 600 },
            onToggle: async () => {},
            onRefresh,
          }}
        />,
      );
      const refresh = screen.getByRole('button', { name: 'Refresh' });
      expect(refresh).toHaveProperty('disabled', true);
      await act(async () => {
        vi.advanceTimersByTime(59_000);
      });
      expect(refresh).toHaveProperty('disabled', true);
      await act(async () => {
        vi.advanceTimersByTime(1_000);
      });
      expect(refresh).toHaveProperty('disabled', false);
      await act(async () => {
        fireEvent.click(refresh);
      });
      expect(onRefresh).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a details ask from outside the page', () => {
  it('opens that CLI on that machine, on opening and while the page is shown', () => {
    askProviderDetails('office', 'claude');
    panel([entry('home', state()), entry('office', state())]);
    let dialog = screen.getByRole('dialog', { name: 'Claude' });
    expect(within(dialog).getByRole('radio', { name: 'office' }).getAttribute('aria-checked')).toBe(
      'true',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => askProviderDetails('home', 'claude'));
    dialog = screen.getByRole('dialog', { name: 'Claude' });
    expect(within(dialog).getByRole('radio', { name: 'home' }).getAttribute('aria-checked')).toBe(
      'true',
    );
  });
});

describe('the Logins grid on the phone', () => {
  it('folds a machine to one line unless something there needs the person', () => {
    const signedOut = { claude: { ...CATALOG.claude, auth: { signed_in: false } } };
    const entries = [
      entry('office', state()),
      entry('home', state([], signedOut)),
      entry('lab', state(), 'disconnected'),
    ];
    const source: ProvidersAcross = {
      entries,
      activeId: 'office',
      storedVersions: {},
      requests: (id) => requester(id),
      runProviderUpdate: (_id, _vendor, send) => send(),
      onSignIn: async () => {},
    };
    render(
      <DialogStackProvider>
        <ProvidersAcrossSections compact source={source} />
      </DialogStackProvider>,
    );
    const cards = screen.getAllByRole('listitem');
    expect(cards.map((c) => c.textContent)).toEqual([
      'officeAll signed in',
      'homeClaudeSigned outSign in',
      'labNot connected',
    ]);
  });
});

describe('the new-session defaults', () => {
  it('hiding the pinned vendor from pickers sets new sessions back to Automatic', () => {
    setPreference('newSessionProvider', 'claude');
    panel([entry('home', state())]);
    const dialog = openClaude();
    fireEvent.click(within(dialog).getByRole('switch', { name: 'Show in pickers' }));
    expect(preferences().hiddenProviders).toEqual(['claude']);
    expect(preferences().newSessionProvider).toBe('');
    fireEvent.click(within(dialog).getByRole('switch', { name: 'Show in pickers' }));
    expect(preferences().hiddenProviders).toEqual([]);
    expect(preferences().newSessionProvider).toBe('');
  });

  it('offers no Ultra for Claude and reads a stored level the vendor lacks as Default', () => {
    setPreference('vendorDefaults', {
      claude: { model: '', permissionMode: '', effort: 'ultra', extraFlags: [] },
    });
    panel([entry('home', state())]);
    const dialog = openClaude();
    const effort = within(dialog).getByRole('combobox', { name: 'Thinking level' });
    expect(effort.textContent).toContain('Default');
    fireEvent.click(effort);
    const options = within(screen.getByRole('listbox')).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual([
      'Default',
      'Low',
      'Medium',
      'High',
      'Xhigh',
      'Max',
    ]);
  });
});
