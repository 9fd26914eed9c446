import { describe, expect, it } from 'vitest';
import type { FeedRow } from '../feedState';
import {
  PIN_NOT_LOADED,
  closeCutMarkers,
  orderPins,
  pinEntries,
  type PanePin,
  pinNumbers,
  readPanePins,
} from './pins';

describe('closeCutMarkers', () => {
  it.each([
    ['a cut after an opening "**"', 'Fix the **bug', 'Fix the bug'],
    ['closed emphasis stays', 'a **b** c', 'a **b** c'],
    ['a cut inside a code span', 'run `npm te', 'run npm te'],
    ['"**" inside a code span is not counted', 'see `a**b` and **x', 'see `a**b` and x'],
    ['trailing blanks', 'done  \n ', 'done'],
    ['both', '**bold `code', 'bold code'],
  ])('%s', (_n, text, want) => {
    expect(closeCutMarkers(text)).toBe(want);
  });
});

const pin = (id: string, at: number, pinnedAt: number, preview?: string): PanePin => ({
  message_id: id,
  role: 'assistant',
  at,
  pinned_at: pinnedAt,
  ...(preview === undefined ? {} : { preview }),
});

describe('orderPins', () => {
  it('sorts by message time, ties by pin time, without changing the list', () => {
    const pins = [pin('c', 20, 1), pin('b', 10, 9), pin('a', 10, 3)];
    expect(orderPins(pins).map((p) => p.message_id)).toEqual(['a', 'b', 'c']);
    expect(pins.map((p) => p.message_id)).toEqual(['c', 'b', 'a']);
  });
});

describe('pinEntries', () => {
  const rows: FeedRow[] = [
    {
      kind: 'user',
      id: 'r1',
      at: 5,
      text: '',
      images: [{ media_type: 'image/png', bytes: 3 }],
      messageId: 'u1',
    },
    {
      kind: 'assistant',
      id: 'r2',
      at: 10,
      groupId: 'g',
      text: ' hello\n\n  world ',
      streaming: false,
      messageId: 'm1',
    },
  ];
  const pins = [
    pin('gone', 1, 1, 'kept **copy'),
    pin('m1', 10, 2, 'old'),
    pin('u1', 5, 3),
    pin('lost', 2, 4),
  ];

  it('numbers in message order and reads present rows, copies and lost messages once settled', () => {
    expect(
      pinEntries(pins, rows, true).map(({ number, pin: p, available, saved, preview }) => [
        number,
        p.message_id,
        available,
        saved,
        preview,
      ]),
    ).toEqual([
      [1, 'gone', false, true, 'kept copy'],
      [2, 'lost', false, false, ''],
      [3, 'u1', true, false, 'Image'],
      [4, 'm1', true, false, 'hello world'],
    ]);
  });

  it.each([
    ['before settling', rows, false],
    ['settled with no rows', [], true],
  ])('calls nothing unavailable %s', (_n, feedRows, settled) => {
    const entries = pinEntries(pins, feedRows, settled);
    expect(entries.every((e) => e.available)).toBe(true);
    expect(entries.find((e) => e.pin.message_id === 'lost')?.preview).toBe(PIN_NOT_LOADED);
  });
});

describe('readPanePins', () => {
  it('keeps well-formed entries only, with their preview', () => {
    const good = { message_id: 'm1', role: 'assistant', at: 5, pinned_at: 6, preview: 'p' };
    expect(
      readPanePins([
        good,
        { ...good, message_id: '' },
        { ...good, role: 'system' },
        { ...good, at: '5' },
        { ...good, pinned_at: Number.NaN },
        null,
        'm2',
      ]),
    ).toEqual([good]);
    expect(readPanePins({ message_id: 'm1' })).toEqual([]);
  });

  it('numbers by message time whatever order the daemon sent', () => {
    const pin = (id: string, at: number) => ({
      message_id: id,
      role: 'user' as const,
      at,
      pinned_at: 1,
    });
    expect([...pinNumbers([pin('late', 9), pin('early', 2)])]).toEqual([
      ['early', 1],
      ['late', 2],
    ]);
  });
});
