import { act, fireEvent, render, screen } from '@testing-library/react';
import { ControlError } from '../../core/controlError';
import type { HeldRequester, MachineAccess } from '../../machines/access';
import { useDialogMachine } from '../../machines/dialogMachine';
import {
  ClientDialogProvider,
  registerClientDialog,
  useClientDialogs,
  type ClientDialogProps,
} from '../palette/clientDialogs';
import { MachineStrip } from './MachineStrip';

const plugin = (state: string, enabled = true) => ({
  plugins: [
    {
      id: 'ssh',
      title: 'SSH',
      description: '',
      summary: '',
      enabled,
      audit_path: '/x/audit.log',
      status: { state },
    },
  ],
});

interface Fake {
  access: MachineAccess;
  lists: Map<string, (reply: unknown) => void>;
  listsAsked: string[];
  held: string[];
  released: string[];
  heldAnswer: (() => Promise<unknown>) | null;
}

function fakeAccess(ids: string[], active: string): Fake {
  const fake: Fake = {
    lists: new Map(),
    listsAsked: [],
    held: [],
    released: [],
    heldAnswer: null,
    access: null as unknown as MachineAccess,
  };
  fake.access = {
    machines: ids.map((id) => ({ id, name: `machine ${id}` })),
    activeId: active,
    ask: (id) =>
      new Promise((resolve) => {
        fake.listsAsked.push(id);
        fake.lists.set(id, resolve);
      }),
    requestFor: (id): HeldRequester => {
      fake.held.push(id);
      return {
        machineId: id,
        live: false,
        request: () => fake.heldAnswer?.() ?? Promise.resolve({}),
        onEvent: () => () => {},
        release: () => fake.released.push(id),
      };
    },
  };
  return fake;
}

let seen: ReturnType<typeof useDialogMachine> | null = null;
const see = (value: ReturnType<typeof useDialogMachine>) => {
  seen = value;
};
function SshProbe(props: ClientDialogProps) {
  const machine = useDialogMachine(props, 'ssh');
  see(machine);
  return (
    <div>
      <p>{`dialog on ${props.machineId}`}</p>
      {machine.strip && <MachineStrip {...machine.strip} />}
    </div>
  );
}
registerClientDialog('strip-probe', SshProbe);

let openDialog: ReturnType<typeof useClientDialogs>['open'] = () => {};
const keep = (api: ReturnType<typeof useClientDialogs>) => {
  openDialog = api.open;
};
function Opener() {
  keep(useClientDialogs());
  return null;
}

const lent = async () => 'lent';

function mount(fake: Fake, machineId: string) {
  render(
    <ClientDialogProvider
      closeSettings={() => {}}
      request={lent}
      activeMachineId={fake.access.activeId}
      pluginsChanged={null}
      runCommand={null}
      machineAccess={fake.access}
    >
      <Opener />
    </ClientDialogProvider>,
  );
  act(() => openDialog('strip-probe', { machineId }));
}

const answer = async (fake: Fake, id: string, reply: unknown) => {
  await act(async () => fake.lists.get(id)?.(reply));
};
const stripNames = () => screen.queryAllByRole('radio').map((r) => r.textContent);

beforeEach(() => {
  seen = null;
});

it('a dialog on the active machine uses the lent connection and holds nothing', async () => {
  const fake = fakeAccess(['A', 'B'], 'A');
  mount(fake, 'A');
  expect(seen?.request).toBe(lent);
  expect(fake.held).toEqual([]);
});

it('asks at most four plugin lists at a time, in list order', async () => {
  const fake = fakeAccess(['A', 'B', 'C', 'D', 'E', 'F'], 'A');
  mount(fake, 'A');
  expect(fake.listsAsked).toEqual(['A', 'B', 'C', 'D']);
  await answer(fake, 'B', plugin('ready'));
  expect(fake.listsAsked).toEqual(['A', 'B', 'C', 'D', 'E']);
  await answer(fake, 'A', plugin('locked'));
  await answer(fake, 'C', plugin('error'));
  expect(fake.listsAsked).toHaveLength(6);
  await answer(fake, 'D', plugin('ready', false));
  await answer(fake, 'E', { plugins: [] });
  await answer(fake, 'F', plugin('ready'));
  expect(stripNames()).toEqual(['machine A', 'machine B', 'machine F']);
});

it('moves a dialog opened where the plugin cannot open to the active machine, once', async () => {
  const fake = fakeAccess(['A', 'B'], 'A');
  mount(fake, 'B');
  expect(fake.held).toEqual(['B']);
  await answer(fake, 'B', plugin('missing'));
  expect(screen.getByText('dialog on B')).toBeTruthy();
  await answer(fake, 'A', plugin('ready'));
  expect(screen.getByText('dialog on A')).toBeTruthy();
  expect(fake.released).toEqual(['B']);
  expect(seen?.request).toBe(lent);
  act(() => seen?.strip?.onChange('B'));
  expect(screen.getByText('dialog on B')).toBeTruthy();
});

it.each([
  ['a connection failure', new Error('unreachable'), true],
  ['a daemon refusal', new ControlError('forbidden', 'no scope'), false],
])(
  'after %s the held machine stays listed while shown and is dropped once left: %s',
  async (_name, failure, dropped) => {
    const fake = fakeAccess(['A', 'B', 'C'], 'A');
    mount(fake, 'B');
    await answer(fake, 'A', plugin('ready'));
    await answer(fake, 'B', plugin('ready'));
    await answer(fake, 'C', plugin('ready'));
    expect(stripNames()).toEqual(['machine A', 'machine B', 'machine C']);
    fake.heldAnswer = () => Promise.reject(failure);
    await act(async () => {
      await seen?.request?.('ssh.hosts.list').catch(() => {});
    });
    // The dialog's own machine stays listed while unreached, with why.
    expect(stripNames()).toEqual(['machine A', 'machine B', 'machine C']);
    expect(screen.queryByRole('status')?.textContent ?? null).toBe(dropped ? 'unreachable' : null);
    fireEvent.click(screen.getByRole('radio', { name: 'machine C' }));
    expect(screen.getByText('dialog on C')).toBeTruthy();
    expect(stripNames()).toEqual(
      dropped ? ['machine A', 'machine C'] : ['machine A', 'machine B', 'machine C'],
    );
  },
);

it('with one option draws no selector but still shows its note', () => {
  render(
    <MachineStrip
      options={[{ id: 'A', name: 'desk' }]}
      value="A"
      onChange={() => {}}
      note="gone"
    />,
  );
  expect(screen.queryByRole('radiogroup')).toBeNull();
  expect(screen.getByRole('status').textContent).toBe('gone');
});
