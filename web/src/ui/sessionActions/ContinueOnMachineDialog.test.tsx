import { act, fireEvent, render, screen } from '@testing-library/react';
import type { Tab, Workspace } from '../../core/types/machineState';
import { MachineAccessContext, type MachineAccess } from '../../machines/access';
import type { ContinueTarget } from '../../sessions/continueOnMachine';
import { DialogStackProvider } from '../kit/dialogStack';
import { ContinueOnMachineDialog } from './ContinueOnMachineDialog';
import { MachineClisContext, type MachineClisMap } from '../../fleet/machinePlacement';

const tab = {
  id: 't_a',
  name: 'fix login',
  panes: [
    {
      id: 'p_agent',
      kind: 'agent',
      title: 'claude',
      status: 'running',
      agent: { vendor: 'claude', turn: 'idle' },
      handoff: {},
    },
  ],
} as unknown as Tab;

const ws = (id: string) =>
  ({ id, name: 'demo', cwd: '/srv/demo', tabs: [] }) as unknown as Workspace;
const target = (id: string, name: string, extra: Partial<ContinueTarget> = {}): ContinueTarget => ({
  id,
  name,
  workspace: ws(`w_${id}`),
  member: false,
  connected: true,
  hasProject: true,
  ...extra,
});

/** Machines whose held requesters answer from `answers` by type; a function answers late. */
function fakeAccess(answers: Record<string, (params: unknown) => Promise<unknown>>) {
  const sent: string[] = [];
  const access: MachineAccess = {
    machines: [],
    activeId: 'm_a',
    ask: () => Promise.reject(new Error('not asked')),
    requestFor: (machineId) => ({
      machineId,
      live: true,
      onEvent: () => () => {},
      release: () => {},
      request: (type, params) => {
        sent.push(`${machineId} ${type}`);
        return answers[type]?.(params) ?? Promise.resolve({});
      },
    }),
  };
  return { access, sent };
}

function shown(
  targets: ContinueTarget[],
  answers: Record<string, (params: unknown) => Promise<unknown>> = {},
  clis: MachineClisMap = {},
) {
  const { access, sent } = fakeAccess({
    'pane.changes': async () => ({}),
    'pane.handoff.get': async () => ({ portable: true, text: 'Carry on.' }),
    'pane.create': async () => ({ pane: { id: 'p_b' }, first_message: 'queued' }),
    'tab.create': async () => ({ tab: { id: 't_b' } }),
    ...answers,
  });
  const props = {
    onContinued: vi.fn(),
    noteError: vi.fn(),
    onClose: vi.fn(),
  };
  const view = render(
    <MachineClisContext.Provider value={clis}>
      <MachineAccessContext.Provider value={access}>
        <DialogStackProvider>
          <ContinueOnMachineDialog
            tab={tab}
            targets={targets}
            hereId="m_a"
            hereName="laptop"
            {...props}
          />
        </DialogStackProvider>
      </MachineAccessContext.Provider>
    </MachineClisContext.Provider>,
  );
  return { ...props, sent, view };
}

const machineButton = () => screen.getByRole('combobox', { name: 'Machine' });
const pick = (label: string) => {
  fireEvent.click(machineButton());
  fireEvent.click(screen.getByRole('option', { name: new RegExp(`^${label}`) }));
};

describe('ContinueOnMachineDialog', () => {
  it('Tarvo picks until a machine is pinned; picking Tarvo picks again unpins', async () => {
    shown([target('m_b', 'office'), target('m_c', 'home')]);
    expect(machineButton().textContent).toContain('Tarvo picks');
    expect(await screen.findByTestId('continue-pick')).toHaveProperty(
      'textContent',
      expect.stringContaining('office'),
    );
    pick('home');
    expect(machineButton().textContent).toContain('home');
    expect(screen.queryByTestId('continue-pick')).toBeNull();
    pick('Tarvo picks');
    expect(machineButton().textContent).toContain('Tarvo picks');
  });

  it('Codex is offered only where the machine has it, and falls back to Claude elsewhere', async () => {
    const { sent } = shown(
      [target('m_b', 'office'), target('m_c', 'home')],
      {},
      {
        m_b: { codex: { installed: true }, claude: { installed: true } },
      },
    );
    pick('office');
    fireEvent.click(screen.getByRole('combobox', { name: 'CLI' }));
    fireEvent.click(screen.getByRole('option', { name: 'Codex' }));
    expect(screen.getByText(/do not carry over to the other CLI/)).toBeTruthy();
    pick('home');
    // Codex stays chosen, so the choice stays, but home only ever gets Claude.
    expect(screen.getByRole('combobox', { name: 'CLI' }).textContent).toContain('Claude');
    const continueButton = await screen.findByRole('button', { name: 'Continue' });
    await vi.waitFor(() => expect(continueButton).toHaveProperty('disabled', false));
    fireEvent.click(continueButton);
    await vi.waitFor(() => expect(sent).toContain('m_c pane.create'));
  });

  it('cannot be closed during a run; a run that outlives the dialog reports on the error line', async () => {
    let answer: (value: unknown) => void = () => {};
    const { onClose, noteError, view, sent } = shown([target('m_b', 'office')], {
      'pane.handoff.get': () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
    });
    const continueButton = await screen.findByRole('button', { name: 'Continue' });
    await vi.waitFor(() => expect(continueButton).toHaveProperty('disabled', false));
    fireEvent.click(continueButton);
    await vi.waitFor(() => expect(sent).toContain('m_a pane.handoff.get'));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    view.unmount();
    await act(async () => answer({ portable: true, text: 'Carry on.' }));
    await vi.waitFor(() =>
      expect(noteError).toHaveBeenCalledWith('fix login continued on office.'),
    );
  });

  it('a failed push stops before the handoff is read and keeps the dialog', async () => {
    const { sent } = shown([target('m_b', 'office')], {
      'pane.changes': async () => ({ branch: 'main', changed: ['a.ts'] }),
      'pane.wip.push': async () => {
        throw new Error('the remote refused');
      },
    });
    const push = await screen.findByRole('button', { name: 'Push and continue' });
    expect(screen.getByText('Not committed on laptop')).toBeTruthy();
    fireEvent.click(push);
    expect(
      await screen.findByText('Could not push wip/fix-login: the remote refused'),
    ).toBeTruthy();
    expect(sent.some((s) => s.includes('pane.handoff'))).toBe(false);
  });
});

