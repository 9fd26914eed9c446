import { act, fireEvent, render, screen } from '@testing-library/react';
import {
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

function mount(active: string) {
  return render(
    <ClientDialogProvider
      closeSettings={() => {}}
      request={request}
      activeMachineId={active}
      activeMachineName={`machine ${active}`}
      pluginsChanged={null}
      runCommand={runCommand}
      machineAccess={null}
    >
      <Opener />
    </ClientDialogProvider>,
  );
}

beforeEach(() => {
  seen = null;
});

it('knows registered ids and opens nothing for others', () => {
  expect([knowsClientDialog('ssh-hosts'), knowsClientDialog('nope')]).toEqual([true, false]);
  mount('A');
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
