// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  EVEN_WORDS,
  fingerprintsMatch,
  fingerprintWords,
  ODD_WORDS,
  spokenWord,
  wordsFor,
} from './fingerprintWords';

describe('the word lists', () => {
  it('hold 256 distinct words each, with their published spelling at the ends and the capitals', () => {
    for (const list of [EVEN_WORDS, ODD_WORDS]) {
      expect(list).toHaveLength(256);
      expect(new Set(list.map((w) => w.toLowerCase())).size).toBe(256);
    }
    expect([EVEN_WORDS[0], EVEN_WORDS[9], EVEN_WORDS[255]]).toEqual(['aardvark', 'Algol', 'Zulu']);
    expect([ODD_WORDS[0], ODD_WORDS[9], ODD_WORDS[10], ODD_WORDS[255]]).toEqual([
      'adroitness',
      'applicant',
      'Apollo',
      'Yucatan',
    ]);
  });

  it('give the published words of a published example, alternating the two lists', () => {
    const bytes = [0xe5, 0x82, 0x94, 0xf2, 0xe9, 0xa2, 0x27, 0x48, 0x6e, 0x8b];
    expect(wordsFor(bytes, bytes.length)).toEqual([
      'topmost',
      'Istanbul',
      'Pluto',
      'vagabond',
      'treadmill',
      'Pacific',
      'brackish',
      'dictator',
      'goldfish',
      'Medusa',
    ]);
  });
});

describe('fingerprintWords', () => {
  const whole = `sha256:00ff${'a5'.repeat(30)}`;
  it.each([
    [
      'six words of a whole fingerprint',
      whole,
      ['aardvark', 'Yucatan', 'reindeer', 'paperweight', 'reindeer', 'paperweight'],
    ],
    [
      'without the prefix',
      whole.slice(7),
      ['aardvark', 'Yucatan', 'reindeer', 'paperweight', 'reindeer', 'paperweight'],
    ],
    [
      'the prefix in capitals',
      `SHA256:${whole.slice(7).toUpperCase()}`,
      ['aardvark', 'Yucatan', 'reindeer', 'paperweight', 'reindeer', 'paperweight'],
    ],
    ['three bytes give three words', 'sha256:0001ff', ['aardvark', 'adviser', 'Zulu']],
    ['not hexadecimal', 'sha256:zz00zz', []],
    ['an odd length', 'sha256:abc', []],
    ['nothing after the prefix', 'sha256:', []],
    ['empty', '', []],
  ])('%s', (_, fp, want) => {
    expect(fingerprintWords(fp)).toEqual(want);
  });

  it('speaks even positions in lower case and odd ones in upper case', () => {
    expect(fingerprintWords(whole).map(spokenWord)).toEqual([
      'aardvark',
      'YUCATAN',
      'reindeer',
      'PAPERWEIGHT',
      'reindeer',
      'PAPERWEIGHT',
    ]);
    expect(spokenWord('Algol', 0)).toBe('algol');
  });
});

describe('fingerprintsMatch', () => {
  const hex = 'ab'.repeat(32);
  it.each([
    [`sha256:${hex}`, `sha256:${hex}`, true],
    [`  SHA256:${hex.toUpperCase()} `, `sha256:${hex}`, true],
    [`sha256:${hex.match(/../g)!.join(':')}`, hex, true],
    [`sha256:${hex.slice(0, 8)}`, `sha256:${hex}`, false],
    [`sha256:${hex}`, `sha256:${'cd'.repeat(32)}`, false],
    ['sha256:', 'sha256:', false],
    ['', '', false],
  ])('%s against %s is %s', (a, b, want) => {
    expect(fingerprintsMatch(a, b)).toBe(want);
  });
});
