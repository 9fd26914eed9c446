import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { WEB_BUILD_VERSION } from '../../core/protocol';
import { EmptyWorkspace, FirstRunPane } from './firstRun';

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
