// Highlighted word lists: cleaning and caps of the synced word lists.
import { parseJsonText } from './storage';
import { encodedLength, normaliseWorkspaceMap } from './workspaceMap';

export const MAX_KEYWORD_LENGTH = 64;
export const MAX_KEYWORDS = 100;
export const MAX_KEYWORD_LIST_BYTES = 8192;
export const MAX_WORKSPACE_KEYWORD_BYTES = 16384;

/** Trimmed, with every run of white space made one space. */
export function collapseSpaces(text: string): string {
  return text.trim().replace(/\s+/gu, ' ');
}

/** The key a word's style override is kept under: collapsed and lower-cased. */
export function keywordKey(word: string): string {
  return collapseSpaces(word).toLowerCase();
}

/** A word can be highlighted when it holds no control character and is not only invisible format characters. */
export function isKeywordAllowed(word: string): boolean {
  if (/\p{Cc}/u.test(word)) return false;
  return !/^\p{Cf}+$/u.test(word);
}

/** Cleans a word list: texts only, collapsed, allowed, each once in any case, at most 100 and 8 KiB. */
export function normaliseKeywordList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const words: string[] = [];
  const seen = new Set<string>();
  let size = 2;
  for (const item of value) {
    if (words.length >= MAX_KEYWORDS) break;
    if (typeof item !== 'string') continue;
    const word = collapseSpaces(item);
    if (word === '' || [...word].length > MAX_KEYWORD_LENGTH || !isKeywordAllowed(word)) continue;
    const folded = word.toLowerCase();
    if (seen.has(folded)) continue;
    const added = encodedLength(word) + (words.length > 0 ? 1 : 0);
    if (size + added > MAX_KEYWORD_LIST_BYTES) break;
    size += added;
    seen.add(folded);
    words.push(word);
  }
  return words;
}

/** A stored word list; absent or unparseable text gives an empty list. */
export function parseKeywordList(text: string | null): string[] {
  return normaliseKeywordList(parseJsonText(text));
}

/** Workspace id to its cleaned word list; empty lists dropped, the map held to 16 KiB. */
export function normaliseWorkspaceKeywords(
  value: unknown,
  knownIds?: readonly string[] | null,
): Record<string, string[]> {
  return normaliseWorkspaceMap(
    value,
    (entry) => {
      const words = normaliseKeywordList(entry);
      return words.length > 0 ? words : null;
    },
    MAX_WORKSPACE_KEYWORD_BYTES,
    knownIds,
  );
}

export function parseWorkspaceKeywords(text: string | null): Record<string, string[]> {
  return normaliseWorkspaceKeywords(parseJsonText(text));
}
