// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { sameJson } from './shape';

describe('two values read off the wire compared member by member', () => {
  it.each<[string, unknown, unknown, boolean]>([
    ['equal nested values', { a: [1, { b: 'x' }], c: null }, { a: [1, { b: 'x' }], c: null }, true],
    ['members in another order', { a: 1, b: 2 }, { b: 2, a: 1 }, true],
    ['a nested value changed', { a: [1, { b: 'x' }] }, { a: [1, { b: 'y' }] }, false],
    ['a member more', { a: 1 }, { a: 1, b: 2 }, false],
    ['a member of the same count but another name', { a: 1 }, { b: 1 }, false],
    ['a list against an object with its keys', [1, 2], { 0: 1, 1: 2 }, false],
    ['lists of different lengths', [1, 2], [1, 2, 3], false],
    ['a number against its text', { a: 1 }, { a: '1' }, false],
    ['null against an empty object', null, {}, false],
  ])('%s', (_, a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(b, a)).toBe(same);
  });
});