vi.mock('../../workspaces/projectCarrier', async (original) => ({
  ...(await original<typeof import('../../workspaces/projectCarrier')>()),
  reconcileNow: async () => ({ m_b: { state: 'behind', reason: 'refused', message: 'busy' } }),
}));

describe('a member that is behind', () => {
  it('holds with the carry line, and continues on its own settings when asked', async () => {
    const { access, sent } = fakeAccess({
      'pane.handoff.get': async () => ({ portable: true, text: 'Carry on.' }),
      'pane.create': async () => ({ pane: { id: 'p_b' }, first_message: 'queued' }),
      'tab.create': async () => ({ tab: { id: 't_b' } }),
    });
    render(
      <MachineAccessContext.Provider value={access}>
        <DialogStackProvider>
          <ContinueOnMachineDialog
            tab={tab}
            targets={[target('m_b', 'office', { member: true })]}
            hereId="m_a"
            hereName="laptop"
            projectId={`p_${'c'.repeat(32)}`}
            onContinued={vi.fn()}
            noteError={vi.fn()}
            onClose={vi.fn()}
          />
        </DialogStackProvider>
      </MachineAccessContext.Provider>,
    );
    const continueButton = await screen.findByRole('button', { name: 'Continue' });
    await vi.waitFor(() => expect(continueButton).toHaveProperty('disabled', false));
    fireEvent.click(continueButton);
    expect((await screen.findByText(/has older rules/)).textContent).toBe(
      'office has older rules: it turned the update down ("busy"). Continue tries again. "Continue with office\'s own settings" continues on the rules office has.',
    );
    expect(sent.some((s) => s.includes('pane.handoff'))).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: "Continue with office's own settings" }));
    await vi.waitFor(() => expect(sent).toContain('m_b pane.create'));
  });
});

describe('a machine without the project', () => {
  const hello = (scopes: string[]) => ({ name: 'tarvod', protocol: 2, build: null, scopes });
  function open(targetScopes: string[]) {
    const { access } = fakeAccess({});
    const scopes: Record<string, ReturnType<typeof hello>> = {
      m_a: hello(['workspace', 'agent']),
      m_b: hello(targetScopes),
    };
    render(
      <MachineAccessContext.Provider value={{ ...access, subscribeCloneOn: () => () => {} }}>
        <DialogStackProvider>
          <ContinueOnMachineDialog
            tab={tab}
            targets={[target('m_b', 'office', { workspace: undefined, hasProject: false })]}
            hereId="m_a"
            hereName="laptop"
            project={{
              name: 'demo',
              origin: 'github.com/team/demo',
              originUrl: 'https://github.com/team/demo',
            }}
            source={ws('w_a')}
            workspacesOf={() => []}
            daemonOf={(id) => scopes[id] ?? null}
            onContinued={vi.fn()}
            noteError={vi.fn()}
            onClose={vi.fn()}
          />
        </DialogStackProvider>
      </MachineAccessContext.Provider>,
    );
  }
  const buttons = () =>
    [...document.querySelectorAll('.start-machine-missing button')].map((b) => b.textContent);

  it('offers Add a machine… where this device may change workspaces on both, which opens that dialog', () => {
    open(['workspace']);
    expect(screen.getByRole('status').textContent).toBe('demo is not on office yet.');
    expect(buttons()).toEqual(['Add a machine…']);
    fireEvent.click(screen.getByRole('button', { name: 'Add a machine…' }));
    expect(screen.getByRole('dialog', { name: 'Add a machine to demo' })).toBeTruthy();
  });

  it('offers Clone there… and Open a folder… where it may not', () => {
    open(['view']);
    expect(buttons()).toEqual(['Clone there…', 'Open a folder…']);
  });
});
