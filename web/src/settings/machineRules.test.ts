// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DaemonVerdict } from '../releases/daemonVerdict';
import { babysitLimits, checkBabysitValue, effectiveLimits, validGHCommand } from './babysit';
import type { SettingsMachine } from './machinePages';
import {
  chromeProfileName,
  disposableProblem,
  DISPOSABLE_SHAPE,
  DISPOSABLE_TWICE,
  machinesBehind,
  paneLimitDescription,
  paneLimitOf,
  updateAllSkips,
} from './machineList';
import { groupedCode, parsePairMint, secondsLeft, toggledScopes } from './pairedDevices';

const row = (id: string, kind: DaemonVerdict['kind']): SettingsMachine => ({
  id,
  name: id.toUpperCase(),
  endpoint: 'h:1',
  state: 'connected',
  connected: true,
  version: '1.0.0',
  verdict: { kind } as DaemonVerdict,
  seenAt: null,
  caFingerprint: '',
});

describe('update all', () => {
  const rows = [row('a', 'daemon-behind'), row('b', 'daemon-behind'), row('c', 'current')];
  it.each([
    ['every behind machine that can be updated', () => true, ['a', 'b']],
    ['one that cannot be updated from here is left out', (id: string) => id !== 'b', ['a']],
  ])('%s', (_name, canUpdate, want) => {
    expect(machinesBehind(rows, canUpdate)).toEqual(want);
  });
  it.each([
    ['no block', () => null, null],
    [
      'blocked behind machines, with the first reason',
      (id: string) => (id === 'c' ? 'x' : `busy ${id}`),
      'Update all skips A, B: busy a',
    ],
  ])('skips: %s', (_name, block, want) => {
    expect(updateAllSkips(rows, block)).toBe(want);
  });
});

describe('the pane limit', () => {
  it.each([
    ['8', 8],
    ['256', 256],
    [' 40 ', 40],
    ['7', null],
    ['257', null],
    ['12.5', null],
    ['', null],
  ])('%j reads %s', (typed, want) => {
    expect(paneLimitOf(typed)).toBe(want);
  });
  it('says how many are in use, parked, and what happens above the limit', () => {
    expect(paneLimitDescription({ used: 40, max: 32, parked: 3 })).toBe(
      'How many sessions and terminals this machine keeps open at once. 40 of 32 in use, 3 parked. Nothing is closed, and new sessions wait until this fits.',
    );
  });
});

describe('babysit limits', () => {
  it.each([
    [{ pr_interval_s: 600 }, 1800, 3600],
    [{ pr_interval_s: 3600 }, 3600, 3600],
    [{}, 1800, 3600],
  ])('effective values for %j: backoff %i, quiet %i', (stored, backoff, quiet) => {
    const e = effectiveLimits(babysitLimits(stored), true);
    expect([e.backoff_max_s, e.quiet_max_s]).toEqual([backoff, quiet]);
  });
  it('a daemon without the lifetime choice keeps the older quiet default', () => {
    expect(effectiveLimits({}, false).quiet_max_s).toBe(900);
  });

  const e = effectiveLimits({}, true);
  it.each([
    [
      'backoff_max_s',
      '120',
      'The backoff ceiling cannot be lower than the check interval (180 s).',
    ],
    [
      'quiet_max_s',
      '100',
      'The quiet check limit cannot be lower than the check interval (180 s).',
    ],
    ['batch_s', '601', 'Enter a whole number from 0 to 600.'],
    ['max_hours', 'ten', 'Enter a whole number from 1 to 720.'],
  ] as const)('%s %s is refused', (field, typed, message) => {
    expect(checkBabysitValue(field, typed, e, {})).toEqual({ ok: false, message });
  });
  it('an interval above the stored quiet limit asks to raise that first', () => {
    expect(checkBabysitValue('pr_interval_s', '700', e, { quiet_max_s: 600 })).toEqual({
      ok: false,
      message: 'Raise the quiet check limit first (it is 600 s).',
    });
    expect(checkBabysitValue('batch_s', '0', e, {})).toEqual({ ok: true, value: 0 });
  });

  it.each([
    ['wsl.exe -e gh', true],
    ['/usr/local/bin/gh --hostname github.example', true],
    ['gh && rm -rf ~', false],
    ['bin/gh', false],
    ['gh  auth', false],
    ['-gh', false],
    ['', false],
  ])('validGHCommand(%j) is %s', (line, want) => {
    expect(validGHCommand(line)).toBe(want);
  });
});

