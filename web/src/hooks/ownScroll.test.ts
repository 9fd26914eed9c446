import { describe, expect, it } from 'vitest';
import { isOwnScroll, scrollLogBy } from './ownScroll';
import { wholePixelScroll } from './scrollTestKit';

/** A log that moves by whole pixels. */
function wholePixelLog(): HTMLElement {
  const log = document.createElement('div');
  wholePixelScroll(log);
  return log;
}

const scroll = () => new Event('scroll');

describe("the page's own moves of a log", () => {
  it.each([
    // The page's move fires one event: it is the page's, and the next one is the reader's, even
    // where the reader's stands where the page's move landed.
    {
      name: 'a move of the page, then the reader at the same place',
      reader: null,
      own: [true, false],
    },
    // The reader moved in the same frame as the page: the one event is the reader's.
    { name: 'a move of the page and the reader in one frame', reader: 40, own: [false, false] },
  ])('$name', ({ reader, own }) => {
    const log = wholePixelLog();
    scrollLogBy(log, 22.5);
    expect(log.scrollTop).toBe(23);
    if (reader !== null) log.scrollTop = reader;
    expect([isOwnScroll(log, scroll()), isOwnScroll(log, scroll())]).toEqual(own);
  });

  it('gives every listener of one event the same answer', () => {
    const log = wholePixelLog();
    scrollLogBy(log, 10);
    const event = scroll();
    expect([isOwnScroll(log, event), isOwnScroll(log, event)]).toEqual([true, true]);
    expect(isOwnScroll(log, scroll())).toBe(false);
  });

  it('owes no event for a move the rounding took back', () => {
    const log = wholePixelLog();
    scrollLogBy(log, 0.4);
    expect(log.scrollTop).toBe(0);
    expect(isOwnScroll(log, scroll())).toBe(false);
  });
});
