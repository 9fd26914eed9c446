// Everything typed or gathered for a message that has not gone yet, kept outside every view so a
// tab switch, a remount or a restart loses nothing: the unsent words and skill chips (this device,
// web storage), the attached images and referenced sessions (this window, memory), the quoted
// passages (web storage with a read cache). Every entry is keyed by machine and pane together
// (`refKey`), since two machines can hand out the same pane id. A session row reads `hasDraft`;
// the pane's composer reads, writes and claims.

import { useCallback, useSyncExternalStore } from 'react';
import { refKey } from '../core/stateTree';
import {
  isPlainObject,
  parseJsonText,
  readStored,
  removeStored,
  storedKeys,
  writeStored,
} from '../settings/storage';
import { forgetFeedPosition } from './feedPositions';
import { forgetSentPreviews } from './sentPreviews';

export interface PaneRef {
  machineId: string;
  paneId: string;
}

export interface DraftSkill {
  name: string;
  /** Only present when true. */
  bundled?: true;
}

export interface Draft {
  text: string;
  skills: DraftSkill[];
  updatedAt: number;
}

/** An image held for the next message: its payload, and an id for as long as it is held. */
export interface DraftImage {
  id: number;
  media_type: string;
  data: string;
  name?: string;
}

export interface ComposerQuote {
  id: string;
  text: string;
  remark: string;
}

export interface SessionReference {
  /** The session in this client. */
  pane: PaneRef;
  name: string;
  /** The daemon's own machine id (from its hello), which the agent's session tools route by. */
  machineId?: string;
  machineName?: string;
  workspace: string;
  workspaceId: string;
  vendor?: string;
}

export const DRAFT_PREFIX = 'tarvo.draft.';
export const QUOTES_PREFIX = 'tarvo.quotes.';
export const DRAFT_EXPIRY_MS = 1_209_600_000;
export const MAX_QUOTES = 20;
export const MAX_QUOTE_CHARS = 4_000;
export const MAX_REFERENCES = 8;
export const MAX_RECALL_SKILLS = 16;

const paneKeyOf = (pane: PaneRef) => refKey(pane.machineId, pane.paneId);
export const draftStorageKey = (pane: PaneRef) => DRAFT_PREFIX + paneKeyOf(pane);
const bareDraftKey = (pane: PaneRef) => DRAFT_PREFIX + pane.paneId;
const quotesKey = (pane: PaneRef) => QUOTES_PREFIX + paneKeyOf(pane);

// ---- Reading stored entries ---------------------------------------------------------------

/** The skills of a stored entry (at most 16 read), or null when any of them is malformed. */
export function readSkills(value: unknown): DraftSkill[] | null {
  if (value === undefined) return [];
  if (!Array.isArray(value)) return null;
  const skills: DraftSkill[] = [];
  for (const skill of value.slice(0, MAX_RECALL_SKILLS)) {
    if (!isPlainObject(skill) || typeof skill.name !== 'string' || skill.name === '') return null;
    skills.push(
      skill.bundled === true ? { name: skill.name, bundled: true } : { name: skill.name },
    );
  }
  return skills;
}

/** A stored time that is known, finite, not in the future and less than 14 days old. */
export function freshTime(value: unknown, now: number): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value) || value > now) return null;
  return now - value >= DRAFT_EXPIRY_MS ? null : value;
}

export function parseDraft(value: unknown, now: number): Draft | null {
  if (!isPlainObject(value) || typeof value.text !== 'string') return null;
  const skills = readSkills(value.skills);
  const updatedAt = freshTime(value.updatedAt, now);
  if (skills === null || updatedAt === null) return null;
  return { text: value.text, skills, updatedAt };
}

