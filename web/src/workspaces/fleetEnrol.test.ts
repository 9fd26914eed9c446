import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import type { EnrolInput } from '../machines/registry';
import type { FieldStamp } from '../records/stamps';
import {
  ALREADY_USES_FLEET,
  FleetEnrolDriver,
  askToJoin,
  askToJoinValue,
  deviceIdOfKey,
  offersAskToJoin,
  ownDeviceEntry,
  parseEndpoint,
  readDeviceEnrollKey,
  type EnrolDriverInput,
  type WaitingMember,
} from './fleetEnrol';

const FLEET = `f_${'1'.repeat(32)}`;
const KEY = `sha256:${'ab'.repeat(32)}`;
const OTHER_KEY = `sha256:${'cd'.repeat(32)}`;
const DEVICE = deviceIdOfKey(KEY);
const CA_C = `sha256:${'c'.repeat(64)}`;
const CA_NEW = `sha256:${'e'.repeat(64)}`;
const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const X = `m_${'9'.repeat(32)}`;
const MINUTE = 60_000;
const DAY = 86_400_000;
const ENROL_HOURS = 3_600_000;
const T0 = 1_800_000_000_000;

const stamp = (value: unknown, at = T0): FieldStamp => ({ value, updated_at: at, machine_id: B });

function fields({
  asking = false,
  approvedAt = T0,
  ca = CA_C as string | null,
  endpoint = '10.0.0.3:7443' as string | null,
  extra = {} as Record<string, FieldStamp>,
} = {}): Record<string, FieldStamp> {
  const c: Record<string, unknown> = { name: 'C' };
  if (endpoint !== null) c.endpoint = endpoint;
  if (ca !== null) c.ca = ca;
  return {
    [`member.${B}`]: stamp({
      name: 'B',
      endpoint: '10.0.0.2:7443',
      ca: `sha256:${'b'.repeat(64)}`,
    }),
    [`member.${C}`]: stamp(c),
    [`device.${DEVICE}`]: stamp(
      { name: 'laptop', key: KEY, scopes: ['view', 'agent'], ...(asking ? { asking: true } : {}) },
      approvedAt,
    ),
    ...extra,
  };
}

const input = (over: Partial<EnrolDriverInput> = {}, f = fields()): EnrolDriverInput => ({
  records: [{ fleetId: FLEET, fields: f, from: ['b'] }],
  liveFleets: { [FLEET]: ['b'] },
  key: KEY,
  deviceId: DEVICE,
  known: [B],
  declined: {},
  ...over,
});

interface Call {
  input: EnrolInput;
  resolve(id: string): void;
  reject(error: unknown): void;
}

function rig() {
  const calls: Call[] = [];
  const forgotten: string[] = [];
  const driver = new FleetEnrolDriver({
    enrol: (i) =>
      new Promise((resolve, reject) => {
        calls.push({ input: i, resolve: (id) => resolve({ id }), reject });
      }),
    forget: (id) => forgotten.push(id),
  });
  return { driver, calls, forgotten };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

const kinds = (rows: readonly WaitingMember[]) => rows.map((r) => `${r.name}:${r.kind}`);

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  warn.mockRestore();
});

describe('parseEndpoint', () => {
  it.each([
    ['10.0.0.3:7443', { host: '10.0.0.3', port: 7443 }],
    ['c.tail.ts.net:1', { host: 'c.tail.ts.net', port: 1 }],
    ['[fd00::3]:65535', { host: 'fd00::3', port: 65535 }],
    ['host:0', null],
    ['host:65536', null],
    ['host:', null],
    [':7443', null],
    ['fd00::3:7443', null],
    ['[fd00::3]x:7443', null],
    ['ho st:7443', null],
    ['host_1:7443', null],
    [`${'a'.repeat(254)}:7443`, null],
    [`${'a'.repeat(253)}:7443`, { host: 'a'.repeat(253), port: 7443 }],
    ['host:+443', null],
    [42, null],
  ])('%s', (endpoint, expected) => {
    expect(parseEndpoint(endpoint)).toEqual(expected);
  });
});

