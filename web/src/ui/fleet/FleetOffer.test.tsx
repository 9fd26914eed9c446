import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../../core/hello';
import type { ControlRequester } from '../../core/types/connection';
import { requester, type FakeDaemon } from '../../fleet/makeFleetTestKit';
import { publishFleetCandidates, type LiveCandidate } from '../../workspaces/fleetCarrier';
import { DialogStackProvider } from '../kit/dialogStack';
import {
  closeFleetReview,
  FLEET_OFFER_NOT_NOW,
  FleetOffer,
  FleetReviewDialog,
  FleetReviewHost,
  MAKE_BUTTON,
  NAME_PROBLEM,
  OFFER_BUTTON,
  TOO_FEW,
} from './FleetOffer';

const A = `m_${'a'.repeat(32)}`;
const B = `m_${'b'.repeat(32)}`;
const KEY = `sha256:${'1'.repeat(64)}`;

const hello = (machineId: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.729.0' },
  fleet: null,
  machineId,
  scopes: ['view', 'terminal', 'agent', 'workspace', 'machine'],
});

const LISTED = [
  { id: 'client-A', name: 'A' },
  { id: 'client-B', name: 'B' },
];

function live(
  name: string,
  daemon: FakeDaemon | null,
  extra: Partial<LiveCandidate> = {},
): LiveCandidate {
  return {
    machineId: `client-${name}`,
    name,
    hello: daemon === null ? null : hello(daemon.id),
    settings: daemon?.settings,
    inFleet: false,
    lastConnectedAt: null,
    request: daemon === null ? null : requester(daemon),
    revision: 1,
    ...extra,
  };
}

const daemon = (id: string, settings: Record<string, unknown>): FakeDaemon => ({
  id,
  fleet: null,
  settings: { ...settings },
  log: [],
  devices: [
    {
      name: 'Phone',
      enroll_key: KEY,
      paired_at: '2026-01-01T00:00:00Z',
      scopes: id === A ? ['agent'] : ['view'],
    },
  ],
});

const wrap = (node: React.ReactNode) => render(<DialogStackProvider>{node}</DialogStackProvider>);
const makeButton = () => screen.getByRole('button', { name: MAKE_BUTTON });

let a: FakeDaemon;
let b: FakeDaemon;
beforeEach(() => {
  localStorage.clear();
  a = daemon(A, { max_panes: 64 });
  b = daemon(B, { max_panes: 128 });
  publishFleetCandidates([live('A', a), live('B', b)]);
});
afterEach(() => {
  cleanup();
  closeFleetReview();
  publishFleetCandidates([]);
});

