import { act, fireEvent, render, screen } from '@testing-library/react';
import type { MachineState } from '../core/types/machineState';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { MachineAccessContext, type MachineAccess } from '../machines/access';
import { AddWorkspaceDialog } from './AddWorkspaceDialog';
import type { StartWiring } from './startWiring';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

/** The start wiring as Add workspace reads it: which machines are connected, and their sends. */
function wiring(connected: Record<string, boolean>) {
  const sent: [string, string, unknown][] = [];
  let answer: () => void = () => {};
  const start = {
    sources: {
      machineNameOf: (id: string) => id,
      connected: (id: string) => connected[id] === true,
      stateOf: (): MachineState => ({ workspaces: [] }) as unknown as MachineState,
      quietRequestFor: () => () => Promise.resolve({}),
    },
    creation: {
      startApiOn: (id: string) => ({
        request: (type: string, params: unknown) => {
          sent.push([id, type, params]);
          return new Promise<void>((resolve) => (answer = resolve));
        },
      }),
    },
  } as unknown as StartWiring;
  return { start, sent, answer: () => answer() };
}

function open(connected: Record<string, boolean>, viewMachineId: string) {
  const { start, sent, answer } = wiring(connected);
  const onClose = vi.fn();
  render(
    <DialogStackProvider>
      <AddWorkspaceDialog
        start={start}
        machines={[
          { id: 'local', name: 'Office' },
          { id: 'm2', name: 'Laptop' },
        ]}
        viewMachineId={viewMachineId}
        facadeId="local"
        onClose={onClose}
      />
    </DialogStackProvider>,
  );
  const machine = screen.getByRole('combobox', { name: 'Machine' });
  const folder = screen.getByLabelText('Folder');
  fireEvent.change(folder, { target: { value: '/srv/api' } });
  const add = () => act(async () => fireEvent.submit(folder.closest('form')!));
  return { sent, answer, onClose, machine, add };
}

describe('AddWorkspaceDialog', () => {
  it('goes on the machine in view, and closes only once that machine answered', async () => {
    const { sent, answer, onClose, machine, add } = open({ local: true, m2: true }, 'm2');
    expect(machine.textContent).toContain('Laptop');
    await add();
    expect(sent).toEqual([['m2', 'workspace.create', { name: 'api', cwd: '/srv/api' }]]);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer());
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('refuses a machine without a checked connection by name and sends nothing', async () => {
    const { sent, onClose, machine, add } = open({ local: true }, 'elsewhere');
    // A view machine that is not listed leaves the pick on this computer; the other is offered.
    expect(machine.textContent).toContain('Office');
    fireEvent.click(machine);
    expect(screen.getByRole('option', { name: 'Laptop · not connected' })).toBeTruthy();
    fireEvent.click(screen.getByRole('option', { name: 'Laptop · not connected' }));
    await add();
    expect(screen.getByRole('alert').textContent).toBe('Laptop is not connected');
    expect(sent).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('the same folder on another machine', () => {
  it('asks the other listed machines through the machine access and adds on the offered one after this one', async () => {
    vi.useFakeTimers();
    const { start, sent, answer } = wiring({ local: true, m2: true });
    const asked: string[] = [];
    const access = {
      machines: [],
      activeId: 'local',
      ask: (machineId: string, type: string, params?: Record<string, unknown>) => {
        asked.push(`${machineId} ${type} ${String(params?.path)}`);
        return Promise.resolve({ path: '/srv', entries: [{ name: 'api', path: '/srv/api' }] });
      },
      requestFor: () => {
        throw new Error('not held');
      },
    } as unknown as MachineAccess;
    const onClose = vi.fn();
    render(
      <MachineAccessContext.Provider value={access}>
        <DialogStackProvider>
          <AddWorkspaceDialog
            start={start}
            machines={[
              { id: 'local', name: 'Office' },
              { id: 'm2', name: 'Laptop' },
            ]}
            viewMachineId="local"
            facadeId="local"
            onClose={onClose}
          />
        </DialogStackProvider>
      </MachineAccessContext.Provider>,
    );
    const folder = screen.getByLabelText('Folder');
    fireEvent.change(folder, { target: { value: '/srv/api' } });
    await act(async () => vi.advanceTimersByTime(300));
    expect(asked).toEqual(['m2 fs.list /srv']);
    fireEvent.click(screen.getByRole('switch', { name: 'Also add on Laptop' }));
    await act(async () => fireEvent.submit(folder.closest('form')!));
    expect(sent).toEqual([['local', 'workspace.create', { name: 'api', cwd: '/srv/api' }]]);
    await act(async () => answer());
    expect(sent.at(-1)).toEqual(['m2', 'workspace.create', { name: 'api', cwd: '/srv/api' }]);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer());
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
