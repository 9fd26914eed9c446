import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { DeviceTabMember, FleetCard, FleetDeviceRow, FleetWrite } from '../../fleet/fleetView';
import type { FleetWriteResult } from '../../workspaces/fleetCarrier';
import { fleetDevices } from '../../workspaces/fleetRecord';
import { FleetCardLine } from './FleetCardLine';
import { FleetDeviceScopes, LOSES_MACHINE_NOTE } from './FleetDeviceScopes';

const HOME = `m_${'1'.repeat(32)}`;
const OFFICE = `m_${'2'.repeat(32)}`;
const DEVICE = `d_${'d'.repeat(32)}`;
const KEY = `sha256:${'d'.repeat(64)}`;

const members: DeviceTabMember[] = [
  { machineId: HOME, name: 'home', clientId: 'c-home', admin: true, addsScopes: true },
  {
    machineId: OFFICE,
    name: 'office',
    clientId: 'c-office',
    admin: true,
    addsScopes: false,
    addReason: 'Update office to use this',
  },
];

function deviceRow(value: Record<string, unknown>, own: boolean): FleetDeviceRow {
  const entry = fleetDevices({
    [`device.${DEVICE}`]: { value, updated_at: 1, machine_id: HOME },
  })[0]!;
  return {
    id: DEVICE,
    field: `device.${DEVICE}`,
    name: entry.name,
    own,
    revoked: false,
    connected: false,
    scopesLine: '',
    exceptions: [],
    waiting: [],
    entry,
  };
}

const saved = (): FleetWriteResult[] => [
  { machineId: 'c-home', result: 'saved' },
  { machineId: 'c-office', result: 'saved' },
];

describe('the scopes editor', () => {
  it('asks before this device takes the machine scope from itself, and Save anyway writes it', async () => {
    const write = vi.fn<FleetWrite>(async () => saved());
    const onClose = vi.fn();
    render(
      <FleetDeviceScopes
        row={deviceRow({ name: 'laptop', key: KEY, scopes: ['view', 'machine'] }, true)}
        members={members}
        write={write}
        onClose={onClose}
      />,
    );
    fireEvent.click(screen.getByRole('checkbox', { name: 'Machine on every machine' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByRole('alert').textContent).toBe(LOSES_MACHINE_NOTE);
    expect(LOSES_MACHINE_NOTE).toBe('This device would no longer be able to change devices');
    expect(write).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Save anyway' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(write).toHaveBeenCalledWith({
      [`device.${DEVICE}`]: { name: 'laptop', key: KEY, scopes: ['view'] },
    });
  });

  it('edits another device at once: unticking Agent on office writes except; a member without extras greys adding', async () => {
    const write = vi.fn<FleetWrite>(async () => saved());
    render(
      <FleetDeviceScopes
        row={deviceRow({ name: 'tablet', key: KEY, scopes: ['view', 'agent'] }, false)}
        members={members}
        write={write}
        onClose={() => {}}
      />,
    );
    const addOnOffice = screen.getByRole('checkbox', {
      name: 'Machine on office',
    }) as HTMLInputElement;
    expect(addOnOffice.disabled).toBe(true);
    expect(addOnOffice.closest('label')?.getAttribute('title')).toBe('Update office to use this');
    expect(
      (screen.getByRole('checkbox', { name: 'View on every machine' }) as HTMLInputElement)
        .disabled,
    ).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Agent on office' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Machine on home' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(write).toHaveBeenCalledTimes(1));
    expect(screen.queryByText(LOSES_MACHINE_NOTE)).toBeNull();
    expect(write).toHaveBeenCalledWith({
      [`device.${DEVICE}`]: {
        name: 'tablet',
        key: KEY,
        scopes: ['view', 'agent'],
        except: { [OFFICE]: ['agent'] },
        extra: { [HOME]: ['machine'] },
      },
    });
  });

  it('keeps the editor open with the refusal when no member saved', async () => {
    const write = vi.fn<FleetWrite>(async () => [
      { machineId: 'c-home', result: 'refused', message: 'the fleet record is full there' },
    ]);
    const onClose = vi.fn();
    render(
      <FleetDeviceScopes
        row={deviceRow({ name: 'tablet', key: KEY, scopes: ['view', 'agent'] }, false)}
        members={members}
        write={write}
        onClose={onClose}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect((await screen.findByRole('alert')).textContent).toBe('the fleet record is full there');
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('Remove from fleet on a card', () => {
  const card: FleetCard = {
    kind: 'member',
    line: 'In sync',
    tone: 'ok',
    memberField: `member.${OFFICE}`,
  };
  const nameOf = (id: string) => ({ 'c-home': 'home', 'c-office': 'office' })[id] ?? id;

  const cases: [
    string,
    () => Promise<FleetWriteResult[]>,
    { closes: boolean; text: string | null; alert: boolean },
  ][] = [
    [
      'saved on the target closes the confirm',
      async () => saved(),
      { closes: true, text: null, alert: false },
    ],
    [
      'saved only elsewhere says when it leaves',
      async () => [
        { machineId: 'c-home', result: 'saved' },
        { machineId: 'c-office', result: 'not_connected' },
      ],
      {
        closes: false,
        text: 'saved on the other machines; office leaves the fleet when it is reached',
        alert: false,
      },
    ],
    [
      'lacking the scope says so',
      async () => [{ machineId: 'c-office', result: 'lacks_scope' }],
      {
        closes: false,
        text: 'needs the machine scope on office to remove it from the fleet',
        alert: true,
      },
    ],
    [
      'a refused write shows its words',
      () => Promise.reject(new Error('No machine is connected, so nothing was saved.')),
      { closes: false, text: 'No machine is connected, so nothing was saved.', alert: true },
    ],
  ];
  it.each(cases)('%s', async (_what, answer, expected) => {
    const write = vi.fn<FleetWrite>(answer);
    const onRemoving = vi.fn();
    render(
      <FleetCardLine
        id="c-office"
        name="office"
        fleet="Home"
        card={card}
        write={write}
        nameOf={nameOf}
        removing
        onRemoving={onRemoving}
      />,
    );
    const group = screen.getByRole('group', { name: 'Remove office from fleet' });
    expect(group.textContent).toContain(
      'office leaves Home and stops following its defaults. Its sessions stay.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Remove office from fleet' }));
    expect(write).toHaveBeenCalledWith({ [`member.${OFFICE}`]: 'none' });
    if (expected.closes) await waitFor(() => expect(onRemoving).toHaveBeenCalledWith(false));
    if (expected.text !== null) {
      const said = await screen.findByRole(expected.alert ? 'alert' : 'status');
      expect(said.textContent).toBe(expected.text);
    } else {
      expect(screen.queryByRole('alert')).toBeNull();
    }
    if (!expected.closes) expect(onRemoving).not.toHaveBeenCalled();
  });
});
