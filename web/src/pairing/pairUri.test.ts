// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildPairUri,
  codeDigitsFrom,
  formatRemaining,
  looksLikePairUri,
  PAIR_URI_BAD_CODE,
  PAIR_URI_BAD_EXPIRY,
  PAIR_URI_BAD_FINGERPRINT,
  PAIR_URI_BAD_HOST,
  PAIR_URI_BAD_NAME,
  PAIR_URI_BAD_PORT,
  PAIR_URI_NEWER_VERSION,
  PAIR_URI_NO_FINGERPRINT,
  PAIR_URI_NO_HOST,
  PAIR_URI_NOT_A_LINK,
  parsePairUri,
  parseScannedPairUri,
  type PairUri,
} from './pairUri';

const FP = `sha256:${'ab12'.repeat(16)}`;
const link = (query: string) => `tarvo://pair?${query}`;
const ok = 'v=1&host=box&code=12345678';
const hostLink = (host: string) => link(`v=1&host=${host}&code=12345678`);
const portLink = (port: string) => link(`v=1&host=box&port=${port}&code=12345678`);
/** What a link with `ok`'s keys reads as, with the fields given. */
const parsed = (fields: Partial<PairUri> = {}): PairUri => ({
  host: 'box',
  port: 9701,
  code: '12345678',
  ...fields,
});

describe('parsePairUri', () => {
  const cases: [string, string, PairUri | string][] = [
    ['not a link at all', 'https://example.com/?v=1', PAIR_URI_NOT_A_LINK],
    ["somebody else's scheme", 'tarvo://pairXYZ?v=1&host=box&code=12345678', PAIR_URI_NOT_A_LINK],
    ['no query reads the version first', 'tarvo://pair', PAIR_URI_NEWER_VERSION],
    [
      'a newer version, all else valid',
      link(`v=2&host=box&code=12345678&fp=${FP}`),
      PAIR_URI_NEWER_VERSION,
    ],
    ['no version but a host', link('host=box&code=12345678'), PAIR_URI_NEWER_VERSION],
    ['scheme and path in capitals', `TARVO://PAIR?${ok}`, parsed()],
    ['surrounding white space', `  ${link(ok)}\n`, parsed()],
    ['no host', link('v=1&code=12345678'), PAIR_URI_NO_HOST],
    ['a host of 256 characters', hostLink('a'.repeat(256)), PAIR_URI_NO_HOST],
    ['a label of 255 characters', hostLink('a'.repeat(255)), parsed({ host: 'a'.repeat(255) })],
    ['leading zero in an octet', hostLink('010.0.0.1'), PAIR_URI_BAD_HOST],
    ['an octet over 255', hostLink('10.0.0.256'), PAIR_URI_BAD_HOST],
    ['numeric last label, not four labels', hostLink('box.123'), PAIR_URI_BAD_HOST],
    ['one hexadecimal number', hostLink('0x0a000001'), PAIR_URI_BAD_HOST],
    ['a bracketed IPv4 address', hostLink('[10.0.0.1]'), PAIR_URI_BAD_HOST],
    ['a dotted IPv4 address', hostLink('100.64.0.7'), parsed({ host: '100.64.0.7' })],
    ['a bare IPv6 address', hostLink('fd7a:115c::1'), parsed({ host: 'fd7a:115c::1' })],
    [
      'a bracketed IPv6 address loses its brackets',
      link('v=1&host=[fd7a::1]&port=9702&code=12345678'),
      parsed({ host: 'fd7a::1', port: 9702 }),
    ],
    ['an unclosed bracket', hostLink('[fd7a::1'), PAIR_URI_BAD_HOST],
    ['not an IPv6 address', hostLink('fd7a:::1:'), PAIR_URI_BAD_HOST],
    ['a port in the host', hostLink('box:9701'), PAIR_URI_BAD_HOST],
    ['user information in the host', hostLink('me%40box'), PAIR_URI_BAD_HOST],
    ['a line break in the host', hostLink('box%0Aevil'), PAIR_URI_BAD_HOST],
    ['a hyphen at a label end', hostLink('box-.lan'), PAIR_URI_BAD_HOST],
    [
      'a tailnet name',
      hostLink('build-box.tail1234.ts.net'),
      parsed({ host: 'build-box.tail1234.ts.net' }),
    ],
    ['port 0', portLink('0'), PAIR_URI_BAD_PORT],
    ['port 65536', portLink('65536'), PAIR_URI_BAD_PORT],
    ['a port holding a letter', portLink('97o1'), PAIR_URI_BAD_PORT],
    ['an empty port', portLink(''), parsed()],
    ['port 65535', portLink('65535'), parsed({ port: 65535 })],
    ['seven digits', link('v=1&host=box&code=1234567'), PAIR_URI_BAD_CODE],
    ['nine digits', link('v=1&host=box&code=123456789'), PAIR_URI_BAD_CODE],
    ['a dash in the code', link('v=1&host=box&code=1234-5678'), PAIR_URI_BAD_CODE],
    ['no code', link('v=1&host=box'), PAIR_URI_BAD_CODE],
    [
      'a fingerprint without its prefix',
      link(`${ok}&fp=${'ab'.repeat(32)}`),
      PAIR_URI_BAD_FINGERPRINT,
    ],
    ['a fingerprint that is not hex', link(`${ok}&fp=sha256:xyz`), PAIR_URI_BAD_FINGERPRINT],
    ['a short fingerprint', link(`${ok}&fp=SHA256:AB12`), parsed({ fp: 'SHA256:AB12' })],
    ['an expiry with a letter', link(`${ok}&exp=17e9`), PAIR_URI_BAD_EXPIRY],
    ['a name of 256 characters', link(`${ok}&name=${'n'.repeat(256)}`), PAIR_URI_BAD_NAME],
    [
      'every optional key',
      link(`${ok}&port=9702&fp=${FP}&exp=1700000000&name=Build%20box`),
      parsed({ port: 9702, fp: FP, exp: 1700000000, name: 'Build box' }),
    ],
    ['empty optional keys are left out', link(`${ok}&fp=&exp=&name=%20`), parsed()],
  ];
  it.each(cases)('%s', (_, text, want) => {
    expect(parsePairUri(text)).toEqual(typeof want === 'string' ? { error: want } : want);
  });

  it('tells a pairing link by its scheme and path alone', () => {
    const table: [string, boolean][] = [
      ['tarvo://pair', true],
      [' Tarvo://Pair?x ', true],
      ['tarvo://pair/', false],
      ['tarvo://pairing?v=1', false],
      ['12345678', false],
    ];
    for (const [text, want] of table) expect(looksLikePairUri(text), text).toBe(want);
  });
});

