// The terminal on a touch screen with a soft keyboard: the keyboard's text
// arrives once, a one-finger swipe scrolls the scrollback, a tap raises the
// keyboard, a long press selects the word under the finger, and a keyboard
// opening or closing reaches the daemon as a bounded number of resizes. Bound
// only where the platform uses a soft keyboard; a desktop terminal never sees
// any of it.

import { useCallback, useMemo, useRef, useState } from 'react';
import { usesSoftKeyboard } from '../../core/platform';

/** Two reports of the same text through different events this close are one commit. */
export const IME_SAME_COMMIT_MS = 50;
/** How long after a commit an extra delivery of it counts as a duplicate. */
export const IME_DUPLICATE_WINDOW_MS = 150;
/** A finger that moves farther than this in either axis is not tapping. */
export const TOUCH_SLOP_PX = 10;
/** A touch at least this long may be a press (the system's own long press is 500 ms). */
export const LONG_PRESS_MS = 450;
/** How many wrapped rows a long press follows a word across, each way. */
export const MAX_WRAPPED_ROWS = 200;
/** At most one resize per this interval while the keyboard animates. */
export const KEYBOARD_RESIZE_THROTTLE_MS = 400;
/** The widget's own word separators, so a long press selects what a double click would. */
export const WORD_SEPARATORS = ' ()[]{}\',"`';
/** The trailing half of a wide character in a cell row. */
export const CONTINUATION = '\u0000';

// Soft keyboard text, once

type CommitSource = 'composition' | 'input';
type SeenSource = CommitSource | 'key' | 'paste';

interface Commit {
  text: string;
  time: number;
  sources: Set<CommitSource>;
  delivered: boolean;
}

export interface ImeDedupe {
  /** The end of a composition with its text, or a plain "insertText" input. */
  commit(text: string, source: CommitSource, now: number): void;
  /** A hardware key or a paste on the text field. */
  hardware(kind: 'key' | 'paste'): void;
  /** Data the widget is about to send: false for a duplicate of a delivered commit. */
  accept(data: string, now: number): boolean;
  /**
   * Compositions the widget has not sent by the time other data comes: the widget reads a
   * finished composition back from the field a turn of the event loop later, and on a busy
   * device that read can come after the next text or key, or find nothing. Their text, oldest
   * first, marked delivered; empty when the data is the widget's own late delivery.
   */
  owed(data: string, now: number): string;
  /**
   * After owed compositions were sent, the widget's own late read of the field is still to come:
   * all of what was sent since, part of it (a read stopped at the composition's old end) or
   * nothing. True for that read, once, whatever was seen last; other data leaves it waiting only
   * while it is a commit of its own.
   */
  readBack(data: string): boolean;
  /** The field was emptied (it lost the focus): no late read of it will come. */
  fieldCleared(): void;
}

export function createImeDedupe(): ImeDedupe {
  let commits: Commit[] = [];
  let lastSeen: SeenSource | null = null;
  // What the widget's late read of the field may still bring back; null when none is due.
  let readBackText: string | null = null;
  // A composition not yet sent stays until it is: it is owed to the next data.
  const prune = (now: number) => {
    commits = commits.filter(
      (c) =>
        now - c.time <= IME_DUPLICATE_WINDOW_MS || (!c.delivered && c.sources.has('composition')),
    );
  };
  return {
    commit(text, source, now) {
      if (text === '') return;
      lastSeen = source;
      prune(now);
      const newest = commits[commits.length - 1];
      if (
        newest !== undefined &&
        newest.text === text &&
        now - newest.time <= IME_SAME_COMMIT_MS &&
        !newest.sources.has(source)
      ) {
        newest.sources.add(source);
        return;
      }
      commits.push({ text, time: now, sources: new Set([source]), delivered: false });
    },
    hardware(kind) {
      lastSeen = kind;
    },
    accept(data, now) {
      if (lastSeen !== 'composition' && lastSeen !== 'input') return true;
      prune(now);
      const pending = commits.find((c) => c.text === data && !c.delivered);
      if (pending !== undefined) {
        pending.delivered = true;
        if (readBackText !== null) readBackText += pending.text;
        return true;
      }
      // The widget reads a finished composition back from the field after a turn of the event
      // loop; text committed and delivered in the meantime comes back with it. Data made of
      // delivered commits, one after another, is that read-back.
      for (let i = 0; i < commits.length; i += 1) {
        let read = '';
        for (let j = i; j < commits.length && commits[j]!.delivered; j += 1) {
          read += commits[j]!.text;
          if (read === data) return false;
          if (!data.startsWith(read)) break;
        }
      }
      // In doubt the data goes: a doubled character is visible, a lost one may not be.
      return true;
    },
    owed(data, now) {
      prune(now);
      const waiting = commits.filter((c) => !c.delivered && c.sources.has('composition'));
      if (waiting[0]?.text === data) return '';
      // The widget's own late read of them counts as a duplicate from now.
      for (const c of waiting) Object.assign(c, { delivered: true, time: now });
      const text = waiting.map((c) => c.text).join('');
      if (text !== '') readBackText = (readBackText ?? '') + text;
      return text;
    },
    readBack(data) {
      if (readBackText === null) return false;
      if (readBackText.startsWith(data)) {
        readBackText = null;
        return true;
      }
      if (!commits.some((c) => c.text === data && !c.delivered)) readBackText = null;
      return false;
    },
    fieldCleared() {
      readBackText = null;
    },
  };
}

