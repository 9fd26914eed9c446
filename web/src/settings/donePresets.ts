// "Done means" steps: the list of follow-through steps and the ids checked per workspace.
import { isPlainObject, parseJsonText } from './storage';
import { collapseSpaces } from './keywords';
import { encodedLength, normaliseWorkspaceMap } from './workspaceMap';

export interface DonePreset {
  id: string;
  text: string;
}

export const MAX_DONE_PRESETS = 12;
export const MAX_DONE_PRESET_LENGTH = 300;
export const MAX_DONE_PRESET_BYTES = 6144;
export const MAX_WORKSPACE_DONE_BYTES = 4096;

const BABYSIT_TEXT =
  'Babysit the PR: once it is open, call session_watch with its URL and stop, without polling, sleeping or looping. When a [Tarvo babysit] message wakes you, fix the review feedback and failed checks on the newest commit it lists, push, and stop again. The watch ends when the PR is merged or closed';
const OLDER_BABYSIT_TEXT = 'Babysit the PR: watch CI and review comments and fix until green';

export const DEFAULT_DONE_PRESETS: readonly DonePreset[] = Object.freeze([
  { id: 'open-pr', text: 'Open a pull request when done' },
  { id: 'babysit-pr', text: BABYSIT_TEXT },
  { id: 'start-preview', text: 'Start a preview I can try and post the link' },
]);

const PRESET_ID = /^[a-z0-9-]{1,40}$/;

/** One bullet line: collapsed; over 300 characters or holding a control character cleans to empty. */
export function cleanDonePresetText(text: string): string {
  const collapsed = collapseSpaces(text);
  if ([...collapsed].length > MAX_DONE_PRESET_LENGTH || /\p{Cc}/u.test(collapsed)) return '';
  return collapsed;
}

/** Valid steps, each id once, at most 12 and 6 KiB of JSON (stopping at the first that does not fit). */
export function normaliseDonePresets(value: unknown): DonePreset[] {
  if (!Array.isArray(value)) return [];
  const steps: DonePreset[] = [];
  const seen = new Set<string>();
  let size = 2;
  for (const item of value) {
    if (steps.length >= MAX_DONE_PRESETS) break;
    if (!isPlainObject(item)) continue;
    const { id, text } = item;
    if (typeof id !== 'string' || !PRESET_ID.test(id) || seen.has(id) || typeof text !== 'string')
      continue;
    const cleaned = cleanDonePresetText(text);
    if (cleaned === '') continue;
    const step = { id, text: cleaned };
    const added = encodedLength(step) + (steps.length > 0 ? 1 : 0);
    if (size + added > MAX_DONE_PRESET_BYTES) break;
    size += added;
    seen.add(id);
    steps.push(step);
  }
  return steps;
}

/** The stored list; nothing stored or unparseable text gives the built-in steps. */
export function parseDonePresets(text: string | null): DonePreset[] {
  const parsed = parseJsonText(text);
  if (parsed === undefined) return DEFAULT_DONE_PRESETS.map((step) => ({ ...step }));
  return normaliseDonePresets(parsed).map((step) =>
    step.id === 'babysit-pr' && step.text === OLDER_BABYSIT_TEXT
      ? { ...step, text: BABYSIT_TEXT }
      : step,
  );
}

/** Workspace id to the checked step ids that exist in `steps`, each once; empty entries dropped. */
export function normaliseWorkspaceDoneChecks(
  value: unknown,
  steps: readonly DonePreset[],
  knownIds?: readonly string[] | null,
): Record<string, string[]> {
  const ids = new Set(steps.map((step) => step.id));
  return normaliseWorkspaceMap(
    value,
    (entry) => {
      if (!Array.isArray(entry)) return null;
      const checked = [
        ...new Set(entry.filter((id): id is string => typeof id === 'string' && ids.has(id))),
      ];
      return checked.length > 0 ? checked : null;
    },
    MAX_WORKSPACE_DONE_BYTES,
    knownIds,
  );
}

export function parseWorkspaceDoneChecks(
  text: string | null,
  steps: readonly DonePreset[],
): Record<string, string[]> {
  return normaliseWorkspaceDoneChecks(parseJsonText(text), steps);
}

/** Whether a list is exactly the starting steps, in order, with their texts. */
export function isDefaultDonePresets(steps: readonly DonePreset[]): boolean {
  return (
    steps.length === DEFAULT_DONE_PRESETS.length &&
    steps.every(
      (step, i) =>
        step.id === DEFAULT_DONE_PRESETS[i]?.id && step.text === DEFAULT_DONE_PRESETS[i]?.text,
    )
  );
}

/**
 * A fresh step id: random, not counted, so a step added on one device never takes the id of one
 * removed on another and inherits its checks.
 */
export function newDonePresetId(
  taken: readonly DonePreset[],
  random: () => number = Math.random,
): string {
  const used = new Set(taken.map((step) => step.id));
  for (;;) {
    let tail = '';
    while (tail.length < 8) tail += Math.floor(random() * 36).toString(36);
    const id = `custom-${tail.slice(0, 8)}`;
    if (PRESET_ID.test(id) && !used.has(id)) return id;
  }
}

/** Why a typed step cannot be stored; null when it is blank or cleans to something. */
export function donePresetProblem(text: string): string | null {
  if (text.trim() === '' || cleanDonePresetText(text) !== '') return null;
  return [...collapseSpaces(text)].length > MAX_DONE_PRESET_LENGTH
    ? `A step can be at most ${MAX_DONE_PRESET_LENGTH} characters.`
    : 'That step has characters that cannot be sent.';
}
