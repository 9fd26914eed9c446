import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { FieldStamp } from '../records/stamps';
import {
  ASKS_KEY,
  askView,
  attemptDue,
  FINISH_RETRY_MS,
  forgetAsk,
  markCancelled,
  memberFieldState,
  readAsks,
  rememberAsk,
  resetAskStorage,
  sendAsk,
  storedAsk,
  withdrawAsk,
  type AskLink,
  type MemberFieldState,
  type StoredAsk,
} from './fleetAsks';

const FLEET = `f_${'a'.repeat(32)}`;
const M = `m_${'9'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;

const stored = (o: Partial<StoredAsk> = {}): StoredAsk => ({
  reviewedPart: 'plan',
  askedAt: 1000,
  ...o,
});

describe('askView', () => {
  const field = (kind: MemberFieldState['kind'], updatedAt = 0): MemberFieldState =>
    kind === 'absent'
      ? { kind }
      : kind === 'member'
        ? { kind, updatedAt, byItself: false }
        : ({ kind, updatedAt } as MemberFieldState);
  it.each([
    ['another device asks', field('asking', 5), undefined, 'asked'],
    ['this device asks', field('asking', 5), stored(), 'pending'],
    ['no ask of this device', field('tombstone', 5), undefined, 'none'],
    ['listed as a member', field('member', 5), stored(), 'approved'],
    ['a tombstone after the stamp', field('tombstone', 3000), stored({ stampAt: 2000 }), 'denied'],
    [
      'a tombstone before the stamp',
      field('tombstone', 1500),
      stored({ stampAt: 2000 }),
      'pending',
    ],
    ['the carrier has not read it yet', field('absent'), stored(), 'pending'],
    [
      'a withdrawal one member took, then the other denies later',
      field('tombstone', 4000),
      stored({ stampAt: 2000, cancelledAt: 3000 }),
      'denied',
    ],
    [
      'the own withdrawal read back',
      field('tombstone', 3000),
      stored({ stampAt: 2000, cancelledAt: 3000 }),
      'pending',
    ],
  ])('%s', (_label, f, s, want) => {
    expect(askView(f, s).kind).toBe(want);
  });
});

describe('memberFieldState', () => {
  const at = (value: unknown, by = A): Record<string, FieldStamp> => ({
    [`member.${M}`]: { value, updated_at: 7, machine_id: by },
  });
  it.each([
    [{}, { kind: 'absent' }],
    [at('none'), { kind: 'tombstone', updatedAt: 7 }],
    [at(42), { kind: 'absent' }],
    [
      at({ name: 'lab', asking: true, asked_by: 'tablet' }),
      { kind: 'asking', updatedAt: 7, askedBy: 'tablet' },
    ],
    [at({ name: 'lab' }), { kind: 'member', updatedAt: 7, byItself: false }],
    [at({ name: 'lab' }, M), { kind: 'member', updatedAt: 7, byItself: true }],
  ])('%j', (fields, want) => {
    expect(memberFieldState(fields, M)).toEqual(want);
  });
});

describe('attemptDue', () => {
  it.each([
    ['the first try', undefined, 'k', 0, { due: true }],
    ['nothing changed', { key: 'k', at: 0, retry: false }, 'k', 1, { due: false }],
    [
      'a failed read, too soon',
      { key: 'k', at: 0, retry: true },
      'k',
      10,
      { due: false, retryAt: FINISH_RETRY_MS },
    ],
    [
      'a failed read, 30 s later',
      { key: 'k', at: 0, retry: true },
      'k',
      FINISH_RETRY_MS,
      { due: true },
    ],
    ['a changed key', { key: 'k', at: 0, retry: false }, 'j', FINISH_RETRY_MS, { due: true }],
  ])('%s', (_label, last, key, now, want) => {
    expect(attemptDue(last, key, now)).toEqual(want);
  });
});

describe('stored asks', () => {
  beforeEach(() => {
    localStorage.clear();
    resetAskStorage();
  });
  afterEach(() => localStorage.clear());

  it('drops malformed entries on read and keeps only well-formed stamps', () => {
    localStorage.setItem(
      ASKS_KEY,
      JSON.stringify({
        [FLEET]: {
          [M]: { reviewedPart: 'p', askedAt: 5, stampAt: -1, cancelledAt: 9 },
          [A]: { reviewedPart: 'p', askedAt: 0 },
          m_bad: { reviewedPart: 'p', askedAt: 5 },
        },
        f_bad: { [M]: { reviewedPart: 'p', askedAt: 5 } },
      }),
    );
    expect(readAsks()).toEqual({
      [FLEET]: { [M]: { reviewedPart: 'p', askedAt: 5, cancelledAt: 9 } },
    });
  });

  it('keeps the larger cancel stamp and removes the fleet map when it empties', () => {
    rememberAsk(FLEET, M, stored());
    markCancelled(FLEET, M, 50);
    markCancelled(FLEET, M, 20);
    expect(storedAsk(FLEET, M)?.cancelledAt).toBe(50);
    forgetAsk(FLEET, M);
    expect(localStorage.getItem(ASKS_KEY)).toBeNull();
  });
});

describe('sendAsk and withdrawAsk', () => {
  const hello: DaemonInfo = {
    name: 'tarvod',
    protocol: 2,
    build: { version: '0.729.0' },
    scopes: ['view'],
    fleet: { id: FLEET, rev: 1, digest: 'x' },
  };
  const askLink = (reply: (params: Record<string, unknown>) => unknown, id = 'desk'): AskLink => ({
    machineId: id,
    name: id,
    hello,
    request: async (_type, params) => reply(params ?? {}),
  });
  const field = `member.${M}`;

  it('counts a member that kept an approved value as answered, never as taking the ask', async () => {
    const links = [
      askLink(() => ({
        fleet: {
          id: FLEET,
          fields: { [field]: { value: { name: 'lab' }, updated_at: 9, machine_id: A } },
        },
        accepted: { [field]: false },
        refused: {},
      })),
    ];
    const outcome = await sendAsk(links, FLEET, M, 'lab', 100);
    expect(outcome).toEqual({ asked: [], failed: {}, answered: { desk: 'approved' } });
  });

  it.each([
    [
      'took it, raising the stamp',
      {
        fleet: { id: FLEET, fields: { [field]: { value: {}, updated_at: 101 } } },
        accepted: { [field]: true },
      },
      { asked: ['desk'], failed: {}, answered: {}, stampAt: 101 },
    ],
    [
      'another fleet',
      { fleet: { id: `f_${'b'.repeat(32)}` }, accepted: {} },
      { asked: [], failed: { desk: 'that machine is no longer in this fleet' }, answered: {} },
    ],
    [
      'over the cap',
      { fleet: { id: FLEET }, accepted: { [field]: false }, refused: { [field]: 'over_cap' } },
      { asked: [], failed: { desk: 'the fleet record is full there' }, answered: {} },
    ],
    [
      'kept a tombstone',
      {
        fleet: { id: FLEET, fields: { [field]: { value: 'none', updated_at: 9 } } },
        accepted: { [field]: false },
      },
      { asked: [], failed: {}, answered: { desk: 'denied' } },
    ],
    [
      'kept a value it does not show',
      { fleet: { id: FLEET }, accepted: { [field]: false } },
      { asked: [], failed: { desk: "Could not read desk's answer." }, answered: {} },
    ],
  ])('a member that %s', async (_label, reply, want) => {
    expect(await sendAsk([askLink(() => reply)], FLEET, M, 'lab', 100)).toEqual(want);
  });

  it('writes the ask at view with carry, and the withdrawal as the tombstone', async () => {
    const sent: unknown[] = [];
    const link = askLink((params) => {
      sent.push(params);
      return { fleet: { id: FLEET }, accepted: { [field]: true } };
    });
    await sendAsk([link], FLEET, M, 'lab', 100);
    await withdrawAsk([link], FLEET, M, 200);
    expect(sent).toEqual([
      {
        fleet: {
          id: FLEET,
          fields: { [field]: { value: { name: 'lab', asking: true }, updated_at: 100 } },
        },
        carry: true,
      },
      {
        fleet: { id: FLEET, fields: { [field]: { value: 'none', updated_at: 200 } } },
        carry: true,
      },
    ]);
  });
});
