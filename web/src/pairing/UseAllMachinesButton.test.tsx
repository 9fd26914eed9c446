import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { deferred } from '../core/testkit';
import type { LiveSource } from '../machines/identities';
import { NO_CONNECTION, type MachineConnection } from '../machines/pool';
import { declineFleetMember, readFleetDeclined } from '../workspaces/fleetDeclined';
import { deviceIdOfKey } from '../workspaces/fleetEnrol';
import { installFleetAsk } from '../workspaces/useFleetEnrol';
import { ASKED_TO_USE_ALL, UseAllMachinesButton } from './UseAllMachinesButton';

const FLEET = `f_${'1'.repeat(32)}`;
const KEY = `sha256:${'ab'.repeat(32)}`;
const FIELD = `device.${deviceIdOfKey(KEY)}`;
const B = `m_${'b'.repeat(32)}`;

const hello = (inFleet: boolean): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineName: 'B',
  machineId: B,
  scopes: ['view', 'agent'],
  fleet: inFleet ? { id: FLEET, rev: 1, digest: 'x' } : null,
});

function entry(h: DaemonInfo): MachineConnection {
  const base: MachineConnection = {
    ...NO_CONNECTION,
    conn: 'connected',
    daemon: h,
    stateDaemon: h,
  };
  return {
    ...base,
    state: { ...base.state, machine: h.fleet ? { name: 'B', fleet: h.fleet } : { name: 'B' } },
  };
}

interface Sent {
  type: string;
  params: Record<string, unknown> | undefined;
}

function pool(h: DaemonInfo, answer: () => Promise<unknown>) {
  const sent: Sent[] = [];
  const snapshot = { b: entry(h) };
  const source: LiveSource = {
    getSnapshot: () => snapshot,
    subscribe: () => () => {},
    clientFor: () => null,
    pinRequester: () => ({
      machineId: 'b',
      live: () => true,
      request: (type, params) => {
        sent.push({ type, params });
        return answer();
      },
    }),
  };
  return { source, sent };
}

const keyApi = {
  deviceEnrollKey: () => Promise.resolve({ fingerprint: KEY, deviceId: deviceIdOfKey(KEY) }),
  enrol: () => Promise.reject(new Error('unused')),
};

let stop: (() => void) | null = null;
const install = (source: LiveSource) => {
  stop = installFleetAsk(source, keyApi);
};

beforeEach(() => localStorage.clear());
afterEach(() => {
  stop?.();
  stop = null;
});

const button = () => screen.getByRole('button', { name: 'Use all my machines' });

describe('Use all my machines', () => {
  it('is not offered for a machine outside a fleet, nor without a host that can enrol', () => {
    install(pool(hello(false), () => Promise.resolve({})).source);
    const { unmount } = render(<UseAllMachinesButton machineId="b" deviceName="laptop" />);
    expect(screen.queryByRole('button', { name: 'Use all my machines' })).toBeNull();
    unmount();
    stop?.();
    stop = null;
    render(<UseAllMachinesButton machineId="b" deviceName="laptop" />);
    expect(screen.queryByRole('button', { name: 'Use all my machines' })).toBeNull();
  });

  it('asks, stays disabled while pending and after, and forgets every decline', async () => {
    declineFleetMember(`m_${'c'.repeat(32)}`, '');
    const reply = deferred<unknown>();
    const { source, sent } = pool(hello(true), () => reply.promise);
    install(source);
    render(<UseAllMachinesButton machineId="b" deviceName="laptop" />);
    fireEvent.click(button());
    await act(async () => {
      await Promise.resolve();
    });
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    expect(sent).toHaveLength(1);
    expect(sent[0]?.type).toBe('fleet.set');
    const fleet = sent[0]?.params?.fleet as {
      id: string;
      fields: Record<string, { value: unknown }>;
    };
    expect(fleet.id).toBe(FLEET);
    expect(fleet.fields[FIELD]?.value).toEqual({
      name: 'laptop',
      key: KEY,
      scopes: ['view', 'agent'],
      asking: true,
    });
    await act(async () => {
      reply.resolve({ fleet: { id: FLEET }, accepted: { [FIELD]: true } });
      await reply.promise;
    });
    expect(screen.getByRole('status').textContent).toBe(ASKED_TO_USE_ALL);
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    expect(readFleetDeclined()).toEqual({});
  });

  it.each([
    [
      'a refusal',
      () => Promise.reject(new ControlError('invalid_state', 'the record is full')),
      'the record is full',
    ],
    [
      'an answer that does not take it',
      () => Promise.resolve({ fleet: { id: FLEET }, accepted: {} }),
      'B did not take the ask.',
    ],
  ])('shows %s as an alert and can be pressed again', async (_name, answer, message) => {
    install(pool(hello(true), answer).source);
    render(<UseAllMachinesButton machineId="b" deviceName="laptop" />);
    fireEvent.click(button());
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect((button() as HTMLButtonElement).disabled).toBe(false);
  });
});