function parseQuotes(value: unknown, now: number): ComposerQuote[] | null {
  if (!isPlainObject(value) || !Array.isArray(value.quotes)) return null;
  if (freshTime(value.updatedAt, now) === null) return null;
  const quotes: ComposerQuote[] = [];
  for (const quote of value.quotes.slice(0, MAX_QUOTES)) {
    if (!isPlainObject(quote)) return null;
    const { id, text, remark } = quote;
    if (typeof id !== 'string' || typeof text !== 'string' || typeof remark !== 'string') {
      return null;
    }
    if (text.trim() === '') return null;
    quotes.push({ id, text, remark });
  }
  return quotes;
}

const meaningful = (text: string, skills: readonly DraftSkill[]) =>
  text.trim() !== '' || skills.length > 0;

// ---- Memory of this window ----------------------------------------------------------------

/** Whether a meaningful draft is saved, per pane key; absent means not read yet. */
const flags = new Map<string, boolean>();
const closed = new Set<string>();
const attachments = new Map<string, DraftImage[]>();
const references = new Map<string, SessionReference[]>();
const quoteCache = new Map<string, ComposerQuote[]>();
const listeners = new Map<string, Set<() => void>>();
/** Rows that peeked at a draft under a bare pane id, by that id: told again once it is claimed. */
const peekers = new Map<string, Set<string>>();
let nextImageId = 1;

function notify(key: string): void {
  for (const listener of [...(listeners.get(key) ?? [])]) listener();
}

function setFlag(key: string, value: boolean): void {
  const was = flags.get(key);
  flags.set(key, value);
  if (was !== value) notify(key);
}

/** Hears when the pane's mark may change: its flag flips, or its images, references or quotes. */
export function subscribeDraft(pane: PaneRef, listener: () => void): () => void {
  const key = paneKeyOf(pane);
  const entry = () => listener();
  const set = listeners.get(key) ?? new Set();
  set.add(entry);
  listeners.set(key, set);
  return () => {
    set.delete(entry);
    if (set.size === 0) listeners.delete(key);
  };
}

// ---- Drafts -------------------------------------------------------------------------------

/** The pane's saved draft; one under the bare pane id (earlier builds) is claimed for this pane. */
export function readDraft(pane: PaneRef, now = Date.now()): Draft | null {
  const key = paneKeyOf(pane);
  const own = draftStorageKey(pane);
  let text = readStored(own);
  if (text === null) {
    const bare = readStored(bareDraftKey(pane));
    if (bare !== null) {
      writeStored(own, bare);
      removeStored(bareDraftKey(pane));
      text = bare;
      releasePeekers(pane.paneId, key);
    }
  }
  if (text === null) {
    setFlag(key, false);
    return null;
  }
  const draft = parseDraft(parseJsonText(text), now);
  if (draft === null) removeStored(own);
  setFlag(key, draft !== null && meaningful(draft.text, draft.skills));
  return draft;
}

// Every other row that only peeked at the claimed draft reads again, after the current drawing.
function releasePeekers(paneId: string, claimer: string | null): void {
  const keys = peekers.get(paneId);
  if (keys === undefined) return;
  peekers.delete(paneId);
  queueMicrotask(() => {
    for (const key of keys) {
      if (key === claimer) continue;
      flags.delete(key);
      notify(key);
    }
  });
}

/** Saves the pane's words and skills; an empty draft clears it; a closed pane is refused. */
export function writeDraft(
  pane: PaneRef,
  draft: { text: string; skills: readonly DraftSkill[] },
  now = Date.now(),
): boolean {
  const key = paneKeyOf(pane);
  if (closed.has(key)) return false;
  if (!meaningful(draft.text, draft.skills)) {
    clearDraft(pane);
    return true;
  }
  const stored: Draft = { text: draft.text, skills: [...draft.skills], updatedAt: now };
  const saved = writeStored(draftStorageKey(pane), JSON.stringify(stored));
  setFlag(key, saved);
  return saved;
}

export function clearDraft(pane: PaneRef): void {
  removeStored(draftStorageKey(pane));
  if (readStored(bareDraftKey(pane)) !== null) {
    removeStored(bareDraftKey(pane));
    releasePeekers(pane.paneId, null);
  }
  setFlag(paneKeyOf(pane), false);
}

