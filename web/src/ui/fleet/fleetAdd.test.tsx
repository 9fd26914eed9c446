import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ControlError } from '../../core/controlError';
import type { DaemonInfo } from '../../core/hello';
import { forgetAsk, rememberAsk, resetAskStorage, storedAsk } from '../../fleet/fleetAsks';
import type { FieldStamp } from '../../records/stamps';
import {
  fleetMemberStore,
  fleetRecordStore,
  publishFleetCandidates,
  type LiveCandidate,
} from '../../workspaces/fleetCarrier';
import { DialogStackProvider } from '../kit/dialogStack';
import { gatherOrError, isReview, reviewedPart } from '../../fleet/fleetAddRead';
import { AddToFleetSlot, closeFleetAdd, FleetAddHost } from './FleetAddReview';
import { appAddSource, resetAskSession } from './FleetAsk';

const FLEET = `f_${'a'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const B = `m_${'2'.repeat(32)}`;
const C = `m_${'3'.repeat(32)}`;
const KEY = `sha256:${'5'.repeat(64)}`;
const DEVICE = `d_${'5'.repeat(32)}`;
const NOW = Date.now();
const ALL = ['view', 'terminal', 'agent', 'workspace', 'machine'];

const stamp = (value: unknown, by = A, at = NOW - 60_000): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: by,
});

const recordFields = (extra: Record<string, FieldStamp> = {}): Record<string, FieldStamp> => ({
  name: stamp('Empire'),
  [`member.${A}`]: stamp({ name: 'A' }),
  [`member.${B}`]: stamp({ name: 'B' }, B),
  'default.max_panes': stamp(64),
  [`device.${DEVICE}`]: stamp({ name: 'Phone', key: KEY, scopes: ['agent', 'view'] }),
  ...extra,
});

type Handler = (params: Record<string, unknown>) => unknown;

function machine(
  clientId: string,
  daemonId: string,
  o: {
    scopes?: string[];
    inFleet?: boolean;
    settings?: Record<string, unknown>;
    handlers?: Record<string, Handler>;
    calls: { type: string; params: Record<string, unknown> }[];
  },
): LiveCandidate {
  const hello: DaemonInfo = {
    name: 'tarvod',
    protocol: 2,
    build: { version: '0.729.0' },
    machineId: daemonId,
    machineName: clientId.toUpperCase(),
    scopes: o.scopes ?? ALL,
    fleet: o.inFleet === true ? { id: FLEET, rev: 1, digest: 'd' } : null,
  };
  return {
    machineId: clientId,
    name: clientId.toUpperCase(),
    hello,
    settings: o.settings ?? {},
    inFleet: o.inFleet === true,
    lastConnectedAt: null,
    revision: 1,
    request: async (type: string, params: Record<string, unknown> = {}) => {
      o.calls.push({ type, params });
      const handler = o.handlers?.[type];
      if (handler === undefined)
        throw new ControlError('bad_request', `unknown request type ${type}`);
      return handler(params);
    },
  };
}

const wrap = () =>
  render(
    <DialogStackProvider>
      <AddToFleetSlot machineId="c" name="C" />
      <FleetAddHost />
    </DialogStackProvider>,
  );

function publish(candidates: LiveCandidate[], fields: Record<string, FieldStamp>) {
  fleetMemberStore.set(FLEET, {
    a: { state: 'in_sync' },
    b: { state: 'behind', reason: 'not_connected' },
  });
  fleetRecordStore.set(FLEET, { fields, from: ['a'] });
  publishFleetCandidates(candidates);
}

beforeEach(() => {
  localStorage.clear();
  resetAskStorage();
  resetAskSession();
});

afterEach(() => {
  act(() => closeFleetAdd());
  fleetMemberStore.clear();
  fleetRecordStore.clear();
  publishFleetCandidates([]);
});

describe('adding a machine from its card', () => {
  it('reviews what the machine keeps, its devices and who lists it, then adds it', async () => {
    const aCalls: { type: string; params: Record<string, unknown> }[] = [];
    const cCalls: { type: string; params: Record<string, unknown> }[] = [];
    let joined = false;
    const a = machine('a', A, {
      inFleet: true,
      calls: aCalls,
      handlers: {
        'fleet.get': () => ({ fleet: { id: FLEET, fields: recordFields() } }),
        'fleet.set': () => ({ fleet: { id: FLEET, fields: {} }, accepted: {} }),
      },
    });
    const b = { ...machine('b', B, { inFleet: true, calls: [] }), hello: null, request: null };
    const c = machine('c', C, {
      settings: { max_panes: 128 },
      calls: cCalls,
      handlers: {
        'fleet.get': () => (joined ? { fleet: { id: FLEET, fields: {} } } : { fleet: null }),
        'fleet.set': (params) => {
          joined = true;
          const fleet = params.fleet as { fields: Record<string, unknown> };
          return {
            fleet: {
              id: FLEET,
              fields: {
                ...fleet.fields,
                [`member.${C}`]: { value: { name: 'C' }, updated_at: NOW, machine_id: C },
              },
            },
            kept: params.keep,
          };
        },
        'devices.list': () => ({ devices: [], preauthorizations: [] }),
        'devices.preauthorize': () => ({ ok: true }),
      },
    });
    publish([a, b, c], recordFields());
    wrap();
    fireEvent.click(screen.getByRole('button', { name: 'Add C to fleet' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add C to Empire' });
    expect(dialog.textContent).toContain(
      "Nothing restarts and no session moves. C follows Empire's defaults, except where it keeps its own value.",
    );
    expect(
      screen.getByText(
        'C keeps its own value for 1 setting. Use fleet default on its page drops one later.',
      ),
    ).toBeTruthy();
    expect(screen.getByText('Pane limit · keeps 128')).toBeTruthy();
    expect(screen.getByText("Empire's default is 64")).toBeTruthy();
    expect(
      screen.getByText(
        'Phone: May use C with See everything, Drive agent panes. It enrols on its next connection, within 7 days.',
      ),
    ).toBeTruthy();
    expect(screen.getByText('No device gets more on C than C itself grants it.')).toBeTruthy();
    expect(screen.getByText('A lists C as soon as you add it.')).toBeTruthy();
    expect(screen.getByText('B learns it from A.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Add to Empire' }));
    expect(await screen.findByText('C is in Empire.')).toBeTruthy();
    const join = cCalls.find((x) => x.type === 'fleet.set');
    expect(join?.params.keep).toEqual(['max_panes']);
    const carry = aCalls.find((x) => x.type === 'fleet.set');
    expect(carry?.params.carry).toBe(true);
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
  });

  it('says so and runs nothing when the machine changed since the review was opened', async () => {
    const cCalls: { type: string; params: Record<string, unknown> }[] = [];
    const a = machine('a', A, {
      inFleet: true,
      calls: [],
      handlers: { 'fleet.get': () => ({ fleet: { id: FLEET, fields: recordFields() } }) },
    });
    const c = machine('c', C, {
      settings: { max_panes: 128 },
      calls: cCalls,
      handlers: {
        'fleet.get': () => ({ fleet: null }),
        'devices.list': () => ({ devices: [], preauthorizations: [] }),
      },
    });
    publish([a, c], recordFields());
    wrap();
    fireEvent.click(screen.getByRole('button', { name: 'Add C to fleet' }));
    await screen.findByText('Pane limit · keeps 128');
    act(() => publishFleetCandidates([a, { ...c, settings: { max_panes: 64 } }]));
    fireEvent.click(screen.getByRole('button', { name: 'Add to Empire' }));
    expect(
      await screen.findByText(
        'Something changed on C since you opened this review. Review it again.',
      ),
    ).toBeTruthy();
    expect(cCalls.some((x) => x.type === 'fleet.set')).toBe(false);
  });

  it('disables the offer with its reason when no member is administered from here', () => {
    const a = machine('a', A, { inFleet: true, scopes: ['view'], calls: [] });
    const c = machine('c', C, { calls: [] });
    a.hello = { ...(a.hello as DaemonInfo), build: { version: '0.600.0' } };
    publish([a, c], recordFields());
    wrap();
    expect(
      (screen.getByRole('button', { name: 'Add C to fleet' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    expect(screen.getByText('Needs the machine scope on A to add it.')).toBeTruthy();
  });
});

describe('the ask on the card', () => {
  const asking = () =>
    recordFields({ [`member.${C}`]: stamp({ name: 'C', asking: true }, A, NOW - 30_000) });

  it('Cancel ask withdraws it on the members and forgets it', async () => {
    const aCalls: { type: string; params: Record<string, unknown> }[] = [];
    const a = machine('a', A, {
      inFleet: true,
      scopes: ['view'],
      calls: aCalls,
      handlers: {
        'fleet.set': (params) => ({
          fleet: { id: FLEET, fields: (params.fleet as { fields: unknown }).fields },
          accepted: { [`member.${C}`]: true },
        }),
      },
    });
    const c = machine('c', C, { calls: [] });
    rememberAsk(FLEET, C, { reviewedPart: 'x', askedAt: NOW - 40_000 });
    publish([a, c], asking());
    wrap();
    expect(screen.getByText(/^Waiting for Empire to let it in · asked/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel ask' }));
    await waitFor(() => expect(storedAsk(FLEET, C)).toBeUndefined());
    const write = aCalls.find((x) => x.type === 'fleet.set');
    const fields = (write?.params.fleet as { fields: Record<string, { value: unknown }> }).fields;
    expect(fields[`member.${C}`]?.value).toBe('none');
  });

  it('keeps the ask and says why when no member can be reached', async () => {
    const a = { ...machine('a', A, { inFleet: true, scopes: ['view'], calls: [] }), request: null };
    const c = machine('c', C, { calls: [] });
    rememberAsk(FLEET, C, { reviewedPart: 'x', askedAt: NOW - 40_000 });
    publish([a, c], asking());
    wrap();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel ask' }));
    expect(
      await screen.findByText(
        'Could not reach Empire to cancel the ask. Try again when a machine of it is connected.',
      ),
    ).toBeTruthy();
    expect(storedAsk(FLEET, C)).toBeDefined();
    forgetAsk(FLEET, C);
  });

  it('shows the failure of a member that would not drop the ask, and keeps it', async () => {
    const a = machine('a', A, {
      inFleet: true,
      scopes: ['view'],
      calls: [],
      handlers: {
        'fleet.set': () => {
          throw new ControlError('internal', 'disk full');
        },
      },
    });
    const c = machine('c', C, { calls: [] });
    rememberAsk(FLEET, C, { reviewedPart: 'x', askedAt: NOW - 40_000 });
    publish([a, c], asking());
    wrap();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel ask' }));
    expect(await screen.findByText('A did not drop the ask: disk full')).toBeTruthy();
    expect(storedAsk(FLEET, C)).toBeDefined();
  });
});

describe('finishing an allowed ask', () => {
  const allowed = () => recordFields({ [`member.${C}`]: stamp({ name: 'C' }, A, NOW - 10_000) });

  function machines(cCalls: { type: string; params: Record<string, unknown> }[]) {
    let joined = false;
    const a = machine('a', A, {
      inFleet: true,
      scopes: ['view'],
      calls: [],
      handlers: { 'fleet.get': () => ({ fleet: { id: FLEET, fields: allowed() } }) },
    });
    const c = machine('c', C, {
      settings: { max_panes: 128 },
      calls: cCalls,
      handlers: {
        'fleet.get': () => (joined ? { fleet: { id: FLEET, fields: {} } } : { fleet: null }),
        'fleet.set': (params) => {
          joined = true;
          const fleet = params.fleet as { fields: Record<string, unknown> };
          return {
            fleet: {
              id: FLEET,
              fields: {
                ...fleet.fields,
                [`member.${C}`]: { value: { name: 'C' }, updated_at: NOW, machine_id: C },
              },
            },
            kept: params.keep,
          };
        },
        'devices.list': () => ({ devices: [], preauthorizations: [] }),
        'plugins.list': () => ({ plugins: [] }),
        'claude_tools.list': () => ({ machine: { servers: {}, plugins: {} } }),
      },
    });
    return [a, c];
  }

  it('joins by itself once the fleet allowed the ask as reviewed, and forgets the ask', async () => {
    const cCalls: { type: string; params: Record<string, unknown> }[] = [];
    publish(machines(cCalls), allowed());
    const review = await gatherOrError('c', 'finish', appAddSource);
    if (!isReview(review)) throw new Error(JSON.stringify(review));
    rememberAsk(FLEET, C, { reviewedPart: reviewedPart(review), askedAt: NOW - 60_000 });
    render(<FleetAddHost />);
    await waitFor(() => expect(storedAsk(FLEET, C)).toBeUndefined());
    // Read at view, C also keeps every setting this device cannot read in the record.
    const join = cCalls.find((x) => x.type === 'fleet.set');
    expect(join?.params.keep).toEqual([
      'max_panes',
      'providers.claude.hide_cost_footer',
      'providers.claude.hide_cost_sidebar',
      'providers.codex.hide_cost_footer',
      'providers.codex.hide_cost_sidebar',
    ]);
  });

  it('a plan that changed since the ask asks for a review and joins nothing', async () => {
    const cCalls: { type: string; params: Record<string, unknown> }[] = [];
    publish(machines(cCalls), allowed());
    rememberAsk(FLEET, C, { reviewedPart: 'an older review', askedAt: NOW - 60_000 });
    wrap();
    expect(await screen.findByText('Allowed · review again to finish')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Review again…' })).toBeTruthy();
    expect(cCalls.some((x) => x.type === 'fleet.set')).toBe(false);
    expect(storedAsk(FLEET, C)).toBeDefined();
  });
});
