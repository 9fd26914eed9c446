import { describe, expect, it } from 'vitest';

import { csvCell } from './csv';

describe('csvCell', () => {
  it.each([
    ['plain', 'claude-sonnet', 'claude-sonnet'],
    ['a quote', 'say "hi"', '"say ""hi"""'],
    ['a comma', 'a,b', '"a,b"'],
    ['a line feed', 'a\nb', '"a\nb"'],
    ['a formula', '=SUM(A1)', "'=SUM(A1)"],
    ['a formula with a comma', '=SUM(A1,B1)', '"\'=SUM(A1,B1)"'],
    ['a plus', '+1', "'+1"],
    ['a minus', '-2', "'-2"],
    ['an at', '@cmd', "'@cmd"],
    ['a tab', '\tx', "'\tx"],
    ['a carriage return', '\rx', "'\rx"],
    ['an empty text', '', ''],
  ])('writes %s', (_name, value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it.each([
    [-12.5, '-12.5'],
    [0, '0'],
    [null, ''],
  ])('keeps the number %s raw', (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });
});
