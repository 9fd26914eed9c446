import { act, fireEvent, render, screen } from '@testing-library/react';
import { ControlError } from '../../core/controlError';
import type { PluginsApi } from '../../core/plugins';
import { type MachineAccess, useMachineAccessContext } from '../../machines/access';
import { ToastHost, ToastProvider } from '../kit/toast';
import {
  ClientDialogHost,
  type ClientDialogProps,
  ClientDialogProvider,
  knowsClientDialog,
  registerClientDialog,
  useClientDialogs,
} from './clientDialogs';

let seen: ClientDialogProps | null = null;
const see = (props: ClientDialogProps) => {
  seen = props;
};
function Probe(props: ClientDialogProps) {
  see(props);
  return (
    <button type="button" onClick={() => props.onMachine('B')}>
      {`dialog on ${props.machineId}`}
    </button>
  );
}
registerClientDialog('ssh-hosts', Probe);

let openDialog: ReturnType<typeof useClientDialogs>['open'] = () => {};
const keep = (api: ReturnType<typeof useClientDialogs>) => {
  openDialog = api.open;
};
function Opener() {
  keep(useClientDialogs());
  return null;
}

const request = async () => null;
const runCommand = async () => 'done' as const;

const access: MachineAccess = {
  machines: [
    { id: 'A', name: 'machine A' },
    { id: 'B', name: 'machine B' },
  ],
  activeId: 'B',
  ask: async () => null,
  requestFor: () => {
    throw new Error('not held in these tests');
  },
};

let offered: MachineAccess | null = null;
const seeAccess = (value: MachineAccess | null) => {
  offered = value;
};
function AccessProbe() {
  seeAccess(useMachineAccessContext());
  return null;
}

function mount(active: string) {
  return render(
    <ClientDialogProvider
      closeSettings={() => {}}
      request={request}
      activeMachineId={active}
      pluginsChanged={null}
      runCommand={runCommand}
      machineAccess={access}
    >
      <Opener />
      <AccessProbe />
    </ClientDialogProvider>,
  );
}

beforeEach(() => {
  seen = null;
  offered = null;
});

it('knows registered ids, opens nothing for others and offers the machine access below it', () => {
  expect([knowsClientDialog('ssh-hosts'), knowsClientDialog('nope')]).toEqual([true, false]);
  mount('A');
  expect(offered).toBe(access);
  act(() => openDialog('nope', { machineId: 'A' }));
  expect(seen).toBeNull();
});

it('a dialog for machine A while B is active gets no requester or runner, and names B’s runner', () => {
  mount('B');
  act(() => openDialog('ssh-hosts', { machineId: 'A', payload: { host: 'x' } }));
  expect(seen).toMatchObject({
    machineId: 'A',
    request: null,
    runCommand: null,
    runnerMachine: 'machine B',
    machineAccess: access,
  });
  expect(seen?.payload).toEqual({ host: 'x' });
});

it('moving the dialog to another machine drops its payload and hands it that machine’s connection', () => {
  mount('B');
  act(() => openDialog('ssh-hosts', { machineId: 'A', payload: { host: 'x' } }));
  fireEvent.click(screen.getByRole('button', { name: 'dialog on A' }));
  expect(seen).toMatchObject({
    machineId: 'B',
    payload: undefined,
    request,
    runCommand,
    runnerMachine: null,
  });
});

it('moving the dialog to the machine it is on keeps its payload', () => {
  mount('B');
  act(() => openDialog('ssh-hosts', { machineId: 'B', payload: { host: 'x' } }));
  act(() => seen?.onMachine('B'));
  expect(seen).toMatchObject({ machineId: 'B', payload: { host: 'x' } });
});

describe('ClientDialogHost', () => {
  function host(workspaceId: string | null, run: PluginsApi['run']) {
    const selected: string[][] = [];
    const tabs: unknown[][] = [];
    render(
      <ToastProvider>
        <ClientDialogHost
          closeSettings={() => {}}
          request={request}
          activeMachineId="B"
          pluginsChanged={null}
          machineAccess={access}
          runner={{
            plugins: { run } as unknown as PluginsApi,
            createTab: async (...args) => (tabs.push(args), { tabId: 't4', created: true }),
            deleteTab: () => {},
          }}
          workspaceId={workspaceId}
          onSelectSession={(...args) => selected.push(args)}
        >
          <Opener />
        </ClientDialogHost>
        <ToastHost />
      </ToastProvider>,
    );
    act(() => openDialog('ssh-hosts', { machineId: 'B' }));
    return { selected, tabs };
  }

  it('runs a pane command in a new tab of the open workspace and selects it', async () => {
    const run = vi.fn(async () => ({
      result: { kind: 'pane' as const, pane_id: 'p1', tab_id: 't4' },
    }));
    const { selected, tabs } = host('w1', run);
    const answer = await act(() => seen?.runCommand?.('ssh', 'connect', 'prod-db', true));
    expect(answer).toBe('done');
    expect(tabs).toEqual([['w1', undefined, 'prod-db']]);
    expect(run).toHaveBeenCalledWith(
      expect.objectContaining({ option_id: 'prod-db', tab_id: 't4', workspace_id: 'w1' }),
    );
    expect(selected).toEqual([['w1', 't4']]);
  });

  it('a refused run says why in the daemon’s words and keeps the dialog open', async () => {
    const run = vi.fn(async () => {
      throw new ControlError('forbidden', 'the vault is locked');
    });
    host('w1', run);
    const answer = await act(() => seen?.runCommand?.('keepass', 'copy'));
    expect(answer).toBe('failed');
    expect(screen.getByText('the vault is locked')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'dialog on B' })).toBeTruthy();
  });

  it('has no runner without an open workspace', () => {
    host(null, vi.fn());
    expect(seen).toMatchObject({ runCommand: null, runnerMachine: null });
  });
});
