import { act, fireEvent, render, screen } from '@testing-library/react';
import type { DaemonInfo } from '../../core/hello';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { ScopesContext } from '../../hooks/scopes';
import { PaneFocusContext, type PaneFocusApi } from '../../sessions/paneFocus';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { WatchBanner } from './WatchBanner';

const PR = 'https://github.com/acme/app/pull/12';
const hello = (scopes: string[]): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  scopes,
});

const agentPane = (watch: Record<string, unknown>, extra: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'agent',
  title: 'claude',
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle' },
  watch: { id: 'w1', status: 'watching', pr: { url: PR }, ...watch },
  ...extra,
});

function banner(pane: Pane, request: ControlRequester | null, scopes = ['view', 'agent']) {
  const focus: PaneFocusApi = {
    find: (id) =>
      id === 'p2' ? { title: 'Reviewer', status: 'running', settled: false, hold: [] } : null,
    focus: vi.fn(),
  };
  const tree = (p: Pane) => (
    <DialogStackProvider>
      <ScopesContext.Provider value={hello(scopes)}>
        <PaneFocusContext.Provider value={focus}>
          <WatchBanner pane={p} sessionName="fixer" request={request} machineName="devbox" />
        </PaneFocusContext.Provider>
      </ScopesContext.Provider>
    </DialogStackProvider>
  );
  const view = render(tree(pane));
  return { view, rerender: (p: Pane) => view.rerender(tree(p)), focus };
}

describe('WatchBanner', () => {
  it('draws nothing without a readable watch, or on an observed agent', () => {
    const { view, rerender } = banner(agentPane({ status: 'sleeping' }), null);
    expect(view.container.textContent).toBe('');
    rerender(agentPane({}, { agent: { vendor: 'claude', observed: true } }));
    expect(view.container.textContent).toBe('');
  });

  it('is read-only without the agent scope', () => {
    banner(agentPane({}), vi.fn(), ['view']);
    expect(screen.getByTestId('watch-banner').textContent).toContain(
      'Babysitting acme/app#12: watching. Not checked yet. Nothing pending.',
    );
    expect(screen.queryAllByRole('button')).toEqual([]);
  });

  it('names the followed session, whose name opens it', () => {
    const { focus } = banner(
      agentPane({ pr: undefined, session: { pane: 'p2', when: 'report' } }),
      null,
    );
    expect(screen.getByTestId('watch-banner').textContent).toContain(
      'Waiting for Reviewer, wakes when it reports.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Reviewer' }));
    expect(focus.focus).toHaveBeenCalledWith('p2');
  });

  it('pauses with the control, and asks before stopping', async () => {
    const request = vi.fn<ControlRequester>(() => Promise.resolve({}));
    banner(agentPane({ pending: 1 }), request);
    fireEvent.click(screen.getByRole('button', { name: 'Pause babysitting' }));
    expect(request).toHaveBeenCalledWith('pane.watch.pause', { pane_id: 'p1' });
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Stop babysitting' }));
    const confirm = screen.getByRole('dialog', { name: 'Stop babysitting acme/app#12?' });
    expect(confirm.textContent).toContain(
      'The 1 update held is dropped and the session is not told.',
    );
    fireEvent.click(screen.getAllByRole('button', { name: 'Stop babysitting' }).at(-1)!);
    expect(request).toHaveBeenLastCalledWith('pane.watch.stop', { pane_id: 'p1' });
  });

  it('shows a refusal in the banner, and a replaced watch does not inherit it', async () => {
    const request = vi.fn<ControlRequester>(() => Promise.reject(new Error('no longer watched')));
    const { rerender } = banner(agentPane({}), request);
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Pause babysitting' })),
    );
    expect(screen.getByRole('alert').textContent).toBe('no longer watched');
    rerender(agentPane({ id: 'w2' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('resumes a crashed agent, counting what waits', () => {
    const request = vi.fn<ControlRequester>(() => Promise.resolve({}));
    banner(
      agentPane({
        status: 'attention',
        reason: 'session_stopped',
        pending: 2,
        coverage: { manual_resume: { reason: 'session_stopped', exit_cause: 'unexpected_exit' } },
      }),
      request,
    );
    expect(screen.getByTestId('watch-banner').textContent).toContain(
      'Agent stopped; 2 updates pending; resume required.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Resume session' }));
    expect(request).toHaveBeenCalledWith('pane.restart', { pane_id: 'p1' });
  });

  it('toggles the inspector from Details', () => {
    banner(agentPane({}), vi.fn());
    const details = screen.getByRole('button', { name: 'Open babysit details' });
    fireEvent.click(details);
    expect(screen.queryByRole('dialog', { name: 'Babysit details' })).not.toBeNull();
    fireEvent.click(details);
    expect(screen.queryByRole('dialog', { name: 'Babysit details' })).toBeNull();
  });
});