/** Whether the pane holds something unsent; a draft under the bare pane id is only peeked at. */
export function hasDraft(pane: PaneRef, now = Date.now()): boolean {
  const key = paneKeyOf(pane);
  if ((attachments.get(key)?.length ?? 0) > 0) return true;
  if ((references.get(key)?.length ?? 0) > 0) return true;
  if (readDraftQuotes(pane, now).length > 0) return true;
  const known = flags.get(key);
  if (known !== undefined) return known;
  let text = readStored(draftStorageKey(pane));
  if (text === null) {
    text = readStored(bareDraftKey(pane));
    if (text !== null) {
      const set = peekers.get(pane.paneId) ?? new Set<string>();
      set.add(key);
      peekers.set(pane.paneId, set);
    }
  }
  const draft = text === null ? null : parseDraft(parseJsonText(text), now);
  const value = draft !== null && meaningful(draft.text, draft.skills);
  flags.set(key, value);
  return value;
}

/**
 * The pane was closed: every later write for it is refused (an unmount racing the close cannot
 * bring the draft back), and everything held for it goes, with its sent previews and reading place.
 */
export function closeDraft(pane: PaneRef): void {
  const key = paneKeyOf(pane);
  closed.add(key);
  attachments.delete(key);
  references.delete(key);
  quoteCache.delete(key);
  removeStored(quotesKey(pane));
  forgetSentPreviews(key);
  forgetFeedPosition(key);
  removeStored(draftStorageKey(pane));
  flags.set(key, false);
  notify(key);
}

/** Once at start: every draft and quotes entry that is malformed or expired goes. */
export function purgeExpiredDrafts(now = Date.now()): void {
  for (const key of storedKeys(QUOTES_PREFIX)) {
    if (parseQuotes(parseJsonText(readStored(key)), now) === null) removeStored(key);
  }
  for (const key of storedKeys(DRAFT_PREFIX)) {
    if (parseDraft(parseJsonText(readStored(key)), now) !== null) continue;
    removeStored(key);
    const paneKey = key.slice(DRAFT_PREFIX.length);
    if (flags.get(paneKey) === true) setFlag(paneKey, false);
  }
}

// ---- Images, references and quotes ----------------------------------------------------------

const NO_IMAGES: DraftImage[] = [];
const NO_REFERENCES: SessionReference[] = [];

export function readDraftAttachments(pane: PaneRef): DraftImage[] {
  return attachments.get(paneKeyOf(pane)) ?? NO_IMAGES;
}

/** Gives images their ids for as long as they are held. */
export function heldImages(images: readonly Omit<DraftImage, 'id'>[]): DraftImage[] {
  return images.map((image) => ({ ...image, id: nextImageId++ }));
}

/** Replaces the pane's images; a closed pane is refused. */
export function writeDraftAttachments(pane: PaneRef, images: readonly DraftImage[]): boolean {
  const key = paneKeyOf(pane);
  if (closed.has(key)) return false;
  if (images.length === 0 && !attachments.has(key)) return true;
  if (images.length === 0) attachments.delete(key);
  else attachments.set(key, [...images]);
  notify(key);
  return true;
}

export function readDraftReferences(pane: PaneRef): SessionReference[] {
  return references.get(paneKeyOf(pane)) ?? NO_REFERENCES;
}

export const referenceKey = (reference: SessionReference) =>
  refKey(reference.pane.machineId, reference.pane.paneId);

/** Adds a session to the next message; refused for a closed pane, a repeat and a ninth. */
export function addDraftReference(pane: PaneRef, reference: SessionReference): boolean {
  const key = paneKeyOf(pane);
  const list = readDraftReferences(pane);
  if (closed.has(key) || list.length >= MAX_REFERENCES) return false;
  if (list.some((held) => referenceKey(held) === referenceKey(reference))) return false;
  return writeDraftReferences(pane, [...list, reference]);
}

