import { describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { FieldStamp } from '../records/stamps';
import type { MemberStates } from '../workspaces/carrier';
import type { LiveCandidate } from '../workspaces/fleetCarrier';
import type { StoredAsk } from './fleetAsks';
import {
  approvalOf,
  gatherOrError,
  isReview,
  reviewedPart,
  type AddMode,
  type AddSource,
  type GatherResult,
  type Review,
} from './fleetAddRead';

const FLEET = `f_${'a'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const B = `m_${'2'.repeat(32)}`;
const C = `m_${'3'.repeat(32)}`;
const NOW = 1_700_000_000_000;
const ALL = ['view', 'terminal', 'agent', 'workspace', 'machine'];

const stamp = (value: unknown, at = NOW - 10_000, by = A): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: by,
});

const hello = (
  daemonId: string,
  name: string,
  scopes: string[],
  fleet: DaemonInfo['fleet'],
): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: { version: '0.700.0' },
  machineId: daemonId,
  machineName: name,
  scopes,
  fleet,
});

type Handler = (params: Record<string, unknown>) => unknown;

function candidate(
  clientId: string,
  daemonId: string,
  o: {
    scopes?: string[];
    inFleet?: boolean;
    digest?: string;
    settings?: Record<string, unknown> | undefined;
    handlers?: Record<string, Handler>;
    calls?: string[];
  } = {},
): LiveCandidate {
  const fleet = o.inFleet === true ? { id: FLEET, rev: 1, digest: o.digest ?? 'same' } : null;
  const h = hello(daemonId, clientId.toUpperCase(), o.scopes ?? ALL, fleet);
  return {
    machineId: clientId,
    name: clientId.toUpperCase(),
    hello: h,
    settings: 'settings' in o ? o.settings : {},
    inFleet: o.inFleet === true,
    lastConnectedAt: null,
    revision: 1,
    request: async (type: string, params: Record<string, unknown> = {}) => {
      o.calls?.push(type);
      const handler = o.handlers?.[type];
      if (handler === undefined) throw new Error(`no ${type} here`);
      return handler(params);
    },
  };
}

const record =
  (fields: Record<string, FieldStamp>): Handler =>
  () => ({
    fleet: { id: FLEET, fields },
  });

const baseFields = (): Record<string, FieldStamp> => ({
  name: stamp('Empire'),
  [`member.${A}`]: stamp({ name: 'A' }),
  [`member.${B}`]: stamp({ name: 'B' }, NOW - 10_000, B),
});

const outside = (handlers: Record<string, Handler> = {}, o: { settings?: undefined } = {}) =>
  candidate('c', C, {
    handlers: { 'devices.list': () => ({ devices: [], preauthorizations: [] }), ...handlers },
    ...o,
  });

function source(
  candidates: LiveCandidate[],
  memberIds: string[],
  asks: Record<string, StoredAsk> = {},
): AddSource {
  const states: MemberStates = Object.fromEntries(
    memberIds.map((id) => [id, { state: 'in_sync' }]),
  );
  return {
    states: () => ({ [FLEET]: states }),
    candidates: () => candidates,
    links: () => ({}),
    storedAsk: (_fleet, daemonId) => asks[daemonId],
    now: () => NOW,
  };
}

const expectReview = (r: GatherResult): Review => {
  if (!isReview(r)) throw new Error(`no review: ${JSON.stringify(r)}`);
  return r;
};

describe('gatherOrError', () => {
  it('reads the member, plans with its record, and names who learns it later', async () => {
    const a = candidate('a', A, {
      inFleet: true,
      handlers: { 'fleet.get': record({ ...baseFields(), 'default.max_panes': stamp(64) }) },
    });
    // B is listed in the record but not connected.
    const b = { ...candidate('b', B, { inFleet: true }), hello: null, request: null };
    const c = outside();
    const review = expectReview(await gatherOrError('c', 'add', source([a, b, c], ['a', 'b'])));
    expect(review.fleet).toEqual({ id: FLEET, name: 'Empire' });
    expect(review.readers.map((r) => r.machineId)).toEqual(['a']);
    expect(review.admins.map((r) => r.machineId)).toEqual(['a']);
    expect(review.others).toEqual(['B']);
    expect(review.plan.sameDefaults.map((d) => d.key)).toEqual(['max_panes']);
  });

  it('read at view: 300 tool policies and 10 decided settings give 246 kept and the capped line', async () => {
    const fields = baseFields();
    for (let i = 0; i < 10; i += 1) fields[`default.plugins.p${i}.enabled`] = stamp(true);
    const tools = Array.from({ length: 300 }, (_, i) => ({
      name: `tool_${i}`,
      description: '',
      input_schema: {},
      overrides: [],
    }));
    const a = candidate('a', A, {
      inFleet: true,
      scopes: ['view'],
      handlers: { 'fleet.get': record(fields) },
    });
    const c = outside({
      'plugins.list': () => ({
        plugins: [
          {
            id: 'tasks',
            title: 'Tasks',
            description: '',
            summary: '',
            enabled: true,
            status: { state: 'running' },
            tools,
          },
        ],
      }),
      'claude_tools.list': () => ({ machine: { servers: {}, plugins: {} } }),
    });
    const review = expectReview(await gatherOrError('c', 'ask', source([a, c], ['a'])));
    expect(review.plan.ownKept).toHaveLength(246);
    expect(review.plan.ownKeptCapped).toBe(true);
    expect(review.plan.keep).toHaveLength(256);
    expect(review.admins).toEqual([]);
  });

  it.each([
    [
      'a tombstone newer than the ask: denied',
      stamp('none', NOW - 1000, A),
      'denied',
      'Empire did not let C in',
    ],
    [
      'still an ask: lagging',
      stamp({ name: 'C', asking: true }, NOW - 1000, A),
      'lagging',
      'Empire does not let C in right now, so nothing was changed.',
    ],
  ])('finish mode, %s', async (_, field, approval, error) => {
    const a = candidate('a', A, {
      inFleet: true,
      scopes: ['view'],
      handlers: { 'fleet.get': record({ ...baseFields(), [`member.${C}`]: field }) },
    });
    const result = await gatherOrError(
      'c',
      'finish',
      source(
        [
          a,
          outside({
            'plugins.list': () => ({ plugins: [] }),
            'claude_tools.list': () => ({ machine: {} }),
          }),
        ],
        ['a'],
        {
          [C]: { reviewedPart: 'x', askedAt: NOW - 5000 },
        },
      ),
    );
    expect(result).toEqual({ error, approval });
  });

  it('members whose records differ are still catching up', async () => {
    const a = candidate('a', A, {
      inFleet: true,
      digest: 'one',
      handlers: { 'fleet.get': record(baseFields()) },
    });
    const b = candidate('b', B, {
      inFleet: true,
      digest: 'two',
      handlers: { 'fleet.get': record({ ...baseFields(), 'default.max_panes': stamp(9) }) },
    });
    const result = await gatherOrError('c', 'add', source([a, b, outside()], ['a', 'b']));
    expect(result).toEqual({
      error: "The fleet's machines are still catching up with each other. Try again in a moment.",
    });
  });

  it.each([['the machine tree has not arrived', { settings: undefined }, { waiting: true }]])(
    '%s: waits',
    async (_, o, expected) => {
      const a = candidate('a', A, {
        inFleet: true,
        handlers: { 'fleet.get': record(baseFields()) },
      });
      const result = await gatherOrError('c', 'add', source([a, outside({}, o)], ['a']));
      expect(result).toEqual(expected);
    },
  );

  it.each<[string, AddMode, (c: LiveCandidate) => LiveCandidate[], string]>([
    [
      'a member is not something to add',
      'add',
      (a) => [a],
      'These machines are not one fleet, so there is nothing to add it to.',
    ],
    [
      'no administered member in add mode',
      'add',
      (a) => [{ ...a, hello: { ...(a.hello as DaemonInfo), scopes: ['view'] } }, outside()],
      'Needs the machine scope on A to add it.',
    ],
    [
      'an unreadable device list',
      'add',
      (a) => [a, outside({ 'devices.list': () => ({ nope: 1 }) })],
      'Could not read the devices paired with C, so nothing was changed.',
    ],
    [
      'plugins that are not a list, when read at view',
      'ask',
      (a) => [
        { ...a, hello: { ...(a.hello as DaemonInfo), scopes: ['view'] } },
        outside({ 'plugins.list': () => ({}), 'claude_tools.list': () => ({ machine: {} }) }),
      ],
      'Could not read C and the fleet: the plugins did not come back as a list',
    ],
  ])('%s', async (_, mode, machines, error) => {
    const a = candidate('a', A, { inFleet: true, handlers: { 'fleet.get': record(baseFields()) } });
    const result = await gatherOrError(
      mode === 'add' && machines(a).length === 1 ? 'a' : 'c',
      mode,
      source(machines(a), ['a']),
    );
    expect(result).toEqual({ error });
  });

  it('only members answering this fleet count, and fields stamped ahead are not taken', async () => {
    const a = candidate('a', A, {
      inFleet: true,
      handlers: {
        'fleet.get': record({
          ...baseFields(),
          'default.max_panes': stamp(64, NOW + 2 * 60 * 60 * 1000),
        }),
      },
    });
    const review = expectReview(await gatherOrError('c', 'add', source([a, outside()], ['a'])));
    expect(review.plan.joinFields['default.max_panes']).toBeUndefined();
  });
});

describe('approvalOf', () => {
  const ask: StoredAsk = { reviewedPart: 'x', askedAt: 1000 };
  const member = (value: unknown, at: number, by = A) => ({
    [`member.${C}`]: stamp(value, at, by),
  });
  it.each([
    [
      'every member lists it',
      [member({ name: 'C' }, 2000, C), member({ name: 'C' }, 2000, C)],
      null,
    ],
    [
      'one lists it, one still asks',
      [member({ name: 'C' }, 2000), member({ name: 'C', asking: true }, 900)],
      'lagging',
    ],
    ['every answer a newer tombstone', [member('none', 2000), member('none', 1500)], 'denied'],
    ['an older tombstone only', [member('none', 500)], 'lagging'],
  ])('%s', (_, answered, expected) => {
    expect(approvalOf(answered, C, ask)).toBe(expected);
  });
});

describe('reviewedPart', () => {
  it('is equal for two reads of the same plan and differs when a kept value changes', async () => {
    const make = (panes: number) => {
      const a = candidate('a', A, {
        inFleet: true,
        handlers: { 'fleet.get': record({ ...baseFields(), 'default.max_panes': stamp(64) }) },
      });
      const c = { ...outside(), settings: { max_panes: panes } };
      return gatherOrError('c', 'add', source([a, c], ['a']));
    };
    const one = expectReview(await make(128));
    const two = expectReview(await make(128));
    const three = expectReview(await make(100));
    expect(reviewedPart(one)).toBe(reviewedPart(two));
    expect(reviewedPart(one)).not.toBe(reviewedPart(three));
  });
});
