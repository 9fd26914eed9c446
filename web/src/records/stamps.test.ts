import { describe, expect, it } from 'vitest';
import { canonicalJson, compareBytes, plainNumbers } from './stamps';
import vectors from './canonicalVectors.json';

describe('canonical JSON', () => {
  it.each([
    [{ b: 1, a: [true, null, 'x'] }, '{"a":[true,null,"x"],"b":1}'],
    [{ é: 1, z: 2 }, '{"z":2,"é":1}'],
    ['<a&b>\u2028"\\\n\t\u0001', '"\\u003ca\\u0026b\\u003e\\u2028\\"\\\\\\n\\t\\u0001"'],
    ['\ud800x', '"\ufffdx"'],
    [Number.NaN, 'null'],
    [undefined, 'null'],
  ])('%j is written %s', (value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it('compares by UTF-8 bytes and tells plain numbers', () => {
    expect(compareBytes('\uffff', '\ud83d\ude00')).toBeLessThan(0);
    expect(compareBytes('ab', 'a')).toBeGreaterThan(0);
    expect(plainNumbers({ a: [1, 2, { b: 3 }] })).toBe(true);
    expect(plainNumbers({ a: [1, 2.5] })).toBe(false);
  });
});

// The same table is read by the development daemon's tests, so both encoders write one set of bytes.
describe('canonical JSON vectors shared with the development daemon', () => {
  it.each(vectors.encode.map((v) => [v.canonical, v.value] as const))('%s', (text, value) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it.each(vectors.order.map((v) => [v.a, v.b, v.sign] as const))(
    'orders %j against %j as %i',
    (a, b, sign) => {
      expect(Math.sign(compareBytes(a, b))).toBe(sign);
    },
  );
});
