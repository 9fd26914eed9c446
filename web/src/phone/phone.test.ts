// @vitest-environment node
import { nextBackStep } from './back';
import { keyboardInset } from './keyboardInset';
import { ctrlSequence, EXTRA_KEYS } from '../ui/sessionView/keys';

describe('the sticky Ctrl', () => {
  it.each([
    ['c', '\u0003'],
    ['C', '\u0003'],
    ['?', '\u007f'],
    ['@', '\u0000'],
    ['[', '\u001b'],
    ['\\', '\u001c'],
    ['_', '\u001f'],
    ['1', '1'],
    ['é', 'é'],
    ['\u001b[A', '\u001b[A'],
    ['ab', 'ab'],
  ])('%j becomes %j', (data, want) => {
    expect(ctrlSequence(data)).toBe(want);
  });

  it('lists the extra keys in their order', () => {
    expect(EXTRA_KEYS.map((k) => k.id)).toEqual([
      'esc',
      'tab',
      'ctrl',
      '/',
      '-',
      '|',
      '↑',
      '↓',
      '←',
      '→',
    ]);
  });
});

describe('the back button', () => {
  it.each([
    [{ layerOpen: true, otherScreen: true, sessionOpen: true }, 'layer'],
    [{ layerOpen: false, otherScreen: true, sessionOpen: true }, 'screen'],
    [{ layerOpen: false, otherScreen: false, sessionOpen: true }, 'session'],
    [{ layerOpen: false, otherScreen: false, sessionOpen: false }, 'exit'],
  ])('%j takes the step %s', (state, step) => {
    expect(nextBackStep(state)).toBe(step);
  });
});

describe('the keyboard inset', () => {
  it.each([
    ['the keyboard up', { layoutHeight: 800, visualHeight: 500, offsetTop: 0, scale: 1 }, 300],
    [
      'a scrolled visual viewport',
      { layoutHeight: 800, visualHeight: 500, offsetTop: 40, scale: 1 },
      260,
    ],
    [
      'a fraction, rounded',
      { layoutHeight: 800, visualHeight: 499.4, offsetTop: 0, scale: 1 },
      301,
    ],
    ['no keyboard', { layoutHeight: 800, visualHeight: 800, offsetTop: 0, scale: 1 }, 0],
    ['under a pixel', { layoutHeight: 800, visualHeight: 799.2, offsetTop: 0, scale: 1 }, 0],
    ['pinch-zoomed', { layoutHeight: 800, visualHeight: 400, offsetTop: 100, scale: 2 }, 0],
    [
      'a scale within rounding of 1',
      { layoutHeight: 800, visualHeight: 500, offsetTop: 0, scale: 1.005 },
      300,
    ],
  ])('%s covers %#', (_, measure, want) => {
    expect(keyboardInset(measure)).toBe(want);
  });
});
