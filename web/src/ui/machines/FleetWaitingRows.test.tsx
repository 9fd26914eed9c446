import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { EnrolInput } from '../../machines/registry';
import type { Machine } from '../../machines/records';
import type { FieldStamp } from '../../records/stamps';
import {
  approveLinkStore,
  ownKeyStore,
  resetMemberLists,
  type ApproveLink,
} from '../../workspaces/fleetApprovals';
import { fleetRecordStore } from '../../workspaces/fleetCarrier';
import { readFleetDeclined } from '../../workspaces/fleetDeclined';
import { FleetEnrolDriver, deviceIdOfKey } from '../../workspaces/fleetEnrol';
import { installFleetEnrolDriver } from '../../workspaces/useFleetEnrol';
import type { MachineLookups } from './lookups';
import { MachinesSummary } from './MachinesSummary';

const FLEET = `f_${'1'.repeat(32)}`;
const KEY = `sha256:${'ab'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const D = `m_${'d'.repeat(32)}`;
const CA = (c: string) => `sha256:${c.repeat(64)}`;

const stamp = (value: unknown): FieldStamp => ({ value, updated_at: 1, machine_id: B });
const fields = {
  [`member.${B}`]: stamp({ name: 'B', endpoint: '10.0.0.2:7443', ca: CA('b') }),
  [`member.${C}`]: stamp({ name: 'C', endpoint: '10.0.0.3:7443', ca: CA('c') }),
  [`member.${D}`]: stamp({ name: 'D', endpoint: '10.0.0.4:7443', ca: CA('d') }),
  [`device.${deviceIdOfKey(KEY)}`]: stamp({ name: 'laptop', key: KEY, scopes: ['view'] }),
};

const machineB: Machine = {
  id: 'b',
  name: 'B',
  host: '10.0.0.2',
  port: 7443,
  caFingerprint: CA('b'),
};
const lookups: MachineLookups = {
  machines: [machineB],
  states: { b: 'connected' },
  latencyOf: () => null,
  daemonFor: () => null,
  probeFor: () => null,
  canPair: true,
  onRemove: () => Promise.resolve(),
  daemonLatest: null,
  factsOf: () => ({
    conn: 'connected',
    retry: null,
    lastSeen: null,
    unconfirmed: false,
    connectError: null,
    lastError: null,
    workspaces: 0,
    sessions: 0,
  }),
};

let calls: EnrolInput[];
let answers: Record<string, string>;
let driver: FleetEnrolDriver;
let uninstall: () => void;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

beforeEach(async () => {
  localStorage.clear();
  calls = [];
  answers = { C: 'unreachable', D: 'ca_mismatch' };
  driver = new FleetEnrolDriver({
    enrol: (input) => {
      calls.push(input);
      const code = answers[input.machineName];
      return code === undefined
        ? Promise.resolve({ id: input.machineName.toLowerCase() })
        : Promise.reject(new Error(code));
    },
  });
  uninstall = installFleetEnrolDriver(driver);
  driver.update({
    records: [{ fleetId: FLEET, fields, from: ['b'] }],
    liveFleets: { [FLEET]: ['b'] },
    key: KEY,
    deviceId: deviceIdOfKey(KEY),
    known: [B],
    declined: {},
  });
  await flush();
});

afterEach(() => {
  uninstall();
  driver.dispose();
});

const open = () => {
  render(
    <MachinesSummary lookups={lookups} onPair={() => {}} variant="desktop" error={null} ready />,
  );
  fireEvent.click(screen.getByRole('button', { name: /^Machine: B/ }));
  return screen.getByRole('dialog', { name: 'Machines' });
};

describe('the waiting fleet members in the machines list', () => {
  it('opens a lone machine on its rows while members wait, each worded by its kind', () => {
    const list = open();
    expect(within(list).queryByRole('button', { name: 'All machines' })).toBeNull();
    const rows = within(within(list).getByRole('list', { name: 'Waiting to reach' })).getAllByRole(
      'listitem',
    );
    expect(rows.map((r) => r.textContent)).toEqual([
      'Cwaiting to reach CRetryStop waiting',
      'DD did not prove it is the machine your fleet listsStop waiting',
    ]);
    expect(within(list).getByRole('button', { name: 'Stop waiting for D' })).toBeTruthy();
    expect(within(list).queryByRole('button', { name: 'Retry D' })).toBeNull();
  });

  it('Retry tries the member again at once and the row goes once it lands', async () => {
    const list = open();
    answers.C = 'no_answer';
    fireEvent.click(within(list).getByRole('button', { name: 'Retry C' }));
    await flush();
    expect(calls.filter((c) => c.machineName === 'C')).toHaveLength(2);
    expect(within(list).getByText('C needs a new approval')).toBeTruthy();
    delete answers.C;
    fireEvent.click(within(list).getByRole('button', { name: 'Retry C' }));
    await flush();
    expect(within(list).queryByText(/C needs a new approval/)).toBeNull();
  });

  it('Stop waiting declines the member under its CA and takes its row away', () => {
    const list = open();
    fireEvent.click(within(list).getByRole('button', { name: 'Stop waiting for C' }));
    expect(readFleetDeclined()).toEqual({ [C]: CA('c') });
    expect(within(list).queryByText('waiting to reach C')).toBeNull();
    expect(
      within(list).getByText('D did not prove it is the machine your fleet lists'),
    ).toBeTruthy();
  });

  it('with nobody waiting a lone machine opens on its card', () => {
    driver.update({
      records: [],
      liveFleets: {},
      key: KEY,
      deviceId: deviceIdOfKey(KEY),
      known: [B],
      declined: {},
    });
    const list = open();
    expect(within(list).getByRole('button', { name: 'All machines' })).toBeTruthy();
  });

  it("with nobody waiting but a device's join request showing, a lone machine opens on its rows", () => {
    driver.update({
      records: [],
      liveFleets: {},
      key: KEY,
      deviceId: deviceIdOfKey(KEY),
      known: [B],
      declined: {},
    });
    const tablet = `sha256:${'7'.repeat(64)}`;
    fleetRecordStore.set(FLEET, {
      fields: {
        [`member.${B}`]: fields[`member.${B}`] as FieldStamp,
        [`device.${deviceIdOfKey(tablet)}`]: stamp({
          name: 'tablet',
          key: tablet,
          scopes: ['view'],
          asking: true,
        }),
      },
      from: ['b'],
    });
    const link: ApproveLink = {
      hello: { name: 'tarvod', protocol: 2, build: { version: '0.729.0' } },
      revision: 1,
      live: () => true,
      // The member's devices stay unread: the card shows as checking.
      request: () => new Promise(() => {}),
    };
    approveLinkStore.set({ [FLEET]: { [B]: link } });
    ownKeyStore.set(KEY);
    try {
      const list = open();
      expect(within(list).queryByRole('button', { name: 'All machines' })).toBeNull();
      expect(within(list).getByRole('heading').textContent).toBe(
        '“tablet” asks to use your machines',
      );
    } finally {
      act(() => {
        fleetRecordStore.clear();
        approveLinkStore.set({});
        ownKeyStore.set(undefined);
        resetMemberLists();
      });
    }
  });
});
