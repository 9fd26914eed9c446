// @vitest-environment node
import {
  HISTORY_DIVIDER_TEXT,
  HISTORY_MODE_RESET,
  forgetTerminalSize,
  hasFit,
  historyDivider,
  rememberTerminalSize,
  scrollbackOf,
  setPendingInput,
  stoppedFromPane,
  tailLinesOf,
  takePendingInput,
  terminalSizeParams,
  toBytes,
  type BufferLike,
} from './terminalBuffer';

function dividerLine(cols: number): string {
  const out = historyDivider(cols);
  expect(out.startsWith(`${HISTORY_MODE_RESET}\r\n\x1b[2;90m`)).toBe(true);
  expect(out.endsWith('\x1b[0m\r\n')).toBe(true);
  return out.slice(HISTORY_MODE_RESET.length + 2 + 7, -6);
}

describe('historyDivider', () => {
  const label = ` ${HISTORY_DIVIDER_TEXT} `;
  it('puts two rule characters ahead of the label on a narrow terminal', () => {
    expect(dividerLine(20)).toBe(`\u2500\u2500${label}`);
  });
  it('shares the room on 80 columns, the left rule the smaller half', () => {
    const room = 80 - label.length;
    const line = dividerLine(80);
    expect(line).toBe(
      '\u2500'.repeat(Math.floor(room / 2)) + label + '\u2500'.repeat(Math.ceil(room / 2)),
    );
    expect(line.length).toBe(80);
  });
  it('treats a width that is not finite as 0', () => {
    expect(dividerLine(Number.NaN)).toBe(`\u2500\u2500${label}`);
  });
  it('leaves the alternate screen with mode 47 and turns the mouse modes off', () => {
    expect(HISTORY_MODE_RESET).toContain('\x1b[?47l');
    expect(HISTORY_MODE_RESET).not.toContain('1049');
    for (const mode of [1000, 1002, 1003, 1006, 1016])
      expect(HISTORY_MODE_RESET).toContain(`\x1b[?${mode}l`);
  });
});

function buffer(lines: string[]): BufferLike {
  return {
    length: lines.length,
    getLine: (i) => {
      const text = lines[i];
      return text === undefined ? undefined : { translateToString: () => text };
    },
  };
}

describe('tailLinesOf', () => {
  const lines = ['one', '', 'two   ', '  three', '   ', '', ''];
  it.each<[number, string]>([
    [2, 'two\n  three'],
    [3, 'one\ntwo\n  three'],
    [10, 'one\ntwo\n  three'],
    [0, ''],
  ])('%d lines', (count, text) => {
    expect(tailLinesOf(buffer(lines), count)).toBe(text);
  });
  it('gives "" for a blank buffer or no terminal', () => {
    expect(tailLinesOf(buffer(['', '  ']), 5)).toBe('');
    expect(tailLinesOf(null, 5)).toBe('');
  });
});

describe('readings', () => {
  it('scrollbackOf never goes below 0', () => {
    expect(scrollbackOf({ rows: 24, buffer: { active: buffer(new Array(100).fill('')) } })).toBe(
      76,
    );
    expect(scrollbackOf({ rows: 24, buffer: { active: buffer(['a']) } })).toBe(0);
  });
  it.each<[{ cols: number; rows: number } | undefined, boolean]>([
    [{ cols: 80, rows: 24 }, true],
    [{ cols: Number.NaN, rows: 24 }, false],
    [{ cols: 80, rows: Number.POSITIVE_INFINITY }, false],
    [undefined, false],
  ])('hasFit %j', (proposed, fits) => {
    expect(hasFit(proposed)).toBe(fits);
  });
  it('toBytes keeps the low eight bits of each character', () => {
    expect([...toBytes('\x1b[M\u0120!')]).toEqual([0x1b, 0x5b, 0x4d, 0x20, 0x21]);
  });
});

describe('stoppedFromPane', () => {
  it.each<[unknown, unknown, ReturnType<typeof stoppedFromPane>]>([
    ['running', undefined, null],
    ['running', 3, null],
    ['exited', 2, { code: 2, restored: false }],
    ['exited', 0, { code: 0, restored: false }],
    ['exited', undefined, { code: null, restored: true }],
    ['exited', null, { code: null, restored: true }],
    ['exited', '2', { code: null, restored: true }],
  ])('%s with %j', (status, code, stopped) => {
    expect(stoppedFromPane({ status, exit_code: code })).toEqual(stopped);
  });
});

describe('start size of new panes', () => {
  beforeEach(() => forgetTerminalSize());
  it('gives nothing before any terminal fitted', () => {
    expect(terminalSizeParams()).toBeUndefined();
  });
  it('remembers a real size and ignores 0 or 70000 columns', () => {
    rememberTerminalSize(0, 24);
    expect(terminalSizeParams()).toBeUndefined();
    rememberTerminalSize(120, 40);
    rememberTerminalSize(70000, 30);
    expect(terminalSizeParams()).toEqual({ cols: 120, rows: 30 });
    rememberTerminalSize(100.5, 20);
    expect(terminalSizeParams()).toEqual({ cols: 120, rows: 20 });
  });
});

describe('queued input', () => {
  it('is taken once, keyed by machine and pane together', () => {
    setPendingInput({ machineId: 'm1', paneId: 'p1' }, 'first');
    setPendingInput({ machineId: 'm1', paneId: 'p1' }, 'install\r');
    setPendingInput({ machineId: 'm2', paneId: 'p1' }, 'other');
    expect(takePendingInput({ machineId: 'm1', paneId: 'p1' })).toBe('install\r');
    expect(takePendingInput({ machineId: 'm1', paneId: 'p1' })).toBeUndefined();
    expect(takePendingInput({ machineId: 'm2', paneId: 'p1' })).toBe('other');
  });
});
