import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Catalog } from './catalog';
import { signedInElsewhere, startElsewhereWords } from './claudeSignIn';
import {
  AgentSignInNotice,
  SignInContext,
  StartElsewhereContext,
  type OpenSignIn,
  type StartElsewhere,
} from './SignInNotice';

afterEach(cleanup);

const signedOut = (resolved?: string): Catalog => ({
  claude: {
    command: resolved !== undefined ? { resolved } : {},
    auth: { signed_in: false },
  },
  codex: { command: { resolved: '/usr/bin/codex' }, auth: { signed_in: false } },
});

function show(
  props: Partial<Parameters<typeof AgentSignInNotice>[0]> = {},
  open: OpenSignIn | null = vi.fn(async () => {}),
  elsewhere: StartElsewhere | null = null,
) {
  render(
    <StartElsewhereContext.Provider value={elsewhere}>
      <SignInContext.Provider value={open}>
        <AgentSignInNotice
          catalog={signedOut('/usr/bin/claude')}
          vendor="claude"
          profiled={false}
          machineId="m1"
          machineName="box"
          workspaceId="w1"
          tabId="t1"
          canRunTerminal
          {...props}
        />
      </SignInContext.Provider>
    </StartElsewhereContext.Provider>,
  );
  return open;
}

describe('AgentSignInNotice', () => {
  it.each([
    ['signed out with a visible CLI', {}, 'Sign in on box'],
    ['a redacted CLI path', { catalog: signedOut() }, null],
    ['no terminal scope', { canRunTerminal: false }, null],
    ['no workspace', { workspaceId: null }, null],
    ['no machine name', { machineName: undefined }, 'Sign in'],
  ] as const)('%s', (_, props, button) => {
    show(props);
    const notice = screen.getByTestId('sign-in-notice');
    const where = 'machineName' in props ? 'on this machine' : 'on box';
    expect(notice.textContent).toContain(`Claude Code is signed out ${where}`);
    expect(notice.textContent).toContain(
      `This session cannot answer until Claude Code ${where} has a login.`,
    );
    expect(screen.queryAllByRole('button').map((b) => b.textContent)).toEqual(
      button === null ? [] : [button],
    );
  });

  it.each([
    ['a signed-in CLI', { catalog: { claude: { auth: { signed_in: true } } } }],
    ['no auth block', { catalog: { claude: { command: { resolved: '/c' } } } }],
    ['a profile pane', { profiled: true }],
  ] as const)('shows nothing for %s', (_, props) => {
    show(props);
    expect(screen.queryByTestId('sign-in-notice')).toBeNull();
  });

  it('opens the sign-in for its vendor and session, once while it opens', async () => {
    let finish: () => void = () => {};
    const open = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    show({ vendor: 'codex' }, open);
    expect(screen.getByTestId('sign-in-notice').textContent).toContain('Codex CLI is signed out');
    const button = screen.getByRole('button', { name: 'Sign in on box' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(open).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledWith({
      machineId: 'm1',
      vendor: 'codex',
      origin: { workspaceId: 'w1', tabId: 't1' },
    });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish());
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it('says why the terminal did not open', async () => {
    show(
      {},
      vi.fn(async () => Promise.reject(new Error('the claude command is not known'))),
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in on box' })));
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not open a terminal: the claude command is not known',
    );
  });

  it('offers to start where the CLI is signed in instead', () => {
    const start = vi.fn();
    const signedInOn = vi.fn(() => ['far box']);
    show({}, null, { signedInOn, start });
    expect(signedInOn).toHaveBeenCalledWith('claude', 'm1');
    expect(screen.getByText('Claude Code is signed in on far box.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Start on far box instead' }));
    expect(start).toHaveBeenCalledWith({ machineId: 'm1', workspaceId: 'w1', vendor: 'claude' });
  });
});

describe('where else a CLI is signed in', () => {
  const machines = [
    { id: 'm1', name: 'desk' },
    { id: 'm2', name: 'far box' },
    { id: 'm3', name: '' },
    { id: 'm4', name: 'lab' },
    { id: 'm5', name: 'old' },
  ];
  const ready = { claude: { installed: true, signedIn: true } };
  const readiness = {
    m1: ready,
    m2: ready,
    m3: ready,
    m4: ready,
    m5: { claude: { installed: true, signedIn: false } },
  };

  it('names the other machines with the CLI signed in, never one without a name', () => {
    expect(signedInElsewhere(readiness, machines, 'm1', 'claude')).toEqual(['far box', 'lab']);
    expect(signedInElsewhere(readiness, machines, 'm1', 'codex')).toEqual([]);
  });

  it.each([
    [[], null],
    [
      ['far box'],
      { label: 'Start on far box instead', hint: 'Codex CLI is signed in on far box.' },
    ],
    [
      ['a', 'b', 'c'],
      { label: 'Start on another machine instead', hint: 'Codex CLI is signed in on a, b and c.' },
    ],
  ])('words %j', (names, words) => {
    expect(startElsewhereWords(names, 'Codex CLI')).toEqual(words);
  });
});
