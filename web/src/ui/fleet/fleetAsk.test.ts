import { afterEach, describe, expect, it } from 'vitest';
import type { StoredAsk } from '../../fleet/fleetAsks';
import { noteAskedBy, resetAskStorage } from '../../fleet/fleetAsks';
import type { FieldStamp } from '../../records/stamps';
import { askOffer, resetAskSession, type AskOfferInput, type AskSession } from './FleetAsk';

const FLEET = `f_${'a'.repeat(32)}`;
const A = `m_${'1'.repeat(32)}`;
const C = `m_${'3'.repeat(32)}`;
const NOW = 1_700_000_000_000;

const stamp = (value: unknown, at = NOW - 60_000, by = A): FieldStamp => ({
  value,
  updated_at: at,
  machine_id: by,
});

const emptySession = (o: Partial<AskSession> = {}): AskSession => ({
  notes: {},
  needsReview: new Set(),
  finishing: new Set(),
  cancelling: new Set(),
  cancelErrors: {},
  ...o,
});

const input = (
  field: unknown,
  stored: StoredAsk | undefined,
  o: Partial<AskOfferInput> = {},
): AskOfferInput => ({
  clientId: 'c',
  fleetId: FLEET,
  record: {
    fields: {
      name: stamp('Empire'),
      ...(field === undefined ? {} : { [`member.${C}`]: stamp(field) }),
    },
    from: ['a'],
  },
  daemonId: C,
  stored,
  status: { joins: true },
  session: emptySession(),
  now: NOW,
  onCancel: () => {},
  onReview: () => {},
  ...o,
});

const mine: StoredAsk = { reviewedPart: 'x', askedAt: NOW - 120_000 };

afterEach(() => {
  resetAskStorage();
  resetAskSession();
});

describe('askOffer', () => {
  it.each<[string, AskOfferInput, Record<string, unknown> | null]>([
    [
      'this device asked: waiting, with Cancel ask',
      input({ name: 'C', asking: true }, mine),
      {
        kind: 'waiting',
        line: 'Waiting for Empire to let it in · asked 2 minutes ago',
        busy: false,
      },
    ],
    [
      'cancelling: busy, with the last error',
      input({ name: 'C', asking: true }, mine, {
        session: emptySession({
          cancelling: new Set(['c']),
          cancelErrors: { c: 'A did not drop the ask: gone' },
        }),
      }),
      { kind: 'waiting', busy: true, error: 'A did not drop the ask: gone' },
    ],
    [
      'allowed: finishing by itself',
      input({ name: 'C' }, mine),
      { kind: 'allowed', line: 'Allowed · finishing the join…' },
    ],
    [
      'allowed with a changed plan: review again',
      input({ name: 'C' }, mine, { session: emptySession({ needsReview: new Set(['c']) }) }),
      { kind: 'allowed', line: 'Allowed · review again to finish' },
    ],
    [
      "another device's ask",
      input({ name: 'C', asking: true, asked_by: 'tablet' }, undefined),
      { kind: 'asked', line: 'Asked from tablet' },
    ],
    ['no ask and the machine can be added: the add offer', input(undefined, undefined), null],
    [
      'no administered member: ask, with the denial note',
      input(undefined, undefined, {
        status: { joins: false, line: 'needs the machine scope on A to add it', ask: true },
        session: emptySession({ notes: { c: 'Empire did not let C in' } }),
      }),
      { kind: 'ask', fleetName: 'Empire', note: 'Empire did not let C in' },
    ],
  ])('%s', (_, given, expected) => {
    const offer = askOffer(given);
    if (expected === null) expect(offer).toBeNull();
    else expect(offer).toMatchObject(expected);
  });

  it('names the asker it saw before, once an approval dropped `asked_by`', () => {
    noteAskedBy(C, 'tablet');
    expect(askOffer(input({ name: 'C', asking: true }, undefined))).toMatchObject({
      kind: 'asked',
      line: 'Asked from tablet',
    });
  });
});
