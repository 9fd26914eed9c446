import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FieldStamp } from '../records/stamps';
import type { MergedRecord } from './carrier';
import {
  FLEET_DECLINED_KEY,
  clearFleetDeclined,
  declineFleetMember,
  declineRemovedMachine,
  readFleetDeclined,
  staleDeclines,
  subscribeFleetDeclined,
  undeclineFleetMembers,
} from './fleetDeclined';

const B = `m_${'b'.repeat(32)}`;
const C = `m_${'c'.repeat(32)}`;
const D = `m_${'d'.repeat(32)}`;
const CA = `sha256:${'c'.repeat(64)}`;
const CA2 = `sha256:${'e'.repeat(64)}`;
const FLEET = `f_${'1'.repeat(32)}`;

const member = (value: unknown): FieldStamp => ({ value, updated_at: 1, machine_id: B });
const records = (cOf: Record<string, unknown>): Record<string, MergedRecord> => ({
  [FLEET]: {
    fields: {
      [`member.${B}`]: member({ name: 'B' }),
      [`member.${C}`]: member({ name: 'C', ...cOf }),
    },
    from: ['b'],
  },
});

beforeEach(() => localStorage.clear());

describe('declined fleet members', () => {
  it.each([
    ['nothing stored', null, {}],
    ['not JSON', '{', {}],
    ['an array', '[]', {}],
    ['a bad id', JSON.stringify({ nope: CA }), {}],
    ['a CA that is not text', JSON.stringify({ [C]: 1 }), {}],
    ['a good store', JSON.stringify({ [C]: CA, [D]: '' }), { [C]: CA, [D]: '' }],
  ])('%s reads as its declines', (_name, text, expected) => {
    if (text !== null) localStorage.setItem(FLEET_DECLINED_KEY, text);
    expect(readFleetDeclined()).toEqual(expected);
  });

  it('declines, ignores non-daemon ids and repeats, and removes the key when empty', () => {
    const heard = vi.fn();
    const stop = subscribeFleetDeclined(heard);
    declineFleetMember(C, CA);
    declineFleetMember(C, CA);
    declineFleetMember('local', CA);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(readFleetDeclined()).toEqual({ [C]: CA });
    declineFleetMember(D, '');
    undeclineFleetMembers([C, B]);
    expect(readFleetDeclined()).toEqual({ [D]: '' });
    undeclineFleetMembers([D]);
    expect(localStorage.getItem(FLEET_DECLINED_KEY)).toBeNull();
    declineFleetMember(D, '');
    clearFleetDeclined();
    expect(readFleetDeclined()).toEqual({});
    stop();
  });

  it.each([
    ['a member listing a CA', C, { ca: CA }, { [C]: CA }],
    ['a member listing none', C, {}, { [C]: '' }],
    ['a machine no record lists', D, { ca: CA }, {}],
    ['a client id', 'local', { ca: CA }, {}],
  ])('removing %s', (_name, id, cOf, expected) => {
    declineRemovedMachine(id, records(cOf));
    expect(readFleetDeclined()).toEqual(expected);
  });

  it('a decline is stale once a present record lists another CA', () => {
    expect(staleDeclines({ [C]: CA, [D]: CA }, records({ ca: CA2 }))).toEqual([C]);
    expect(staleDeclines({ [C]: CA }, records({ ca: CA }))).toEqual([]);
    expect(staleDeclines({ [C]: '' }, records({}))).toEqual([]);
    expect(staleDeclines({ [C]: CA }, {})).toEqual([]);
  });
});