describe('parseScannedPairUri', () => {
  it.each([
    ['no fingerprint', link(ok), { error: PAIR_URI_NO_FINGERPRINT }],
    ['a short fingerprint', link(`${ok}&fp=sha256:ab12`), { error: PAIR_URI_BAD_FINGERPRINT }],
    ['a newer version still comes first', link('v=2'), { error: PAIR_URI_NEWER_VERSION }],
    [
      'a whole fingerprint',
      link(`${ok}&fp=${FP.toUpperCase().replace('SHA256', 'sha256')}`),
      parsed({ fp: FP.toUpperCase().replace('SHA256', 'sha256') }),
    ],
  ])('%s', (_, text, want) => {
    expect(parseScannedPairUri(text)).toEqual(want);
  });
});

describe('buildPairUri', () => {
  it('writes the keys in order, the fingerprint with its colon, and parses back to the same fields', () => {
    const uris: PairUri[] = [
      {
        host: 'box.tail1.ts.net',
        port: 9701,
        code: '00012345',
        fp: FP,
        exp: 1700000300,
        name: 'Build box & co',
      },
      { host: 'fd7a::1', port: 9702, code: '87654321' },
      { host: '10.0.0.5', port: 1, code: '11111111', name: 'naïve' },
    ];
    for (const uri of uris) {
      const text = buildPairUri(uri);
      expect(parsePairUri(text)).toEqual(uri);
    }
    expect(buildPairUri(uris[0]!)).toBe(
      `tarvo://pair?v=1&host=box.tail1.ts.net&port=9701&code=00012345&fp=${FP}&exp=1700000300&name=Build+box+%26+co`,
    );
    expect(buildPairUri({ host: 'box', port: 9701, code: '12345678', fp: '', name: '' })).toBe(
      'tarvo://pair?v=1&host=box&port=9701&code=12345678',
    );
  });
});

describe('codes and countdowns', () => {
  it.each([
    ['1234-5678', '12345678'],
    [' 1234 5678 ', '12345678'],
    ['12 - 34\t56--78', '12345678'],
    ['1234567', '1234567'],
    ['123456789', '12345678'],
    ['1234x678', ''],
    ['--  --', ''],
    ['', ''],
  ])('codeDigitsFrom(%j) is %j', (text, want) => {
    expect(codeDigitsFrom(text)).toBe(want);
  });

  it.each([
    [277, '4:37'],
    [300, '5:00'],
    [59.9, '0:59'],
    [0, '0:00'],
    [-5, '0:00'],
    [3600, '60:00'],
    [Number.NaN, '0:00'],
  ])('formatRemaining(%d) is %s', (seconds, want) => {
    expect(formatRemaining(seconds)).toBe(want);
  });
});