/** The hidden text field asks for the plain keyboard, with no corrections of its own. */
export function configureImeTextarea(field: HTMLTextAreaElement): void {
  field.setAttribute('autocorrect', 'off');
  field.setAttribute('autocapitalize', 'off');
  field.setAttribute('autocomplete', 'off');
  field.setAttribute('inputmode', 'text');
  field.setAttribute('enterkeyhint', 'enter');
  field.setAttribute('spellcheck', 'false');
}

// Gestures

export type TouchMode = 'pending' | 'scrolling' | 'dragging';
export type TouchOutcome = 'tap' | 'scroll' | 'press' | null;

export interface TouchTracker {
  start(x: number, y: number, time: number): void;
  /** The mode after this move and the vertical movement since the last report. */
  move(x: number, y: number): { mode: TouchMode; dy: number } | null;
  end(time: number): TouchOutcome;
  cancel(): void;
}

export function createTouchTracker(): TouchTracker {
  let touch: { x: number; y: number; time: number; lastY: number; mode: TouchMode } | null = null;
  return {
    start(x, y, time) {
      touch = { x, y, time, lastY: y, mode: 'pending' };
    },
    move(x, y) {
      if (touch === null) return null;
      if (touch.mode === 'pending') {
        const dx = Math.abs(x - touch.x);
        const dy = Math.abs(y - touch.y);
        if (dx <= TOUCH_SLOP_PX && dy <= TOUCH_SLOP_PX) return { mode: 'pending', dy: 0 };
        touch.mode = dy >= dx ? 'scrolling' : 'dragging';
      }
      const dy = y - touch.lastY;
      touch.lastY = y;
      return { mode: touch.mode, dy };
    },
    end(time) {
      if (touch === null) return null;
      const { mode, time: started } = touch;
      touch = null;
      if (mode === 'scrolling') return 'scroll';
      if (mode === 'dragging') return null;
      return time - started >= LONG_PRESS_MS ? 'press' : 'tap';
    },
    cancel() {
      touch = null;
    },
  };
}

export interface SwipeScroll {
  reset(): void;
  /** Whole lines to scroll for a vertical movement; the rest is carried to the next move. */
  lines(dy: number, lineHeight: number): number;
}

export function createSwipeScroll(): SwipeScroll {
  let carry = 0;
  return {
    reset() {
      carry = 0;
    },
    lines(dy, lineHeight) {
      if (!(lineHeight > 0)) return 0;
      // The content follows the finger: dragging down shows earlier lines.
      carry -= dy;
      const whole = Math.trunc(carry / lineHeight);
      carry -= whole * lineHeight;
      return whole;
    },
  };
}

// Words under the finger

const isBlank = (cell: string | undefined) => cell === undefined || cell === '' || cell === ' ';
const isWordCell = (cell: string | undefined): boolean =>
  cell === CONTINUATION || (!isBlank(cell) && !WORD_SEPARATORS.includes(cell as string));

/** The word at a column of one row's cells: its first column and the column after its last. */
export function wordRangeAt(
  cells: readonly string[],
  column: number,
): { start: number; end: number } | null {
  let col = column;
  while (col > 0 && cells[col] === CONTINUATION) col -= 1;
  if (col < 0 || col >= cells.length || !isWordCell(cells[col]) || cells[col] === CONTINUATION) {
    return null;
  }
  let start = col;
  while (start > 0 && isWordCell(cells[start - 1])) start -= 1;
  let end = col + 1;
  while (end < cells.length && isWordCell(cells[end])) end += 1;
  return { start, end };
}

