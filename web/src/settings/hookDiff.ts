// Line diff for reviewing an adapted hook file side by side, the cap on what one side shows, and
// the hook read's shape the commands view draws. Pure.

export interface DiffOp {
  kind: 'same' | 'del' | 'add';
  text: string;
}

export type SideLine = { kind: 'same' | 'changed'; text: string } | { kind: 'gap'; count: number };

/** Past this many cells the middle is shown as removed then added, never as a guess. */
export const MAX_DIFF_CELLS = 4_000_000;
export const MAX_SHOWN_LINES = 2_000;
export const MAX_SHOWN_CHARS = 262_144;

/** Lines split on "\n" with an optional "\r" before it; a final line end adds no empty line. */
export function splitLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export function lineDiff(before: readonly string[], after: readonly string[]): DiffOp[] {
  let head = 0;
  while (head < before.length && head < after.length && before[head] === after[head]) head++;
  let tail = 0;
  while (
    tail < before.length - head &&
    tail < after.length - head &&
    before[before.length - 1 - tail] === after[after.length - 1 - tail]
  )
    tail++;
  const ops: DiffOp[] = before.slice(0, head).map((text) => ({ kind: 'same', text }));
  const a = before.slice(head, before.length - tail);
  const b = after.slice(head, after.length - tail);
  const n = a.length;
  const m = b.length;
  if (n * m > MAX_DIFF_CELLS) {
    for (const text of a) ops.push({ kind: 'del', text });
    for (const text of b) ops.push({ kind: 'add', text });
  } else {
    // table[i * w + j]: the longest common subsequence of a[i..] and b[j..].
    const w = m + 1;
    const table = new Uint32Array((n + 1) * w);
    for (let i = n - 1; i >= 0; i--)
      for (let j = m - 1; j >= 0; j--)
        table[i * w + j] =
          a[i] === b[j]
            ? (table[(i + 1) * w + j + 1] ?? 0) + 1
            : Math.max(table[(i + 1) * w + j] ?? 0, table[i * w + j + 1] ?? 0);
    let i = 0;
    let j = 0;
    const dels: DiffOp[] = [];
    const adds: DiffOp[] = [];
    const flush = () => {
      ops.push(...dels, ...adds);
      dels.length = 0;
      adds.length = 0;
    };
    while (i < n && j < m) {
      if (a[i] === b[j]) {
        flush();
        ops.push({ kind: 'same', text: a[i] ?? '' });
        i++;
        j++;
      } else if ((table[(i + 1) * w + j] ?? 0) >= (table[i * w + j + 1] ?? 0)) {
        dels.push({ kind: 'del', text: a[i++] ?? '' });
      } else {
        adds.push({ kind: 'add', text: b[j++] ?? '' });
      }
    }
    while (i < n) dels.push({ kind: 'del', text: a[i++] ?? '' });
    while (j < m) adds.push({ kind: 'add', text: b[j++] ?? '' });
    flush();
  }
  for (const text of before.slice(before.length - tail)) ops.push({ kind: 'same', text });
  return ops;
}

export interface CappedLines {
  lines: string[];
  /** Lines left out past the caps. */
  hidden: number;
  /** The first line was cut to the character cap. */
  partial: boolean;
}

/** What one file's view shows: never empty while the file is not. */
export function capLines(text: string): CappedLines {
  const all = splitLines(text);
  const lines: string[] = [];
  let chars = 0;
  let partial = false;
  for (const line of all) {
    if (lines.length >= MAX_SHOWN_LINES) break;
    if (chars + line.length > MAX_SHOWN_CHARS) {
      if (lines.length === 0) {
        lines.push(line.slice(0, MAX_SHOWN_CHARS));
        partial = true;
      }
      break;
    }
    lines.push(line);
    chars += line.length;
  }
  return { lines, hidden: all.length - lines.length, partial };
}

export function changedLines(ops: readonly DiffOp[]): number {
  return ops.reduce((n, op) => n + (op.kind === 'same' ? 0 : 1), 0);
}

/** One side of the diff: kept lines near a change (on either side) shown, the rest folded. */
export function sideLines(
  ops: readonly DiffOp[],
  side: 'left' | 'right',
  full: boolean,
  context = 1,
): SideLine[] {
  const mine = side === 'left' ? 'del' : 'add';
  const near = new Uint8Array(ops.length);
  ops.forEach((op, i) => {
    if (op.kind === 'same') return;
    for (let k = Math.max(0, i - context); k <= Math.min(ops.length - 1, i + context); k++)
      near[k] = 1;
  });
  const out: SideLine[] = [];
  ops.forEach((op, i) => {
    if (op.kind !== 'same' && op.kind !== mine) return;
    if (op.kind === mine) {
      out.push({ kind: 'changed', text: op.text });
      return;
    }
    if (full || near[i] === 1) {
      out.push({ kind: 'same', text: op.text });
      return;
    }
    const last = out[out.length - 1];
    if (last?.kind === 'gap') last.count++;
    else out.push({ kind: 'gap', count: 1 });
  });
  return out;
}

// ---- the hook read the commands view draws -----------------------------------------------------

export interface HookCommandEntry {
  event: string;
  matcher?: string;
  command: string;
  /** The entry's `type` ("command" for a plain command hook) and its `timeout`, when read. */
  type?: string;
  timeout?: number;
  /** Whether the entry is a plain command hook. */
  plain: boolean;
  /** Settings besides the command, as key and text. */
  extras: { key: string; text: string }[];
}

export interface HookPlan {
  entries: HookCommandEntry[];
  /** The top-level keys of hooks.json besides `hooks`. */
  extraKeys: { key: string; text: string }[];
  allPlain: boolean;
}

export type HookRead =
  | { state: 'pending' }
  | { state: 'ok'; plan: HookPlan; strayFiles: string[]; pluginKeys: string[] }
  | { state: 'mismatch' }
  | {
      state: 'failed';
      reason: 'missing' | 'unreadable' | 'not_connected';
      detail?: 'too_large' | 'plugin_json';
    };

/** Control and other hidden characters written out, so a warning cannot hide what it holds. */
export function visibleText(text: string): string {
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    const hidden =
      code < 0x20 ||
      code === 0x7f ||
      (code >= 0x80 && code < 0xa0) ||
      (code >= 0x200b && code <= 0x200f) ||
      (code >= 0x202a && code <= 0x202e) ||
      (code >= 0x2066 && code <= 0x2069) ||
      code === 0xfeff;
    out += hidden ? `\\u{${code.toString(16)}}` : ch;
  }
  return out;
}
