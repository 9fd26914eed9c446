import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { vi } from 'vitest';
import { WEB_BUILD_VERSION } from '../../core/protocol';
import type { InstallState } from '../../releases/installer';
import { EmptyWorkspace, FirstRunPane } from './firstRun';

afterEach(cleanup);

describe('the first-run pane', () => {
  it.each([
    [
      'a build that pairs, with the sheet to open',
      true,
      true,
      'from Pair a device on your computer, or tarvod pair',
      true,
    ],
    [
      'a build that pairs, before the sheet is there',
      true,
      false,
      'from Pair a device on your computer, or tarvod pair',
      false,
    ],
    ['a build that cannot pair', false, true, 'Pairing needs the desktop app', false],
  ])('in %s says what pairing is and how to start it', (_, canPair, withSheet, detail, live) => {
    const opened: string[] = [];
    render(
      <FirstRunPane
        canPair={canPair}
        onStartPairing={withSheet ? () => opened.push('sheet') : undefined}
      />,
    );
    const pane = screen.getByRole('region', { name: 'Pair a machine' });
    expect(within(pane).getByRole('heading', { level: 2 }).textContent).toBe('Pair a machine');
    expect(within(pane).getByText(/^The daemon runs/).textContent).toBe(
      'The daemon runs where your code and CLIs live. This client only talks to it.',
    );
    const row = within(pane).getByRole('button');
    expect([...row.children].map((part) => part.textContent)).toEqual([
      'Paste a pairing link or code',
      detail,
    ]);
    expect(row.getAttribute('aria-disabled')).toBe(live ? null : 'true');
    fireEvent.click(row);
    expect(opened).toEqual(live ? ['sheet'] : []);
  });
});

describe('the empty workspace', () => {
  it.each([
    ['api', 'Start something in api'],
    [null, 'Start something in this workspace'],
  ])('for the workspace %s says where its sessions run', (workspaceName, heading) => {
    render(<EmptyWorkspace workspaceName={workspaceName} machineName="build box" />);
    const pane = screen.getByRole('region', { name: 'Empty workspace' });
    expect(within(pane).getByRole('heading', { level: 2 }).textContent).toBe(heading);
    expect(within(pane).getByText(/^Sessions run/).textContent).toBe(
      'Sessions run on build box and keep going when you close this window.',
    );
  });
});