/** The rows of the buffer a long press reads, by buffer row. */
export interface CellGrid {
  readonly cols: number;
  /** One entry per column; null past the buffer. */
  cells(row: number): string[] | null;
  /** The row continues the one above it (the line wrapped). */
  isWrapped(row: number): boolean;
}

export interface WordSelection {
  col: number;
  row: number;
  length: number;
}

/** The word at a cell, followed across wrapped rows, as a start and a length. */
export function wordSelectionAt(grid: CellGrid, col: number, row: number): WordSelection | null {
  const here = grid.cells(row);
  if (here === null) return null;
  const range = wordRangeAt(here, col);
  if (range === null) return null;
  const { cols } = grid;
  let startRow = row;
  let startCol = range.start;
  for (let followed = 0; startCol === 0 && followed < MAX_WRAPPED_ROWS; followed += 1) {
    if (!grid.isWrapped(startRow)) break;
    const above = grid.cells(startRow - 1);
    if (above === null || !isWordCell(above[cols - 1])) break;
    let runStart = cols - 1;
    while (runStart > 0 && isWordCell(above[runStart - 1])) runStart -= 1;
    startRow -= 1;
    startCol = runStart;
  }
  let endRow = row;
  let endCol = range.end;
  for (let followed = 0; endCol === cols && followed < MAX_WRAPPED_ROWS; followed += 1) {
    if (!grid.isWrapped(endRow + 1)) break;
    const below = grid.cells(endRow + 1);
    if (below === null || !isWordCell(below[0])) break;
    let runEnd = 1;
    while (runEnd < cols && isWordCell(below[runEnd])) runEnd += 1;
    endRow += 1;
    endCol = runEnd;
  }
  return { col: startCol, row: startRow, length: (endRow - startRow) * cols + endCol - startCol };
}

export interface ScreenRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The screen cell under a point of the page; null outside the drawn screen or with no size. */
export function cellAtPoint(
  x: number,
  y: number,
  rect: ScreenRect,
  cols: number,
  rows: number,
): { col: number; row: number } | null {
  if (!(rect.width > 0) || !(rect.height > 0) || cols <= 0 || rows <= 0) return null;
  const col = Math.floor(((x - rect.left) / rect.width) * cols);
  const row = Math.floor(((y - rect.top) / rect.height) * rows);
  if (col < 0 || col >= cols || row < 0 || row >= rows) return null;
  return { col, row };
}

// Resizes while the keyboard animates

export interface ThrottleClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: ThrottleClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface ResizeThrottle {
  request(send: () => void): void;
  /** Drops a scheduled send and forgets the last one, so the next request goes at once. */
  cancel(): void;
}

/** At most one send per interval: the first at once, the latest last. */
export function createResizeThrottle(
  interval: number = KEYBOARD_RESIZE_THROTTLE_MS,
  clock: ThrottleClock = realClock,
): ResizeThrottle {
  let latest: (() => void) | null = null;
  let timer: unknown = null;
  let lastSent: number | null = null;
  const fire = () => {
    timer = null;
    const send = latest;
    latest = null;
    lastSent = clock.now();
    send?.();
  };
  return {
    request(send) {
      latest = send;
      if (timer !== null) return;
      const wait = lastSent === null ? 0 : lastSent + interval - clock.now();
      if (wait <= 0) fire();
      else timer = clock.setTimeout(fire, wait);
    },
    cancel() {
      if (timer !== null) clock.clearTimeout(timer);
      timer = null;
      latest = null;
      lastSent = null;
    },
  };
}

// Binding an opened terminal

interface Disposable {
  dispose(): void;
}

interface BufferCell {
  getChars(): string;
  getWidth(): number;
}

interface BufferLine {
  readonly isWrapped: boolean;
  getCell(x: number): BufferCell | undefined;
}

/** The slice of the terminal widget the touch binding uses (the widget's own API). */
export interface TouchWidget {
  readonly cols: number;
  readonly rows: number;
  readonly textarea: HTMLTextAreaElement | undefined;
  readonly modes: { readonly mouseTrackingMode: string };
  readonly buffer: {
    readonly active: { readonly viewportY: number; getLine(y: number): BufferLine | undefined };
  };
  scrollLines(amount: number): void;
  select(column: number, row: number, length: number): void;
  onData(listener: (data: string) => void): Disposable;
}

