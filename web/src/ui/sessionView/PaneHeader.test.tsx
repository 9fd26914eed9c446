import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import type { DaemonInfo } from '../../core/hello';
import { ScopesContext } from '../../hooks/scopes';
import { DriverChip, DriverMarker } from './DriverChip';
import { REFUSAL_MAX_CHARS } from '../../core/controlError';
import {
  PaneHeader,
  processLine,
  SHELL_RUNNING,
  terminalLine,
  type PaneHeaderProps,
} from './PaneHeader';
import type { DriverMethod, PaneDriver } from './takeover';

afterEach(cleanup);

const hello = (scopes?: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  scopes,
});
const under = (scopes: string[] | undefined, node: ReactNode) => (
  <ScopesContext.Provider value={scopes === undefined ? null : hello(scopes)}>
    {node}
  </ScopesContext.Provider>
);

const human: PaneDriver = {
  state: 'human',
  vendor: 'claude',
  agentPane: 'a1',
  since: 3,
  note: 'tests pass',
};
const agent: PaneDriver = { ...human, state: 'agent', note: null };

/** Requests the chip sends, each answered by the test. */
function requests() {
  const sent: { method: DriverMethod; settle: (error?: Error) => void }[] = [];
  const onRequest = (method: DriverMethod) =>
    new Promise<unknown>((resolve, reject) => {
      sent.push({ method, settle: (error) => (error ? reject(error) : resolve({})) });
    });
  return { sent, onRequest };
}

describe('the driver chip', () => {
  it('sends Hand back once however often it is pressed, while Release sends its own', async () => {
    const { sent, onRequest } = requests();
    render(<DriverChip driver={human} onRequest={onRequest} />);
    const handBack = screen.getByRole('button', { name: 'Hand back' });
    fireEvent.click(handBack);
    fireEvent.click(handBack);
    expect(handBack.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Release' }));
    expect(sent.map((s) => s.method)).toEqual(['pane.handback', 'pane.release']);
    await act(async () => sent[0]?.settle());
    expect(handBack.getAttribute('aria-disabled')).toBeNull();
    expect(screen.getByText('You took over from Claude')).toBeTruthy();
    expect(screen.getByText('tests pass').getAttribute('title')).toBe('tests pass');
  });

  it('keeps one Hand back in flight across a Release pressed between two presses', async () => {
    const { sent, onRequest } = requests();
    render(<DriverChip driver={human} onRequest={onRequest} />);
    const handBack = screen.getByRole('button', { name: 'Hand back' });
    const release = screen.getByRole('button', { name: 'Release' });
    fireEvent.click(handBack);
    fireEvent.click(release);
    fireEvent.click(handBack);
    fireEvent.click(release);
    expect(sent.map((s) => s.method)).toEqual(['pane.handback', 'pane.release']);
    // Release settling first leaves Hand back in flight, and the reverse.
    await act(async () => sent[1]?.settle());
    expect(handBack.getAttribute('aria-disabled')).toBe('true');
    expect(release.getAttribute('aria-disabled')).toBeNull();
    fireEvent.click(handBack);
    expect(sent).toHaveLength(2);
    await act(async () => sent[0]?.settle());
    expect(handBack.getAttribute('aria-disabled')).toBeNull();
    fireEvent.click(handBack);
    expect(sent.map((s) => s.method)).toEqual(['pane.handback', 'pane.release', 'pane.handback']);
  });

  it('shows a refusal in one cut line, and the daemon-less refusal where nothing can change the driver', async () => {
    const { sent, onRequest } = requests();
    const { unmount } = render(<DriverChip driver={human} onRequest={onRequest} />);
    fireEvent.click(screen.getByRole('button', { name: 'Release' }));
    await act(async () => sent[0]?.settle(new Error('x'.repeat(300))));
    const alert = screen.getByRole('alert').textContent ?? '';
    expect(alert).toHaveLength(REFUSAL_MAX_CHARS);
    expect(alert.endsWith('…')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Release' }));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => sent[1]?.settle(new Error('')));
    expect(screen.getByRole('alert').textContent).toBe('The request was refused.');
    unmount();

    render(<DriverChip driver={human} />);
    fireEvent.click(screen.getByRole('button', { name: 'Hand back' }));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'This view cannot change who drives the terminal.',
    );
  });

  it('greys each control by the scope it needs, and Take over only opens the prompt', () => {
    const takeOver = vi.fn();
    const { rerender } = render(under(['view', 'terminal'], <DriverChip driver={human} />));
    expect(screen.getByRole('button', { name: 'Hand back' }).title).toBe(
      'This device is not allowed to drive agent panes.',
    );
    expect(
      screen.getByRole('button', { name: 'Release' }).getAttribute('aria-disabled'),
    ).toBeNull();
    rerender(under(['view'], <DriverChip driver={agent} onTakeOver={takeOver} />));
    const take = screen.getByRole('button', { name: 'Take over' });
    expect(take.title).toBe('This device is not allowed to use terminal panes.');
    fireEvent.click(take);
    expect(takeOver).not.toHaveBeenCalled();
    rerender(
      under(undefined, <DriverChip driver={agent} onTakeOver={takeOver} onFocusAgent={() => {}} />),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Take over' }));
    expect(takeOver).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Driven by Claude' }).title).toBe(
      'Go to the Claude session driving this terminal',
    );
  });

  it('marks a split card with who drives and its note, and a press only focuses the card', () => {
    const focus = vi.fn();
    const card = vi.fn();
    render(
      <div onClick={card}>
        <DriverMarker driver={human} onFocus={focus} />
      </div>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'You took over from Claude' }));
    expect(focus).toHaveBeenCalledTimes(1);
    expect(card).not.toHaveBeenCalled();
    expect(screen.getByRole('img', { name: 'Note: tests pass' })).toBeTruthy();
  });
});

