import { listStep, stepEnabled, stepIndex, tabStep } from './listFocus';

it.each<[string, unknown]>([
  ['ArrowDown', { move: 1 }],
  ['ArrowUp', { move: -1 }],
  ['Home', { to: 'first' }],
  ['End', { to: 'last' }],
  ['Enter', null],
])('listStep(%s)', (key, step) => {
  expect(listStep(key)).toEqual(step);
});

it.each<[Parameters<typeof stepIndex>, number]>([
  [[{ move: -1 }, 0, 5], 4],
  [[{ move: 1 }, 4, 5], 0],
  [[{ to: 'last' }, 1, 5], 4],
  [[{ move: 1 }, 0, 0], 0],
])('stepIndex(%j) is %i', (args, expected) => {
  expect(stepIndex(...args)).toBe(expected);
});

it.each<[Parameters<typeof stepEnabled>[0], number, number[], number]>([
  [{ to: 'last' }, 0, [4], 3],
  [{ to: 'first' }, 3, [0, 1], 2],
  [{ move: 1 }, 1, [2, 3], 4],
  [{ move: 1 }, 3, [4, 0], 1],
  [{ move: -1 }, 1, [0, 4], 3],
  [{ move: 1 }, 2, [0, 1, 2, 3, 4], 2],
])('stepEnabled(%j) from %i with %j refused lands on %i', (step, current, refused, expected) => {
  expect(stepEnabled(step, current, 5, (i) => refused.includes(i))).toBe(expected);
});

it.each<[string, number, number | null]>([
  ['ArrowRight', 2, 0],
  ['ArrowLeft', 0, 2],
  ['Home', 1, 0],
  ['End', 0, 2],
  ['ArrowDown', 0, null],
])('tabStep(%s) from %i of 3', (key, current, expected) => {
  expect(tabStep(key, current, 3)).toBe(expected);
  expect(tabStep(key, 0, 0)).toBeNull();
});