export interface TerminalTouch {
  /** What to send for data the widget is about to send: nothing for a duplicate. */
  accept(data: string): string;
  selectWordAt(x: number, y: number): boolean;
  dispose(): void;
}

export interface TouchOptions {
  /** The pane takes typing now: only then does a tap raise the keyboard. */
  mayType: () => boolean;
  now?: () => number;
}

function cellsOf(line: BufferLine | undefined, cols: number): string[] | null {
  if (line === undefined) return null;
  const cells: string[] = [];
  for (let x = 0; x < cols; x += 1) {
    const cell = line.getCell(x);
    if (cell === undefined) cells.push(' ');
    else if (cell.getWidth() === 0) cells.push(CONTINUATION);
    else cells.push(cell.getChars() === '' ? ' ' : cell.getChars());
  }
  return cells;
}

function screenOf(host: HTMLElement): HTMLElement {
  return host.querySelector<HTMLElement>('.xterm-screen') ?? host;
}

export function bindTerminalTouch(
  widget: TouchWidget,
  host: HTMLElement,
  options: TouchOptions,
): TerminalTouch {
  const now = options.now ?? (() => performance.now());
  const dedupe = createImeDedupe();
  const tracker = createTouchTracker();
  const swipe = createSwipeScroll();
  const field = widget.textarea;
  const cleanups: (() => void)[] = [];
  const listen = <K extends keyof HTMLElementEventMap>(
    target: HTMLElement,
    type: K,
    handler: (event: HTMLElementEventMap[K]) => void,
    opts?: AddEventListenerOptions,
  ) => {
    target.addEventListener(type, handler, opts);
    cleanups.push(() => target.removeEventListener(type, handler, opts));
  };

  let composing = false;
  let mouseTracking = false;
  let menuOpened = false;
  let inKey = false;
  let keyAnswered = false;

  if (field !== undefined) {
    configureImeTextarea(field);
    // The field's events are heard on the host in the capture phase, before the widget's own
    // listeners on the field send anything, so each commit is known before its data comes.
    const listenField = <K extends keyof HTMLElementEventMap>(
      type: K,
      handler: (event: HTMLElementEventMap[K]) => void,
    ) =>
      listen(
        host,
        type,
        (event) => {
          if (event.target === field) handler(event);
        },
        { capture: true },
      );
    listenField('compositionstart', () => {
      composing = true;
    });
    listenField('compositionend', (event) => {
      composing = false;
      dedupe.commit(event.data ?? '', 'composition', now());
    });
    listen(field, 'blur', () => {
      composing = false;
      dedupe.fieldCleared();
    });
    listenField('input', (event) => {
      const input = event as InputEvent;
      if (input.inputType === 'insertText' && !input.isComposing && !composing && input.data) {
        dedupe.commit(input.data, 'input', now());
      }
    });
    listenField('keydown', (event) => {
      const hardware =
        !composing &&
        !event.isComposing &&
        event.keyCode !== 229 &&
        event.key !== 'Unidentified' &&
        event.key !== 'Process';
      if (hardware) dedupe.hardware('key');
      inKey = hardware;
      keyAnswered = false;
    });
    // After the widget's own handler: a key it answered with data is not typed into the
    // field as well, where the keyboard would compose over it and it would be sent again.
    listen(field, 'keydown', (event) => {
      if (inKey && keyAnswered) event.preventDefault();
      inKey = false;
      keyAnswered = false;
    });
    listenField('paste', () => dedupe.hardware('paste'));
  }
  const data = widget.onData(() => {
    if (inKey) keyAnswered = true;
  });
  cleanups.push(() => data.dispose());

  const raiseKeyboard = () => {
    if (field === undefined || !options.mayType()) return;
    if (document.activeElement === field && !composing) field.blur();
    field.focus();
  };

  const lineHeight = () => {
    const rect = screenOf(host).getBoundingClientRect();
    return widget.rows > 0 ? rect.height / widget.rows : 0;
  };

  listen(
    host,
    'touchstart',
    (event) => {
      if (event.touches.length > 1) {
        tracker.cancel();
        return;
      }
      const touch = event.touches[0];
      if (touch === undefined) return;
      mouseTracking = widget.modes.mouseTrackingMode !== 'none';
      menuOpened = false;
      swipe.reset();
      tracker.start(touch.clientX, touch.clientY, now());
    },
    { capture: true, passive: true },
  );
  listen(
    host,
    'touchmove',
    (event) => {
      const touch = event.touches[0];
      if (touch === undefined) return;
      const moved = tracker.move(touch.clientX, touch.clientY);
      if (moved === null || moved.mode === 'pending' || mouseTracking) return;
      // The widget's own touch scrolling would add to ours.
      event.stopPropagation();
      if (moved.mode !== 'scrolling') return;
      // Only a scroll cancels the move: that would also cancel the system's long press.
      if (event.cancelable) event.preventDefault();
      const lines = swipe.lines(moved.dy, lineHeight());
      if (lines !== 0) widget.scrollLines(lines);
    },
    { capture: true, passive: false },
  );
  listen(
    host,
    'contextmenu',
    () => {
      menuOpened = true;
    },
    { capture: true },
  );
  listen(
    host,
    'touchend',
    () => {
      const outcome = tracker.end(now());
      if ((outcome === 'tap' || outcome === 'press') && !menuOpened) raiseKeyboard();
    },
    { capture: true },
  );
  listen(host, 'touchcancel', () => tracker.cancel(), { capture: true });

  const grid: CellGrid = {
    get cols() {
      return widget.cols;
    },
    cells: (row) => cellsOf(widget.buffer.active.getLine(row), widget.cols),
    isWrapped: (row) => widget.buffer.active.getLine(row)?.isWrapped ?? false,
  };

  return {
    accept(data) {
      const at = now();
      const owed = dedupe.owed(data, at);
      if (dedupe.readBack(data)) return owed;
      return owed + (data !== '' && dedupe.accept(data, at) ? data : '');
    },
    selectWordAt(x, y) {
      const rect = screenOf(host).getBoundingClientRect();
      const cell = cellAtPoint(x, y, rect, widget.cols, widget.rows);
      if (cell === null) return false;
      const selection = wordSelectionAt(grid, cell.col, widget.buffer.active.viewportY + cell.row);
      if (selection === null) return false;
      widget.select(selection.col, selection.row, selection.length);
      return true;
    },
    dispose() {
      for (const cleanup of cleanups.splice(0)) cleanup();
      tracker.cancel();
    },
  };
}

