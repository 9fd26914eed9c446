import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetPreferencesForTests } from '../../settings/preferences';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { MachineClisContext, type MachineClisMap } from '../../fleet/machinePlacement';
import type { MachineClis } from '../../fleet/placement';
import { StartSheet, type StartSheetProps } from './StartSheet';
import type { SharedChoice, StartMachineChoice } from './startMachine';
import type { MemberState } from '../../workspaces/carrier';

const modes = [
  { value: 'manual', label: 'Manual' },
  { value: 'plan', label: 'Plan' },
];
const codexModes = [{ value: 'suggest', label: 'Suggest' }];

function catalog(codexMissing: boolean) {
  return {
    claude: { models: [{ value: 'opus', label: 'Opus' }], permission_modes: modes },
    codex: {
      models: [{ value: 'gpt-x', label: 'GPT X' }],
      permission_modes: codexModes,
      command: { missing: codexMissing },
    },
  };
}

/** The sheet, under the machine CLIs the shell would provide (none unless given). */
function sheet(props: Partial<StartSheetProps>, clis: MachineClisMap = {}) {
  const onStart = vi.fn<StartSheetProps['onStart']>();
  const all: StartSheetProps = {
    workspaceName: 'demo',
    cwd: '/home/dev/demo',
    onCancel: () => {},
    onStart,
    ...props,
  };
  const view = render(
    <MachineClisContext.Provider value={clis}>
      <DialogStackProvider>
        <StartSheet {...all} />
      </DialogStackProvider>
    </MachineClisContext.Provider>,
  );
  const rerender = (next: Partial<StartSheetProps>) =>
    view.rerender(
      <MachineClisContext.Provider value={clis}>
        <DialogStackProvider>
          <StartSheet {...all} {...next} />
        </DialogStackProvider>
      </MachineClisContext.Provider>,
    );
  return { onStart, rerender };
}

const radio = (name: string) => screen.getByRole('radio', { name });
const start = () => fireEvent.click(screen.getByRole('button', { name: 'Start ⏎' }));

afterEach(() => {
  cleanup();
  localStorage.clear();
  resetPreferencesForTests();
});