describe('the fleet offer', () => {
  it('offers in the sidebar until Not now, and stays in Settings after it', () => {
    wrap(
      <>
        <FleetOffer machines={LISTED} />
        <FleetOffer machines={LISTED} place="settings" />
      </>,
    );
    expect(
      screen.getAllByText(
        'You use A and B from here. Settings, devices and rules could hold on all of them at once.',
      ),
    ).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(localStorage.getItem(FLEET_OFFER_NOT_NOW)).toBe('1');
    expect(screen.getAllByRole('group', { name: 'Fleet offer' })).toHaveLength(1);
    expect(screen.getByRole('button', { name: OFFER_BUTTON })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Not now' })).toBeNull();
  });

  it('is not offered while a machine is in a fleet or fewer than two can join', () => {
    publishFleetCandidates([live('A', a), live('B', b, { inFleet: true })]);
    const { unmount } = wrap(<FleetOffer machines={LISTED} place="settings" />);
    expect(screen.queryByRole('group', { name: 'Fleet offer' })).toBeNull();
    unmount();
    publishFleetCandidates([live('A', a), live('B', null)]);
    wrap(<FleetOffer machines={LISTED} place="settings" />);
    expect(screen.queryByRole('group', { name: 'Fleet offer' })).toBeNull();
  });

  it('opens the review in the host, which outlives the offer', async () => {
    const { rerender } = wrap(
      <>
        <FleetOffer machines={LISTED} />
        <FleetReviewHost />
      </>,
    );
    fireEvent.click(screen.getByRole('button', { name: OFFER_BUTTON }));
    expect(
      await screen.findByRole('dialog', { name: 'Make these machines one fleet' }),
    ).toBeTruthy();
    rerender(
      <DialogStackProvider>
        <FleetReviewHost />
      </DialogStackProvider>,
    );
    expect(screen.getByRole('dialog', { name: 'Make these machines one fleet' })).toBeTruthy();
    expect(await screen.findByText(/^Phone: /)).toBeTruthy();
  });
});

describe('the review', () => {
  it('asks where settings differ, shows the devices, and makes one fleet', async () => {
    wrap(<FleetReviewDialog listed={LISTED} onClose={() => {}} now={() => 5000} />);
    expect(screen.getByText('A joins now')).toBeTruthy();
    expect(
      screen.getByText(
        '1 setting differs. Pick the value the fleet starts from; the other machines keep their own.',
      ),
    ).toBeTruthy();
    expect(screen.getByRole('radio', { name: '64, from A' })).toHaveProperty('checked', true);
    expect(screen.getByText('B keeps 128 as its own value')).toBeTruthy();
    expect(
      await screen.findByText(
        'Phone: See everything, Drive agent panes on every machine. Exception: no Drive agent panes on B.',
      ),
    ).toBeTruthy();
    fireEvent.click(makeButton());
    expect(await screen.findByText('A and B are one fleet.')).toBeTruthy();
    expect(b.fleet?.id).toBe(a.fleet?.id);
    expect(b.settings.max_panes).toBe(128);
    expect(a.fleet?.fields['default.max_panes']?.value).toBe(64);
    expect(screen.queryByRole('button', { name: MAKE_BUTTON })).toBeNull();
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
  });

  it.each<[string, () => void, string | null]>([
    ['one machine joining', () => publishFleetCandidates([live('A', a), live('B', null)]), TOO_FEW],
    ['a 65-character name', () => {}, NAME_PROBLEM],
  ])('keeps Make one fleet disabled with %s', async (what, setUp, line) => {
    setUp();
    wrap(<FleetReviewDialog listed={LISTED} onClose={() => {}} />);
    if (what === 'a 65-character name') {
      await screen.findByText(/^Phone: /);
      expect(makeButton()).toHaveProperty('disabled', false);
      fireEvent.change(screen.getByLabelText('Fleet name'), { target: { value: 'x'.repeat(65) } });
    }
    await act(async () => {});
    if (line !== null) expect(screen.getByText(line)).toBeTruthy();
    expect(makeButton()).toHaveProperty('disabled', true);
  });

  it('keeps Make one fleet disabled while the devices are unread', () => {
    const silent = (() => new Promise(() => {})) as ControlRequester;
    publishFleetCandidates([live('A', a, { request: silent }), live('B', b)]);
    wrap(<FleetReviewDialog listed={LISTED} onClose={() => {}} />);
    expect(screen.getByText('Reading the paired devices…')).toBeTruthy();
    expect(makeButton()).toHaveProperty('disabled', true);
  });

  it('says what could not be read and changes nothing', async () => {
    const refusing = (async () => ({ nothing: true })) as ControlRequester;
    publishFleetCandidates([live('A', a), live('B', b, { request: refusing })]);
    wrap(<FleetReviewDialog listed={LISTED} onClose={() => {}} />);
    expect(
      await screen.findByText('Could not read the devices paired with B, so nothing was changed.'),
    ).toBeTruthy();
    expect(makeButton()).toHaveProperty('disabled', true);
  });

  it('rebuilds when something changed since it opened, and runs nothing', async () => {
    wrap(<FleetReviewDialog listed={LISTED} onClose={() => {}} />);
    await screen.findByText(/^Phone: /);
    act(() =>
      publishFleetCandidates([live('A', a), live('B', { ...b, settings: { max_panes: 96 } })]),
    );
    fireEvent.click(makeButton());
    expect(
      await screen.findByText(
        'Something changed on B since you opened this review. Review it again.',
      ),
    ).toBeTruthy();
    expect(screen.getByRole('radio', { name: '96, from B' })).toBeTruthy();
    expect(a.log.some((l) => l.startsWith('fleet.set'))).toBe(false);
    await waitFor(() => expect(makeButton()).toHaveProperty('disabled', false));
  });
});