export interface TerminalTouchHook {
  /** Read once: the platform uses a soft keyboard. */
  soft: boolean;
  /** Sends a settled size, through the throttle with a soft keyboard. */
  sendGeometry(send: () => void): void;
  /** Binds an opened terminal; nothing without a soft keyboard. */
  bindTouch(widget: TouchWidget, host: HTMLElement, mayType: () => boolean): void;
  /** Unbinds and drops a size waiting in the throttle. */
  releaseTouch(): void;
  /** Selects the word under a point; false without a binding or a word. */
  selectWordAt(x: number, y: number): boolean;
  /** What of the widget's data goes; everything goes without a binding. */
  accept(data: string): string;
}

export function useTerminalTouch(soft: boolean = usesSoftKeyboard()): TerminalTouchHook {
  const [softKeyboard] = useState(soft);
  const throttle = useMemo(() => createResizeThrottle(), []);
  const bound = useRef<TerminalTouch | null>(null);
  const sendGeometry = useCallback(
    (send: () => void) => (softKeyboard ? throttle.request(send) : send()),
    [softKeyboard, throttle],
  );
  const releaseTouch = useCallback(() => {
    bound.current?.dispose();
    bound.current = null;
    throttle.cancel();
  }, [throttle]);
  const bindTouch = useCallback(
    (widget: TouchWidget, host: HTMLElement, mayType: () => boolean) => {
      if (!softKeyboard) return;
      bound.current?.dispose();
      bound.current = bindTerminalTouch(widget, host, { mayType });
    },
    [softKeyboard],
  );
  const selectWordAt = useCallback(
    (x: number, y: number) => bound.current?.selectWordAt(x, y) ?? false,
    [],
  );
  const accept = useCallback((data: string) => bound.current?.accept(data) ?? data, []);
  return useMemo(
    () => ({ soft: softKeyboard, sendGeometry, bindTouch, releaseTouch, selectWordAt, accept }),
    [softKeyboard, sendGeometry, bindTouch, releaseTouch, selectWordAt, accept],
  );
}