const square = (size: number) => Array.from({ length: size }, () => '1'.repeat(size));
const mint = (over: Record<string, unknown> = {}) => ({
  code: '12345678',
  expires_at: '2026-12-18T08:00:00Z',
  ca_fingerprint: 'sha256:ab',
  words: [],
  host: 'box',
  port: 9701,
  uri: 'tarvo://pair?v=1',
  qr: { size: 21, rows: square(21) },
  ...over,
});

describe('parsePairMint', () => {
  it.each([
    ['a whole reply', mint(), true],
    ['rows one short of the size', mint({ qr: { size: 21, rows: square(20) } }), false],
    ['a size of 178', mint({ qr: { size: 178, rows: square(178) } }), false],
    ['a row with another character', mint({ qr: { size: 2, rows: ['01', '0x'] } }), false],
    ['no host', mint({ host: '' }), false],
    ['a port that is not a number', mint({ port: '9701' }), false],
  ])('%s', (_name, reply, ok) => {
    expect(parsePairMint(reply) !== null).toBe(ok);
  });
  it('drops bad addresses one by one and reads an empty result as no list', () => {
    const addresses = [
      { host: '100.1.2.3', kind: 'tailscale' },
      { host: '', kind: 'lan' },
      { host: 'x', kind: 'carrier-pigeon' },
      { host: '100.1.2.3', kind: 'lan' },
      'junk',
      { host: 'box.local', kind: 'hostname' },
    ];
    expect(parsePairMint(mint({ addresses }))?.addresses).toEqual([
      { host: '100.1.2.3', kind: 'tailscale' },
      { host: 'box.local', kind: 'hostname' },
    ]);
    expect(parsePairMint(mint({ addresses: [{ host: '' }] }))?.addresses).toBeUndefined();
  });
  it.each([
    ['12345678', '1234 5678'],
    ['1234567', '1234567'],
  ])('groupedCode(%s) is %s', (code, want) => {
    expect(groupedCode(code)).toBe(want);
  });
  it.each([
    ['not a stamp', 0],
    ['2026-12-18T08:00:00Z', 0],
    ['2026-12-18T08:05:00.500Z', 301],
  ])('secondsLeft(%s) is %i', (stamp, want) => {
    expect(secondsLeft(stamp, Date.parse('2026-12-18T08:00:00Z'))).toBe(want);
  });
  it('a toggled scope gives the full new set', () => {
    expect(toggledScopes(['view', 'agent'], 'agent', false)).toEqual(['view']);
    expect(toggledScopes(['view'], 'terminal', true)).toEqual(['view', 'terminal']);
  });
});

describe('chromeProfileName', () => {
  it.each([
    [' Profile 2 ', 'Profile 2'],
    ['Default', 'Default'],
    ['', ''],
    ['Work/Profile', null],
    ['C:Profile', null],
    ['..', null],
    ['x'.repeat(101), null],
  ])('%j reads %j', (typed, want) => {
    expect(chromeProfileName(typed)).toBe(want);
  });
});

describe('disposable folders', () => {
  it.each([
    ['node_modules', null],
    ['a/b/c/d', null],
    ['a/b/c/d/e', DISPOSABLE_SHAPE],
    ['../up', DISPOSABLE_SHAPE],
    ['build/..', DISPOSABLE_SHAPE],
    ['.git', DISPOSABLE_SHAPE],
    ['/abs', DISPOSABLE_SHAPE],
    ['dist', DISPOSABLE_TWICE],
  ])('%j: %s', (entry, want) => {
    expect(disposableProblem(entry, ['dist'])).toBe(want);
  });
});
