// The one message held for a pane that cannot send now (its machine is away), mirrored in this
// window's storage so a remount keeps it. Keyed by machine and pane: a pane with the same id on
// another machine never sends it.

import { refKey } from '../core/stateTree';
import { isPlainObject, parseJsonText, windowStore } from '../settings/storage';
import { readSkills, type DraftSkill, type PaneRef } from './drafts';

export interface QueuedImage {
  media_type: string;
  data: string;
  name?: string;
}

export interface QueuedMessage {
  text: string;
  images: QueuedImage[];
  skills: DraftSkill[];
}

export const QUEUED_PREFIX = 'tarvo.queued.';

export const queuedStorageKey = (pane: PaneRef) =>
  QUEUED_PREFIX + refKey(pane.machineId, pane.paneId);

function readImage(value: unknown): QueuedImage | null {
  if (!isPlainObject(value)) return null;
  const { media_type, data, name } = value;
  if (typeof media_type !== 'string' || typeof data !== 'string') return null;
  return typeof name === 'string' ? { media_type, data, name } : { media_type, data };
}

/** The held message; a missing skills key is none, malformed images and skills are skipped. */
export function readQueued(pane: PaneRef): QueuedMessage | null {
  const value = parseJsonText(windowStore.read(queuedStorageKey(pane)));
  if (!isPlainObject(value) || typeof value.text !== 'string') return null;
  const images = Array.isArray(value.images)
    ? value.images.flatMap((image) => readImage(image) ?? [])
    : [];
  const skills = Array.isArray(value.skills)
    ? value.skills.flatMap((skill) => readSkills([skill]) ?? [])
    : [];
  return { text: value.text, images, skills };
}

export function writeQueued(pane: PaneRef, message: QueuedMessage): void {
  windowStore.write(queuedStorageKey(pane), JSON.stringify(message));
}

export function clearQueued(pane: PaneRef): void {
  windowStore.remove(queuedStorageKey(pane));
}
