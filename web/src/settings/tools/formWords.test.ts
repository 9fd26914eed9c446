import {
  bestUnit,
  checkDuration,
  checkNumber,
  durationPresets,
  formatSeconds,
  NOT_A_LIST,
  notANumber,
  outOfRange,
  parseDuration,
  pickedIds,
  toUnitText,
  wordsSeconds,
} from './formWords';

describe('duration presets', () => {
  it.each<[string, { min?: number; max?: number }, number[]]>([
    ['60..3600', { min: 60, max: 3600 }, [60, 120, 300, 600, 900, 1800, 3600]],
    ['at most 100', { max: 100 }, [30, 60]],
    ['from a day', { min: 86400 }, [86400]],
  ])('%s', (_, bounds, presets) => {
    expect(durationPresets(bounds)).toEqual(presets);
  });
});

describe('duration words', () => {
  it.each([
    [0, '0 s', '0 seconds'],
    [30, '30 s', '30 seconds'],
    [60, '1 min', '1 minute'],
    [600, '10 min', '10 minutes'],
    [5400, '1 h 30 min', '1 hour 30 minutes'],
    [3661, '1 h 1 min 1 s', '1 hour 1 minute 1 second'],
  ])('%i seconds', (seconds, short, long) => {
    expect(formatSeconds(seconds)).toBe(short);
    expect(wordsSeconds(seconds)).toBe(long);
  });
});

describe('typed durations', () => {
  it.each<[string, string, 'seconds' | 'minutes' | 'hours', number | null]>([
    ['45 minutes', '45', 'minutes', 2700],
    ['1.5 hours', '1.5', 'hours', 5400],
    ['a fraction of a second rounds', '2.4', 'seconds', 2],
    ['blank', ' ', 'minutes', null],
    ['words', 'ten', 'hours', null],
  ])('%s', (_, amount, unit, seconds) => {
    expect(parseDuration(amount, unit)).toBe(seconds);
  });

  it.each<[number | undefined, string]>([
    [undefined, 'minutes'],
    [7200, 'hours'],
    [2700, 'minutes'],
    [90, 'seconds'],
    [0, 'seconds'],
  ])('the best unit for %s is %s', (value, unit) => {
    expect(bestUnit(value)).toBe(unit);
  });

  it('shows a value in a unit to three decimals', () => {
    expect(toUnitText(2700, 'minutes')).toBe('45');
    expect(toUnitText(100, 'minutes')).toBe('1.667');
  });

  it.each<[string, string, 'seconds' | 'minutes' | 'hours', object]>([
    ['inside', '45', 'minutes', { value: 2700 }],
    ['not a number', 'x', 'minutes', { error: 'Check every must be a number' }],
    ['outside', '2', 'hours', { error: 'Check every must be between 1 minute and 1 hour' }],
  ])('checks a typed duration: %s', (_, amount, unit, answer) => {
    expect(checkDuration('Check every', amount, unit, { min: 60, max: 3600 })).toEqual(answer);
  });
});

describe('number sentences', () => {
  it.each<[string, { min?: number; max?: number }, string]>([
    ['both bounds', { min: 1, max: 10 }, '"max" must be between 1 and 10'],
    ['a floor', { min: 1 }, '"max" must be at least 1'],
    ['a ceiling', { max: 10 }, '"max" must be at most 10'],
    ['no bounds', {}, '"max" is out of range'],
  ])('%s', (_, bounds, sentence) => {
    expect(outOfRange('max', bounds)).toBe(sentence);
  });

  it.each<[string, object]>([
    ['11', { error: '"max" must be at most 10' }],
    ['', { error: notANumber('max') }],
    ['Infinity', { error: '"max" must be a number' }],
    ['7', { value: 7 }],
  ])('checks %j', (text, answer) => {
    expect(checkNumber('max', text, { max: 10 })).toEqual(answer);
  });
});

describe('stored pick lists', () => {
  it.each<[string, unknown, object]>([
    ['absent', undefined, { ids: [] }],
    ['null', null, { ids: [] }],
    ['a list', ['a', 'b'], { ids: ['a', 'b'] }],
    ['a string', 'a', { error: NOT_A_LIST }],
    ['a list with a number', ['a', 1], { error: NOT_A_LIST }],
  ])('%s', (_, value, answer) => {
    expect(pickedIds(value)).toEqual(answer);
  });
});
