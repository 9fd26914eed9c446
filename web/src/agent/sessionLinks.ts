// The web links a session's transcript named, for the session detail sheet: only https
// addresses with a host and no user name or password, each titled so that no label can pass for
// a host it is not. Read from finished replies and finished tool output only.

import { withoutUnsafe } from '../machines/machinesReport';
import type { FeedRow } from './feedState';
import { trimUrlToken } from './markdown';

export interface SessionLink {
  url: string;
  title: string;
}

export const ROW_SCAN_CHARS = 256_000;
export const LINKS_PER_ROW = 20;
export const LINKS_MAX = 100;
export const TITLE_PATH_CHARS = 80;

// A named link (label of 1 to 120 characters, no "]" or line end) or a bare https address.
const LINK =
  /\[([^\]\n]{1,120})\]\((https:\/\/[^\s)]*(?:\([^\s)]*\)[^\s)]*)*)\)|https:\/\/[^\s<>"`]+/g;
// What makes a label look like an address: a dot, a slash, a colon, a backslash, an at sign, the
// look-alike dots and slashes, the word "dot", or "www".
const ADDRESS_LIKE =
  /[./:\\@\u2024\u2027\u2044\u2215\u29F8\u3002\uFE52\uFF0E\uFF0F\uFF61]|\bdot\b|www/iu;

/** A label cleaned for showing: normalised, without invisible or filler characters, white space collapsed. */
function cleanLabel(label: string): string {
  return withoutUnsafe(label.normalize('NFKC')).replace(/\s+/gu, ' ').trim();
}

function cut(text: string, max: number): string {
  const points = [...text];
  return points.length > max ? `${points.slice(0, max).join('')}…` : text;
}

export function linkTitle(url: string, label: string | null): string {
  const parsed = new URL(url);
  const cleaned = label === null ? '' : cleanLabel(label);
  if (cleaned !== '' && !ADDRESS_LIKE.test(cleaned)) return `${cleaned} (${parsed.host})`;
  const path = parsed.pathname === '/' ? '' : parsed.pathname;
  return `${parsed.host}${cut(path, TITLE_PATH_CHARS)}`;
}

function rowText(row: FeedRow): string | null {
  if (row.kind === 'assistant' && !row.streaming) return row.text;
  if (row.kind === 'tool' && row.done && typeof row.output === 'string') return row.output;
  return null;
}

/** Every link the rows named, newest first; one named again moves to the front with its new title. */
export function sessionLinks(rows: readonly FeedRow[]): SessionLink[] {
  const byUrl = new Map<string, string>();
  for (const row of rows) {
    const text = rowText(row);
    if (text === null) continue;
    let found = 0;
    for (const match of text.slice(0, ROW_SCAN_CHARS).matchAll(LINK)) {
      if (found >= LINKS_PER_ROW) break;
      const url = trimUrlToken(match[2] ?? match[0], ['https:']);
      if (url === null) continue;
      found += 1;
      byUrl.delete(url);
      byUrl.set(url, linkTitle(url, match[1] ?? null));
      if (byUrl.size > LINKS_MAX) byUrl.delete(byUrl.keys().next().value!);
    }
  }
  return [...byUrl].reverse().map(([url, title]) => ({ url, title }));
}
