import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  checkMachineName,
  machineDisplayName,
  machineDisplayNames,
  machineNameOffer,
  machineNameOffers,
  MACHINE_NAMES_KEY,
  markNameOffered,
  NAME_INVISIBLE,
  NAME_REQUIRED,
  NAME_TOO_LONG,
  ownNamedMachines,
  readMachineNames,
  rememberMachineName,
  rememberNameOffered,
  stripInvisibleNameChars,
  upsertMachineName,
  type MachineNames,
} from './names';

beforeEach(() => localStorage.clear());

const paired = (id: string, host: string, port = 9701, name = 'paired') => ({
  id,
  name,
  host,
  port,
});
const local = { id: 'local', name: 'Local daemon', host: '127.0.0.1', port: 9700 };

describe('remembered names', () => {
  it.each([
    ['absent', null, {}],
    ['not JSON', '{', {}],
    ['an array', '[{"name":"x"}]', {}],
    ['an entry without a name', '{"m1":{"isDefault":true}}', {}],
    ['an empty name', '{"m1":{"name":""}}', {}],
    ['a name of only zero-width spaces', '{"m1":{"name":"\u200b\u200b"}}', {}],
    [
      'a name with blanks around and a bidirectional override inside',
      '{"m1":{"name":"  off\u202eice  "}}',
      { m1: { name: 'office' } },
    ],
    [
      'flags other than exactly true',
      '{"m1":{"name":"box","isDefault":"yes","offered":1}}',
      { m1: { name: 'box' } },
    ],
    [
      'both flags',
      '{"m1":{"name":"box","isDefault":true,"offered":true}}',
      { m1: { name: 'box', isDefault: true, offered: true } },
    ],
  ])('reads %s', (_name, stored, want) => {
    if (stored !== null) localStorage.setItem(MACHINE_NAMES_KEY, stored);
    expect(readMachineNames()).toEqual(want);
  });

  it('a blank or invisible report leaves a remembered name untouched; a tree name keeps the hello flag', () => {
    const names: MachineNames = { m1: { name: 'office', isDefault: true } };
    expect(upsertMachineName(names, 'm1', '\u200b \u200b', false)).toBe(names);
    expect(upsertMachineName(names, 'm1', '', true)).toBe(names);
    expect(upsertMachineName(names, 'm1', ' office ', undefined)).toBe(names);
    expect(upsertMachineName(names, 'm1', 'studio', undefined)).toEqual({
      m1: { name: 'studio', isDefault: true },
    });
    expect(upsertMachineName(names, 'm1', 'office', false)).toEqual({ m1: { name: 'office' } });
    expect(upsertMachineName({}, 'm2', 'new', null)).toEqual({ m2: { name: 'new' } });
    expect(stripInvisibleNameChars('a\u0007b\u2028c\u200dd')).toBe('abcd');
  });

  it('an offer once made stays made, and both remember functions write through storage', () => {
    expect(rememberMachineName('m1', 'ubuntu', true)).toEqual({
      m1: { name: 'ubuntu', isDefault: true },
    });
    expect(rememberNameOffered('m1')).toEqual({
      m1: { name: 'ubuntu', isDefault: true, offered: true },
    });
    expect(rememberMachineName('m1', 'ubuntu-2', true).m1).toEqual({
      name: 'ubuntu-2',
      isDefault: true,
      offered: true,
    });
    expect(readMachineNames().m1?.offered).toBe(true);
    const names = readMachineNames();
    expect(markNameOffered(names, 'm1')).toBe(names);
    expect(markNameOffered(names, 'unknown')).toBe(names);
  });

  it('storage that refuses writes is no failure', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(rememberMachineName('m1', 'box', false)).toEqual({ m1: { name: 'box' } });
    spy.mockRestore();
    expect(readMachineNames()).toEqual({});
  });
});

