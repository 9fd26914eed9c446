import { act, fireEvent, render, screen } from '@testing-library/react';
import { ControlError } from '../core/controlError';
import type { Pane, Tab } from '../core/types/machineState';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import type { BabysitApi } from './babysitting';
import { WatchInspector } from './WatchInspector';

const PR = 'https://github.com/acme/app/pull/12';

function tabWith(watch: Record<string, unknown>, extra: Partial<Pane> = {}): Tab {
  return {
    id: 't1',
    name: 'fixer',
    panes: [
      {
        id: 'p1',
        kind: 'agent',
        title: 'claude',
        status: 'running',
        agent: { vendor: 'claude', turn: 'idle' } as Pane['agent'],
        watch: { id: 'w1', status: 'watching', pr: { url: PR }, started_at: Date.now(), ...watch },
        ...extra,
      },
    ],
  };
}

/** A request that answers when the test says. */
function scripted() {
  const calls: { type: string; params: Record<string, unknown> }[] = [];
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const request: BabysitApi['request'] = (type, params) => {
    calls.push({ type, params });
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  };
  return { calls, pending, request };
}

function open(tab: Tab, request: BabysitApi['request'] = scripted().request) {
  const noteError = vi.fn();
  const onClose = vi.fn();
  const anchor = document.createElement('button');
  document.body.append(anchor);
  const api: BabysitApi = { request, noteError, limits: {}, machineName: 'devbox' };
  const view = render(
    <DialogStackProvider>
      <WatchInspector
        tab={tab}
        machineId="m1"
        anchor={anchor}
        api={api}
        focus={null}
        onClose={onClose}
      />
    </DialogStackProvider>,
  );
  return { view, noteError, onClose };
}

describe('WatchInspector', () => {
  it('sends one Pause for a double press, with only the pane id', async () => {
    const script = scripted();
    open(tabWith({}), script.request);
    const dialog = screen.getByRole('dialog', { name: 'Babysit details' });
    expect(dialog.textContent).toContain('Babysitting a pull request');
    const pause = screen.getByRole('button', { name: 'Pause babysitting' });
    expect(document.activeElement).toBe(pause);
    fireEvent.click(pause);
    fireEvent.click(pause);
    expect(script.calls).toEqual([{ type: 'pane.watch.pause', params: { pane_id: 'p1' } }]);
    expect(pause.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(pause);
    await act(async () => script.pending[0]?.resolve({}));
    expect(pause.hasAttribute('aria-disabled')).toBe(false);
  });

  it('stays open with the failure on the machine error line after a refusal', async () => {
    const script = scripted();
    const { noteError, onClose } = open(tabWith({}), script.request);
    fireEvent.click(screen.getByRole('button', { name: 'Pause babysitting' }));
    await act(async () =>
      script.pending[0]?.reject(new ControlError('invalid_state', 'the watch moved on')),
    );
    expect(noteError).toHaveBeenCalledWith('Could not pause babysitting fixer: the watch moved on');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog', { name: 'Babysit details' })).not.toBeNull();
  });

  it('offers only Stop… for a session the person stopped, with focus on the body', () => {
    open(
      tabWith({
        status: 'attention',
        reason: 'session_stopped',
        coverage: { manual_resume: { reason: 'session_stopped', exit_cause: 'stopped_by_person' } },
      }),
    );
    const buttons = screen
      .getAllByRole('button')
      .filter((b) => b.closest('.watch-actions') !== null)
      .map((b) => b.textContent);
    expect(buttons).toEqual(['Stop…']);
    expect(document.activeElement).toBe(screen.getByTestId('watch-inspector'));
  });

  it('offers Resume session for a crashed agent, which restarts the pane', () => {
    const script = scripted();
    open(
      tabWith({
        status: 'attention',
        reason: 'session_stopped',
        coverage: { manual_resume: { reason: 'session_stopped', exit_cause: 'unexpected_exit' } },
      }),
      script.request,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Resume session' }));
    expect(script.calls).toEqual([{ type: 'pane.restart', params: { pane_id: 'p1' } }]);
  });

  it('asks before stopping; Escape goes back without closing, and Stop babysitting closes', async () => {
    const script = scripted();
    const { onClose } = open(tabWith({ pending: 2 }), script.request);
    fireEvent.click(screen.getByRole('button', { name: 'Stop…' }));
    const group = screen.getByRole('group', { name: 'Stop babysitting acme/app#12' });
    expect(group.textContent).toContain(
      'Stop babysitting acme/app#12? The 2 updates held are dropped and the session is not told.',
    );
    const back = screen.getByRole('button', { name: 'Back' });
    expect(document.activeElement).toBe(back);
    fireEvent.keyDown(back, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('group')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Stop…' }));

    fireEvent.click(screen.getByRole('button', { name: 'Stop…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Stop babysitting' }));
    expect(script.calls).toEqual([{ type: 'pane.watch.stop', params: { pane_id: 'p1' } }]);
    await act(async () => script.pending[0]?.resolve({}));
    expect(onClose).toHaveBeenCalled();
  });

  it('closes itself once the session has no watch', () => {
    const { view, onClose } = open(tabWith({}));
    const bare = tabWith({});
    delete bare.panes[0]!.watch;
    view.rerender(
      <DialogStackProvider>
        <WatchInspector
          tab={bare}
          machineId="m1"
          anchor={document.body}
          api={{ request: vi.fn(), noteError: vi.fn(), limits: {}, machineName: '' }}
          focus={null}
          onClose={onClose}
        />
      </DialogStackProvider>,
    );
    expect(onClose).toHaveBeenCalled();
  });

  it('clears a finished watch', () => {
    const script = scripted();
    open(tabWith({ status: 'completed', pr: { url: PR, state: 'merged' } }), script.request);
    expect(screen.getByRole('dialog').textContent).toContain('Merged. Checks stopped.');
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(script.calls).toEqual([{ type: 'pane.watch.stop', params: { pane_id: 'p1' } }]);
  });
});
