import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import type { FieldStamp } from '../../records/stamps';
import type { FleetWriteResult } from '../../workspaces/fleetCarrier';
import { fleetRecordStore } from '../../workspaces/fleetCarrier';
import {
  approveLinkStore,
  joinStateStore,
  ownKeyStore,
  resetMemberLists,
  type ApproveLink,
} from '../../workspaces/fleetApprovals';
import { DialogStackProvider } from '../kit/dialogStack';
import { FleetAskApprovals } from './FleetAskApprovals';
import { FleetJoinRequests } from './FleetJoinRequests';

const FLEET = `f_${'a'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const B = `m_${'2'.repeat(32)}`;
const M = `m_${'9'.repeat(32)}`;
const KEY = `sha256:${'b'.repeat(64)}`;
const DEVICE = `d_${'b'.repeat(32)}`;
const NOW = Date.now();

const stamp = (value: unknown, by = A, at = NOW - 60_000): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: by,
});

const hello: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  fleet: { id: FLEET, rev: 1, digest: 'x' },
};

function fields(extra: Record<string, FieldStamp> = {}): Record<string, FieldStamp> {
  return {
    [`member.${A}`]: stamp(
      { name: 'desk', endpoint: 'desk:9701', ca: `sha256:${'1'.repeat(64)}` },
      A,
    ),
    [`device.${DEVICE}`]: stamp({ name: 'tablet', key: KEY, scopes: ['agent'], asking: true }),
    ...extra,
  };
}

function deferred<T>() {
  let resolve: (v: T) => void = () => {};
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

function setUp(devicesReply: Promise<unknown>) {
  const calls: string[] = [];
  const link: ApproveLink = {
    hello,
    revision: 1,
    live: () => true,
    request: (type: string) => {
      calls.push(type);
      return type === 'devices.list' ? devicesReply : Promise.resolve({});
    },
  };
  fleetRecordStore.set(FLEET, { fields: fields(), from: ['desk'] });
  approveLinkStore.set({ [FLEET]: { [A]: link } });
  ownKeyStore.set(`sha256:${'c'.repeat(64)}`);
  return calls;
}

/** The line whose whole text is `text`, however it is split into elements. */
const line = (text: string) =>
  [...document.querySelectorAll('p, h3')].find((e) => e.textContent === text) ?? null;

const wrap = (node: React.ReactNode) => render(<DialogStackProvider>{node}</DialogStackProvider>);

beforeEach(() => {
  resetMemberLists();
  joinStateStore.set({});
});
afterEach(() => {
  fleetRecordStore.clear();
  approveLinkStore.set({});
  ownKeyStore.set(undefined);
});

describe('FleetJoinRequests', () => {
  it('shows nothing while this device does not know its own key', () => {
    setUp(Promise.resolve({ devices: [] }));
    ownKeyStore.set(undefined);
    const { container } = wrap(<FleetJoinRequests write={vi.fn()} />);
    expect(container.textContent).toBe('');
  });

  it('draws the checking card with both buttons disabled until the devices are read', async () => {
    const reply = deferred<unknown>();
    setUp(reply.promise);
    wrap(<FleetJoinRequests write={vi.fn()} />);
    expect(screen.getByText('Checking which of your machines it can use.')).toBeTruthy();
    expect(screen.getByRole('heading').textContent).toBe('“tablet” asks to use your machines');
    expect((screen.getByRole('button', { name: 'Allow' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    expect((screen.getByRole('button', { name: 'Deny' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => reply.resolve({ devices: [] }));
    expect(screen.queryByText('Checking which of your machines it can use.')).toBeNull();
    expect(screen.getByRole('heading').textContent).toBe('“tablet” asks to use desk');
    expect((screen.getByRole('button', { name: 'Allow' }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });

  it('names the device as its pairing has it, with the name it asks as', async () => {
    setUp(
      Promise.resolve({
        devices: [
          {
            name: 'Ann tablet',
            paired_at: '2026-12-01T00:00:00Z',
            enroll_key: KEY,
            scopes: ['view'],
          },
        ],
      }),
    );
    wrap(<FleetJoinRequests write={vi.fn()} />);
    const heading = await screen.findByRole('heading', { name: /Ann tablet/ });
    expect(heading.textContent).toBe('“Ann tablet” asks to use your machines (asks as “tablet”)');
    expect(line('Paired with desk as “Ann tablet”.')).not.toBeNull();
  });

  it('asks before Deny; Cancel writes nothing, Deny writes the entry revoked', async () => {
    setUp(Promise.resolve({ devices: [] }));
    const write = vi.fn(async (): Promise<FleetWriteResult[]> => [
      { machineId: 'desk', result: 'saved' },
    ]);
    wrap(<FleetJoinRequests write={write} />);
    await screen.findByText(/It would get at most/);
    fireEvent.click(screen.getByRole('button', { name: 'Deny' }));
    expect(screen.getByText('tablet will need to pair again to ask.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(write).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Deny' }));
    const dialog = screen.getByRole('dialog');
    await act(async () => {
      fireEvent.click(
        [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Deny') as HTMLElement,
      );
    });
    expect(write).toHaveBeenCalledWith(
      { [`device.${DEVICE}`]: { name: 'tablet', key: KEY, revoked: true } },
      FLEET,
    );
  });
});

describe('Retry on the join card', () => {
  it('resends only what failed, then writes the entry', async () => {
    const calls: string[] = [];
    let busy = true;
    const member = (name: string): ApproveLink => ({
      hello,
      revision: 1,
      live: () => true,
      request: (type: string) => {
        calls.push(`${name} ${type}`);
        if (type === 'devices.list') return Promise.resolve({ devices: [] });
        if (name === 'lab' && busy) return Promise.reject(new Error('the machine is busy'));
        return Promise.resolve({});
      },
    });
    fleetRecordStore.set(FLEET, {
      fields: fields({
        [`member.${B}`]: stamp(
          { name: 'lab', endpoint: 'lab:9701', ca: `sha256:${'2'.repeat(64)}` },
          B,
        ),
      }),
      from: ['desk'],
    });
    approveLinkStore.set({ [FLEET]: { [A]: member('desk'), [B]: member('lab') } });
    ownKeyStore.set(`sha256:${'c'.repeat(64)}`);
    const write = vi.fn(async (): Promise<FleetWriteResult[]> => [
      { machineId: 'desk', result: 'saved' },
    ]);
    wrap(<FleetJoinRequests write={write} />);
    await screen.findByText(/It would get at most/);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Allow' })));
    expect(line('tablet can use desk.')).not.toBeNull();
    expect(line('lab did not let tablet in: the machine is busy')).not.toBeNull();
    busy = false;
    calls.length = 0;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Retry' })));
    expect(calls).toEqual(['lab devices.preauthorize']);
    expect(line('tablet can use desk and lab.')).not.toBeNull();
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
  });
});

describe('FleetAskApprovals', () => {
  const record = (name: string) => ({
    fields: {
      [`member.${A}`]: stamp({ name: 'desk' }, A),
      [`member.${B}`]: stamp({ name: 'Lab' }, B),
      [`member.${M}`]: stamp({ name, asking: true, asked_by: 'tablet' }, B, NOW - 5 * 60_000),
    },
    from: ['desk'],
  });
  const draw = (name: string, connected?: string) =>
    render(
      <FleetAskApprovals
        record={record(name)}
        fleetId={FLEET}
        fleetName="Home"
        write={vi.fn()}
        nameOf={(id) => id}
        connectedNameOf={() => connected}
        now={NOW}
      />,
    );

  it.each([
    ['lab', undefined, 'This id is not a machine this device is connected to.'],
    ['LAB', 'spare', 'This id is spare, a machine this device is connected to.'],
  ])('warns when %s shares a member name (case-insensitive)', (name, connected, idLine) => {
    draw(name, connected);
    expect(
      screen.getByText(
        'Another machine in Home has this name. Allow only if this is a different machine you own.',
      ),
    ).toBeTruthy();
    expect(screen.getByText(idLine)).toBeTruthy();
  });

  it('draws no warning for a new name, and says who asked and when', () => {
    draw('build box');
    expect(screen.queryByText(/Another machine in Home/)).toBeNull();
    expect(screen.getByRole('heading').textContent).toBe('build box asks to join Home');
    expect(screen.getByText(/Asked from/).textContent).toBe('Asked from tablet 5 minutes ago.');
    expect(line(`Machine id ${M}`)).not.toBeNull();
  });

  it('holds both buttons disabled while its write is pending', async () => {
    const answer = deferred<FleetWriteResult[]>();
    render(
      <FleetAskApprovals
        record={record('build box')}
        fleetId={FLEET}
        fleetName="Home"
        write={() => answer.promise}
        nameOf={(id) => id}
        connectedNameOf={() => undefined}
        now={NOW}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Allow' }));
    const disabled = () =>
      ['Allow', 'Deny'].map(
        (name) => (screen.getByRole('button', { name }) as HTMLButtonElement).disabled,
      );
    expect(disabled()).toEqual([true, true]);
    await act(async () => answer.resolve([{ machineId: 'desk', result: 'saved' }]));
    expect(disabled()).toEqual([false, false]);
  });

  it('writes the member value on Allow and the tombstone on Deny, with refusals per member', async () => {
    const write = vi.fn(async (): Promise<FleetWriteResult[]> => [
      { machineId: 'desk', result: 'saved' },
      { machineId: 'lab', result: 'refused', message: 'the fleet record is full there' },
    ]);
    render(
      <FleetAskApprovals
        record={record('build box')}
        fleetId={FLEET}
        fleetName="Home"
        write={write}
        nameOf={(id) => id}
        connectedNameOf={() => undefined}
        now={NOW}
      />,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Allow' })));
    expect(write).toHaveBeenLastCalledWith({ [`member.${M}`]: { name: 'build box' } }, FLEET);
    expect(screen.getByRole('alert').textContent).toBe(
      "lab did not take build box's entry: the fleet record is full there",
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Deny' })));
    expect(write).toHaveBeenLastCalledWith({ [`member.${M}`]: 'none' }, FLEET);
  });
});
