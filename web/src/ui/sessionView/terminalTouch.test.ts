import { describe, expect, it, vi } from 'vitest';
import {
  CONTINUATION,
  cellAtPoint,
  createImeDedupe,
  createResizeThrottle,
  createSwipeScroll,
  createTouchTracker,
  wordRangeAt,
  wordSelectionAt,
  type CellGrid,
} from './terminalTouch';

type Step =
  | ['commit', string, 'composition' | 'input', number]
  | ['key' | 'paste']
  | ['send', string, number, boolean];

describe('soft keyboard text arrives once', () => {
  it.each<[string, Step[]]>([
    [
      'one "a" reported by composition and input within 50 ms',
      [
        ['commit', 'a', 'composition', 0],
        ['commit', 'a', 'input', 30],
        ['send', 'a', 31, true],
        ['send', 'a', 32, false],
      ],
    ],
    [
      '"l" committed twice through compositions',
      [
        ['commit', 'l', 'composition', 0],
        ['send', 'l', 1, true],
        ['commit', 'l', 'composition', 20],
        ['send', 'l', 21, true],
      ],
    ],
    [
      'the same text through another source after 50 ms is a second commit',
      [
        ['commit', 'a', 'composition', 0],
        ['commit', 'a', 'input', 51],
        ['send', 'a', 52, true],
        ['send', 'a', 53, true],
      ],
    ],
    [
      'a composition read back with the text committed after it',
      [
        ['commit', 'echo', 'composition', 0],
        ['commit', 'echo', 'input', 1],
        ['send', 'echo', 2, true],
        ['commit', ' once', 'input', 10],
        ['send', ' once', 11, true],
        ['send', 'echo once', 12, false],
      ],
    ],
    [
      'text that only begins with delivered commits goes',
      [
        ['commit', 'echo', 'input', 0],
        ['send', 'echo', 1, true],
        ['send', 'echo!', 2, true],
      ],
    ],
    [
      'a hardware key right after a commit',
      [['commit', 'a', 'composition', 0], ['send', 'a', 1, true], ['key'], ['send', 'a', 10, true]],
    ],
    [
      'a paste after a commit',
      [['commit', 'a', 'input', 0], ['send', 'a', 1, true], ['paste'], ['send', 'a', 5, true]],
    ],
    [
      'a repeat after 151 ms',
      [
        ['commit', 'a', 'composition', 0],
        ['send', 'a', 1, true],
        ['send', 'a', 151, true],
      ],
    ],
    [
      'text no commit announced (an escape sequence)',
      [
        ['commit', 'a', 'composition', 0],
        ['send', '\u001b[A', 5, true],
      ],
    ],
    [
      'empty commits are ignored',
      [
        ['commit', '', 'input', 0],
        ['send', 'x', 1, true],
      ],
    ],
  ])('%s', (_name, steps) => {
    const dedupe = createImeDedupe();
    for (const step of steps) {
      if (step[0] === 'commit') dedupe.commit(step[1], step[2], step[3]);
      else if (step[0] === 'send') expect(dedupe.accept(step[1], step[2])).toBe(step[3]);
      else dedupe.hardware(step[0]);
    }
  });
});

describe('touch tracking', () => {
  it.each<[string, [number, number][], number, string | null]>([
    ['a short still touch is a tap', [], 100, 'tap'],
    ['a wobble inside the slop held 450 ms is a press', [[8, 9]], 450, 'press'],
    ['a vertical move past the slop scrolls', [[3, 30]], 900, 'scroll'],
    ['a sideways drag is nothing', [[30, 3]], 100, null],
  ])('%s', (_name, moves, duration, outcome) => {
    const tracker = createTouchTracker();
    tracker.start(100, 100, 0);
    for (const [dx, dy] of moves) tracker.move(100 + dx, 100 + dy);
    expect(tracker.end(duration)).toBe(outcome);
  });

  it('reports the movement since the last report once past the slop', () => {
    const tracker = createTouchTracker();
    tracker.start(0, 0, 0);
    expect(tracker.move(0, 5)).toEqual({ mode: 'pending', dy: 0 });
    expect(tracker.move(0, 15)).toEqual({ mode: 'scrolling', dy: 15 });
    expect(tracker.move(0, 10)).toEqual({ mode: 'scrolling', dy: -5 });
  });

  it('a swipe of 3.5 lines in small moves scrolls 3 and carries half a line', () => {
    const swipe = createSwipeScroll();
    let lines = 0;
    for (let i = 0; i < 10; i += 1) lines += swipe.lines(-7, 20);
    expect(lines).toBe(3);
    // Half a line carried: another half finishes the fourth.
    expect(swipe.lines(-10, 20)).toBe(1);
    // Dragging down shows earlier lines.
    expect(swipe.lines(45, 20)).toBe(-2);
  });
});

