// The Markdown of agent replies, read into plain data: a small fixed subset, parsed in one pass by
// hand. The parser is pure (the same text always gives the same tree, so a growing message never
// flickers) and linear in the length of the text; it never produces markup, so text that looks
// like markup stays text. The views in markdownView.tsx draw the tree.

import { codeSpanPath, localLinkTarget } from './chatPaths/paths';

/** Text inside a line: plain runs, code spans, emphasis, and the kinds of link. */
export type Inline =
  | { kind: 'text'; text: string }
  /** `path` when the whole span is one local path. */
  | { kind: 'code'; text: string; path?: string }
  | { kind: 'strong'; children: Inline[] }
  | { kind: 'em'; children: Inline[] }
  /** An http or https link, opened through the link dispatcher. */
  | { kind: 'link'; href: string; children: Inline[] }
  /** A link to another session, which only navigates. */
  | { kind: 'session'; id: string; children: Inline[] }
  /** A link to a local file: a chat path when the file exists, else its source characters. */
  | { kind: 'local'; path: string; source: string; children: Inline[] };

export type TableAlign = 'left' | 'center' | 'right' | 'none';

export type Block =
  | { kind: 'code'; language: string; body: string }
  | { kind: 'draft'; title: string; body: string }
  | { kind: 'heading'; text: string }
  | { kind: 'list'; ordered: boolean; start: number; loose: boolean; items: string[][] }
  | { kind: 'table'; header: string[]; align: TableAlign[]; rows: string[][] }
  | { kind: 'insight'; body: Block[] }
  | { kind: 'paragraph'; text: string };

/** Deeper emphasis stays plain text. */
export const MAX_EMPHASIS_DEPTH = 20;
/** A bare URL is scanned as a token of at most this many characters; a longer one is refused. */
export const MAX_URL_TOKEN = 2048;
/** Backtick runs longer than this open no code span. */
const MAX_TICKS = 3;

const IMAGE_EXTENSION = /\.(?:png|jpe?g|webp|gif|svg|bmp|avif)$/i;

/** Whether a path, as written, names an image by its extension. */
export function isImageFile(path: string): boolean {
  return IMAGE_EXTENSION.test(path);
}

const SESSION_HREF = /^tarvo:\/\/session\/([A-Za-z0-9_-]{1,64})$/;
const SESSION_BARE = /tarvo:\/\/session\/([A-Za-z0-9_-]{1,64})(?![A-Za-z0-9_-])/g;

// ---- Lines ---------------------------------------------------------------------------------

const isBlank = (line: string) => /^[ \t]*$/.test(line);
const isIndented = (line: string) => line.startsWith(' ') || line.startsWith('\t');
const isFence = (line: string) => line.trimStart().startsWith('```');
const INSIGHT_OPENER = /^[ \t]*`?★ Insight[ \t]*─+[ \t]*`?[ \t]*$/;
const CLOSING_RULE = /^[ \t]*`?─{3,}`?[ \t]*$/;
const HEADING = /^#{1,6}[ \t]+(.*)$/;
const BULLET = /^([-*+])[ \t]+(.*)$/;
const ORDERED = /^(\d{1,9})([.)])[ \t]+(.*)$/;
const DRAFT_INFO = /^draft(?:[ \t]+title=(?:"([^"]*)"|'([^']*)'))?$/i;
const DELIMITER_CELL = /^:?-+:?$/;

interface ListItem {
  ordered: boolean;
  delimiter: string;
  number: number;
  text: string;
}

function itemOf(line: string): ListItem | null {
  const bullet = BULLET.exec(line);
  if (bullet) return { ordered: false, delimiter: bullet[1]!, number: 1, text: bullet[2]! };
  const ordered = ORDERED.exec(line);
  if (ordered)
    return { ordered: true, delimiter: ordered[2]!, number: Number(ordered[1]), text: ordered[3]! };
  return null;
}

/** Every backtick run of a text with, for runs of 1 to 3, the index of the next run as long. */
interface TickRuns {
  start: number[];
  length: number[];
  next: number[];
}

function tickRuns(text: string): TickRuns {
  const start: number[] = [];
  const length: number[] = [];
  for (let i = text.indexOf('`'); i !== -1;) {
    let j = i;
    while (text.charCodeAt(j) === 96) j += 1;
    start.push(i);
    length.push(j - i);
    i = text.indexOf('`', j);
  }
  const next = new Array<number>(start.length).fill(-1);
  const last = [-1, -1, -1, -1];
  for (let k = start.length - 1; k >= 0; k--) {
    const len = length[k]!;
    if (len <= MAX_TICKS) {
      next[k] = last[len]!;
      last[len] = k;
    }
  }
  return { start, length, next };
}

