// Every shortcut the front end listens for is one row of one table: handlers ask it for their
// chord by id, and the Keybindings panel lists it, so no key is promised that nothing hears.
// Beside it, the session switcher's most-recently-used list and its step rules.

import type { SessionRef, Workspace } from './types/machineState';
import { refKey } from './stateTree';
import { isApplePlatform, type NavigatorFacts } from './text';

export interface KeyChord {
  /** Meta or Control, whichever the keyboard has: demanded when set, never refused when not. */
  mod?: boolean;
  /** Exact in both directions. */
  shift?: boolean;
  /** Demanded when set, never refused when not. */
  alt?: boolean;
  /** The Control key itself on every keyboard, Meta refused: demanded when set. */
  ctrl?: boolean;
  /** As the keyboard event reports it; a single letter compares without regard to case. */
  key: string;
}

export type KeybindingGroup =
  'App' | 'Settings' | 'Composer' | 'Permissions' | 'Palette' | 'New session';

export interface Keybinding {
  id: string;
  group: KeybindingGroup;
  label: string;
  keys: KeyChord;
}

const row = (id: string, group: KeybindingGroup, label: string, keys: KeyChord): Keybinding =>
  Object.freeze({ id, group, label, keys: Object.freeze(keys) });

/** In the order the panel lists it: from keys that work anywhere to those that need a surface. */
export const KEYBINDINGS: readonly Keybinding[] = Object.freeze([
  row('settle-session', 'App', 'Settle or Unsettle the selected session', {
    mod: true,
    shift: true,
    key: 'S',
  }),
  row('command-palette', 'App', 'Command palette', { mod: true, key: 'K' }),
  row('settings', 'App', 'Settings', { mod: true, key: ',' }),
  row('session-mru-back', 'App', 'Switch to the previous session', { ctrl: true, key: 'Tab' }),
  row('session-mru-forward', 'App', 'Walk the session switcher the other way', {
    ctrl: true,
    shift: true,
    key: 'Tab',
  }),
  row('developer-tools-f12', 'App', 'Developer tools', { key: 'F12' }),
  row('developer-tools-inspect', 'App', 'Inspect', { mod: true, shift: true, key: 'I' }),
  row('leave-settings', 'Settings', 'Leave settings', { key: 'Escape' }),
  row('skill-save', 'Settings', 'Save the skill file', { mod: true, key: 'S' }),
  row('composer-send', 'Composer', 'Send a message', { key: 'Enter' }),
  row('composer-newline', 'Composer', 'Newline in the composer', { shift: true, key: 'Enter' }),
  row('composer-recall', 'Composer', 'Take back or copy the last message', { key: 'ArrowUp' }),
  row('composer-queue', 'Composer', 'Queue a message for the next turn', {
    alt: true,
    key: 'Enter',
  }),
  row('composer-stash', 'Composer', 'Stash or apply a draft', { mod: true, key: 'S' }),
  row('permission-allow', 'Permissions', 'Allow the request', { key: 'Enter' }),
  row('permission-deny', 'Permissions', 'Deny the request', { key: 'Escape' }),
  row('palette-scope', 'Palette', 'Cycle the scope', { key: 'Tab' }),
  row('palette-run', 'Palette', 'Run the highlighted command', { key: 'Enter' }),
  row('palette-split', 'Palette', 'Run in a split', { shift: true, key: 'Enter' }),
  row('palette-close', 'Palette', 'Close the palette', { key: 'Escape' }),
  row('palette-hide-settled', 'Palette', 'Hide or show settled sessions', {
    mod: true,
    shift: true,
    key: 'H',
  }),
  row('start-session', 'New session', 'Start the session', { key: 'Enter' }),
  row('start-background', 'New session', 'Start in the background', { mod: true, key: 'Enter' }),
  row('start-newline', 'New session', 'Newline in the message', { shift: true, key: 'Enter' }),
]);

const BY_ID = new Map(KEYBINDINGS.map((b) => [b.id, b]));

export function keybinding(id: string): Keybinding {
  const found = BY_ID.get(id);
  if (found === undefined) throw new Error(`no keybinding named ${id}`);
  return found;
}

