// Writes of the highlighted words: adding and removing a word in the everywhere list or in one
// workspace's list, and the default look. Each write reads the store at write time, so two quick
// edits never undo each other.

import {
  collapseSpaces,
  isKeywordAllowed,
  MAX_KEYWORDS,
  normaliseWorkspaceKeywords,
} from './keywords';
import { preferences, setPreference } from './preferences';
import type { HighlightStyle } from './highlight';

/** The everywhere list, or one workspace's list under its preference key. */
export type KeywordList = { kind: 'everywhere' } | { kind: 'workspace'; key: string };

export const KEYWORD_REFUSALS = Object.freeze({
  notAllowed: 'That word has characters that cannot be highlighted.',
  duplicate: 'Already in this list.',
  full: `This list is full at ${MAX_KEYWORDS} words.`,
  noRoom: 'No room left in this list: remove some words first.',
});

export function listWords(list: KeywordList): string[] {
  const p = preferences();
  if (list.kind === 'everywhere') return p.chatKeywords;
  return Object.hasOwn(p.workspaceKeywords, list.key) ? (p.workspaceKeywords[list.key] ?? []) : [];
}

function storeList(
  list: KeywordList,
  words: string[],
  knownIds: readonly string[] | null,
): string[] {
  if (list.kind === 'everywhere') return setPreference('chatKeywords', words).chatKeywords;
  const entries = Object.entries(preferences().workspaceKeywords).filter(([id]) => id !== list.key);
  if (words.length > 0) entries.push([list.key, words]);
  let map: Record<string, string[]> = Object.fromEntries(entries);
  // A full budget gives up the lists nobody here knows before it would cut this one.
  if (knownIds !== null && knownIds.length > 0)
    map = normaliseWorkspaceKeywords(map, [...knownIds, list.key]);
  const kept = setPreference('workspaceKeywords', map).workspaceKeywords;
  return Object.hasOwn(kept, list.key) ? (kept[list.key] ?? []) : [];
}

/** Adds a word; answers null once stored, else the refusal to show. An empty draft is null too. */
export function addKeyword(
  list: KeywordList,
  draft: string,
  knownIds: readonly string[] | null = null,
): string | null {
  const word = collapseSpaces(draft);
  if (word === '') return null;
  if (!isKeywordAllowed(word)) return KEYWORD_REFUSALS.notAllowed;
  const words = listWords(list);
  const folded = word.toLowerCase();
  if (words.some((w) => w.toLowerCase() === folded)) return KEYWORD_REFUSALS.duplicate;
  if (words.length >= MAX_KEYWORDS) return KEYWORD_REFUSALS.full;
  const kept = storeList(list, [...words, word], knownIds);
  return kept.some((w) => w.toLowerCase() === folded) ? null : KEYWORD_REFUSALS.noRoom;
}

export function removeKeyword(list: KeywordList, word: string): void {
  storeList(
    list,
    listWords(list).filter((w) => w !== word),
    null,
  );
}

/** Lays `patch` over the default look in force. */
export function setHighlightStyle(patch: Partial<HighlightStyle>): void {
  setPreference('chatHighlightStyle', { ...preferences().chatHighlightStyle, ...patch });
}
