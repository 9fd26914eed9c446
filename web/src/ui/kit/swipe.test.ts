// @vitest-environment node
import { createSwipeTracker } from './swipe';

const both = { settle: true, snooze: true };

it.each<[number, boolean]>([
  [20, false],
  [30, true],
  [380, false],
])('a press %i px from the left of a 400 px screen starts a swipe: %s', (x, accepted) => {
  expect(createSwipeTracker(both, 300, 400).start(x, 100)).toBe(accepted);
});

it('refuses to start on a row that offers neither direction', () => {
  expect(createSwipeTracker({ settle: false, snooze: false }, 300, 400).start(100, 100)).toBe(
    false,
  );
});

it.each<[string, [number, number][], string]>([
  ['13 sideways and 5 down locks', [[113, 105]], 'locked'],
  ['13 sideways and 7 down stays pending', [[113, 107]], 'pending'],
  [
    'then further sideways locks',
    [
      [113, 107],
      [140, 107],
    ],
    'locked',
  ],
  ['13 down first rejects', [[100, 113]], 'rejected'],
  [
    'and later sideways travel no longer locks',
    [
      [100, 113],
      [200, 113],
    ],
    'rejected',
  ],
])('moving %s', (_name, moves, phase) => {
  const tracker = createSwipeTracker(both, 300, 400);
  tracker.start(100, 100);
  let last = { phase: 'none', offset: 0 };
  for (const [x, y] of moves) last = tracker.move(x, y);
  expect(last.phase).toBe(phase);
});

it.each<[number, string]>([
  [119, 'cancel'],
  [120, 'settle'],
  [-120, 'snooze'],
])('on a 300 px row, releasing at an offset of %i gives %s', (dx, outcome) => {
  const tracker = createSwipeTracker(both, 300, 1000);
  tracker.start(500, 100);
  tracker.move(500 + dx, 100);
  expect(tracker.end()).toBe(outcome);
});

it('a row that only offers snooze never moves to the right, and a swipe is held to the row', () => {
  const tracker = createSwipeTracker({ settle: false, snooze: true }, 300, 1000);
  tracker.start(500, 100);
  expect(tracker.move(700, 100)).toEqual({ phase: 'locked', offset: 0 });
  expect(tracker.move(50, 100)).toEqual({ phase: 'locked', offset: -300 });
  expect(tracker.end()).toBe('snooze');
  expect(tracker.move(10, 10)).toEqual({ phase: 'rejected', offset: 0 });
});