const row = (text: string, cols = 10) => [...text.padEnd(cols, ' ')];

describe('the word under the finger', () => {
  it.each<[string, string[], number, { start: number; end: number } | null]>([
    ['inside a word', row('ls foo.txt'), 5, { start: 3, end: 10 }],
    ['on a blank', row('ls foo.txt'), 2, null],
    [
      "a wide character's trailing half",
      ['a', '界', CONTINUATION, 'b', ' ', 'c', ' ', ' ', ' ', ' '],
      2,
      { start: 0, end: 4 },
    ],
    ...[...'()[]{}\',"`'].map(
      (sep): [string, string[], number, { start: number; end: number } | null] => [
        `the separator ${sep}`,
        row(`ab${sep}cd`),
        2,
        null,
      ],
    ),
    ['a separator ends the word', row('x(abc)y'), 3, { start: 2, end: 5 }],
  ])('%s', (_name, cells, col, range) => {
    expect(wordRangeAt(cells, col)).toEqual(range);
  });

  const gridOf = (rows: string[], wrapped: boolean[], cols = 10): CellGrid => ({
    cols,
    cells: (r) => (rows[r] === undefined ? null : row(rows[r] as string, cols)),
    isWrapped: (r) => wrapped[r] ?? false,
  });

  it('follows a path wrapped over three rows', () => {
    const grid = gridOf(['$ cat /hom', 'e/me/proj/', 'a.txt'], [false, true, true]);
    expect(wordSelectionAt(grid, 3, 1)).toEqual({ col: 6, row: 0, length: 4 + 10 + 5 });
    expect(wordSelectionAt(grid, 0, 2)).toEqual({ col: 6, row: 0, length: 19 });
  });

  it('a row that starts where a full one ends, without wrapping, stays out', () => {
    const grid = gridOf(['aaaaaaaaaa', 'bbb'], [false, false]);
    expect(wordSelectionAt(grid, 1, 1)).toEqual({ col: 0, row: 1, length: 3 });
    expect(wordSelectionAt(grid, 1, 0)).toEqual({ col: 0, row: 0, length: 10 });
  });

  it('follows at most 200 wrapped rows each way', () => {
    const rows = Array.from({ length: 500 }, () => 'xxxxxxxxxx');
    const grid = gridOf(
      rows,
      rows.map((_, i) => i > 0),
    );
    expect(wordSelectionAt(grid, 0, 250)).toEqual({ col: 0, row: 50, length: 401 * 10 });
  });

  it.each<[string, number, number, { col: number; row: number } | null]>([
    ['inside', 65, 25, { col: 5, row: 2 }],
    ['left of the screen', 9, 25, null],
    ['below it', 55, 110, null],
  ])('cellAtPoint %s', (_name, x, y, cell) => {
    expect(cellAtPoint(x, y, { left: 10, top: 0, width: 100, height: 100 }, 10, 10)).toEqual(cell);
  });

  it('cellAtPoint with no size is none', () => {
    expect(cellAtPoint(1, 1, { left: 0, top: 0, width: 0, height: 0 }, 10, 10)).toBeNull();
  });
});

describe('resizes while the keyboard animates', () => {
  const fakeClock = () => {
    vi.useFakeTimers();
    return {
      now: () => Date.now(),
      setTimeout: (run: () => void, ms: number) => setTimeout(run, ms),
      clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
    };
  };

  it('five requests in 400 ms send the first at once and the last at the end', () => {
    const throttle = createResizeThrottle(400, fakeClock());
    const sent: number[] = [];
    for (let i = 1; i <= 5; i += 1) {
      throttle.request(() => sent.push(i));
      vi.advanceTimersByTime(70);
    }
    expect(sent).toEqual([1]);
    vi.advanceTimersByTime(400);
    expect(sent).toEqual([1, 5]);
    vi.useRealTimers();
  });

  it('after cancel the next request goes at once and the waiting one is dropped', () => {
    const throttle = createResizeThrottle(400, fakeClock());
    const sent: string[] = [];
    throttle.request(() => sent.push('first'));
    throttle.request(() => sent.push('dropped'));
    throttle.cancel();
    throttle.request(() => sent.push('next'));
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual(['first', 'next']);
    vi.useRealTimers();
  });
});
