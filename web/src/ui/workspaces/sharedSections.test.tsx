import {
  act,
  cleanup,
  fireEvent,
  render,
  renderHook,
  screen,
  within,
} from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { ScopesContext } from '../../hooks/scopes';
import type { SharedMember } from '../../workspaces/sharedMachines';
import { WorkspaceSessionGrants } from '../sessionActions/SessionPermissionsDialog';
import { DialogStackProvider } from '../kit/dialogStack';
import { useQuilletRefresh } from './quillet';
import {
  AddMachineEntryContext,
  StartSessionsOn,
  WorkspaceMachines,
  WorkspaceMachinesSection,
} from './WorkspaceMachines';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const MA = `m_${'a'.repeat(32)}`;
const MB = `m_${'b'.repeat(32)}`;
const P = `p_${'1'.repeat(32)}`;

describe('useQuilletRefresh', () => {
  it('asks at once, once for three focus events in 15 s, and at once for a new key', () => {
    vi.useFakeTimers();
    const refresh = vi.fn();
    const { rerender } = renderHook(({ k }) => useQuilletRefresh(refresh, k), {
      initialProps: { k: 'local' },
    });
    expect(refresh).toHaveBeenCalledTimes(1);
    for (const step of [4_000, 5_000, 5_000]) {
      vi.advanceTimersByTime(step);
      window.dispatchEvent(new Event('focus'));
    }
    expect(refresh).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1_001);
    window.dispatchEvent(new Event('focus'));
    expect(refresh).toHaveBeenCalledTimes(2);
    rerender({ k: 'office' });
    expect(refresh).toHaveBeenCalledTimes(3);
  });

  it('does nothing without a refresh action', () => {
    const { rerender } = renderHook(({ r }) => useQuilletRefresh(r, 'k'), {
      initialProps: { r: undefined as (() => void) | undefined },
    });
    const later = vi.fn();
    window.dispatchEvent(new Event('focus'));
    rerender({ r: later });
    expect(later).toHaveBeenCalledTimes(1);
  });
});

const ws = (id: string, over: Partial<Workspace> = {}): Workspace => ({
  id,
  name: 'notes',
  cwd: `/home/${id}`,
  tabs: [{ id: 't', name: 'a', panes: [] }],
  project: { id: P },
  ...over,
});
const member = (over: Partial<SharedMember> & { machineId: string }): SharedMember => ({
  machineName: over.machineId.toUpperCase(),
  workspace: ws(`w_${over.machineId}`),
  request: vi.fn(() => Promise.resolve({ accepted: { fixed_machine: true } })),
  canEdit: true,
  canDetach: true,
  ...over,
});