describe('the provider in force', () => {
  it('moves an automatic pick off a CLI reported missing after the sheet opened', () => {
    localStorage.setItem('tarvo.providers.lastStarted', 'codex');
    const s = sheet({ catalogs: catalog(false) });
    expect(radio('Codex').getAttribute('aria-checked')).toBe('true');
    s.rerender({ catalogs: catalog(true) });
    expect(radio('Claude').getAttribute('aria-checked')).toBe('true');
    start();
    expect(s.onStart.mock.calls[0]?.[0]).toMatchObject({ vendor: 'claude', model: 'opus' });
  });

  it('keeps a clicked vendor when its CLI is reported missing, and does not start it', () => {
    const s = sheet({ catalogs: catalog(false) });
    fireEvent.click(radio('Codex'));
    s.rerender({ catalogs: catalog(true) });
    expect(radio('Codex (missing)').getAttribute('aria-checked')).toBe('true');
    start();
    expect(s.onStart).not.toHaveBeenCalled();
  });

  it("never sends one vendor's model or mode under another's", () => {
    const s = sheet({ catalogs: catalog(false) });
    fireEvent.click(radio('Codex'));
    start();
    expect(s.onStart.mock.calls[0]?.[0]).toMatchObject({
      kind: 'agent',
      vendor: 'codex',
      model: 'gpt-x',
      permissionMode: 'suggest',
    });
  });

  it('offers Claude first on its own list when the catalog lacks it, and a terminal sends no agent', () => {
    const s = sheet({ catalogs: {} });
    expect(radio('Claude').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(radio('Terminal'));
    start();
    expect(s.onStart.mock.calls[0]?.[0]).toEqual({
      kind: 'terminal',
      vendor: '',
      model: '',
      permissionMode: '',
    });
  });
});

describe('what a start carries', () => {
  it('holds Start for a name with nothing visible and sends a cleaned one', () => {
    const s = sheet({ catalogs: catalog(false) });
    const name = screen.getByLabelText('Name');
    fireEvent.change(name, { target: { value: '\u202e\u0007' } });
    expect(screen.getByRole('alert').textContent).toBe(
      'Use letters or other visible characters in the name.',
    );
    expect((screen.getByRole('button', { name: 'Start ⏎' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    fireEvent.change(name, { target: { value: ' Plan \u202e' } });
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(s.onStart.mock.calls[0]?.[0]).toMatchObject({ name: 'Plan' });
    expect(s.onStart.mock.calls[0]?.[1]).toEqual({ name: ' Plan \u202e', message: '' });
  });

  it('writes a newline on Shift+Enter and starts in the background on Ctrl+Enter', () => {
    const s = sheet({ catalogs: catalog(false) });
    const message = screen.getByLabelText('First message · optional');
    fireEvent.change(message, { target: { value: 'Fix it' } });
    fireEvent.keyDown(message, { key: 'Enter', shiftKey: true });
    expect(s.onStart).not.toHaveBeenCalled();
    fireEvent.keyDown(message, { key: 'Enter', ctrlKey: true });
    expect(s.onStart.mock.calls[0]?.[0]).toMatchObject({
      background: true,
      firstMessage: 'Fix it',
    });
  });

  it('asks for a worktree only on a checkout, with a branch git would take', () => {
    const s = sheet({ catalogs: catalog(false), git: { branch: 'main' } });
    const message = screen.getByLabelText('First message · optional');
    fireEvent.change(message, { target: { value: 'Add the login page' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Run in a worktree' }));
    expect(
      screen.getByText(
        /Runs in a worktree at \/home\/dev\/demo\/.tarvo-worktrees\/agent\/add-the-login-page/,
      ),
    ).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Worktree branch'), { target: { value: 'bad..name' } });
    expect((screen.getByRole('button', { name: 'Start ⏎' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    fireEvent.change(screen.getByLabelText('Worktree branch'), { target: { value: 'feat/login' } });
    start();
    expect(s.onStart.mock.calls[0]?.[0]).toMatchObject({ worktree: { branch: 'feat/login' } });
  });
});

describe('resuming', () => {
  it('holds Start while a preselected conversation is looked for, then resumes it', async () => {
    let answer: (reply: unknown) => void = () => {};
    const request = vi.fn(
      () =>
        new Promise<unknown>((resolve) => {
          answer = resolve;
        }),
    );
    const s = sheet({ catalogs: catalog(false), workspaceId: 'w1', request, initialResume: 's-1' });
    const button = () => screen.getByRole('button', { name: /⏎$/ }) as HTMLButtonElement;
    expect(button().disabled).toBe(true);
    start();
    expect(s.onStart).not.toHaveBeenCalled();
    await act(async () => {
      answer({
        sessions: [
          {
            session_id: 's-1',
            updated_at: Date.now(),
            title: 'Old work',
            worktree_branch: 'feat/x',
          },
        ],
      });
      await Promise.resolve();
    });
    expect(button().textContent).toBe('Resume ⏎');
    fireEvent.click(button());
    expect(s.onStart.mock.calls[0]?.[0]).toMatchObject({
      vendor: 'claude',
      resume: 's-1',
      worktree: { branch: 'feat/x', create: false },
    });
    expect(request).toHaveBeenCalledWith('agent.sessions', {
      workspace_id: 'w1',
      vendor: 'claude',
    });
  });

  it('starts a row without a profile at once, and a running one cannot be resumed', async () => {
    const request = vi.fn(() =>
      Promise.resolve({
        sessions: [
          { session_id: 'free', updated_at: 2, title: 'Free' },
          { session_id: 'held', updated_at: 1, title: 'Held', pane_id: 'p1' },
        ],
      }),
    );
    const s = sheet({
      catalogs: catalog(false),
      workspaceId: 'w1',
      request,
      panes: new Map([['p1', 'running']]),
    });
    const held = await screen.findByRole('button', { name: 'Resume Held: Open in another pane' });
    expect((held as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Resume Free' }));
    expect(s.onStart.mock.calls[0]?.[0]).toMatchObject({ resume: 'free' });
    expect(s.onStart.mock.calls[0]?.[0]).not.toHaveProperty('worktree');
  });
});

describe('what the folder carries', () => {
  it.each([
    [
      { claude_md: { bytes: 4800, tokens_estimate: 1200 }, skills: { count: 2 } },
      'CLAUDE.md 1.2k tokens · 2 skills from the workspace',
    ],
    [{}, 'Nothing picked up from this folder.'],
    [null, 'Nothing picked up from this folder.'],
    [undefined, null],
  ])('reads %j as %j under the branch row', (inspect, line) => {
    sheet({ catalogs: catalog(false), inspect });
    expect(screen.queryByTestId('start-detected')?.textContent ?? null).toBe(line);
  });

  it('draws no line on the one-column terminal sheet', () => {
    sheet({ catalogs: catalog(false), inspect: {}, initialKind: 'terminal' });
    expect(screen.queryByTestId('start-detected')).toBeNull();
  });
});

describe('the machine field', () => {
  const machines = [
    { id: 'm1', name: 'desk', connected: true },
    { id: 'm2', name: 'far box', connected: true },
    { id: 'm3', name: 'old box', connected: true, unavailable: 'update old box to use this' },
  ];
  const signedIn = { claude: { installed: true, signedIn: true } };
  const every = (ready: MachineClis): MachineClisMap =>
    Object.fromEntries(machines.map((m) => [m.id, ready]));
  const allSignedIn = every(signedIn);
  function choice(over: Partial<StartMachineChoice> = {}): StartMachineChoice {
    const figures: Record<string, unknown> = {
      m1: { cpus: 2, load: 2, mem_total: 8 * 2 ** 30, mem_free: 2 ** 30 },
      m2: { cpus: 8, load: 1, mem_total: 8 * 2 ** 30, mem_free: 4 * 2 ** 30 },
    };
    return {
      machines,
      entryKey: 'git.test/acme/api',
      projectName: 'api',
      withProject: ['m1', 'm2'],
      needsGpu: false,
      missingProject: false,
      requesterOf: (id) => async () => figures[id],
      onMachineChange: vi.fn(),
      ...over,
    };
  }
  const field = () => screen.getByRole('combobox', { name: 'Machine' });
  const startButton = () => screen.getByRole('button', { name: 'Start ⏎' }) as HTMLButtonElement;

  it('follows Tarvo picks on a sheet that named nothing, until a machine is picked by name', async () => {
    const onSuggestedMachine = vi.fn();
    const c = choice({ onSuggestedMachine });
    const s = sheet({ catalogs: catalog(false), machineKey: 'm1', machineChoice: c }, allSignedIn);
    await act(async () => {});
    expect(field().textContent).toContain('Tarvo picks');
    expect(screen.getByTestId('start-machine-pick').textContent).toBe(
      'Tarvo picks: far box (Claude signed in, least busy)',
    );
    expect(onSuggestedMachine).toHaveBeenCalledWith('m2');
    s.rerender({ machineKey: 'm2' });
    expect(screen.getByTestId('start-machine-resources').textContent).toBe(
      '8 CPU · load 1.0 · 4.0 GB free · GPU none',
    );
    fireEvent.click(field());
    expect(screen.getByRole('option', { name: /old box/ }).getAttribute('aria-disabled')).toBe(
      'true',
    );
    fireEvent.click(screen.getByRole('option', { name: 'desk' }));
    expect(c.onMachineChange).toHaveBeenCalledWith('m1');
    s.rerender({ machineKey: 'm1' });
    expect(field().textContent).toContain('desk');
    expect(screen.getByText('Suggested: far box (least busy)')).toBeTruthy();
    expect(onSuggestedMachine).toHaveBeenCalledTimes(1);
  });

  it('opens pinned on the machine a shared record fixes, until Tarvo picks is chosen', async () => {
    const onSuggestedMachine = vi.fn();
    sheet(
      {
        catalogs: catalog(false),
        machineName: 'desk',
        machineKey: 'm1',
        machineChoice: choice({ onSuggestedMachine, fixedMachine: 'm1' }),
      },
      allSignedIn,
    );
    await act(async () => {});
    expect(field().textContent).toContain('desk');
    expect(onSuggestedMachine).not.toHaveBeenCalled();
    fireEvent.click(field());
    fireEvent.click(screen.getByRole('option', { name: 'Tarvo picks' }));
    await act(async () => {});
    expect(onSuggestedMachine).toHaveBeenCalledWith('m2');
  });

  it('holds Start with the reason when no machine can take it', async () => {
    const signedOut = { claude: { installed: true, signedIn: false } };
    const s = sheet(
      {
        catalogs: catalog(false),
        machineKey: 'm1',
        machineChoice: choice({ onSuggestedMachine: vi.fn() }),
      },
      every(signedOut),
    );
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe(
      'Claude is not signed in on any machine that has api',
    );
    expect(startButton().disabled).toBe(true);
    // A terminal needs no CLI.
    fireEvent.click(radio('Terminal'));
    expect(startButton().disabled).toBe(false);
    start();
    expect(s.onStart).toHaveBeenCalledTimes(1);
  });

  it('offers no Tarvo picks on a sheet that named its machine, and says a missing project', () => {
    const s = sheet(
      {
        catalogs: catalog(false),
        machineName: 'far box',
        machineKey: 'm2',
        machineChoice: choice({ missingProject: true }),
      },
      allSignedIn,
    );
    expect(field().textContent).toContain('far box');
    fireEvent.click(field());
    expect(screen.queryByRole('option', { name: 'Tarvo picks' })).toBeNull();
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(screen.getByText('api is not on far box yet.')).toBeTruthy();
    expect(startButton().disabled).toBe(true);
    start();
    expect(s.onStart).not.toHaveBeenCalled();
  });

  describe('on a shared workspace', () => {
    const lacks: MemberState = { state: 'behind', reason: 'lacks_scope', scope: 'machine' };
    function sharedChoice(
      reconcile: SharedChoice['reconcile'],
      over: Partial<StartMachineChoice> = {},
    ) {
      return choice({
        machines: [
          { id: 'm1', name: 'desk', connected: true },
          { id: 'm2', name: 'far box', connected: true },
        ],
        shared: {
          projectId: 'p',
          states: {},
          others: [{ id: 'm4', name: 'spare', connected: true }],
          reconcile,
          reasonNow: () => undefined,
        },
        ...over,
      });
    }

    it('brings the newest rules first, then starts with what the sheet shows', async () => {
      let finish: (states: Record<string, MemberState>) => void = () => {};
      const reconcile = vi.fn(() => new Promise<Record<string, MemberState>>((r) => (finish = r)));
      const s = sheet(
        {
          catalogs: catalog(false),
          machineName: 'desk',
          machineKey: 'm1',
          machineChoice: sharedChoice(reconcile),
        },
        allSignedIn,
      );
      start();
      expect(screen.getByText('Bringing the newest rules to desk…')).toBeTruthy();
      start(); // a second press waits for the same carry
      expect(reconcile).toHaveBeenCalledTimes(1);
      fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), {
        target: { value: 'typed meanwhile' },
      });
      await act(async () => finish({ m1: { state: 'in_sync' } }));
      expect(s.onStart).toHaveBeenCalledTimes(1);
      expect(s.onStart.mock.calls[0]![0]).toMatchObject({ name: 'typed meanwhile' });
    });

    it("holds with the reason, and starts on the member's own settings when asked", async () => {
      const reconcile = vi.fn(async () => ({ m1: lacks }));
      const s = sheet(
        {
          catalogs: catalog(false),
          machineName: 'desk',
          machineKey: 'm1',
          machineChoice: sharedChoice(reconcile),
        },
        allSignedIn,
      );
      await act(async () => start());
      expect(s.onStart).not.toHaveBeenCalled();
      expect(screen.getByRole('button', { name: 'Start ⏎' }).getAttribute('aria-describedby')).toBe(
        screen.getByText(/^desk has older rules: this device may not administer it\./).id,
      );
      fireEvent.click(screen.getByRole('button', { name: "Start with desk's own settings" }));
      expect(s.onStart).toHaveBeenCalledTimes(1);
      expect(reconcile).toHaveBeenCalledTimes(1);
    });

    it('lists a member that cannot start with its reason, and offers to add a machine', () => {
      const c = sharedChoice(vi.fn(), {
        machines: [
          { id: 'm1', name: 'desk', connected: true },
          {
            id: 'm2',
            name: 'far box',
            connected: true,
            unavailable: 'the folder /src/api is gone on far box',
          },
        ],
      });
      sheet(
        { catalogs: catalog(false), machineName: 'desk', machineKey: 'm1', machineChoice: c },
        allSignedIn,
      );
      fireEvent.click(field());
      expect(screen.getByRole('option', { name: /far box/ }).getAttribute('aria-disabled')).toBe(
        'true',
      );
      fireEvent.click(screen.getByRole('option', { name: 'Add a machine…' }));
      // Without the dialog wired, the first machine that is not a member yet is picked.
      expect(c.onMachineChange).toHaveBeenCalledWith('m4');
    });
  });
});