/** Whether a row holds a pipe that no backslash escapes. */
function hasPipe(line: string): boolean {
  for (let i = line.indexOf('|'); i !== -1; i = line.indexOf('|', i + 1))
    if (i === 0 || line[i - 1] !== '\\') return true;
  return false;
}

/** A table row's cells, in one pass: "\|" is a pipe, a code span is skipped whole. */
export function splitRow(line: string): string[] {
  const text = line.trim();
  const runs = tickRuns(text);
  const cells: string[] = [];
  let cell = '';
  let r = 0;
  for (let i = 0; i < text.length;) {
    const c = text[i]!;
    if (c === '\\' && text[i + 1] === '|') {
      cell += '|';
      i += 2;
    } else if (c === '`') {
      while (r < runs.start.length && runs.start[r]! < i) r += 1;
      const atRun = runs.start[r] === i;
      const len = atRun ? runs.length[r]! : 1;
      const close = atRun && len <= MAX_TICKS ? runs.next[r]! : -1;
      const end = close === -1 ? i + len : runs.start[close]! + len;
      cell += text.slice(i, end);
      i = end;
      r = close === -1 ? r + 1 : close + 1;
    } else if (c === '|') {
      cells.push(cell);
      cell = '';
      i += 1;
    } else {
      cell += c;
      i += 1;
    }
  }
  cells.push(cell);
  // An edge pipe leaves an empty first or last cell behind.
  if (cells.length > 1 && text.startsWith('|') && cells[0]!.trim() === '') cells.shift();
  if (
    cells.length > 1 &&
    text.endsWith('|') &&
    !text.endsWith('\\|') &&
    cells.at(-1)!.trim() === ''
  )
    cells.pop();
  return cells.map((c) => c.trim());
}

function alignOf(cell: string): TableAlign {
  const left = cell.startsWith(':');
  const right = cell.endsWith(':');
  return left && right ? 'center' : right ? 'right' : left ? 'left' : 'none';
}

// ---- Blocks --------------------------------------------------------------------------------

class BlockParser {
  /** For each line, the first closing rule at or after it that stands outside a fence; -1 none. */
  private readonly closers: Int32Array;

  constructor(private readonly lines: string[]) {
    const n = lines.length;
    const outside = new Uint8Array(n);
    let fenced = false;
    for (let i = 0; i < n; i++) {
      if (isFence(lines[i]!)) {
        fenced = !fenced;
        continue;
      }
      if (!fenced) outside[i] = 1;
    }
    this.closers = new Int32Array(n + 1).fill(-1);
    for (let i = n - 1; i >= 0; i--)
      this.closers[i] = outside[i] && CLOSING_RULE.test(lines[i]!) ? i : this.closers[i + 1]!;
  }

  /** The closing rule of an insight opened at `i`, when one follows before `to`. */
  private closer(i: number, to: number): number {
    const at = this.closers[i + 1]!;
    return at !== -1 && at < to ? at : -1;
  }

  private tableHead(i: number, to: number, trimmed = false): boolean {
    if (i + 1 >= to) return false;
    const line = trimmed ? this.lines[i]!.trim() : this.lines[i]!;
    if (!hasPipe(line)) return false;
    const delimiter = this.lines[i + 1]!;
    const cells = splitRow(delimiter);
    return cells.length === splitRow(line).length && cells.every((c) => DELIMITER_CELL.test(c));
  }

  /** Whether the line opens a block (read without its indentation when `trimmed`). */
  private opens(i: number, to: number, trimmed = false): boolean {
    const raw = this.lines[i]!;
    if (isBlank(raw)) return true;
    const line = trimmed ? raw.trimStart() : raw;
    if (INSIGHT_OPENER.test(line) && this.closer(i, to) !== -1) return true;
    return (
      isFence(line) || HEADING.test(line) || itemOf(line) !== null || this.tableHead(i, to, trimmed)
    );
  }

