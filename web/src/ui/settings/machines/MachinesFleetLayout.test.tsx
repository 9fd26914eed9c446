import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../../../core/hello';
import { daemonVerdict } from '../../../releases/daemonVerdict';
import type { SettingsMachine } from '../../../settings/machinePages';
import { fleetMemberStore, fleetRecordStore } from '../../../workspaces/fleetCarrier';
import { ContextMenuHost } from '../../kit/ContextMenu';
import { DialogStackProvider } from '../../kit/dialogStack';
import { MachinesPanel, type MachinesPanelProps } from './MachinesPanel';

const FLEET = `f_${'a'.repeat(32)}`;
const HOME = `m_${'1'.repeat(32)}`;
const OFFICE = `m_${'2'.repeat(32)}`;
const LAB = `m_${'3'.repeat(32)}`;
const ATTIC = `m_${'4'.repeat(32)}`;

const hello = (machineId: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  machineId,
  fleet: { id: FLEET, rev: 1, digest: 'x' },
});

const row = (id: string, name: string): SettingsMachine => ({
  id,
  name,
  endpoint: `${name}:9701`,
  state: 'connected',
  connected: true,
  version: '0.729.0',
  verdict: daemonVerdict(hello(HOME), '0.729.0'),
  seenAt: null,
  caFingerprint: '',
});

const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: HOME });

function fleetPanel() {
  fleetRecordStore.set(FLEET, {
    fields: {
      name: stamp('Empire'),
      [`member.${HOME}`]: stamp({ name: 'home' }),
      [`member.${OFFICE}`]: stamp({ name: 'office' }),
      [`member.${ATTIC}`]: stamp({ name: 'attic', endpoint: 'attic:9701' }),
    },
    from: [],
  });
  fleetMemberStore.set(FLEET, { 'c-home': { state: 'in_sync' }, 'c-office': { state: 'in_sync' } });
  const ids: Record<string, string> = { 'c-home': HOME, 'c-office': OFFICE, 'c-lab': LAB };
  const props: MachinesPanelProps = {
    compact: false,
    rows: [row('c-home', 'home'), row('c-office', 'office'), row('c-lab', 'lab')],
    install: null,
    latest: '0.729.0',
    canRemove: () => true,
    onRemove: vi.fn(async () => {}),
    unconfirmed: {},
    onTrust: vi.fn(),
    onForgetIdentity: vi.fn(),
    hasPage: () => false,
    onOpenPage: vi.fn(),
    scopeOf: (id) => hello(ids[id] ?? ''),
    now: 0,
    trustedIds: ids,
  };
  render(
    <DialogStackProvider>
      <ContextMenuHost>
        <MachinesPanel {...props} />
      </ContextMenuHost>
    </DialogStackProvider>,
  );
}

const group = (heading: string) => screen.getByRole('region', { name: heading });
const menuItem = (label: string) =>
  screen.getAllByRole('menuitem').find((item) => item.textContent?.includes(label))!;

afterEach(() => {
  fleetRecordStore.clear();
  fleetMemberStore.clear();
});

describe('the machines list of a fleet', () => {
  it('heads with the fleet line and strip, groups members and absent ones, and the machines outside', () => {
    fleetPanel();
    expect(
      screen.getByText(
        'Empire · 3 fleet machines, 1 not added on this device · 1 machine outside the fleet',
      ),
    ).toBeTruthy();
    expect(screen.getByRole('status', { name: 'Fleet status' }).textContent).toBe(
      'home and office are in sync. attic is not added on this device.',
    );
    const inside = group('In the fleet · Empire');
    expect([...inside.querySelectorAll('.machine-row-name')].map((n) => n.textContent)).toEqual([
      'home',
      'office',
      'attic',
    ]);
    expect(within(inside).getByText('Add it with Add a machine.')).toBeTruthy();
    expect(within(inside).getByText('Listed in the fleet record')).toBeTruthy();
    const outside = group('Not in the fleet');
    expect(within(outside).getByText('lab')).toBeTruthy();
    expect(within(outside).getByText('not in the fleet yet')).toBeTruthy();
  });

  it('leads the More menu with Remove from fleet, and only one card asks at a time', () => {
    fleetPanel();
    fireEvent.click(screen.getByRole('button', { name: 'More for office' }));
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent?.split('…')[0])).toEqual([
      'Remove from fleet',
      'Forget on this device',
    ]);
    fireEvent.click(menuItem('Remove from fleet…'));
    expect(screen.getByRole('group', { name: 'Remove office from fleet' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'More for home' }));
    fireEvent.click(menuItem('Forget on this device…'));
    expect(screen.queryByRole('group', { name: 'Remove office from fleet' })).toBeNull();
    expect(screen.getByRole('group', { name: 'Forget home' }).textContent).toContain(
      'home keeps running its sessions, keeps its settings, and the fleet is not changed.',
    );
    // A machine outside the fleet has only Forget.
    fireEvent.click(screen.getByRole('button', { name: 'More for lab' }));
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent?.split('…')[0])).toEqual([
      'Forget on this device',
    ]);
  });
});