describe('the first run', () => {
  it('offers Pair for each unpaired daemon found on the tailnet, with its address', async () => {
    const onStartPairing = vi.fn();
    const discover = () =>
      Promise.resolve([
        { name: 'lab', host: '100.64.0.7', port: 7443, paired: false },
        { name: 'desk', host: '100.64.0.8', port: 7443, paired: true },
      ]);
    render(<FirstRunPane canPair onStartPairing={onStartPairing} discover={discover} />);
    expect(screen.getByRole('status').textContent).toBe('Looking for daemons on your tailnet');
    fireEvent.click(await screen.findByRole('button', { name: 'Pair lab' }));
    expect(onStartPairing).toHaveBeenCalledWith({ initial: { host: '100.64.0.7', port: 7443 } });
    expect(screen.queryByRole('button', { name: 'Pair desk' })).toBeNull();
    expect(screen.getByText('desk')).toBeTruthy();
  });

  it('names the installed version in its foot once read', async () => {
    render(<FirstRunPane canPair={false} />);
    expect(screen.queryByTestId('first-run-version')).toBeNull();
    await act(async () => {});
    expect(screen.getByTestId('first-run-version').textContent).toBe(`Tarvo ${WEB_BUILD_VERSION}`);
    const row = screen.getByRole('button', { name: /Paste a pairing link or code/ });
    expect(row.getAttribute('aria-disabled')).toBe('true');
    expect(row.textContent).toContain('Pairing needs the desktop app');
  });

  it.each<[string, string, InstallState]>([
    ['idle', '2.0.0 available', { kind: 'idle' }],
    [
      'downloading',
      'Downloading 1.0 of 3.0 MB',
      { kind: 'running', progress: { downloaded: 1e6, total: 3e6 } },
    ],
    ['failed', 'feed down', { kind: 'error', message: 'feed down' }],
  ])('with a newer client and an install %s, the foot says "%s"', async (_name, line, state) => {
    const install = vi.fn();
    const installer = { state, busy: state.kind === 'running', canInstall: true, install };
    render(<FirstRunPane canPair={false} update={{ latest: '2.0.0', installer }} />);
    await act(async () => {});
    const foot = screen.getByTestId('first-run-version');
    expect(within(foot).getByRole('status').textContent).toBe(line);
    const button = within(foot).getByRole('button', { name: 'Update client' }) as HTMLButtonElement;
    expect(button.disabled).toBe(state.kind === 'running');
    fireEvent.click(button);
    expect(install).toHaveBeenCalledTimes(state.kind === 'running' ? 0 : 1);
  });

  it('offers the release page where the client cannot install itself', async () => {
    const installer = {
      state: { kind: 'idle' } as const,
      busy: false,
      canInstall: false,
      install: vi.fn(),
    };
    render(<FirstRunPane canPair={false} update={{ latest: '2.0.0', installer }} />);
    await act(async () => {});
    const foot = screen.getByTestId('first-run-version');
    expect(within(foot).getByRole('status').textContent).toBe('2.0.0 available');
    expect(within(foot).getByRole('link', { name: 'Update client' })).toBeTruthy();
  });

  it('offers the daemon install as the option after the pairing row', async () => {
    const api = {
      canInstall: true,
      targets: () =>
        Promise.resolve([
          { id: 'native', label: 'native', kind: 'native' as const, available: true, reason: '' },
        ]),
      install: vi.fn(() => new Promise<{ version: string }>(() => {})),
      uninstall: vi.fn(),
    };
    render(
      <FirstRunPane canPair onStartPairing={() => {}} install={{ api, blockedReason: null }} />,
    );
    const pane = screen.getByRole('region', { name: 'Pair a machine' });
    const install = within(pane).getByRole<HTMLButtonElement>('button', {
      name: /Install on this computer/,
    });
    const buttons = within(pane).getAllByRole('button');
    expect(buttons.indexOf(install)).toBe(
      buttons.indexOf(within(pane).getByRole('button', { name: /Paste a pairing link/ })) + 1,
    );
    await waitFor(() => expect(install.disabled).toBe(false));
    fireEvent.click(install);
    expect(api.install).toHaveBeenCalledWith('native', expect.any(Function));
    expect(install.textContent).toContain('Downloading');
  });
});

describe('the empty workspace', () => {
  it('says where sessions run, what the folder carries, and starts either kind', () => {
    const onStart = vi.fn();
    render(
      <EmptyWorkspace
        workspaceName="api"
        machineName="box"
        touch
        inspect={{ claude_md: { tokens_estimate: 1200 } } as never}
        onStart={onStart}
      />,
    );
    expect(screen.getByText(/keep going when you close the app/)).toBeTruthy();
    expect(screen.getByTestId('empty-workspace-inspect').textContent).toMatch(
      /^Picked up from this folder: CLAUDE\.md/,
    );
    fireEvent.click(screen.getByRole('button', { name: 'New agent' }));
    fireEvent.click(screen.getByRole('button', { name: 'Terminal' }));
    expect(onStart.mock.calls).toEqual([['agent'], ['terminal']]);
  });

  it('offers no buttons where nothing can be started', () => {
    render(<EmptyWorkspace workspaceName={null} machineName="box" />);
    expect(screen.getByText('Start something in this workspace')).toBeTruthy();
    expect(screen.getByText(/close this window/)).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('recent in an empty workspace', () => {
  it('lists past conversations with their meta line, and a running one cannot be resumed', () => {
    const onResume = vi.fn();
    const rows = [
      {
        sessionId: 's1',
        title: 'Fix the login',
        when: 'today',
        vendor: 'claude',
        worktreeBranch: 'fix-login',
        turns: 3,
        running: false,
      },
      { sessionId: 's2', title: 'Draft notes', when: 'Mon', running: true },
    ];
    render(
      <EmptyWorkspace workspaceName="api" machineName="box" recent={rows} onResume={onResume} />,
    );
    const list = screen.getByRole('region', { name: 'Recent in this workspace' });
    expect(list.textContent).toContain('today · Claude · branch fix-login · 3 turns');
    fireEvent.click(screen.getByRole('button', { name: 'Resume Fix the login' }));
    expect(onResume).toHaveBeenCalledWith(rows[0]);
    const running = screen.getByRole('button', {
      name: 'Resume Draft notes: Open in another pane',
    });
    expect((running as HTMLButtonElement).disabled).toBe(true);
  });
});