  parse(from: number, to: number): Block[] {
    const { lines } = this;
    const blocks: Block[] = [];
    let i = from;
    while (i < to) {
      const line = lines[i]!;
      if (isBlank(line)) {
        i += 1;
        continue;
      }
      const close = INSIGHT_OPENER.test(line) ? this.closer(i, to) : -1;
      if (close !== -1) {
        blocks.push({ kind: 'insight', body: this.parse(i + 1, close) });
        i = close + 1;
        continue;
      }
      if (isFence(line)) {
        let j = i + 1;
        while (j < to && !isFence(lines[j]!)) j += 1;
        const info = line.trimStart().slice(3).trim();
        const body = lines.slice(i + 1, j).join('\n');
        const draft = DRAFT_INFO.exec(info);
        blocks.push(
          draft
            ? { kind: 'draft', title: draft[1] ?? draft[2] ?? '', body }
            : { kind: 'code', language: info, body },
        );
        i = j < to ? j + 1 : to;
        continue;
      }
      const heading = HEADING.exec(line);
      if (heading) {
        blocks.push({ kind: 'heading', text: heading[1]!.trim() });
        i += 1;
        continue;
      }
      const item = itemOf(line);
      if (item) {
        i = this.list(item, i, to, blocks);
        continue;
      }
      if (this.tableHead(i, to)) {
        i = this.table(i, to, blocks);
        continue;
      }
      let j = i + 1;
      while (j < to && !this.opens(j, to)) j += 1;
      blocks.push({ kind: 'paragraph', text: lines.slice(i, j).join('\n') });
      i = j;
    }
    return blocks;
  }

  private list(first: ListItem, i: number, to: number, blocks: Block[]): number {
    const { lines } = this;
    const same = (other: ListItem) =>
      other.ordered === first.ordered && other.delimiter === first.delimiter;
    const items: string[][][] = [[[first.text]]];
    const lastParagraph = () => {
      const item = items.at(-1)!;
      return item.at(-1)!;
    };
    let loose = false;
    let j = i + 1;
    while (j < to) {
      const line = lines[j]!;
      if (isBlank(line)) {
        // The blank run is looked over once: what follows it decides.
        let k = j;
        while (k < to && isBlank(lines[k]!)) k += 1;
        if (k >= to) return this.endList(first, loose, items, blocks, k);
        const next = lines[k]!;
        const nextItem = itemOf(next.trimStart());
        if (nextItem && same(nextItem)) {
          loose = true;
          items.push([[nextItem.text]]);
          j = k + 1;
          continue;
        }
        if (!nextItem && isIndented(next) && !this.opens(k, to, true)) {
          loose = true;
          items.at(-1)!.push([next.trim()]);
          j = k + 1;
          continue;
        }
        return this.endList(first, loose, items, blocks, k);
      }
      const nextItem = itemOf(line.trimStart());
      if (nextItem) {
        if (!same(nextItem)) break;
        items.push([[nextItem.text]]);
        j += 1;
        continue;
      }
      if (isIndented(line) && !this.opens(j, to, true)) {
        lastParagraph().push(line.trim());
        j += 1;
        continue;
      }
      break;
    }
    return this.endList(first, loose, items, blocks, j);
  }

  private endList(
    first: ListItem,
    loose: boolean,
    items: string[][][],
    blocks: Block[],
    next: number,
  ): number {
    blocks.push({
      kind: 'list',
      ordered: first.ordered,
      start: first.number,
      loose,
      items: items.map((item) => item.map((paragraph) => paragraph.join('\n'))),
    });
    return next;
  }

  private table(i: number, to: number, blocks: Block[]): number {
    const { lines } = this;
    const header = splitRow(lines[i]!);
    const align = splitRow(lines[i + 1]!).map(alignOf);
    const rows: string[][] = [];
    let j = i + 2;
    // Prose written right under a table (no pipe) stays prose.
    while (j < to && !this.opens(j, to) && hasPipe(lines[j]!)) {
      const cells = splitRow(lines[j]!);
      rows.push(header.map((_, c) => cells[c] ?? ''));
      j += 1;
    }
    blocks.push({ kind: 'table', header, align, rows });
    return j;
  }
}

/** The blocks of a message, in order. */
export function parseMarkdown(text: string): Block[] {
  const lines = text.split('\n');
  return new BlockParser(lines).parse(0, lines.length);
}

// ---- Inline --------------------------------------------------------------------------------