export type ChordEvent = Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>;

export function matchesChord(event: ChordEvent, chord: KeyChord): boolean {
  if (chord.mod === true && !event.metaKey && !event.ctrlKey) return false;
  if (chord.alt === true && !event.altKey) return false;
  if (chord.ctrl === true && (!event.ctrlKey || event.metaKey)) return false;
  if (event.shiftKey !== (chord.shift === true)) return false;
  return event.key.toLowerCase() === chord.key.toLowerCase();
}

const ARROWS: Readonly<Record<string, string>> = {
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
};
const APPLE_KEYS: Readonly<Record<string, string>> = { Enter: '⏎', Escape: '⎋', Tab: '⇥' };

function keyText(key: string, apple: boolean): string {
  if (Object.hasOwn(ARROWS, key)) return ARROWS[key] ?? key;
  if (apple && Object.hasOwn(APPLE_KEYS, key)) return APPLE_KEYS[key] ?? key;
  return key.length === 1 ? key.toUpperCase() : key;
}

/** The chord in the running platform's convention. */
export function chordLabel(chord: KeyChord, facts?: NavigatorFacts): string {
  const apple = isApplePlatform(facts);
  const key = keyText(chord.key, apple);
  if (chord.ctrl === true)
    return apple
      ? `⌃${chord.shift === true ? '⇧' : ''}${key}`
      : `Ctrl+${chord.shift === true ? 'Shift+' : ''}${key}`;
  if (chord.mod === true) {
    // As the shared hint writer spells it: glyphs run together on Apple, words elsewhere.
    const parts = [chord.shift === true ? 'Shift' : null, chord.alt === true ? 'Alt' : null];
    const mods = parts.filter((p): p is string => p !== null);
    return apple
      ? `⌘${mods.map((p) => (p === 'Shift' ? '⇧' : '⌥')).join('')}${key}`
      : ['Ctrl', ...mods, key].join('+');
  }
  if (chord.alt === true) return apple ? `⌥${key}` : `Alt+${key}`;
  if (chord.shift === true) return apple ? `⇧${key}` : `Shift+${key}`;
  return key;
}

/** The accessibility spelling; a mod chord is written in its Control and Meta forms. */
export function ariaKeyShortcuts(chord: KeyChord): string {
  const key = chord.key.length === 1 ? chord.key.toUpperCase() : chord.key;
  const rest = [
    chord.alt === true ? 'Alt' : null,
    chord.shift === true ? 'Shift' : null,
    key,
  ].filter((p): p is string => p !== null);
  if (chord.mod === true) return `${['Control', ...rest].join('+')} ${['Meta', ...rest].join('+')}`;
  return [chord.ctrl === true ? 'Control' : null, ...rest].filter((p) => p !== null).join('+');
}

export function bindingLabel(binding: Keybinding, enterMode: string): string {
  if (enterMode === 'queue') {
    if (binding.id === 'composer-send') return 'Send a message (queues while a turn runs)';
    if (binding.id === 'composer-queue') return 'Steer the running turn instead';
  }
  return binding.label;
}

// ---- the session switcher's list -----------------------------------------------------------

export const SESSION_MRU_LIMIT = 50;
export const SESSION_MRU_KEY = 'tarvo.device.sessionMru';

export type MruList = readonly SessionRef[];

const sameSession = (a: SessionRef, b: SessionRef): boolean =>
  a.machineId === b.machineId && a.tabId === b.tabId;

/** The shown session in front; the same list when it already heads it in the same workspace. */
export function touchMru(list: MruList, shown: SessionRef): MruList {
  const head = list[0];
  if (head !== undefined && sameSession(head, shown) && head.workspaceId === shown.workspaceId)
    return list;
  return [shown, ...list.filter((e) => !sameSession(e, shown))].slice(0, SESSION_MRU_LIMIT);
}

export interface MruSlice {
  machineId: string;
  reach: string;
  workspaces: readonly Workspace[];
}

const entryKey = refKey;

/** Each workspace's session keys on its machine, made once for the workspace. */
const workspaceKeys = new WeakMap<Workspace, { machineId: string; keys: string[] }>();