export function writeDraftReferences(pane: PaneRef, list: readonly SessionReference[]): boolean {
  const key = paneKeyOf(pane);
  if (closed.has(key)) return false;
  if (list.length === 0 && !references.has(key)) return true;
  if (list.length === 0) references.delete(key);
  else references.set(key, [...list]);
  notify(key);
  return true;
}

export function readDraftQuotes(pane: PaneRef, now = Date.now()): ComposerQuote[] {
  const key = paneKeyOf(pane);
  const cached = quoteCache.get(key);
  if (cached !== undefined) return cached;
  const text = readStored(quotesKey(pane));
  const quotes = text === null ? [] : parseQuotes(parseJsonText(text), now);
  if (quotes === null) removeStored(quotesKey(pane));
  quoteCache.set(key, quotes ?? []);
  return quotes ?? [];
}

/** Saves the pane's quotes (an empty list removes them); a refusing store keeps them in memory. */
export function writeDraftQuotes(
  pane: PaneRef,
  quotes: readonly ComposerQuote[],
  now = Date.now(),
): boolean {
  const key = paneKeyOf(pane);
  if (closed.has(key)) return false;
  quoteCache.set(key, [...quotes]);
  if (quotes.length === 0) removeStored(quotesKey(pane));
  else writeStored(quotesKey(pane), JSON.stringify({ quotes, updatedAt: now }));
  notify(key);
  return true;
}

let quoteCounter = 0;

/** Adds a passage (trimmed, cut at 4,000 characters); refused when empty, closed or a 21st. */
export function addDraftQuote(pane: PaneRef, text: string, remark = '', now = Date.now()): boolean {
  const passage = text.trim().slice(0, MAX_QUOTE_CHARS);
  const quotes = readDraftQuotes(pane, now);
  if (passage === '' || closed.has(paneKeyOf(pane)) || quotes.length >= MAX_QUOTES) return false;
  const id = `${now.toString(36)}-${quoteCounter++}`;
  return writeDraftQuotes(pane, [...quotes, { id, text: passage, remark: remark.trim() }], now);
}

// ---- Hooks ----------------------------------------------------------------------------------

/** Whether any of the machine's panes holds a draft; redraws only when that answer flips. */
export function useHasDraft(machineId: string, paneIds: readonly string[]): boolean {
  // One subscription per set of panes, however often the caller builds its list.
  const panes = paneIds.join('\n');
  const subscribe = useCallback(
    (listener: () => void) => {
      const stops = panes
        .split('\n')
        .map((paneId) => subscribeDraft({ machineId, paneId }, listener));
      return () => {
        for (const stop of stops) stop();
      };
    },
    [machineId, panes],
  );
  const read = () => paneIds.some((paneId) => hasDraft({ machineId, paneId }));
  return useSyncExternalStore(subscribe, read, read);
}

function usePaneValue<T>(pane: PaneRef | null, read: (pane: PaneRef) => T, none: T): T {
  return useSyncExternalStore(
    (listener) => (pane === null ? () => {} : subscribeDraft(pane, listener)),
    () => (pane === null ? none : read(pane)),
    () => (pane === null ? none : read(pane)),
  );
}

export const useDraftAttachments = (pane: PaneRef | null) =>
  usePaneValue(pane, readDraftAttachments, NO_IMAGES);
export const useDraftReferences = (pane: PaneRef | null) =>
  usePaneValue(pane, readDraftReferences, NO_REFERENCES);
const NO_QUOTES: ComposerQuote[] = [];
export const useDraftQuotes = (pane: PaneRef | null) =>
  usePaneValue(pane, (p) => readDraftQuotes(p), NO_QUOTES);

/** Test hook: nothing held, nobody listening, no pane closed. */
export function resetDraftsForTests(): void {
  flags.clear();
  closed.clear();
  attachments.clear();
  references.clear();
  quoteCache.clear();
  listeners.clear();
  peekers.clear();
}