describe('the Machines section', () => {
  it('Stop sharing asks first and reaches only its own machine; Cancel sends nothing', async () => {
    const a = member({ machineId: 'a', daemonId: MA });
    const b = member({ machineId: 'b', daemonId: MB });
    render(
      <DialogStackProvider>
        <WorkspaceMachines shared={{ projectId: P, members: [a, b] }} />
      </DialogStackProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Stop sharing on B' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(b.request).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Stop sharing on B' }));
    const ask = screen.getByRole('dialog', { name: 'Stop sharing on B?' });
    await act(async () => {
      fireEvent.click(within(ask).getByRole('button', { name: 'Stop sharing on B' }));
    });
    expect(b.request).toHaveBeenCalledWith('workspace.project.detach', { workspace_id: 'w_b' });
    expect(a.request).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Machines' }));
  });

  it('greys a member by why, and words the folder gone and the delete warning of every tab', () => {
    const offline = member({ machineId: 'b', request: null, canEdit: false, canDetach: false });
    const noMachine = member({
      machineId: 'c',
      canDetach: false,
      detachDenial: 'No machine scope.',
      workspace: ws('w_c', {
        folder_missing: true,
        tabs: [1, 2, 3].map((n) => ({ id: `t${n}`, name: '', panes: [] })),
      }),
      onDelete: vi.fn(() => Promise.resolve()),
    });
    render(
      <DialogStackProvider>
        <WorkspaceMachines shared={{ projectId: P, members: [offline, noMachine] }} />
      </DialogStackProvider>,
    );
    const stopB = screen.getByRole('button', { name: 'Stop sharing on B' });
    expect((stopB as HTMLButtonElement).disabled).toBe(true);
    expect(stopB.getAttribute('title')).toBe('This machine is not connected.');
    expect(screen.getByRole('button', { name: 'Stop sharing on C' }).getAttribute('title')).toBe(
      'No machine scope.',
    );
    expect(screen.getByText('The folder /home/w_c is gone on C')).toBeTruthy();
    expect(screen.getByText('B is behind: not connected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Delete workspace on C' }));
    expect(
      screen.getByRole('dialog', { name: 'Delete workspace notes on C?' }).textContent,
    ).toContain('Its 3 sessions end and their panes close. This cannot be undone.');
  });

  it.each([
    [
      'with an origin',
      'git@example.com:team/notes.git',
      ['Clone notes again on B', 'Open a folder on B'],
    ],
    ['without an origin', undefined, ['Open a folder on B']],
  ])(
    'a gone folder %s offers its recovery, and Add a machine… opens the dialog',
    (_name, origin, labels) => {
      const gone = member({
        machineId: 'b',
        workspace: ws('w_b', { folder_missing: true, ...(origin ? { origin_url: origin } : {}) }),
      });
      const recover = vi.fn();
      const add = vi.fn();
      render(
        <DialogStackProvider>
          <AddMachineEntryContext.Provider value={{ add, recover }}>
            <WorkspaceMachines
              shared={{ projectId: P, members: [member({ machineId: 'a' }), gone] }}
            />
          </AddMachineEntryContext.Provider>
        </DialogStackProvider>,
      );
      const offered = screen
        .getAllByRole('button')
        .map((b) => b.textContent ?? '')
        .filter((t) => / again on | a folder on /.test(t));
      expect(offered).toEqual(labels);
      fireEvent.click(screen.getByRole('button', { name: 'Open a folder on B' }));
      expect(recover).toHaveBeenCalledWith(gone, 'folder');
      fireEvent.click(screen.getByRole('button', { name: 'Add a machine…' }));
      expect(add).toHaveBeenCalledTimes(1);
    },
  );

  it('an unshared workspace draws the section only while a machine can be added', () => {
    const { rerender } = render(
      <AddMachineEntryContext.Provider value={{ recover: () => {} }}>
        <WorkspaceMachinesSection />
      </AddMachineEntryContext.Provider>,
    );
    expect(screen.queryByRole('heading', { name: 'Machines' })).toBeNull();
    rerender(
      <AddMachineEntryContext.Provider value={{ add: () => {}, recover: () => {} }}>
        <WorkspaceMachinesSection />
      </AddMachineEntryContext.Provider>,
    );
    expect(screen.getByRole('button', { name: 'Add a machine…' })).toBeTruthy();
  });

  it('a start-on pick reaches one member only, the first that keeps the field', async () => {
    const old = member({ machineId: 'a', daemonId: MA, fixedMachineTooOld: true });
    const b = member({ machineId: 'b', daemonId: MB });
    const c = member({ machineId: 'c' });
    render(<StartSessionsOn shared={{ projectId: P, members: [old, b, c] }} now={() => 42} />);
    fireEvent.click(screen.getByRole('combobox', { name: 'Start sessions on' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('option', { name: 'B' }));
    });
    expect(b.request).toHaveBeenCalledWith('workspace.project.set', {
      workspace_id: 'w_b',
      project: { id: P, fields: { fixed_machine: { value: MB, updated_at: 42 } } },
    });
    expect(old.request).not.toHaveBeenCalled();
    expect(c.request).not.toHaveBeenCalled();
    expect(screen.getByRole('combobox', { name: 'Start sessions on' }).textContent).toContain('B');
  });
});

describe('the per-session group', () => {
  const grant = (n: number) => ({
    key: n.toString(16).padStart(32, '0'),
    tool: 't',
    label: `g${n}`,
    granted_at: 1,
  });
  const tabs: Tab[] = [
    {
      id: 't1',
      name: 'api',
      panes: [
        { id: 'p1', kind: 'agent', title: 'x', session_grants: [grant(1)] } as unknown as Pane,
      ],
    },
  ];
  const hello = (scopes: string[]): DaemonInfo => ({ name: 'd', protocol: 2, build: null, scopes });

  it('without "agent" the Remove buttons are disabled and say why', () => {
    render(
      <ScopesContext.Provider value={hello(['view', 'workspace'])}>
        <WorkspaceSessionGrants request={vi.fn()} sessions={tabs} />
      </ScopesContext.Provider>,
    );
    const remove = screen.getByRole('button', { name: 'Remove g1' });
    expect((remove as HTMLButtonElement).disabled).toBe(true);
    expect(remove.getAttribute('title')).toMatch(/^This device is not allowed to /);
  });

  it('removes one grant and shows a refusal in the machine words', async () => {
    const request = vi.fn(() => Promise.reject(new Error('pane is gone')));
    render(<WorkspaceSessionGrants request={request} sessions={tabs} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Remove g1' }));
    });
    expect(request).toHaveBeenCalledWith('pane.session_grants.revoke', {
      pane_id: 'p1',
      key: grant(1).key,
    });
    expect(screen.getByRole('alert').textContent).toContain('pane is gone');
  });

  it('draws nothing without a grant', () => {
    const { container } = render(<WorkspaceSessionGrants request={vi.fn()} sessions={[]} />);
    expect(container.childElementCount).toBe(0);
  });
});