describe('the device key', () => {
  it('derives the device id from the first 32 hex digits of the fingerprint', () => {
    expect(DEVICE).toBe(`d_${'ab'.repeat(16)}`);
    expect(readDeviceEnrollKey({ fingerprint: KEY, deviceId: DEVICE })).toEqual({
      fingerprint: KEY,
      deviceId: DEVICE,
    });
    expect(readDeviceEnrollKey({ fingerprint: KEY, deviceId: 'd_00' })).toBeNull();
    expect(readDeviceEnrollKey({ fingerprint: 'sha256:AB', deviceId: DEVICE })).toBeNull();
  });
});

describe('ownDeviceEntry', () => {
  const other = (value: Record<string, unknown>) => ({
    [`device.d_${'f'.repeat(32)}`]: stamp({ name: 'old', key: KEY, scopes: ['view'], ...value }),
  });
  it.each([
    ['only its own entry', fields(), true],
    ['another entry with its key, approved', fields({ extra: other({}) }), true],
    ['another entry with its key asking', fields({ extra: other({ asking: true }) }), false],
    [
      'another entry with its key revoked',
      fields({
        extra: {
          ...other({}),
          ...{ [`device.d_${'f'.repeat(32)}`]: stamp({ name: 'old', key: KEY, revoked: true }) },
        },
      }),
      false,
    ],
    [
      'another key under its id',
      { [`device.${DEVICE}`]: stamp({ name: 'l', key: OTHER_KEY, scopes: ['view'] }) },
      false,
    ],
    ['no entry', {}, false],
  ])('%s', (_name, f, found) => {
    expect(ownDeviceEntry(f, DEVICE, KEY) !== null).toBe(found);
  });
});

describe('the ask', () => {
  const hello = (scopes?: string[]): DaemonInfo => ({
    name: 'tarvod',
    protocol: 1,
    build: null,
    machineName: 'B',
    ...(scopes === undefined ? {} : { scopes }),
  });

  it.each([
    [FLEET, true, true],
    [FLEET, false, false],
    [null, true, false],
    [undefined, true, false],
  ])('offers the ask for fleet %s with a host that can enrol %s: %s', (fleetId, host, offered) => {
    expect(offersAskToJoin(fleetId, host)).toBe(offered);
  });

  it('asks for the known scopes the pairing gave, or view alone without a list', () => {
    expect(askToJoinValue('laptop', KEY, hello(['agent', 'view', 'weird'])).scopes).toEqual([
      'agent',
      'view',
    ]);
    expect(askToJoinValue('laptop', KEY, hello()).scopes).toEqual(['view']);
  });

  it('writes its own entry with carry and reads the acceptance', async () => {
    const sent: unknown[] = [];
    const request = vi.fn(async (_type: string, params?: Record<string, unknown>) => {
      sent.push(params);
      return { fleet: { id: FLEET }, accepted: { [`device.${DEVICE}`]: true } };
    });
    await askToJoin(request, hello(['view']), FLEET, KEY, 'laptop', undefined, T0);
    expect(request).toHaveBeenCalledWith('fleet.set', {
      fleet: {
        id: FLEET,
        fields: {
          [`device.${DEVICE}`]: {
            value: { name: 'laptop', key: KEY, scopes: ['view'], asking: true },
            updated_at: T0,
          },
        },
      },
      carry: true,
    });
  });

  it.each([
    ['no fleet', null, async () => ({}), 'That machine is not in a fleet.'],
    [
      'another fleet',
      FLEET,
      async () => ({ fleet: { id: `f_${'2'.repeat(32)}` }, accepted: {} }),
      'B did not take the ask.',
    ],
    [
      'not accepted',
      FLEET,
      async () => ({ fleet: { id: FLEET }, accepted: {} }),
      'B did not take the ask.',
    ],
    [
      'forbidden, own entry approved',
      FLEET,
      async () => {
        throw new ControlError('forbidden', 'no');
      },
      ALREADY_USES_FLEET,
    ],
    [
      'another refusal',
      FLEET,
      async () => {
        throw new ControlError('invalid_state', 'record full');
      },
      'record full',
    ],
  ])('%s', async (_name, fleetId, answer, message) => {
    await expect(
      askToJoin(answer, hello(['view']), fleetId, KEY, 'laptop', fields()),
    ).rejects.toThrow(message);
  });
});