const WORD_CHAR = /[\p{L}\p{N}]/u;
const BEFORE_URL = /[\p{L}\p{N}+.-]/u;
const URL_END = /[\s<>"`]/;
const TRAILING = new Set(['.', ',', ';', ':', '!', '?', '}', ']', '*', '~']);

/**
 * A URL token with its trailing punctuation cut in one backward pass: a ")" stays while the kept
 * text opens at least as many "(" as it closes, a run of "_" while the text before it holds at
 * least as many underscores. What is left must parse as a URL of one of `schemes` with a host and
 * no user name or password; null when it does not, or when the token is too long.
 */
export function trimUrlToken(
  token: string,
  schemes: readonly string[] = ['http:', 'https:'],
): string | null {
  if (token.length > MAX_URL_TOKEN) return null;
  let opens = 0;
  let closes = 0;
  let underscores = 0;
  for (const c of token) {
    if (c === '(') opens += 1;
    else if (c === ')') closes += 1;
    else if (c === '_') underscores += 1;
  }
  let end = token.length;
  while (end > 0) {
    const c = token[end - 1]!;
    if (c === ')') {
      if (opens >= closes) break;
      closes -= 1;
      end -= 1;
    } else if (c === '_') {
      let run = 0;
      while (end - run > 0 && token[end - run - 1] === '_') run += 1;
      if (underscores - run >= run) break;
      underscores -= run;
      end -= run;
    } else if (TRAILING.has(c)) {
      end -= 1;
    } else {
      break;
    }
  }
  const kept = token.slice(0, end);
  let url: URL;
  try {
    url = new URL(kept);
  } catch {
    return null;
  }
  if (!schemes.includes(url.protocol) || url.hostname === '') return null;
  if (url.username !== '' || url.password !== '') return null;
  return kept;
}

function isWebHref(target: string): boolean {
  try {
    const url = new URL(target);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/** Looks a marker up ahead once, and again only after the scan has passed what it found. */
class Ahead {
  private readonly memo = new Map<string, { from: number; at: number }>();

  constructor(
    private readonly text: string,
    private readonly accept: (marker: string, at: number) => boolean = () => true,
  ) {}

  next(marker: string, from: number): number {
    const held = this.memo.get(marker);
    if (held !== undefined && held.from <= from && (held.at === -1 || held.at >= from))
      return held.at;
    let at = this.text.indexOf(marker, from);
    while (at !== -1 && !this.accept(marker, at)) at = this.text.indexOf(marker, at + 1);
    this.memo.set(marker, { from, at });
    return at;
  }
}

function pushText(out: Inline[], text: string, sessions: boolean): void {
  if (text === '') return;
  if (!sessions || !text.includes('tarvo://session/')) {
    const last = out.at(-1);
    if (last?.kind === 'text') last.text += text;
    else out.push({ kind: 'text', text });
    return;
  }
  let from = 0;
  for (const match of text.matchAll(SESSION_BARE)) {
    const at = match.index;
    if (at > from) pushText(out, text.slice(from, at), false);
    out.push({ kind: 'session', id: match[1]!, children: [{ kind: 'text', text: match[0] }] });
    from = at + match[0].length;
  }
  if (from < text.length) pushText(out, text.slice(from), false);
}

/**
 * One text leaf's inline Markdown, in one scan: code spans by counting the backtick run and
 * looking ahead for a run as long, links with a bracketed label and a target in parentheses,
 * strong and emphasis recursing into their body with a fresh scanner, bare http(s) URLs and bare
 * session references. Everything else is text.
 */
export function parseInline(text: string, depth = 0, inLink = false): Inline[] {
  const out: Inline[] = [];
  const n = text.length;
  const runs = tickRuns(text);
  // A single marker closes only where it stands alone (not half of a pair), and an underscore
  // closer never touches a letter or digit on its outer side.
  const ahead = new Ahead(text, (marker, at) => {
    const mark = marker[0]!;
    if (marker.length === 1 && (text[at - 1] === mark || text[at + 1] === mark)) return false;
    if (mark !== '_') return true;
    const after = text[at + marker.length];
    return after === undefined || !WORD_CHAR.test(after);
  });
  let plain = '';
  const flush = () => {
    pushText(out, plain, !inLink);
    plain = '';
  };
  let r = 0;
  let i = 0;
  while (i < n) {
    const c = text[i]!;
    if (c === '`') {
      while (r < runs.start.length && runs.start[r]! < i) r += 1;
      if (runs.start[r] !== i) {
        // Inside a run a jump landed in: the rest of it is literal.
        plain += c;
        i += 1;
        continue;
      }
      const len = runs.length[r]!;
      const close = len <= MAX_TICKS ? runs.next[r]! : -1;
      if (close === -1) {
        // An unclosed or longer run is literal, skipped in one step.
        plain += text.slice(i, i + len);
        i += len;
        r += 1;
        continue;
      }
      flush();
      const body = text.slice(i + len, runs.start[close]);
      const path = codeSpanPath(body)?.path;
      out.push(
        path !== undefined ? { kind: 'code', text: body, path } : { kind: 'code', text: body },
      );
      i = runs.start[close]! + len;
      r = close + 1;
      continue;
    }
    if (c === '[' && !inLink) {
      const end = linkEnd(text, i, ahead);
      if (end !== null) {
        const { label, target, after } = end;
        const session = SESSION_HREF.exec(target);
        if (session) {
          flush();
          out.push({
            kind: 'session',
            id: session[1]!,
            children: parseInline(label, depth + 1, true),
          });
        } else if (isWebHref(target)) {
          flush();
          out.push({ kind: 'link', href: target, children: parseInline(label, depth + 1, true) });
        } else {
          const path = localLinkTarget(target);
          if (path !== null) {
            flush();
            const source = text.slice(i, after);
            out.push({
              kind: 'local',
              path,
              source,
              children: parseInline(label, depth + 1, true),
            });
          } else {
            // Any other target (another scheme, text that names no path) is drawn as written.
            plain += text.slice(i, after);
          }
        }
        i = after;
        continue;
      }
    }
    if ((c === '*' || c === '_') && depth < MAX_EMPHASIS_DEPTH) {
      const emphasis = emphasisAt(text, i, c, ahead);
      if (emphasis !== null) {
        flush();
        const children = parseInline(emphasis.body, depth + 1, inLink);
        out.push(emphasis.strong ? { kind: 'strong', children } : { kind: 'em', children });
        i = emphasis.after;
        continue;
      }
    }
    if (c === 'h' && !inLink && (text.startsWith('https://', i) || text.startsWith('http://', i))) {
      if (i === 0 || !BEFORE_URL.test(text[i - 1]!)) {
        let j = i;
        while (j < n && !URL_END.test(text[j]!)) j += 1;
        const token = text.slice(i, j);
        const kept = trimUrlToken(token);
        if (kept === null) {
          // A rejected token is skipped whole.
          plain += token;
          i = j;
          continue;
        }
        flush();
        out.push({ kind: 'link', href: kept, children: [{ kind: 'text', text: kept }] });
        i += kept.length;
        continue;
      }
    }
    plain += c;
    i += 1;
  }
  flush();
  return out;
}

function linkEnd(
  text: string,
  i: number,
  ahead: Ahead,
): { label: string; target: string; after: number } | null {
  const close = ahead.next(']', i + 1);
  if (close === -1 || text[close + 1] !== '(') return null;
  const label = text.slice(i + 1, close);
  if (label === '' || label.includes('\n')) return null;
  if (text[close + 2] === '<') {
    const gt = ahead.next('>', close + 3);
    if (gt === -1 || text[gt + 1] !== ')') return null;
    const target = text.slice(close + 3, gt);
    return target.includes('\n') ? null : { label, target, after: gt + 2 };
  }
  const paren = ahead.next(')', close + 2);
  if (paren === -1) return null;
  const target = text.slice(close + 2, paren);
  if (target === '' || /\s/.test(target)) return null;
  return { label, target, after: paren + 1 };
}

function emphasisAt(
  text: string,
  i: number,
  mark: '*' | '_',
  ahead: Ahead,
): { strong: boolean; body: string; after: number } | null {
  // An underscore touching a letter or digit (agent_feed_row) opens nothing.
  if (mark === '_' && i > 0 && WORD_CHAR.test(text[i - 1]!)) return null;
  const double = text[i + 1] === mark;
  const marker = double ? mark + mark : mark;
  const first = text[i + marker.length];
  if (first === undefined || /\s/.test(first) || first === mark) return null;
  const close = ahead.next(marker, i + marker.length + 1);
  if (close === -1) return null;
  return {
    strong: double,
    body: text.slice(i + marker.length, close),
    after: close + marker.length,
  };
}

// ---- Paragraphs ----------------------------------------------------------------------------

export interface Paragraph {
  text: string;
  /** Where the part starts in the whole text. */
  start: number;
}

const PARAGRAPH_BREAK = /\n(?:[ \t]*\n)+/g;
const PART_END = /[ \t]*\n[ \t]*$/;

/**
 * Text cut at blank lines. Parts of white space alone are dropped, except an empty last part
 * after another one when `keepTrailingEmpty` (a stream that just printed a blank line keeps its
 * caret on the new line); a line break at a part's end goes; nothing inside a part is trimmed.
 */
export function splitParagraphs(text: string, keepTrailingEmpty = false): Paragraph[] {
  const parts: Paragraph[] = [];
  let from = 0;
  const take = (end: number) => {
    parts.push({ text: text.slice(from, end).replace(PART_END, ''), start: from });
  };
  for (const match of text.matchAll(PARAGRAPH_BREAK)) {
    take(match.index);
    from = match.index + match[0].length;
  }
  take(text.length);
  const kept = parts.filter((p) => p.text.trim() !== '');
  const last = parts.at(-1)!;
  if (keepTrailingEmpty && kept.length > 0 && kept.at(-1) !== last) kept.push(last);
  return kept;
}
