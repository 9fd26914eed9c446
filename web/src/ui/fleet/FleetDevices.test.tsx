import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import type { FleetWrite } from '../../fleet/fleetView';
import { ownKeyStore } from '../../workspaces/fleetApprovals';
import { fleetMemberStore, fleetRecordStore } from '../../workspaces/fleetCarrier';
import { FleetDevices } from './FleetDevices';

const FLEET = `f_${'a'.repeat(32)}`;
const HOME = `m_${'1'.repeat(32)}`;
const OFFICE = `m_${'2'.repeat(32)}`;
const TABLET = `d_${'d'.repeat(32)}`;
const LAPTOP = `d_${'c'.repeat(32)}`;
const TABLET_KEY = `sha256:${'d'.repeat(64)}`;
const OWN_KEY = `sha256:${'c'.repeat(64)}`;

const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: HOME });
const hello = (machineId: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId,
  fleet: { id: FLEET, rev: 1, digest: 'x' },
});

function devices(write: FleetWrite, extra: Record<string, ReturnType<typeof stamp>> = {}) {
  fleetRecordStore.set(FLEET, {
    fields: {
      [`member.${HOME}`]: stamp({ name: 'home' }),
      [`member.${OFFICE}`]: stamp({ name: 'office' }),
      [`device.${TABLET}`]: stamp({ name: 'tablet', key: TABLET_KEY, scopes: ['view', 'agent'] }),
      [`device.${LAPTOP}`]: stamp({ name: 'laptop', key: OWN_KEY, scopes: ['view', 'machine'] }),
      ...extra,
    },
    from: [],
  });
  fleetMemberStore.set(FLEET, { 'c-home': { state: 'in_sync' }, 'c-office': { state: 'in_sync' } });
  ownKeyStore.set(OWN_KEY);
  const ids: Record<string, string> = { 'c-home': HOME, 'c-office': OFFICE };
  render(
    <FleetDevices
      fleet="Home"
      rows={[
        { id: 'c-home', name: 'home' },
        { id: 'c-office', name: 'office' },
      ]}
      scopeOf={(id) => hello(ids[id] ?? '')}
      trustedIds={ids}
      write={write}
    />,
  );
}

afterEach(() => {
  fleetRecordStore.clear();
  fleetMemberStore.clear();
  ownKeyStore.set(undefined);
});

describe('the Devices tab', () => {
  it('removes another device from all machines and names the members not reached yet', async () => {
    const write = vi.fn<FleetWrite>(async () => [
      { machineId: 'c-home', result: 'saved' },
      { machineId: 'c-office', result: 'not_connected' },
    ]);
    devices(write);
    const names = [...document.querySelectorAll('.fleet-device-row .machine-row-name')].map(
      (n) => n.textContent,
    );
    expect(names).toEqual(['laptop', 'tablet']);
    fireEvent.click(screen.getByRole('button', { name: 'Remove tablet from all machines…' }));
    expect(screen.getByRole('group', { name: 'Remove from all machines?' }).textContent).toContain(
      'tablet loses access on every machine; members not reached yet are named until reached.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Remove from all machines?' }));
    await waitFor(() => expect(screen.getByText('Waiting to reach office')).toBeTruthy());
    expect(write).toHaveBeenCalledWith(
      { [`device.${TABLET}`]: { name: 'tablet', key: TABLET_KEY, revoked: true } },
      undefined,
    );
  });

  it("leaves the fleet through this device's own entry, written at view", async () => {
    const write = vi.fn<FleetWrite>(async () => [{ machineId: 'c-home', result: 'stale' }]);
    devices(write);
    expect(screen.getByText("Gives up this device's access on every machine.")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Leave this fleet…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Leave this fleet?' }));
    await waitFor(() => expect(write).toHaveBeenCalledTimes(1));
    expect(write).toHaveBeenCalledWith(
      { [`device.${LAPTOP}`]: { name: 'laptop', key: OWN_KEY, revoked: true } },
      { ownEntry: `device.${LAPTOP}` },
    );
  });

  it('shows once that this device left, with no row of its own', () => {
    devices(vi.fn<FleetWrite>(), {
      [`device.${LAPTOP}`]: stamp({ name: 'laptop', key: OWN_KEY, revoked: true }),
    });
    expect(screen.getByText('This device left the fleet')).toBeTruthy();
    expect(
      [...document.querySelectorAll('.fleet-device-row .machine-row-name')].map(
        (n) => n.textContent,
      ),
    ).toEqual(['tablet']);
  });
});
