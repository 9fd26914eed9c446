// @vitest-environment node
import { nextBackStep } from './back';
import { ctrlSequence, EXTRA_KEYS } from './keys';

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
