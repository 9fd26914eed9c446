// @vitest-environment node
import {
  failedRunText,
  groupDigits,
  offeredRun,
  readPaneRun,
  runDuration,
  terminalMenuItems,
  type PaneRun,
  type TerminalMenuInput,
} from './terminalChrome';

function run(ms: number, exit = 1, start = 1_000_000): PaneRun {
  return { started_at: start, ended_at: start + ms, exit_code: exit };
}

describe('runDuration', () => {
  it.each<[string, PaneRun, string | null]>([
    ['2,300 ms', run(2300), '2.3 s'],
    ['0 ms', run(0), '0.0 s'],
    ['125,000 ms', run(125_000), '2 min 5 s'],
    ['120,000 ms leaves out 0 s', run(120_000), '2 min'],
    ['119,700 ms rounds to 2 min, never "1 min 60 s"', run(119_700), '2 min'],
    ['59,960 ms rounds to 1 min, never "60.0 s"', run(59_960), '1 min'],
    ['59,940 ms', run(59_940), '59.9 s'],
    ['3,600,000 ms', run(3_600_000), '1 h'],
    ['3,599,700 ms rounds to 1 h, never "59 min 60 s"', run(3_599_700), '1 h'],
    ['7,170,000 ms rounds to 2 h', run(7_170_000), '2 h'],
    ['5,430,000 ms', run(5_430_000), '1 h 31 min'],
    ['a start of 0', { started_at: 0, ended_at: 5000, exit_code: 1 }, null],
    [
      'a run that ended before it started',
      { started_at: 5000, ended_at: 4000, exit_code: 1 },
      null,
    ],
  ])('%s', (_name, r, words) => {
    expect(runDuration(r)).toBe(words);
  });
});

describe('failedRunText', () => {
  it('names the code and the duration', () => {
    expect(failedRunText(run(2300), 24)).toBe(
      'Exit 1 after 2.3 s. Send the last 24 lines to an agent?',
    );
  });
  it('leaves the duration out when the start is unknown', () => {
    expect(failedRunText({ started_at: 0, ended_at: 9, exit_code: 1 }, 24)).toBe(
      'Exit 1. Send the last 24 lines to an agent?',
    );
  });
});

describe('offeredRun', () => {
  it('offers a failing run once, and a new failing run again', () => {
    const first = run(10, 2);
    expect(offeredRun(first, null)).toBe(first);
    expect(offeredRun({ ...first }, first.ended_at)).toBeNull();
    const second = run(10, 2, 2_000_000);
    expect(offeredRun(second, first.ended_at)).toBe(second);
  });
  it('offers no successful run and no run at all', () => {
    expect(offeredRun(run(10, 0), null)).toBeNull();
    expect(offeredRun(null, null)).toBeNull();
  });
});

describe('readPaneRun', () => {
  it.each<[unknown, boolean]>([
    [{ started_at: 1, ended_at: 2, exit_code: 1 }, true],
    [{ started_at: 1, ended_at: 2, exit_code: '1' }, false],
    [{ started_at: 1, ended_at: 2, exit_code: 1.5 }, false],
    [{ started_at: 1, exit_code: 1 }, false],
    [[1, 2, 1], false],
    [null, false],
  ])('%j', (value, readable) => {
    expect(readPaneRun(value) !== null).toBe(readable);
  });
});

describe('groupDigits', () => {
  it.each<[number, string]>([
    [0, '0'],
    [999, '999'],
    [2140, '2\u2009140'],
    [1234567, '1\u2009234\u2009567'],
    [-1234, '-1\u2009234'],
  ])('%d', (n, text) => {
    expect(groupDigits(n)).toBe(text);
  });
});

describe('terminalMenuItems', () => {
  const noop = () => {};
  const base: TerminalMenuInput = {
    hasSelection: true,
    copyOnSelect: false,
    canType: true,
    copy: noop,
    paste: noop,
    selectAll: noop,
    clear: noop,
    search: noop,
    toggleCopyOnSelect: noop,
  };
  const shape = (input: TerminalMenuInput) =>
    terminalMenuItems(input).map((i) =>
      i.separator ? '-' : `${i.label}${i.disabled ? ' (greyed)' : ''}${i.checked ? ' (on)' : ''}`,
    );

  it('lists the items in order', () => {
    expect(shape(base)).toEqual([
      'Copy',
      'Paste',
      'Select all',
      '-',
      'Search',
      'Clear',
      '-',
      'Copy on select',
    ]);
  });
  it('greys Copy without a selection and Paste when the pane cannot type', () => {
    expect(shape({ ...base, hasSelection: false, canType: false, copyOnSelect: true })).toEqual([
      'Copy (greyed)',
      'Paste (greyed)',
      'Select all',
      '-',
      'Search',
      'Clear',
      '-',
      'Copy on select (on)',
    ]);
  });
  it('adds Close pane after a separator only with a close callback', () => {
    expect(shape({ ...base, close: noop }).slice(-2)).toEqual(['-', 'Close pane']);
  });
});