describe('display names', () => {
  const names: MachineNames = { a: { name: 'ubuntu' }, b: { name: 'ubuntu' }, c: { name: 'mac' } };

  it.each([
    ['its own name', paired('a', '10.0.0.5'), names, 'host', 'ubuntu'],
    ['a paired machine never heard from', paired('x', ' box.tail '), {}, null, 'box.tail:9701'],
    [
      'a paired machine without a port',
      { ...paired('x', 'box.tail'), port: 0 },
      {},
      null,
      'box.tail',
    ],
    ['a paired machine without a host', paired('x', ''), {}, null, 'paired'],
    ['a local machine never heard from', local, {}, ' workstation ', 'workstation'],
    ['a local machine without a host name', local, {}, null, 'Local daemon'],
    ['a local machine with a blank host name', local, {}, '  ', 'Local daemon'],
  ])('%s', (_name, machine, map, host, want) => {
    expect(machineDisplayName(machine, map, host)).toBe(want);
  });

  it('two machines reporting one name get their endpoints; a third keeps its own', () => {
    expect(
      machineDisplayNames(
        [paired('a', '10.0.0.5'), paired('b', '10.0.0.6'), paired('c', '10.0.0.7')],
        names,
        null,
      ),
    ).toEqual(['ubuntu · 10.0.0.5:9701', 'ubuntu · 10.0.0.6:9701', 'mac']);
    // Two local daemons of one computer that never answered both resolve to its host name.
    expect(
      machineDisplayNames(
        [local, { id: 'local-windows', name: 'Local daemon', host: '127.0.0.1', port: 9702 }],
        {},
        'DESKTOP-X',
      ),
    ).toEqual(['DESKTOP-X · 127.0.0.1:9700', 'DESKTOP-X · 127.0.0.1:9702']);
    // A name that is its own endpoint gets nothing appended.
    expect(machineDisplayNames([paired('p', 'h', 1), paired('q', 'h', 1)], {}, null)).toEqual([
      'h:1',
      'h:1',
    ]);
  });

  it('own names carry no fallback: a machine never heard from is the empty text', () => {
    expect(
      ownNamedMachines([paired('a', 'h'), paired('x', 'h')], names).map((m) => m.name),
    ).toEqual(['ubuntu', '']);
  });
});

describe('the pairing-name offer', () => {
  const heard = (entry: MachineNames[string]): MachineNames => ({ m1: entry });
  const box = { id: 'm1', name: ' Office box ', host: '10.0.0.5', port: 9701 };

  it.each([
    [
      'a default name and a chosen pairing name',
      box,
      heard({ name: 'ubuntu', isDefault: true }),
      'Office box',
    ],
    [
      'a local machine',
      { ...box, id: 'local' },
      { local: { name: 'ubuntu', isDefault: true } } as MachineNames,
      null,
    ],
    ['a name somebody chose', box, heard({ name: 'ubuntu' }), null],
    ['an offer already made', box, heard({ name: 'ubuntu', isDefault: true, offered: true }), null],
    ['a machine never heard from', box, {}, null],
    ['the same name', { ...box, name: 'ubuntu' }, heard({ name: 'ubuntu', isDefault: true }), null],
    [
      'the host in other letter case',
      { ...box, host: 'Box.Tail', name: 'box.tail' },
      heard({ name: 'u', isDefault: true }),
      null,
    ],
    [
      'host and port',
      { ...box, name: '10.0.0.5:9701' },
      heard({ name: 'u', isDefault: true }),
      null,
    ],
    ['a blank pairing name', { ...box, name: '  ' }, heard({ name: 'u', isDefault: true }), null],
    [
      '40 emoji (80 UTF-16 units)',
      { ...box, name: '😀'.repeat(40) },
      heard({ name: 'u', isDefault: true }),
      '😀'.repeat(40),
    ],
    [
      '65 code points',
      { ...box, name: 'x'.repeat(65) },
      heard({ name: 'u', isDefault: true }),
      null,
    ],
  ])('%s', (_name, machine, names, want) => {
    expect(machineNameOffer(machine, names)).toBe(want);
  });

  it('the list form leaves out machines with nothing to offer', () => {
    const names: MachineNames = { m1: { name: 'ubuntu', isDefault: true }, m2: { name: 'mac' } };
    expect(machineNameOffers([box, { ...box, id: 'm2' }], names)).toEqual({ m1: 'Office box' });
  });
});

describe('the rename check', () => {
  it.each([
    ['  office  ', { ok: true, name: 'office' }],
    ['   ', { ok: false, reason: NAME_REQUIRED }],
    ['😀'.repeat(64), { ok: true, name: '😀'.repeat(64) }],
    ['😀'.repeat(65), { ok: false, reason: NAME_TOO_LONG }],
    ['off\u202eice', { ok: false, reason: NAME_INVISIBLE }],
    ['line\u2028break', { ok: false, reason: NAME_INVISIBLE }],
  ])('%j', (typed, want) => {
    expect(checkMachineName(typed)).toEqual(want);
  });

  it('words the cap with its number', () => {
    expect(NAME_TOO_LONG).toBe('A name is at most 64 characters');
  });
});