describe('FleetEnrolDriver', () => {
  it('enrols on a listed member it lacks, trusting the record CA, once', async () => {
    const { driver, calls } = rig();
    driver.update(input());
    expect(calls.map((c) => c.input)).toEqual([
      { host: '10.0.0.3', port: 7443, caFingerprint: CA_C, machineName: 'C' },
    ]);
    calls[0]?.resolve('c-client');
    await flush();
    driver.update(input());
    expect(calls).toHaveLength(1);
    expect(driver.getSnapshot()).toEqual([]);
  });

  it.each([
    ['the key is unknown', input({ key: null }), fields()],
    [
      'the record was read only from a dropped member',
      input({ liveFleets: { [FLEET]: [] } }),
      fields(),
    ],
    ['its entry still asks', input({}, fields({ asking: true })), fields({ asking: true })],
    ['the member lists no CA', input({}, fields({ ca: null })), fields()],
    ['the member lists no endpoint', input({}, fields({ endpoint: null })), fields()],
    ['the endpoint does not parse', input({}, fields({ endpoint: 'nope' })), fields()],
    ['the member is known', input({ known: [B, C] }), fields()],
    ['the member is declined under its CA', input({ declined: { [C]: CA_C } }), fields()],
  ])('no enrolment when %s', (_name, given) => {
    const { driver, calls } = rig();
    driver.update(given);
    expect(calls).toHaveLength(0);
  });

  it('a decline under an older CA does not hold a member back', () => {
    const { driver, calls } = rig();
    driver.update(input({ declined: { [C]: CA_NEW } }));
    expect(calls).toHaveLength(1);
  });

  it('waits 1, 2, 4, 8 minutes after failures, never more than 60', async () => {
    const { driver, calls } = rig();
    driver.update(input());
    const waits: number[] = [];
    for (let i = 0; i < 8; i++) {
      const before = Date.now();
      calls[i]?.reject(new Error('unreachable'));
      await flush();
      const count = calls.length;
      let waited = 0;
      while (calls.length === count) {
        vi.advanceTimersByTime(MINUTE);
        waited += MINUTE;
        await flush();
      }
      waits.push((Date.now() - before) / MINUTE);
      expect(waited).toBeGreaterThan(0);
    }
    expect(waits).toEqual([1, 2, 4, 8, 16, 32, 60, 60]);
    expect(kinds(driver.getSnapshot())).toEqual(['C:waiting']);
  });

  it.each([
    [
      'not_preauthorized eight days after the approval',
      'not_preauthorized',
      8 * DAY,
      'needs_approval',
    ],
    ['not_preauthorized one day after the approval', 'not_preauthorized', DAY, 'waiting'],
    ['a lost answer', 'no_answer', 0, 'needs_approval'],
    ['unreachable', 'unreachable', 0, 'waiting'],
    ['another CA', 'ca_mismatch', 0, 'ca_mismatch'],
    ['an error without a code', 'socket hang up', 0, 'waiting'],
  ])('%s: %s', async (_name, code, age, kind) => {
    vi.setSystemTime(T0 + age);
    const { driver, calls } = rig();
    driver.update(input());
    calls[0]?.reject(new Error(code));
    await flush();
    expect(driver.getSnapshot()).toEqual([{ machineId: C, name: 'C', kind, ca: CA_C }]);
  });

  it('once a member needs a new approval it keeps reading so, until a new approval', async () => {
    const { driver, calls } = rig();
    driver.update(input());
    calls[0]?.reject(new Error('no_answer'));
    await flush();
    driver.retry(C);
    calls[1]?.reject(new Error('unreachable'));
    await flush();
    expect(kinds(driver.getSnapshot())).toEqual(['C:needs_approval']);
    driver.update(input({}, fields({ approvedAt: T0 + 5 })));
    expect(calls).toHaveLength(3);
    calls[2]?.reject(new Error('unreachable'));
    await flush();
    expect(kinds(driver.getSnapshot())).toEqual(['C:waiting']);
  });

  it('a CA mismatch is never tried again against that CA; a new CA is tried at once', async () => {
    const { driver, calls } = rig();
    driver.update(input());
    calls[0]?.reject(new Error('ca_mismatch'));
    await flush();
    vi.advanceTimersByTime(10 * ENROL_HOURS);
    driver.retry(C);
    driver.update(input({}, fields({ approvedAt: T0 + 1 })));
    await flush();
    expect(calls).toHaveLength(1);
    driver.update(input({}, fields({ ca: CA_NEW })));
    expect(calls).toHaveLength(2);
    expect(calls[1]?.input.caFingerprint).toBe(CA_NEW);
    calls[1]?.reject(new Error('unreachable'));
    await flush();
    // Failures started over: the next try comes after one minute.
    vi.advanceTimersByTime(MINUTE);
    await flush();
    expect(calls).toHaveLength(3);
  });

  it('Retry skips the backoff of a waiting member', async () => {
    const { driver, calls } = rig();
    driver.update(input());
    calls[0]?.reject(new Error('unreachable'));
    await flush();
    driver.retry(C);
    expect(calls).toHaveLength(2);
    driver.retry(C);
    expect(calls).toHaveLength(2);
  });

  it('forgets a backoff once no record lists the member, and publishes only changes', async () => {
    const { driver, calls } = rig();
    const heard = vi.fn();
    driver.subscribe(heard);
    driver.update(input());
    calls[0]?.reject(new Error('unreachable'));
    await flush();
    expect(heard).toHaveBeenCalledTimes(1);
    driver.update(input());
    expect(heard).toHaveBeenCalledTimes(1);
    const withoutC = fields();
    delete withoutC[`member.${C}`];
    driver.update(input({}, withoutC));
    expect(driver.getSnapshot()).toEqual([]);
    driver.update(input());
    expect(calls).toHaveLength(2);
  });

  it('a machine enrolled here that answers as another daemon goes and reads as a CA mismatch', async () => {
    const { driver, calls, forgotten } = rig();
    driver.update(input());
    calls[0]?.resolve('c-client');
    await flush();
    driver.update(input({ known: [B, X], trusted: { 'c-client': X } }));
    await flush();
    expect(forgotten).toEqual(['c-client']);
    expect(warn).toHaveBeenCalledWith('tarvo: C answered as another machine than the fleet lists');
    expect(driver.getSnapshot()).toEqual([
      { machineId: C, name: 'C', kind: 'ca_mismatch', ca: CA_C },
    ]);
    driver.update(input({ trusted: {} }));
    vi.advanceTimersByTime(2 * ENROL_HOURS);
    await flush();
    expect(calls).toHaveLength(1);
    driver.update(input({}, fields({ ca: CA_NEW })));
    expect(calls).toHaveLength(2);
  });

  it('a machine enrolled here that answers as its member stays', async () => {
    const { driver, calls, forgotten } = rig();
    driver.update(input());
    calls[0]?.resolve('c-client');
    await flush();
    driver.update(input({ known: [B, C], trusted: { 'c-client': C } }));
    driver.update(input({ known: [B, X], trusted: { 'c-client': X } }));
    await flush();
    expect(forgotten).toEqual([]);
    expect(driver.getSnapshot()).toEqual([]);
  });

  it('stops after dispose', async () => {
    const { driver, calls } = rig();
    driver.update(input());
    driver.dispose();
    calls[0]?.reject(new Error('unreachable'));
    await flush();
    vi.advanceTimersByTime(ENROL_HOURS);
    expect(calls).toHaveLength(1);
  });
});
