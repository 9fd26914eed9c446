// Highlighted words: the person's chosen words, found where an agent writes them. A set of words
// compiles once into one pattern (cached, so the same set in any order is the same matcher) that
// matches whole words in any case; the scan itself keeps the start boundary, so matching stays
// linear and never overlaps.

import type { HighlightLook } from '../settings/highlight';

export interface KeywordMatcher {
  /** The set itself: the words as typed, deduplicated without regard to case, sorted, one a line. */
  key: string;
  words: readonly string[];
  pattern: RegExp;
  appearance?: HighlightLook;
}

export interface KeywordSegment {
  text: string;
  keyword: boolean;
}

/** A match of the whole text, in UTF-16 offsets. */
export interface KeywordRange {
  start: number;
  end: number;
}

/** Compiled sets kept; the oldest goes first. */
export const KEYWORD_CACHE_SIZE = 16;

/** A letter, number, combining mark or underscore on either side makes a match part of a word. */
const WORD_CHAR = /[\p{L}\p{N}\p{M}_]/u;
const cache = new Map<string, KeywordMatcher>();

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The words trimmed, sorted and deduplicated by their lower-case form (the first kept). */
function cleanWords(words: readonly string[]): string[] {
  const sorted = words
    .map((w) => w.trim())
    .filter((w) => w !== '')
    .sort();
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const word of sorted) {
    const folded = word.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    kept.push(word);
  }
  return kept;
}

/** The matcher of a set of words; none for no words. The same set gives the same object. */
export function keywordMatcher(words: readonly string[]): KeywordMatcher | null {
  const kept = cleanWords(words);
  if (kept.length === 0) return null;
  const key = kept.join('\n');
  const known = cache.get(key);
  if (known !== undefined) {
    cache.delete(key);
    cache.set(key, known);
    return known;
  }
  // Longest first, so at one place the longest word that ends on a boundary wins.
  const alternatives = [...kept]
    .sort((a, b) => b.length - a.length)
    .map((word) => word.split(/\s+/u).map(escape).join('\\s+'));
  const pattern = new RegExp(`(?:${alternatives.join('|')})(?![\\p{L}\\p{N}\\p{M}_])`, 'giu');
  const matcher: KeywordMatcher = { key, words: kept, pattern };
  cache.set(key, matcher);
  while (cache.size > KEYWORD_CACHE_SIZE) cache.delete(cache.keys().next().value!);
  return matcher;
}

/** The character before `at` as one code point (a surrogate pair counts once). */
function charBefore(text: string, at: number): string {
  if (at === 0) return '';
  const low = text.charCodeAt(at - 1);
  if (low >= 0xdc00 && low <= 0xdfff && at >= 2) return text.slice(at - 2, at);
  return text[at - 1]!;
}

function charLength(text: string, at: number): number {
  const code = text.codePointAt(at);
  return code !== undefined && code > 0xffff ? 2 : 1;
}

/**
 * Every whole-word match in `text[from, to)`. A match with a word character just before it is
 * skipped and the scan moves on one whole character; after a match it goes on past it.
 */
export function keywordRanges(
  text: string,
  matcher: KeywordMatcher,
  from = 0,
  to = text.length,
): KeywordRange[] {
  const ranges: KeywordRange[] = [];
  const pattern = new RegExp(matcher.pattern.source, matcher.pattern.flags);
  pattern.lastIndex = from;
  for (;;) {
    const match = pattern.exec(text);
    if (match === null || match.index >= to) break;
    const at = match.index;
    const end = at + match[0].length;
    if (match[0] === '' || WORD_CHAR.test(charBefore(text, at))) {
      pattern.lastIndex = at + charLength(text, at);
      continue;
    }
    // A match running past `to` reaches into what follows (code): it is no mark.
    if (end <= to) ranges.push({ start: at, end });
    pattern.lastIndex = end;
  }
  return ranges;
}

function segmentsOf(text: string, ranges: readonly KeywordRange[]): KeywordSegment[] {
  const out: KeywordSegment[] = [];
  let from = 0;
  for (const { start, end } of ranges) {
    if (start > from) out.push({ text: text.slice(from, start), keyword: false });
    out.push({ text: text.slice(start, end), keyword: true });
    from = end;
  }
  if (from < text.length || out.length === 0) out.push({ text: text.slice(from), keyword: false });
  return out;
}

/**
 * The text cut into plain and marked segments that join back to it exactly. With `open` (the
 * text still grows), a match that reaches the very end is left plain.
 */
export function keywordSegments(
  text: string,
  matcher: KeywordMatcher | null,
  open = false,
): KeywordSegment[] {
  if (matcher === null || text === '') return [{ text, keyword: false }];
  const ranges = keywordRanges(text, matcher).filter((r) => !(open && r.end === text.length));
  return segmentsOf(text, ranges);
}