function keysOf(machineId: string, workspace: Workspace): readonly string[] {
  const held = workspaceKeys.get(workspace);
  if (held !== undefined && held.machineId === machineId) return held.keys;
  const keys = workspace.tabs.map((t) => entryKey(machineId, t.id));
  workspaceKeys.set(workspace, { machineId, keys });
  return keys;
}

/** Every session a live machine holds now. */
export function liveKeys(slices: readonly MruSlice[]): Set<string> {
  const keys = new Set<string>();
  for (const s of slices)
    if (s.reach === 'live')
      for (const w of s.workspaces) for (const key of keysOf(s.machineId, w)) keys.add(key);
  return keys;
}

/**
 * Drops entries whose machine is live, that were seen in this run, and that the machine no
 * longer holds; an entry not delivered yet, or on an offline machine, is kept.
 */
export function pruneMru(
  list: MruList,
  slices: readonly MruSlice[],
  seen: ReadonlySet<string>,
  held: ReadonlySet<string> = liveKeys(slices),
): MruList {
  const liveMachines = new Set(slices.filter((s) => s.reach === 'live').map((s) => s.machineId));
  const kept = list.filter((e) => {
    const key = entryKey(e.machineId, e.tabId);
    return !(liveMachines.has(e.machineId) && seen.has(key) && !held.has(key));
  });
  return kept.length === list.length ? list : kept;
}

/** The entries a live machine holds now, each in the workspace the tree has it in today. */
export function switchable(list: MruList, slices: readonly MruSlice[]): SessionRef[] {
  const where = new Map<string, string>();
  for (const s of slices)
    if (s.reach === 'live')
      for (const w of s.workspaces)
        for (const t of w.tabs) where.set(entryKey(s.machineId, t.id), w.id);
  const out: SessionRef[] = [];
  for (const e of list) {
    const workspaceId = where.get(entryKey(e.machineId, e.tabId));
    if (workspaceId !== undefined)
      out.push({ machineId: e.machineId, workspaceId, tabId: e.tabId });
  }
  return out;
}

function isRef(value: unknown): value is SessionRef {
  if (typeof value !== 'object' || value === null) return false;
  const { machineId, workspaceId, tabId } = value as Record<string, unknown>;
  return (
    typeof machineId === 'string' && typeof workspaceId === 'string' && typeof tabId === 'string'
  );
}

/** The stored list: absent, unreadable or malformed reads as empty; at most 50 rows kept. */
export function readMru(
  storage: Pick<Storage, 'getItem'> | null = globalThis.localStorage ?? null,
): MruList {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(SESSION_MRU_KEY) ?? 'null');
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter(isRef)
      .slice(0, SESSION_MRU_LIMIT)
      .map(({ machineId, workspaceId, tabId }) => ({ machineId, workspaceId, tabId }));
  } catch {
    return [];
  }
}

/** Writes the list back; a refusing storage keeps it for this run only. */
export function writeMru(
  list: MruList,
  storage: Pick<Storage, 'setItem'> | null = globalThis.localStorage ?? null,
): boolean {
  try {
    storage?.setItem(SESSION_MRU_KEY, JSON.stringify(list));
    return storage !== null;
  } catch {
    return false;
  }
}

export type SwitcherState = { held: false } | { held: true; index: number; open: boolean };
export type SwitcherAction = 'escape' | 'release' | 'back' | 'forward';

/** One step of the switcher over a walk of `count` entries (entry 0 is the session on screen). */
export function switcherStep(
  state: SwitcherState,
  action: SwitcherAction,
  count: number,
): { state: SwitcherState; commit: number | null } {
  const idle: SwitcherState = { held: false };
  if (action === 'escape') return { state: idle, commit: null };
  if (action === 'release')
    return { state: idle, commit: state.held && state.index > 0 ? state.index : null };
  if (count < 2) return { state: idle, commit: null };
  if (!state.held)
    return {
      state: { held: true, index: action === 'back' ? 1 : count - 1, open: false },
      commit: null,
    };
  const step = action === 'back' ? 1 : -1;
  return {
    state: { held: true, index: (state.index + step + count) % count, open: true },
    commit: null,
  };
}
