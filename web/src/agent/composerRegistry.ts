// How outside code (the command palette) reaches a pane's composer: each mounted composer
// registers its handle under its pane key (machine and pane), so a pane with the same id on
// another machine never receives what was meant for this one.

import { refKey } from '../core/stateTree';
import type { DraftSkill, PaneRef } from './drafts';

export interface ComposerHandle {
  insert: (text: string) => void;
  attachSkill: (skill: DraftSkill) => void;
}

const handles = new Map<string, ComposerHandle>();

/** Registers while mounted; the stop removes the entry only while it is still this handle. */
export function registerComposer(pane: PaneRef, handle: ComposerHandle): () => void {
  const key = refKey(pane.machineId, pane.paneId);
  handles.set(key, handle);
  return () => {
    if (handles.get(key) === handle) handles.delete(key);
  };
}

/** False when the pane has no composer, so the caller can say nothing happened. */
export function insertIntoComposer(pane: PaneRef, text: string): boolean {
  const handle = handles.get(refKey(pane.machineId, pane.paneId));
  handle?.insert(text);
  return handle !== undefined;
}

export function attachSkillToComposer(pane: PaneRef, skill: DraftSkill): boolean {
  const handle = handles.get(refKey(pane.machineId, pane.paneId));
  handle?.attachSkill(skill);
  return handle !== undefined;
}
