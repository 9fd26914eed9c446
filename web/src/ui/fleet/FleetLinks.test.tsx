import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { DaemonInfo } from '../../core/hello';
import type { FieldStamp } from '../../records/stamps';
import { approveLinkStore, type ApproveLink } from '../../workspaces/fleetApprovals';
import { fleetRecordStore } from '../../workspaces/fleetCarrier';
import { FleetLinks } from './FleetLinks';
import { MachinesFleetTabs } from './MachinesFleetTabs';

const FLEET = `f_${'a'.repeat(32)}`;
const OTHER_FLEET = `f_${'b'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const B = `m_${'2'.repeat(32)}`;
const C = `m_${'3'.repeat(32)}`;
const PIN_A = `sha256:${'a'.repeat(64)}`;
const PIN_B = `sha256:${'b'.repeat(64)}`;
const NOW = Date.now();

const stamp = (value: unknown, by: string): FieldStamp => ({
  value,
  updated_at: NOW - 60_000,
  machine_id: by,
});

const record = (extra: Record<string, FieldStamp> = {}) => ({
  fields: {
    [`member.${A}`]: stamp({ name: 'desk', endpoint: 'desk:9701', ca: PIN_A }, A),
    [`member.${B}`]: stamp({ name: 'lab', endpoint: 'lab:9701', ca: PIN_B }, B),
    ...extra,
  },
  from: ['c-desk', 'c-lab'],
});

const rows = [
  { id: 'c-desk', name: 'desk', caFingerprint: PIN_A, version: '0.729.0' },
  { id: 'c-lab', name: 'lab', caFingerprint: PIN_B, version: '0.729.0' },
];
const trustedIds = { 'c-desk': A, 'c-lab': B };

const hello = (machineId: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  machineId,
  build: { version: '0.729.0' },
  fleet: { id: FLEET, rev: 1, digest: 'x' },
});

/** A member that keeps its own peer list and answers the peer requests as a daemon would. */
function member(self: string, name: string, peers: string[], refuseLink?: string) {
  const calls: string[] = [];
  const link: ApproveLink = {
    hello: hello(self),
    revision: 1,
    live: () => true,
    request: async (type, params) => {
      calls.push(type);
      if (type === 'peers.list')
        return {
          peers: peers.map((id) => ({
            machine_id: id,
            state: 'reachable',
            last_carried_at: new Date().toISOString(),
          })),
        };
      if (type === 'peers.key')
        return { key: `sha256:${self.slice(2, 34)}${self.slice(2, 34)}`, machine_id: self, name };
      if (type === 'peers.link') {
        if (refuseLink !== undefined) throw new ControlError('invalid_state', refuseLink);
        peers.push(String(params?.machine_id));
        return {};
      }
      if (type === 'peers.unlink') {
        peers.splice(peers.indexOf(String(params?.machine_id)), 1);
        return { revoked_remote: true };
      }
      return {};
    },
  };
  return { link, calls };
}

afterEach(() => {
  fleetRecordStore.clear();
  approveLinkStore.set({});
});

const switchOf = (a: string, b: string) =>
  screen.getByRole('switch', { name: `Let ${a} and ${b} keep each other up to date` });

describe('FleetLinks', () => {
  it('a one-sided pair offers Link again, which links the missing way and reads the lists again', async () => {
    const desk = member(A, 'desk', [B]);
    const lab = member(B, 'lab', []);
    fleetRecordStore.set(FLEET, record());
    approveLinkStore.set({ [FLEET]: { [A]: desk.link, [B]: lab.link } });
    render(<FleetLinks rows={rows} trustedIds={trustedIds} now={Date.now()} />);

    expect(await screen.findByText('desk links to lab, but lab does not link back')).toBeTruthy();
    expect(switchOf('desk', 'lab').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Link again' }));
    // Every switch is hard-disabled while the change runs.
    expect((switchOf('desk', 'lab') as HTMLButtonElement).disabled).toBe(true);

    expect(await screen.findByText('without any app open · last carried just now')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Link again' })).toBeNull();
    expect(lab.calls.filter((t) => t === 'peers.link')).toHaveLength(1);
    expect(lab.calls.filter((t) => t === 'peers.list').length).toBeGreaterThan(1);
    expect((switchOf('desk', 'lab') as HTMLButtonElement).disabled).toBe(false);
  });

  it('the problems of a failed link show under its row in the daemon words', async () => {
    const desk = member(A, 'desk', [], 'the fleet record lists another certificate for lab');
    const lab = member(B, 'lab', []);
    fleetRecordStore.set(FLEET, record());
    approveLinkStore.set({ [FLEET]: { [A]: desk.link, [B]: lab.link } });
    render(<FleetLinks rows={rows} trustedIds={trustedIds} now={Date.now()} />);
    await waitFor(() => expect(switchOf('desk', 'lab').getAttribute('aria-disabled')).toBeNull());
    fireEvent.click(switchOf('desk', 'lab'));
    expect((await screen.findByRole('alert')).textContent).toBe(
      'the fleet record lists another certificate for lab',
    );
    expect(switchOf('desk', 'lab').getAttribute('aria-checked')).toBe('false');
  });

  it('a member this device never paired blocks its pairs, greyed, and sends nothing', async () => {
    const desk = member(A, 'desk', []);
    const lab = member(B, 'lab', []);
    fleetRecordStore.set(
      FLEET,
      record({ [`member.${C}`]: stamp({ name: 'loft', endpoint: 'loft:9701', ca: PIN_A }, C) }),
    );
    approveLinkStore.set({ [FLEET]: { [A]: desk.link, [B]: lab.link } });
    render(<FleetLinks rows={rows} trustedIds={trustedIds} now={Date.now()} />);
    await waitFor(() => expect(switchOf('desk', 'lab').getAttribute('aria-disabled')).toBeNull());
    expect(
      screen.getByText(
        /carry the fleet and shared workspace records to each other without any app open/,
      ),
    ).toBeTruthy();
    expect(
      screen.getAllByText('loft cannot link: this device has no pinned certificate for it'),
    ).toHaveLength(2);
    const loft = switchOf('desk', 'loft');
    expect(loft.getAttribute('aria-disabled')).toBe('true');
    await act(async () => {
      fireEvent.click(loft);
    });
    expect(desk.calls.filter((t) => t !== 'peers.list')).toEqual([]);
  });

  it('a blocked pair that is linked can still be turned off', async () => {
    const desk = member(A, 'desk', [B]);
    const lab = member(B, 'lab', [A]);
    // lab no longer lists a remote listener, so the pair cannot be linked again.
    fleetRecordStore.set(FLEET, record({ [`member.${B}`]: stamp({ name: 'lab', ca: PIN_B }, B) }));
    approveLinkStore.set({ [FLEET]: { [A]: desk.link, [B]: lab.link } });
    render(<FleetLinks rows={rows} trustedIds={trustedIds} now={Date.now()} />);
    await waitFor(() => expect(switchOf('desk', 'lab').getAttribute('aria-checked')).toBe('true'));
    expect(screen.getByText('lab cannot link: it takes no remote connections')).toBeTruthy();
    expect(switchOf('desk', 'lab').getAttribute('aria-disabled')).toBeNull();
    fireEvent.click(switchOf('desk', 'lab'));
    await waitFor(() => expect(switchOf('desk', 'lab').getAttribute('aria-checked')).toBe('false'));
    expect([desk.calls, lab.calls].map((c) => c.filter((t) => t === 'peers.unlink'))).toEqual([
      ['peers.unlink'],
      ['peers.unlink'],
    ]);
    // Off and blocked: greyed.
    expect(switchOf('desk', 'lab').getAttribute('aria-disabled')).toBe('true');
  });
});

describe('MachinesFleetTabs', () => {
  it('shows the fleet tabs only while one fleet is visible', async () => {
    const view = render(<MachinesFleetTabs rows={rows} trustedIds={trustedIds} now={NOW} />);
    expect(screen.queryByRole('radiogroup', { name: 'Fleet' })).toBeNull();
    await act(async () => fleetRecordStore.set(FLEET, record()));
    const tabs = screen.getByRole('radiogroup', { name: 'Fleet' });
    expect([...tabs.querySelectorAll('[role=radio]')].map((t) => t.textContent)).toEqual([
      'Fleet defaults',
      'Links',
    ]);
    expect(screen.getByRole('radio', { name: 'Fleet defaults' }).getAttribute('aria-checked')).toBe(
      'true',
    );
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: 'Links' })));
    expect(screen.getByRole('radio', { name: 'Links' }).getAttribute('aria-checked')).toBe('true');
    await act(async () => fleetRecordStore.set(OTHER_FLEET, record()));
    expect(screen.queryByRole('radiogroup', { name: 'Fleet' })).toBeNull();
    view.unmount();
  });
});
