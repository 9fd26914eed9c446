import { describe, expect, it } from 'vitest';
import {
  CLASSES,
  DEFAULT_OPTIONS,
  generatePassword,
  optionsProblem,
  uniformIndex,
  type RandomSource,
} from './generator';

const scripted = (values: number[]): RandomSource => {
  let i = 0;
  return () => {
    const v = values[i];
    i += 1;
    if (v === undefined) throw new Error('the script ran out');
    return v;
  };
};

describe('uniformIndex', () => {
  it.each([
    // n = 3: 2^32 mod 3 = 1, so 2^32 - 1 and above is thrown away.
    [3, [2 ** 32 - 1, 5], 2],
    [3, [2 ** 32 - 2], (2 ** 32 - 2) % 3],
    // n = 10: 2^32 mod 10 = 6, limit 2^32 - 6.
    [10, [2 ** 32 - 6, 2 ** 32 - 1, 2 ** 32 - 7], (2 ** 32 - 7) % 10],
    [1, [123], 0],
  ])('n %i over %j draws %i', (n, values, expected) => {
    expect(uniformIndex(n, scripted(values))).toBe(expected);
  });

  it.each([0, 1.5, 2 ** 32 + 1])('refuses an alphabet of %d', (n) => {
    expect(() => uniformIndex(n, () => 0)).toThrow('the alphabet size is out of range');
  });
});

describe('generatePassword', () => {
  it('digits only at length 8 is eight digits', () => {
    const options = { ...DEFAULT_OPTIONS, length: 8, lower: false, upper: false, symbols: false };
    for (let i = 0; i < 50; i += 1) expect(generatePassword(options)).toMatch(/^[0-9]{8}$/);
  });

  it('every chosen class is present at length 8', () => {
    const options = { ...DEFAULT_OPTIONS, length: 8 };
    for (let i = 0; i < 100; i += 1) {
      const pw = generatePassword(options);
      expect(pw).toHaveLength(8);
      for (const c of CLASSES) expect([...pw].some((ch) => c.chars.includes(ch))).toBe(true);
    }
  });

  it('draws a password missing a class again whole', () => {
    // Alphabet: 10 digits + 26 lower = 36 chars; first password all "a", second mixes.
    const options = { length: 8, lower: true, upper: false, digits: true, symbols: false };
    const first = Array<number>(8).fill(0);
    const second = [0, 26, 0, 0, 0, 0, 0, 0];
    expect(generatePassword(options, scripted([...first, ...second]))).toBe('a0aaaaaa');
  });

  it.each([
    [{ ...DEFAULT_OPTIONS, length: 7 }, 'The length is a whole number from 8 to 128.'],
    [{ ...DEFAULT_OPTIONS, length: 129 }, 'The length is a whole number from 8 to 128.'],
    [{ ...DEFAULT_OPTIONS, length: 9.5 }, 'The length is a whole number from 8 to 128.'],
    [
      { length: 20, lower: false, upper: false, digits: false, symbols: false },
      'Choose at least one kind of character.',
    ],
  ])('refuses %j', (options, message) => {
    expect(optionsProblem(options)).toBe(message);
    expect(() => generatePassword(options)).toThrow(message);
  });

  it('has no space, quote or backslash in any class', () => {
    expect(CLASSES.map((c) => c.chars).join('')).not.toMatch(/[\s'"`\\]/);
  });
});
