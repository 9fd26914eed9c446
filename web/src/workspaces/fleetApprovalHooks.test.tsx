import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { FieldStamp } from '../records/stamps';
import { fleetRecordStore, type FleetWriteResult } from './fleetCarrier';
import { useAutoAllowJoins, type OpenPairing } from './fleetApprovalHooks';
import {
  approveLinkStore,
  joinStateStore,
  ownKeyStore,
  resetMemberLists,
  type ApproveLink,
} from './fleetApprovals';

const FLEET = `f_${'a'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const KEY = `sha256:${'b'.repeat(64)}`;
const DEVICE = `d_${'b'.repeat(32)}`;
const MINTED = Date.now() - 30_000;

const hello: DaemonInfo = {
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  fleet: { id: FLEET, rev: 1, digest: 'x' },
};
const stamp = (value: unknown): FieldStamp => ({ value, updated_at: MINTED, machine_id: A });

function Panel(props: { open: OpenPairing; write: () => Promise<FleetWriteResult[]> }) {
  const names = useAutoAllowJoins(props.open, props.write);
  return <p role="status">{names.map((n) => `${n} can use your other machines too.`).join(' ')}</p>;
}

const calls: string[] = [];
beforeEach(() => {
  calls.length = 0;
  resetMemberLists();
  joinStateStore.set({});
  const link: ApproveLink = {
    hello,
    revision: 1,
    live: () => true,
    request: (type: string) => {
      calls.push(type);
      return Promise.resolve(type === 'devices.list' ? { devices: [] } : {});
    },
  };
  fleetRecordStore.set(FLEET, {
    fields: {
      [`member.${A}`]: stamp({
        name: 'desk',
        endpoint: 'desk:9701',
        ca: `sha256:${'1'.repeat(64)}`,
      }),
      [`device.${DEVICE}`]: stamp({ name: 'tablet', key: KEY, scopes: ['agent'], asking: true }),
    },
    from: ['desk'],
  });
  approveLinkStore.set({ [FLEET]: { [A]: link } });
  ownKeyStore.set(`sha256:${'c'.repeat(64)}`);
});
afterEach(() => {
  fleetRecordStore.clear();
  approveLinkStore.set({});
  ownKeyStore.set(undefined);
});

describe('useAutoAllowJoins', () => {
  it.each([
    [
      'paired here with the open code',
      MINTED + 10_000,
      ['view', 'agent'],
      'tablet can use your other machines too.',
      1,
    ],
    ['paired before the code', MINTED - 60_000, ['view', 'agent'], '', 0],
    ['paired without the asked scope', MINTED + 10_000, ['view'], '', 0],
  ])('a device %s', async (_label, pairedAt, scopes, line, writes) => {
    const local = {
      devices: [
        { name: 'tablet', paired_at: new Date(pairedAt).toISOString(), enroll_key: KEY, scopes },
      ],
    };
    let localReads = 0;
    const open: OpenPairing = {
      mintedAt: MINTED,
      expiresAt: MINTED + 300_000,
      daemonId: A,
      request: async () => {
        localReads += 1;
        return local;
      },
    };
    const write = vi.fn(async (): Promise<FleetWriteResult[]> => [
      { machineId: 'desk', result: 'saved' },
    ]);
    render(<Panel open={open} write={write} />);
    await act(async () => {
      await vi.waitFor(() => expect(calls).toContain('devices.list'));
    });
    if (writes > 0) await screen.findByText(line);
    // The local list was read and found no match: the state is cleared for the normal card.
    else await vi.waitFor(() => expect([localReads, joinStateStore.get()]).toEqual([1, {}]));
    expect(write).toHaveBeenCalledTimes(writes);
    expect(calls.includes('devices.preauthorize')).toBe(writes > 0);
  });
});