/**
 * The parts of a streaming text that are code: fenced blocks (a line beginning with three
 * backticks toggles, unless it sits inside an open code span) and code spans (a run of 1 to 3
 * backticks up to the next run as long anywhere ahead; an unclosed one is code to the end).
 * Code is code from the moment it opens.
 */
export function streamedCodeRanges(text: string): KeywordRange[] {
  const code: KeywordRange[] = [];
  const n = text.length;
  let i = 0;
  let lineStart = true;
  // The next run of each length, looked up once and again only after the scan passes it.
  const nextRun: number[] = [-2, -2, -2, -2];
  const runAt = (len: number, from: number) => {
    const held = nextRun[len]!;
    if (held === -1 || held >= from) return held;
    let at = text.indexOf('`', from);
    while (at !== -1) {
      let j = at;
      while (text.charCodeAt(j) === 96) j += 1;
      if (j - at === len) break;
      at = text.indexOf('`', j);
    }
    nextRun[len] = at;
    return at;
  };
  while (i < n) {
    if (lineStart) {
      let k = i;
      while (text[k] === ' ' || text[k] === '\t') k += 1;
      if (text.startsWith('```', k)) {
        // To the end of the next line that opens with three backticks, or to the end.
        let end = n;
        for (let p = text.indexOf('\n', k); p !== -1; p = text.indexOf('\n', p + 1)) {
          let q = p + 1;
          while (text[q] === ' ' || text[q] === '\t') q += 1;
          if (text.startsWith('```', q)) {
            const after = text.indexOf('\n', q);
            end = after === -1 ? n : after;
            break;
          }
        }
        // A fence that never closes is code to the end.
        code.push({ start: i, end });
        i = end;
        lineStart = false;
        continue;
      }
    }
    const c = text[i]!;
    if (c === '\n') {
      lineStart = true;
      i += 1;
      continue;
    }
    lineStart = false;
    if (c === '`') {
      let j = i;
      while (text.charCodeAt(j) === 96) j += 1;
      const len = j - i;
      if (len > 3) {
        i = j;
        continue;
      }
      const close = runAt(len, j);
      const end = close === -1 ? n : close + len;
      code.push({ start: i, end });
      i = end;
      continue;
    }
    i += 1;
  }
  return code;
}

/**
 * The marks of a streaming text over the whole of it: never inside code, and a match touching the
 * end is held back until the next character shows it is a whole word.
 */
export function streamedKeywordSegments(
  text: string,
  matcher: KeywordMatcher | null,
): KeywordRange[] {
  if (matcher === null || text === '') return [];
  const ranges: KeywordRange[] = [];
  let from = 0;
  const scan = (to: number) => {
    if (to > from) ranges.push(...keywordRanges(text, matcher, from, to));
  };
  for (const block of streamedCodeRanges(text)) {
    scan(block.start);
    from = block.end;
  }
  scan(text.length);
  return ranges.filter((r) => r.end < text.length);
}

/** The segments of one paragraph of a streaming text, from the whole text's marks; a mark cut by
 * the paragraph's edge is drawn plain. */
export function streamedKeywordText(
  part: string,
  start: number,
  ranges: readonly KeywordRange[],
): KeywordSegment[] {
  const end = start + part.length;
  const inside = ranges
    .filter((r) => r.start >= start && r.end <= end)
    .map((r) => ({ start: r.start - start, end: r.end - start }));
  return segmentsOf(part, inside);
}

/** The words in force for a pane: the everywhere list, then the workspace's, each once in any case. */
export function effectiveKeywords(
  everywhere: readonly string[],
  workspace: readonly string[] | undefined,
): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const word of [...everywhere, ...(workspace ?? [])]) {
    const folded = word.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    out.push(word);
  }
  return out;
}

const styled = new WeakMap<KeywordMatcher, WeakMap<object, WeakMap<object, KeywordMatcher>>>();

/** A matcher with its look; one styled copy per (set, look), held weakly. */
export function withAppearance(matcher: KeywordMatcher, look: HighlightLook): KeywordMatcher {
  let byStyle = styled.get(matcher);
  if (byStyle === undefined) styled.set(matcher, (byStyle = new WeakMap()));
  let byOverrides = byStyle.get(look.style);
  if (byOverrides === undefined) byStyle.set(look.style, (byOverrides = new WeakMap()));
  let copy = byOverrides.get(look.overrides);
  if (copy === undefined) {
    copy = { ...matcher, appearance: look };
    byOverrides.set(look.overrides, copy);
  }
  return copy;
}

export function buildKeywordMatcher(
  everywhere: readonly string[],
  workspace: readonly string[] | undefined,
  look: HighlightLook,
): KeywordMatcher | null {
  const matcher = keywordMatcher(effectiveKeywords(everywhere, workspace));
  return matcher === null ? null : withAppearance(matcher, look);
}

/** Test hook: forget every compiled set. */
export function resetKeywordCacheForTests(): void {
  cache.clear();
}
