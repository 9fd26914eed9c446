import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { settingsRailWaiting, useAppMachinesWaiting } from '../../app/useAppMachinesWaiting';
import type { DaemonInfo } from '../../core/hello';
import type { LiveSource } from '../../machines/identities';
import { NO_CONNECTION, type MachineConnection } from '../../machines/pool';
import type { FieldStamp } from '../../records/stamps';
import { fleetRecordStore } from '../../workspaces/fleetCarrier';
import { Gear } from '../kit/glyphs';
import { IconRail } from '../rail/IconRail';
import { WaitingOnMachinesSlot } from './WaitingOnMachines';

const FLEET = `f_${'a'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const B = `m_${'2'.repeat(32)}`;
const DIGEST = 'c'.repeat(64);
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1_000, machine_id: A });

const hello = (id: string, name: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId: id,
  machineName: name,
  scopes: ['view', 'agent', 'machine'],
});
const helloA = hello(A, 'desk');
const helloB = hello(B, 'laptop');

const entry = (state: string) => ({
  key: 'cap.skill.review',
  name: 'review',
  kind: 'skill',
  state,
  digest: DIGEST,
});

function connection(daemon: DaemonInfo, state: string, online: boolean): MachineConnection {
  return {
    ...NO_CONNECTION,
    conn: online ? 'connected' : 'disconnected',
    daemon,
    stateDaemon: daemon,
    state: { ...NO_CONNECTION.state, fleet_capabilities: [entry(state)] },
  } as MachineConnection;
}

// The pool as live reach reads it: each connected machine's client holds the hello it answered.
function poolOf(connections: Record<string, MachineConnection>): LiveSource {
  return {
    getSnapshot: () => connections,
    clientFor: (id: string) => ({ daemonInfo: connections[id]?.daemon ?? null }),
    pinRequester: () => null,
    subscribe: () => () => undefined,
  } as unknown as LiveSource;
}

const machines = [
  { id: 'desk', name: 'desk', host: '127.0.0.1', port: 1, caFingerprint: '' },
  { id: 'laptop', name: 'laptop', host: '127.0.0.2', port: 1, caFingerprint: '' },
];
const ids = { desk: A, laptop: B };

function Harness(props: {
  connections: Record<string, MachineConnection>;
  onOpen: (id: string) => void;
}) {
  const signal = useAppMachinesWaiting({
    machines,
    connections: props.connections,
    pool: poolOf(props.connections),
    ids,
    facadeId: 'desk',
  });
  return (
    <>
      <IconRail
        entries={[]}
        foot={[
          {
            id: 'settings',
            label: 'Settings',
            hint: 'Ctrl+,',
            glyph: Gear,
            ...settingsRailWaiting(signal, 'Ctrl+,'),
            onPress: () => undefined,
          },
        ]}
      />
      <WaitingOnMachinesSlot
        canOpenMachine={(id) => id === 'laptop'}
        onOpenMachine={props.onOpen}
      />
    </>
  );
}

function shareSkill() {
  fleetRecordStore.set(FLEET, {
    fields: {
      [`member.${A}`]: stamp({ name: 'desk' }),
      [`member.${B}`]: stamp({ name: 'laptop' }),
      'cap.skill.review': stamp({ digest: DIGEST, size: 5, files: 1, exec: 0, machines: 'all' }),
    },
    from: ['desk'],
  });
}

const settingsButton = () => screen.getByRole('button', { name: 'Settings' });

describe('Waiting on machines and the rail dot', () => {
  afterEach(() => act(() => fleetRecordStore.clear()));

  it('lights the Settings dot and lists the waiting machine, whose Open goes to its page', () => {
    shareSkill();
    const onOpen = vi.fn();
    render(
      <Harness
        onOpen={onOpen}
        connections={{
          desk: connection(helloA, 'own_item', true),
          laptop: connection(helloB, 'needs_approval', true),
        }}
      />,
    );
    expect(settingsButton().querySelector('.rail-dot-warn')).not.toBeNull();
    fireEvent.focus(settingsButton());
    expect(screen.getByRole('tooltip').textContent).toBe(
      'Settings (Ctrl+,) · 1 machine waits on you',
    );
    const list = screen.getByRole('region', { name: 'Waiting on machines' });
    const row = within(list).getByText('laptop').closest('[data-waiting]') as HTMLElement;
    expect(row.textContent).toContain(
      '1 waits for approval. Its sessions run without them until then.',
    );
    expect(within(list).queryByText('desk')).toBeNull();
    fireEvent.click(within(row).getByRole('button', { name: 'Open laptop' }));
    expect(onOpen).toHaveBeenCalledWith('laptop');
  });

  it('keeps an offline member listed from its last report, without the dot or a dead Open', () => {
    shareSkill();
    render(
      <Harness
        onOpen={() => undefined}
        connections={{
          desk: connection(helloA, 'needs_approval', false),
          laptop: connection(helloB, 'loaded', true),
        }}
      />,
    );
    expect(settingsButton().querySelector('.rail-dot-warn')).toBeNull();
    const list = screen.getByRole('region', { name: 'Waiting on machines' });
    expect(list.textContent).toContain(
      'Offline · 1 waits for approval. Its sessions run without them until then.',
    );
    // desk has no page here (canOpenMachine is false for it): no button is drawn.
    expect(within(list).queryByRole('button')).toBeNull();
  });

  it('draws nothing once every machine has decided', () => {
    shareSkill();
    render(
      <Harness
        onOpen={() => undefined}
        connections={{
          desk: connection(helloA, 'own_item', true),
          laptop: connection(helloB, 'loaded', true),
        }}
      />,
    );
    expect(screen.queryByRole('region', { name: 'Waiting on machines' })).toBeNull();
    expect(settingsButton().querySelector('.rail-dot-warn')).toBeNull();
  });
});
