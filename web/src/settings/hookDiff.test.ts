// @vitest-environment node
import {
  capLines,
  changedLines,
  lineDiff,
  MAX_SHOWN_CHARS,
  sideLines,
  splitLines,
  visibleText,
} from './hookDiff';

const kinds = (ops: { kind: string }[]) => ops.map((o) => o.kind).join(' ');

describe('splitting lines', () => {
  it.each([
    ['', []],
    ['a\n', ['a']],
    ['a\r\nb', ['a', 'b']],
    ['a\n\n', ['a', '']],
  ])('%j', (text, lines) => {
    expect(splitLines(text)).toEqual(lines);
  });
});

describe('the line diff', () => {
  it.each([
    ['only the last line differs', ['a', 'b', 'c'], ['a', 'b', 'd'], 'same same del add'],
    ['a line inserted', ['a', 'c'], ['a', 'b', 'c'], 'same add same'],
    [
      'a change in the middle',
      ['a', 'x', 'y', 'c'],
      ['a', 'y', 'z', 'c'],
      'same del same add same',
    ],
    ['a swap puts removals before additions', ['a', 'b'], ['c', 'd'], 'del del add add'],
    ['all gone', ['a', 'b'], [], 'del del'],
  ])('%s', (_, a, b, wanted) => {
    const ops = lineDiff(a, b);
    expect(kinds(ops)).toBe(wanted);
    expect(ops.filter((o) => o.kind !== 'add').map((o) => o.text)).toEqual(a);
    expect(ops.filter((o) => o.kind !== 'del').map((o) => o.text)).toEqual(b);
  });

  it('falls back to all removed then all added past the table limit', () => {
    const a = ['head', ...Array.from({ length: 3000 }, (_, i) => `a${i}`), 'tail'];
    const b = [
      'head',
      ...Array.from({ length: 2000 }, (_, i) => (i === 5 ? 'a5' : `b${i}`)),
      'tail',
    ];
    const ops = lineDiff(a, b);
    expect(ops[0]).toEqual({ kind: 'same', text: 'head' });
    expect(ops.at(-1)).toEqual({ kind: 'same', text: 'tail' });
    expect(ops.slice(1, 3001).every((o) => o.kind === 'del')).toBe(true);
    expect(ops.slice(3001, 5001).every((o) => o.kind === 'add')).toBe(true);
    expect(changedLines(ops)).toBe(5000);
  });
});

describe('the lines one side shows', () => {
  it('cuts a first line past the character cap and marks it partial', () => {
    const shown = capLines(`${'x'.repeat(300_000)}\nnext\n`);
    expect(shown.lines.map((l) => l.length)).toEqual([MAX_SHOWN_CHARS]);
    expect([shown.partial, shown.hidden]).toEqual([true, 1]);
  });

  it('stops before the line that would pass the cap, and at 2,000 lines', () => {
    const long = capLines(`a\r\n${'y'.repeat(MAX_SHOWN_CHARS)}\nb`);
    expect(long).toEqual({ lines: ['a'], hidden: 2, partial: false });
    expect(capLines('l\n'.repeat(2500)).hidden).toBe(500);
  });

  it('keeps a line next to a change on either side and folds the rest', () => {
    const ops = lineDiff(['1', '2', '3', '4', '5', 'x', '6'], ['1', '2', '3', '4', '5', '6', 'y']);
    expect(sideLines(ops, 'left', false)).toEqual([
      { kind: 'gap', count: 4 },
      { kind: 'same', text: '5' },
      { kind: 'changed', text: 'x' },
      { kind: 'same', text: '6' },
    ]);
    expect(sideLines(ops, 'right', false).at(-1)).toEqual({ kind: 'changed', text: 'y' });
    expect(sideLines(ops, 'left', true).filter((l) => l.kind === 'same')).toHaveLength(6);
  });

  it('writes hidden characters out', () => {
    expect(visibleText('a\u202eb\tc')).toBe('a\\u{202e}b\\u{9}c');
  });
});
