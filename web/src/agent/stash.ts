// Drafts set aside for later: one list across every machine and session, in web storage (their
// images stay in this window's memory only). The stash key in a box with words stashes them; in an
// empty box it lists the stash, and applying an entry takes it out.

import {
  parseJsonText,
  isPlainObject,
  readStored,
  removeStored,
  storedKeys,
  subscribeStored,
  writeStored,
} from '../settings/storage';
import { freshTime, readSkills, type DraftImage, type DraftSkill } from './drafts';

export const STASH_PREFIX = 'tarvo.stash.';
export const MAX_LABEL_CHARS = 80;
export const STASHED_NOTICE = 'Draft stashed. Press the stash key in an empty box to apply it.';

export interface StashEntry {
  id: string;
  text: string;
  skills: DraftSkill[];
  imageCount: number;
  label: string;
  createdAt: number;
}

export interface AppliedStash {
  text: string;
  skills: DraftSkill[];
  images: DraftImage[];
  imagesLost: number;
}

const images = new Map<string, DraftImage[]>();
const listeners = new Set<() => void>();
let cache: StashEntry[] | null = null;
let counter = 0;

function changed(): void {
  cache = null;
  for (const listener of [...listeners]) listener();
}

// A write from another tab of a browser client reaches this one as a storage event.
if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    if (event.key === null || event.key.startsWith(STASH_PREFIX)) changed();
  });
}
subscribeStored((key) => {
  if (key.startsWith(STASH_PREFIX)) cache = null;
});

export function subscribeStash(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

function parseEntry(id: string, value: unknown, now: number): StashEntry | null {
  if (!isPlainObject(value) || typeof value.text !== 'string') return null;
  const skills = readSkills(value.skills);
  const createdAt = freshTime(value.updatedAt, now);
  const count = value.imageCount;
  const label = typeof value.label === 'string' ? value.label : '';
  if (skills === null || createdAt === null) return null;
  if (typeof count !== 'number' || !Number.isInteger(count) || count < 0) return null;
  return { id, text: value.text, skills, imageCount: count, label, createdAt };
}

/** Every stash of this device, newest first; malformed and expired entries are removed. */
export function listStash(now = Date.now()): StashEntry[] {
  if (cache !== null && cache.every((entry) => freshTime(entry.createdAt, now) !== null)) {
    return cache;
  }
  const list: StashEntry[] = [];
  for (const key of storedKeys(STASH_PREFIX)) {
    const id = key.slice(STASH_PREFIX.length);
    const entry = parseEntry(id, parseJsonText(readStored(key)), now);
    if (entry === null) {
      removeStored(key);
      images.delete(id);
    } else list.push(entry);
  }
  list.sort((a, b) => b.createdAt - a.createdAt || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
  cache = list;
  return list;
}

/** Sets a draft aside; nothing is stashed when it is empty or storage refuses. */
export function stashDraft(
  draft: { text: string; skills: readonly DraftSkill[]; images: readonly DraftImage[] },
  label: string,
  now = Date.now(),
): StashEntry | null {
  if (draft.text.trim() === '' && draft.skills.length === 0 && draft.images.length === 0) {
    return null;
  }
  const id = `${now.toString(36)}-${counter++}`;
  const entry = {
    text: draft.text,
    skills: [...draft.skills],
    label: [...label].slice(0, MAX_LABEL_CHARS).join(''),
    imageCount: draft.images.length,
    updatedAt: now,
  };
  if (!writeStored(STASH_PREFIX + id, JSON.stringify(entry))) return null;
  if (draft.images.length > 0) images.set(id, [...draft.images]);
  changed();
  return { id, ...entry, createdAt: now };
}

/** Takes an entry out (only while storage still holds it; another tab may have taken it). */
export function applyStash(id: string, now = Date.now()): AppliedStash | null {
  const key = STASH_PREFIX + id;
  const entry = parseEntry(id, parseJsonText(readStored(key)), now);
  removeStored(key);
  const held = images.get(id) ?? [];
  images.delete(id);
  changed();
  if (entry === null) return null;
  return {
    text: entry.text,
    skills: entry.skills,
    images: held,
    imagesLost: Math.max(0, entry.imageCount - held.length),
  };
}

export function deleteStash(id: string): void {
  removeStored(STASH_PREFIX + id);
  images.delete(id);
  changed();
}

/** The words after what the box holds, with a blank line between. */
export function appendWithBlankLine(held: string, more: string): string {
  if (held.trim() === '') return more;
  if (more === '') return held;
  return `${held.trimEnd()}\n\n${more}`;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** What applying an entry could not bring along, or null when it brought everything. */
export function stashNotice(applied: AppliedStash, skillsDropped: boolean): string | null {
  const notes: string[] = [];
  if (skillsDropped && applied.skills.length > 0) {
    notes.push(
      `${plural(applied.skills.length, 'skill', 'skills')} dropped, this session takes none`,
    );
  }
  if (applied.imagesLost > 0) {
    notes.push(
      `${plural(applied.imagesLost, 'image', 'images')} ${applied.imagesLost === 1 ? 'was' : 'were'} not kept after a restart`,
    );
  }
  return notes.length > 0 ? notes.join('; ') : null;
}

/** Test hook. */
export function resetStashForTests(): void {
  images.clear();
  listeners.clear();
  cache = null;
}