describe('the header', () => {
  const base: PaneHeaderProps = {
    kind: 'terminal',
    workspaceName: 'demo',
    workspaceDir: '/home/dev/demo',
    sessionName: 'shell',
    offline: false,
    running: true,
  };
  const header = (props: Partial<PaneHeaderProps>, scopes?: string[]) =>
    render(
      under(
        scopes,
        <PaneHeader
          {...base}
          onRestart={() => {}}
          onClose={() => {}}
          onRename={() => {}}
          {...props}
        />,
      ),
    );
  const button = (name: string) => screen.getByRole('button', { name });

  it('keeps the name of Hand to agent in a narrow header, where its words are hidden', () => {
    // The narrow header's rule, applied here as the narrow window would.
    const style = document.createElement('style');
    style.textContent = '.hand-to-agent-words { display: none; }';
    document.head.append(style);
    try {
      const pick = vi.fn();
      header({ onHandToAgent: pick });
      fireEvent.click(button('Hand to agent'));
      fireEvent.click(screen.getByRole('menuitem', { name: 'Last 40 lines' }));
      expect(pick).toHaveBeenCalledWith(40);
    } finally {
      style.remove();
    }
  });

  it.each<[string, Partial<PaneHeaderProps>, string[] | undefined, string, string | null]>([
    ['a running terminal', {}, undefined, 'Restart pane', SHELL_RUNNING],
    [
      'a running terminal without the terminal scope',
      {},
      ['view'],
      'Restart pane',
      'This device is not allowed to use terminal panes.',
    ],
    ['an exited terminal', { running: false }, undefined, 'Restart pane', null],
    ['a running agent', { kind: 'agent' }, undefined, 'Restart pane', null],
    [
      'a parked agent',
      { kind: 'agent', parked: true, running: false },
      undefined,
      'Resume session',
      null,
    ],
    [
      'a parked, settled agent',
      { kind: 'agent', parked: true, settled: true },
      undefined,
      'Resume and unsettle session',
      null,
    ],
    [
      'an agent without the agent scope',
      { kind: 'agent' },
      ['view', 'terminal'],
      'Restart pane',
      'This device is not allowed to drive agent panes.',
    ],
  ])('restart of %s', (_, props, scopes, label, blocked) => {
    header(props, scopes);
    const restart = button(label);
    expect(restart.getAttribute('aria-disabled')).toBe(blocked === null ? null : 'true');
    if (blocked !== null) expect(restart.title).toBe(blocked);
    else expect(restart.title).toMatch(/^(Restart|Resume): /);
  });

  it('greys rename and close without the workspace scope, and marks the terminal read only', () => {
    header({}, ['view']);
    const denial = 'This device is not allowed to change the layout.';
    expect(button('Rename session').title).toBe(denial);
    expect(button('Close pane').title).toBe(denial);
    fireEvent.click(button('Rename session'));
    expect(screen.queryByPlaceholderText('Session name')).toBeNull();
    expect(screen.getByText('Read only').title).toBe(
      'This device is not allowed to use terminal panes.',
    );
  });

  it('shows the crumbs with the git line, or a worktree branch alone', () => {
    const { unmount } = header({ git: { branch: 'main', ahead: 1, untracked: 2 } });
    const crumbs = screen
      .getByRole('group', { name: 'Session header' })
      .querySelector('.pane-header-crumbs');
    expect(crumbs?.querySelector('.pane-header-dir')?.textContent).toBe(' · /home/dev/demo');
    const pieces = [...(crumbs?.querySelectorAll('.git-branch, .git-segment') ?? [])];
    expect(pieces.map((p) => p.textContent)).toEqual(['main', '↑1', '2 new']);
    unmount();
    header({
      git: { branch: 'main', ahead: 1 },
      worktreeBranch: 'feat/x',
      workspaceName: null,
      workspaceDir: '',
    });
    const worktree = document.querySelector('.pane-header-crumbs');
    expect(worktree?.querySelector('.pane-header-workspace')?.textContent).toBe('No workspace');
    expect(worktree?.querySelector('.pane-header-dir')).toBeNull();
    const branch = [...(worktree?.querySelectorAll('.git-branch, .git-segment') ?? [])];
    expect(branch.map((p) => p.textContent)).toEqual(['feat/x']);
  });

  it('opens the session actions at the button, and switches layouts with a hint for splits', () => {
    const open = vi.fn();
    const choose = vi.fn();
    header({ onOpenSessionActions: open, onChooseLayout: choose, layout: 'split-h' });
    fireEvent.click(button('Session actions'));
    expect(open).toHaveBeenCalledWith({ x: 0, y: 0 });
    const layouts = within(screen.getByRole('group', { name: 'Layout' })).getAllByRole('button');
    expect(layouts.map((b) => b.getAttribute('aria-label'))).toEqual([
      'Single pane',
      'Split horizontal',
      'Split vertical',
      'Grid of four',
    ]);
    expect(layouts[1]?.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(layouts[3]!);
    expect(choose).toHaveBeenCalledWith('grid');
    expect(document.querySelector('.pane-header-hint')?.textContent).toBe(
      'Ctrl+1-4 focus · Ctrl+Shift+↔ swap',
    );
  });

  it('draws the driver chip of a driven terminal', () => {
    header({ driver: agent });
    expect(screen.getByRole('group', { name: 'Terminal driver' })).toBeTruthy();
  });
});

it.each<[string, Parameters<typeof terminalLine>[0], string]>([
  [
    'bash by path with pid and size',
    { command: ['/usr/bin/bash', '-l'], pid: 4242, cols: 120, rows: 40 },
    'bash · pid 4242 · 120×40',
  ],
  [
    'an exited pane that lost its pid',
    { command: ['/usr/bin/bash'], cols: 120, rows: 40 },
    'bash · 120×40',
  ],
  ['a Windows path', { command: ['C:\\Windows\\cmd.exe'] }, 'cmd.exe'],
  ['nothing known', {}, ''],
])('the process line of %s', (_, pane, want) => {
  expect(terminalLine(pane)).toBe(want);
  expect(processLine(undefined, undefined)).toBe('');
});
