import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import { MachineNotReached, type MachineAccess } from '../machines/access';
import type { DatabaseInfo } from './records';
import {
  LAST_DATABASE_KEY,
  discoverDatabases,
  groupDatabases,
  newerLine,
  preferServing,
  readLastDatabase,
  resolveDatabasePick,
  sizeText,
  unaskedReason,
  type MachineResult,
} from './sources';

const KB = 1024;
const at = (machineId: string, info: DatabaseInfo | MachineResult['result'], isLocal = false) => ({
  machineId,
  name: machineId.toUpperCase(),
  isLocal,
  result: info,
});

describe('groupDatabases', () => {
  it('splits off the copy whose size is far from the median', () => {
    const { groups } = groupDatabases([
      at('a', { file: 'Team.kdbx', state: 'locked', size: 300 * KB }),
      at('b', { file: 'team.KDBX', state: 'unlocked', size: 310 * KB }),
      at('c', { file: 'Team.kdbx', state: 'unlocked', size: 2.4 * KB * KB }),
    ]);
    expect(
      groups.map((g) => [g.key, g.other, g.copies.map((c) => c.machineId), g.serving?.machineId]),
    ).toEqual([
      ['main:team.kdbx', false, ['a', 'b'], 'b'],
      ['other:team.kdbx', true, ['c'], 'c'],
    ]);
    expect(groups[0]?.file).toBe('team.KDBX');
  });

  it('never splits copies without sizes; files, unasked and without go their ways', () => {
    const sources = groupDatabases([
      at('a', { file: 'Team.kdbx', state: 'locked' }),
      at('b', { file: 'Team.kdbx', state: 'locked', size: 10 }),
      at('c', { state: 'none' }),
      at('d', 'forbidden'),
      at('e', { state: 'unlocked' }),
    ]);
    expect(sources.groups).toHaveLength(1);
    expect(sources.groups[0]?.copies).toHaveLength(2);
    expect(sources.without.map((w) => w.machineId)).toEqual(['c']);
    expect(sources.unasked.map((u) => [u.machineId, u.reason])).toEqual([['d', 'forbidden']]);
  });

  it('names a copy updated more than a minute later as newer', () => {
    const [group] = groupDatabases([
      at('a', { file: 'T.kdbx', state: 'unlocked', modified: 0 }),
      at('b', { file: 'T.kdbx', state: 'locked', modified: 60_000 }),
      at('c', { file: 'T.kdbx', state: 'locked', modified: 60_001 }),
    ]).groups;
    expect(group?.newer?.machineId).toBe('c');
    expect(newerLine(group!, 60_001)).toMatch(/^A's copy may be behind: C has a copy updated /);
  });

  it('prefers a locked copy only when no copy is unlocked', () => {
    const [group] = groupDatabases([
      at('a', { file: 'T.kdbx', state: 'unlocked' }),
      at('b', { file: 'T.kdbx', state: 'locked' }),
    ]).groups;
    expect(preferServing(group!, 'b').serving?.machineId).toBe('a');
  });
});

describe('resolveDatabasePick', () => {
  const { groups } = groupDatabases([
    at('a', { file: 'Work.kdbx', state: 'locked' }),
    at('own', { file: 'Home.kdbx', state: 'locked' }, true),
  ]);
  it.each([
    ['the remembered one', { file: 'work.kdbx', other: false }, 'main:work.kdbx'],
    [
      'this machine’s when the remembered one is gone',
      { file: 'Gone.kdbx', other: false },
      'main:home.kdbx',
    ],
    ['this machine’s when the flag differs', { file: 'Work.kdbx', other: true }, 'main:home.kdbx'],
    ['this machine’s without a pick', null, 'main:home.kdbx'],
  ])('%s', (_, pick, key) => {
    expect(resolveDatabasePick(groups, pick, 'own')?.key).toBe(key);
  });
  it('the first group when this machine has none', () => {
    expect(resolveDatabasePick(groups, null, 'elsewhere')?.key).toBe('main:work.kdbx');
  });
});

describe('readLastDatabase', () => {
  const storage = (text: string | null): Storage =>
    ({ getItem: (key: string) => (key === LAST_DATABASE_KEY ? text : null) }) as Storage;
  it.each([
    [null, null],
    ['not json', null],
    ['{"file":"","other":false}', null],
    ['{"file":"T.kdbx"}', null],
    ['["T.kdbx"]', null],
    ['{"file":"T.kdbx","other":true}', { file: 'T.kdbx', other: true }],
  ])('%j reads %j', (text, expected) => {
    expect(readLastDatabase(storage(text))).toEqual(expected);
  });
  it('a storage that throws reads nothing', () => {
    const throwing = {
      getItem: () => {
        throw new Error('denied');
      },
    } as unknown as Storage;
    expect(readLastDatabase(throwing)).toBeNull();
  });
});

describe('unaskedReason', () => {
  it.each([
    [new MachineNotReached('unconfirmed', 'x'), 'unconfirmed'],
    [new ControlError('forbidden', 'no scope'), 'forbidden'],
    [
      new ControlError('bad_request', 'unknown request type "keepass.database.info"'),
      'unsupported',
    ],
    [new ControlError('bad_request', 'params must be an object'), 'offline'],
    [new ControlError('conflict', 'locked'), 'offline'],
    [new Error('socket closed'), 'offline'],
  ])('%s is %s', (error, reason) => {
    expect(unaskedReason(error)).toBe(reason);
  });
});

describe('discoverDatabases', () => {
  it('asks the active machine first, then local ones, and answers in list order', async () => {
    const asked: string[] = [];
    const access = {
      machines: [
        { id: 'b', name: 'B' },
        { id: 'l', name: 'L', isLocal: true },
        { id: 'a', name: 'A' },
      ],
      activeId: 'a',
      ask: async (id: string) => {
        asked.push(id);
        if (id === 'b') throw new ControlError('forbidden', 'no');
        return id === 'l' ? 'not an object' : { file: 'T.kdbx', state: 'locked' };
      },
      requestFor: () => {
        throw new Error('not used');
      },
    } as unknown as MachineAccess;
    const results = await discoverDatabases(access);
    expect(asked.slice(0, 2)).toEqual(['a', 'l']);
    expect(results.map((r) => [r.machineId, r.result])).toEqual([
      ['b', 'forbidden'],
      ['l', 'offline'],
      ['a', { file: 'T.kdbx', state: 'locked' }],
    ]);
  });
});

describe('sizeText', () => {
  it.each([
    [1, '1 byte'],
    [1023, '1023 bytes'],
    [1536, '1.5 KB'],
    [310 * KB, '310 KB'],
    [2.4 * KB * KB, '2.4 MB'],
  ])('%d is %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});
