import { keptReadings, keptTokens, sameReading } from './keptReadings';

describe('values kept while their readings stay', () => {
  const a = { id: 'a' };
  const b = { id: 'b' };
  const list = [1, 2];

  it.each<[string, readonly unknown[], readonly unknown[], boolean]>([
    ['the same values', [a, 1, 'x', undefined], [a, 1, 'x', undefined], true],
    ['the same object, not a copy of it', [list], [list], true],
    ['a copy with the same content', [list], [[1, 2]], false],
    ['another object', [a], [b], false],
    ['one reading more', [a], [a, undefined], false],
    ['NaN read twice', [Number.NaN], [Number.NaN], true],
    ['0 against -0', [0], [-0], false],
  ])('%s: kept %s', (_, first, second, kept) => {
    expect(sameReading(first, second)).toBe(kept);
    const values = keptReadings<object, object>();
    const key = {};
    const made = values.get(key, first, () => ({}));
    expect(values.get(key, second, () => ({})) === made).toBe(kept);
    const tokens = keptTokens();
    const token = tokens.get('m1', first);
    expect(tokens.get('m1', second) === token).toBe(kept);
  });

  it('makes a value once per key while its readings stay, and again for another key', () => {
    const values = keptReadings<object, number>();
    let made = 0;
    const make = () => (made += 1);
    const one = {};
    const two = {};
    expect(values.get(one, [a], make)).toBe(1);
    expect(values.get(one, [a], make)).toBe(1);
    expect(values.get(two, [a], make)).toBe(2);
    // A change made again holds the new reading: going back is another change.
    expect(values.get(one, [b], make)).toBe(3);
    expect(values.get(one, [a], make)).toBe(4);
    expect(made).toBe(4);
  });

  it('gives each name a token of its own', () => {
    const tokens = keptTokens();
    expect(tokens.get('m1', [a])).not.toBe(tokens.get('m2', [a]));
  });
});
