import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { act, createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Trees } from '../../core/types/machineState';
import {
  SessionArchivedNotice,
  type ArchivedHandler,
} from '../../agent/banners/SessionArchivedNotice';
import { SessionLink, SESSION_GONE } from './sessionLink';
import { SessionLinkContext, buildSessionLinks } from './sessionLinkApi';
import { ToastHost, ToastProvider } from '../kit/toast';

afterEach(cleanup);

const pane = (id: string, title: string) => ({
  id,
  kind: 'agent' as const,
  title,
  status: 'running' as const,
});
const trees: Trees = {
  local: [
    {
      id: 'w1',
      name: 'demo',
      cwd: '/d',
      tabs: [
        { id: 't1', name: 'api work', panes: [pane('p1', ''), pane('p2', 'tests')] },
        { id: 't2', name: '', panes: [pane('p3', 'docs')] },
      ],
    },
  ],
  far: [
    {
      id: 'w9',
      name: 'ops',
      cwd: '/o',
      tabs: [{ id: 't9', name: 'deploy', panes: [pane('p9', 'x')] }],
    },
  ],
};
const ids = { local: 'm_local', far: 'm_far' };

function links() {
  const opened: unknown[] = [];
  const api = buildSessionLinks({
    viewMachineId: 'local',
    trees,
    ids,
    openPane: (ref, paneId) => void opened.push(['pane', ref, paneId]),
    openSession: (ref) => void opened.push(['session', ref]),
  });
  return { api, opened };
}

describe('the session links', () => {
  it.each([
    ['a pane with a title', 'p2', undefined, 'tests'],
    ['a pane without one takes its tab name', 'p1', undefined, 'api work'],
    ['a tab takes its name', 't1', undefined, 'api work'],
    ['a tab without a name takes its first pane title', 't2', undefined, 'docs'],
    ['another machine by its daemon id', 'p9', 'm_far', 'x'],
    ['an unknown daemon machine id names nothing', 'p9', 'm_unknown', null],
    ['a session only another machine holds is not on the view machine', 'p9', undefined, null],
    ['an id no tree holds', 'nope', undefined, null],
  ])('%s', (_name, id, machine, name) => {
    const { api } = links();
    expect([api.describe(id, machine), api.has(id, machine)]).toEqual([name, name !== null]);
  });

  it('opens a pane in its session, a tab as its session, and nothing that is gone', () => {
    const { api, opened } = links();
    api.open('p2');
    api.open('t2');
    api.open('p9', 'm_far');
    api.open('nope');
    expect(opened).toEqual([
      ['pane', { machineId: 'local', workspaceId: 'w1', tabId: 't1' }, 'p2'],
      ['session', { machineId: 'local', workspaceId: 'w1', tabId: 't2' }],
      ['pane', { machineId: 'far', workspaceId: 'w9', tabId: 't9' }, 'p9'],
    ]);
  });

  it('draws a live link with the session name and a dead one muted, whose press says why', () => {
    const { api, opened } = links();
    render(
      <ToastProvider>
        <SessionLinkContext.Provider value={api}>
          <SessionLink id="p2" label="the tests">
            the tests
          </SessionLink>
          <SessionLink id="gone" label="gone">
            gone
          </SessionLink>
        </SessionLinkContext.Provider>
        <ToastHost />
      </ToastProvider>,
    );
    const live = screen.getByRole('link', { name: /the tests/ });
    expect([live.title, live.textContent]).toEqual(['Open session tests', 'the tests (tests)']);
    fireEvent.click(live);
    expect(opened).toHaveLength(1);
    fireEvent.click(screen.getByRole('link', { name: 'gone' }));
    expect(opened).toHaveLength(1);
    expect(screen.getByRole('region', { name: 'Notifications' }).textContent).toContain(
      SESSION_GONE,
    );
  });
});

describe('the archived-session notice', () => {
  it('resumes from its toast on the machine it came from, and goes when the active machine changes', () => {
    const slot = createRef<ArchivedHandler | null>() as { current: ArchivedHandler | null };
    const resume = vi.fn();
    const view = (active: string) => (
      <ToastProvider>
        <SessionArchivedNotice handlerRef={slot} resume={resume} activeMachineId={active} />
        <ToastHost />
      </ToastProvider>
    );
    const { rerender } = render(view('local'));
    const event = (session_id?: string) => ({
      type: 'event' as const,
      event: 'session.archived' as const,
      workspace_id: 'w9',
      tab_id: 't9',
      pane_id: 'p9',
      vendor: 'codex',
      ...(session_id !== undefined ? { session_id } : {}),
    });
    act(() => slot.current?.('far', event('codex-1')));
    fireEvent.click(screen.getByRole('button', { name: /finished and archived itself/ }));
    expect(resume).toHaveBeenCalledWith({
      machineId: 'far',
      workspaceId: 'w9',
      vendor: 'codex',
      sessionId: 'codex-1',
    });
    act(() => slot.current?.('far', event()));
    expect(screen.getByRole('region', { name: 'Notifications' }).textContent).toContain(
      'resume it from New session',
    );
    rerender(view('far'));
    expect(screen.queryByRole('region', { name: 'Notifications' })).toBeNull();
  });
});
