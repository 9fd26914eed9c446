import { describe, expect, it } from 'vitest';
import {
  cliUpdateAction,
  compareVersions,
  isVersion,
  latestCliVersion,
  measuredCliVersion,
  newerCliAvailable,
  oldestVersion,
} from './versions';

describe('version rules', () => {
  it.each([
    ['1.10.0', '1.9.9', 1],
    ['1.2.3-beta', '1.2.3', 0],
    ['v2.0.0', '2.0.0+build.7', 0],
    [' 0.537.0 ', '0.536.9', 1],
    ['1.2', '1.2.0', null],
    ['1.2.3', 'latest', null],
    ['99999999999999999999.0.0', '99999999999999999998.0.0', 1],
  ])('compareVersions(%s, %s) is %s', (a, b, sign) => {
    const got = compareVersions(a, b);
    expect(got === null ? null : Math.sign(got)).toBe(sign);
  });

  it('reads x.y.z only, with an optional v and any suffix', () => {
    expect(['1.2.3', 'v1.2.3', '1.2.3-rc.1', '1.2.3+x y'].every(isVersion)).toBe(true);
    expect(['1.2', 'x1.2.3', '', '1.2.3.4', null].some(isVersion)).toBe(false);
  });

  it('the oldest daemon version, unknown as soon as one is missing', () => {
    expect(oldestVersion(['1.2.0', '1.10.0', '1.3.0'])).toBe('1.2.0');
    expect(oldestVersion(['1.2.0', null])).toBeNull();
    expect(oldestVersion(['1.2.0', '1.2'])).toBeNull();
  });

  it.each([
    // latest, running, installed, action
    ['3.0.0', '2.9.0', '3.0.0-alpha.1', 'update'],
    ['3.0.0', '2.9.0', '3.0.0', 'restart'],
    ['3.0.0', '2.9.0', '3.1.0', 'restart'],
    ['3.0.0', '2.9.0', '2.9.5', 'update'],
    ['3.0.0', '2.9.0', null, 'update'],
    ['3.0.0', '3.0.0', '3.0.0', null],
    ['3.0', '2.9.0', '3.0.0', null],
  ])('cliUpdateAction(%s, %s, %s) is %s', (latest, running, installed, action) => {
    expect(cliUpdateAction(latest, running, installed)).toBe(action);
  });

  it('CLI version texts as the machine and the tree report them', () => {
    expect(newerCliAvailable('2.0.1', '2.0.0')).toBe('2.0.1');
    expect(newerCliAvailable('2.0.0', '2.0.0')).toBeNull();
    expect(measuredCliVersion(' v1.2.3-beta.2 ')).toBe('v1.2.3-beta.2');
    expect(measuredCliVersion('1.2.3 (Claude Code)')).toBeNull();
    expect(measuredCliVersion(`1.2.3-${'a'.repeat(60)}`)).toBeNull();
    expect(latestCliVersion({ claude: { version: ' 2.1.0 ' } }, 'claude')).toBe('2.1.0');
    expect(latestCliVersion({ claude: '2.1.0' }, 'claude')).toBeNull();
    expect(latestCliVersion({ claude: { version: '' } }, 'claude')).toBeNull();
    expect(latestCliVersion(null, 'claude')).toBeNull();
    expect(latestCliVersion({}, 'toString')).toBeNull();
  });
});
