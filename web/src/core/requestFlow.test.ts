// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { bypassesCap, flightKey, nextToSend, retriesOnBusy, supersedeKeys } from './requestFlow';

const person = { background: false };
const bulk = { background: true };

describe('request pacing rules', () => {
  it.each([
    [[person], 32, 0, -1],
    [[bulk, person], 31, 24, 1],
    [[bulk], 31, 24, -1],
    [[bulk, bulk], 23, 23, 0],
    [[], 0, 0, -1],
  ])('nextToSend(%j, %i, %i) is %i', (waiting, outstanding, background, expected) => {
    expect(nextToSend(waiting, outstanding, background)).toBe(expected);
  });

  it.each([
    ['ping', false, true],
    ['prefs.get', false, true],
    ['settings.update', true, false],
    ['workspace.project.get', true, false],
    ['ssh.hosts.list', true, false],
    ['pane.create', false, false],
  ])('%s: retries on busy %s, bypasses the cap %s', (type, retries, bypasses) => {
    expect(retriesOnBusy(type)).toBe(retries);
    expect(bypassesCap(type)).toBe(bypasses);
  });

  it('keys flights and supersedes by the rules of each kind', () => {
    expect(flightKey('provider.update', { vendor: 'a' })).toBe('provider.update');
    expect(flightKey('plugins.list', { w: 1 })).toBe('plugins.list {"w":1}');
    expect(flightKey('fs.list', {})).toBeNull();
    expect(supersedeKeys('settings.update', { a: 1, b: 2 })).toEqual([
      'settings.update a',
      'settings.update b',
    ]);
    expect(supersedeKeys('prefs.set', { a: 1 })).toEqual([]);
  });
});
