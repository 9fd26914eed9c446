// Pure helpers of the terminal pane: the restored-history divider, buffer
// readings, the stopped state, input bytes, the start size of new panes and
// the input queued for a pane not yet on screen.

export const SCROLLBACK_LINES = 5000;
export const SCROLLBACK_DEBOUNCE_MS = 250;
export const LATENCY_PING_MS = 5000;
export const RESIZE_DEBOUNCE_MS = 150;
/** The largest cols or rows the daemon accepts. */
export const MAX_GEOMETRY = 65535;

export const HISTORY_DIVIDER_TEXT = 'Earlier output, before the daemon restarted.';

/**
 * Puts the terminal back into plain modes after restored history, which is an
 * old screen byte for byte: leave the alternate screen (47, not 1049, which
 * would restore a cursor never saved), soft reset, mouse reports off.
 */
export const HISTORY_MODE_RESET =
  '\x1b[?47l' + '\x1b[!p' + '\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1016l';

const RULE = '\u2500';

/** The line drawn under restored history, for a terminal `cols` wide. */
export function historyDivider(cols: number): string {
  const label = ` ${HISTORY_DIVIDER_TEXT} `;
  const width = Number.isFinite(cols) ? Math.floor(cols) : 0;
  const room = width - label.length;
  let line: string;
  if (room < 4) {
    line = RULE.repeat(2) + label;
  } else {
    const left = Math.floor(room / 2);
    line = RULE.repeat(left) + label + RULE.repeat(room - left);
  }
  return `${HISTORY_MODE_RESET}\r\n\x1b[2;90m${line}\x1b[0m\r\n`;
}

/** The fit add-on's proposal is a size only when both dimensions are finite. */
export function hasFit(proposed: { cols: number; rows: number } | undefined | null): boolean {
  return (
    proposed !== undefined &&
    proposed !== null &&
    Number.isFinite(proposed.cols) &&
    Number.isFinite(proposed.rows)
  );
}

/** The slice of the widget's buffer the readings use. */
export interface BufferLike {
  readonly length: number;
  getLine(index: number): { translateToString(trimRight?: boolean): string } | undefined;
}

/** Lines held above the visible rows, never below 0. */
export function scrollbackOf(term: { rows: number; buffer: { active: BufferLike } }): number {
  return Math.max(0, term.buffer.active.length - term.rows);
}

/**
 * The last `count` lines that hold more than whitespace, oldest first, each
 * with trailing whitespace removed; "" when there is nothing worth handing
 * over. The buffer is padded with blank lines, so those are skipped.
 */
export function tailLinesOf(buffer: BufferLike | null | undefined, count: number): string {
  if (!buffer || !(count >= 1)) return '';
  const lines: string[] = [];
  for (let i = buffer.length - 1; i >= 0 && lines.length < count; i -= 1) {
    const text = (buffer.getLine(i)?.translateToString(true) ?? '').replace(/\s+$/u, '');
    if (text !== '') lines.push(text);
  }
  return lines.reverse().join('\n');
}

/**
 * How the pane stopped: a code, or null when the record says it exited with no
 * code (a pane restored from disk after a daemon restart) or an exit frame
 * carried none. `restored` tells the two null cases apart for the overlay.
 */
export interface Stopped {
  code: number | null;
  restored: boolean;
}

/** The stopped state a pane record reports; null while it runs. */
export function stoppedFromPane(pane: { status?: unknown; exit_code?: unknown }): Stopped | null {
  if (pane.status !== 'exited') return null;
  const code = pane.exit_code;
  if (typeof code === 'number' && Number.isSafeInteger(code)) return { code, restored: false };
  return { code: null, restored: true };
}

export function stoppedSentence(stopped: Stopped): string {
  if (stopped.code !== null) return `Process exited with code ${stopped.code}`;
  return stopped.restored
    ? 'Not running since the daemon restarted'
    : 'Process exited; the daemon did not report its exit code';
}

/** Widget binary data (legacy mouse reports): one byte per character, its low eight bits. */
export function toBytes(binary: string): Uint8Array {
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i) & 0xff;
  return out;
}

function isGeometry(value: unknown): value is number {
  return (
    typeof value === 'number' && Number.isInteger(value) && value >= 1 && value <= MAX_GEOMETRY
  );
}

let startSize: { cols: number; rows: number } | null = null;

/**
 * Keeps the last size a terminal here really fitted to, as the start size of
 * new terminal panes. One value for the client: it measures this client's font
 * and window. A dimension the daemon would refuse is ignored.
 */
export function rememberTerminalSize(cols: number, rows: number): void {
  const next = { cols: startSize?.cols ?? null, rows: startSize?.rows ?? null };
  if (isGeometry(cols)) next.cols = cols;
  if (isGeometry(rows)) next.rows = rows;
  if (next.cols !== null && next.rows !== null) startSize = { cols: next.cols, rows: next.rows };
}

/** `cols` and `rows` for a "pane.create" request, or undefined before any terminal fitted. */
export function terminalSizeParams(): { cols: number; rows: number } | undefined {
  return startSize === null ? undefined : { ...startSize };
}

/** Test hook: forget the remembered start size. */
export function forgetTerminalSize(): void {
  startSize = null;
}

export interface PaneAddress {
  machineId: string;
  paneId: string;
}

const pendingInput = new Map<string, string>();

function addressKey(ref: PaneAddress): string {
  return JSON.stringify([ref.machineId, ref.paneId]);
}

/** Queues text to be typed into a pane once it shows its first screen; replaces an earlier entry. */
export function setPendingInput(ref: PaneAddress, text: string): void {
  pendingInput.set(addressKey(ref), text);
}

/** Takes (and removes) the text queued for a pane, so it is typed once. */
export function takePendingInput(ref: PaneAddress): string | undefined {
  const key = addressKey(ref);
  const text = pendingInput.get(key);
  pendingInput.delete(key);
  return text;
}
