// What the effort and speed pickers offer a session and what their chips and notes say. A pick is
// an ask to the session: the chips read the level the pane record confirms, never the pick.

import type { CatalogEntry } from '../../agent/catalog';
import { EFFORT_LEVELS } from '../../settings/extraFlags';

export const APPLIES_ON_RESTART = 'Applies when the session restarts';
export const SWITCH_NOTE = 'switching keeps history and resets the prompt cache';
export const SWITCH_CODEX_NEXT_PROMPT = 'Codex applies a switch from the next prompt';
export const EFFORT_CODEX_NEXT_PROMPT = 'Codex applies a new level from the next prompt';
export const EFFORT_APPLIES_AT_ONCE = 'Claude applies a new level to this session at once';
export const EFFORT_CODEX_NO_DEFAULT =
  'Codex cannot put a running thread back on its default; it returns to it on the next restart';
export const MODE_CODEX_NEXT_PROMPT =
  'Codex applies a switch from the next prompt; Full access also allows the running turn';
export const MODE_LABEL = 'Permission mode';
export const SPEED_LABEL = 'Speed';
export const SPEED_FAST_DESCRIPTION = 'Faster output, at a higher price per token';
export const SPEED_NEXT_TURN = 'A new speed applies from the next turn';
export const SPEED_NORMAL = 'normal';
export const SPEED_FAST = 'fast';
export const DEFAULT_LEVEL_LABEL = 'Default';

export interface EffortOption {
  /** A vendor word, or empty for the CLI's own default. */
  value: string;
  label: string;
  disabled: boolean;
  hint?: string;
}

export interface SpeedOption {
  value: string;
  label: string;
  description?: string;
}

const SPEED_TEXT: Readonly<Record<string, { label: string; description: string }>> = {
  [SPEED_NORMAL]: { label: 'Normal', description: 'The standard speed and price' },
  [SPEED_FAST]: { label: 'Fast', description: SPEED_FAST_DESCRIPTION },
};

function sameVendor(vendor: string, name: string): boolean {
  return vendor.toLowerCase() === name;
}

function capitalised(word: string): string {
  return word === '' ? word : word.charAt(0).toUpperCase() + word.slice(1);
}

/** The vendor's effort words; none for a vendor outside the table. */
export function effortLevels(vendor: string): readonly string[] {
  const key = vendor.toLowerCase();
  return Object.hasOwn(EFFORT_LEVELS, key) ? (EFFORT_LEVELS[key] ?? []) : [];
}

/** The vendor's own word for the control. */
export function effortWord(vendor: string): string {
  if (sameVendor(vendor, 'claude')) return 'Thinking level';
  if (sameVendor(vendor, 'codex')) return 'Reasoning effort';
  return 'Effort';
}

/** "Default", or "Default (level)" when the daemon named one of the vendor's words. */
export function effortDefaultLabel(vendor: string, defaultLevel?: string | null): string {
  return defaultLevel && effortLevels(vendor).includes(defaultLevel)
    ? `${DEFAULT_LEVEL_LABEL} (${defaultLevel})`
    : DEFAULT_LEVEL_LABEL;
}

/** Default first, then one row per level; nothing for a vendor without levels. */
export function effortOptions(
  vendor: string,
  exited: boolean,
  defaultLevel?: string | null,
): EffortOption[] {
  const levels = effortLevels(vendor);
  if (levels.length === 0) return [];
  // A running codex thread cannot take its override back; a spawn takes the CLI default anywhere.
  const noDefault = sameVendor(vendor, 'codex') && !exited;
  const first: EffortOption = {
    value: '',
    label: effortDefaultLabel(vendor, defaultLevel),
    disabled: noDefault,
    ...(noDefault ? { hint: EFFORT_CODEX_NO_DEFAULT } : {}),
  };
  return [
    first,
    ...levels.map((level) => ({ value: level, label: capitalised(level), disabled: false })),
  ];
}

export function effortChipText(level: string | undefined): string {
  return level ? capitalised(level) : DEFAULT_LEVEL_LABEL;
}

/** When a new level takes effect. */
export function effortWhen(vendor: string, exited: boolean): string {
  if (exited) return APPLIES_ON_RESTART;
  return sameVendor(vendor, 'codex') ? EFFORT_CODEX_NEXT_PROMPT : EFFORT_APPLIES_AT_ONCE;
}

export function effortTip(vendor: string, exited: boolean): string {
  return `${effortWord(vendor)}: ${effortWhen(vendor, exited)}`;
}

/** The note under the model rows, for a session that can switch. */
export function modelSwitchNote(vendor: string, exited: boolean): string {
  if (exited) return APPLIES_ON_RESTART;
  return sameVendor(vendor, 'codex') ? SWITCH_CODEX_NEXT_PROMPT : SWITCH_NOTE;
}

/** The speeds the model's catalog entry lists; the empty model is the entry "default". */
export function modelSpeeds(models: readonly CatalogEntry[], model: string): string[] {
  const name = model === '' ? 'default' : model;
  return models.find((m) => m.value === name)?.speeds ?? [];
}

/** Only with listed speeds and no provider profile: the fast mode runs on the vendor's service. */
export function canPickSpeed(
  models: readonly CatalogEntry[],
  model: string,
  profile: string | null | undefined,
): boolean {
  return !profile && modelSpeeds(models, model).length > 0;
}

export function speedOptions(speeds: readonly string[]): SpeedOption[] {
  return speeds.map((value) => {
    const text = Object.hasOwn(SPEED_TEXT, value) ? SPEED_TEXT[value] : undefined;
    return text ? { value, ...text } : { value, label: value };
  });
}

/** The tree leaves the field out for normal. */
export function currentSpeed(speedMode: string | undefined): string {
  return speedMode === SPEED_FAST ? SPEED_FAST : SPEED_NORMAL;
}

export function speedChipText(speed: string): string {
  return speedOptions([speed])[0]?.label ?? speed;
}

/** A running turn finishes at the speed it started at. */
export function speedWhen(exited: boolean): string {
  return exited ? APPLIES_ON_RESTART : SPEED_NEXT_TURN;
}

export function speedTip(exited: boolean): string {
  return `${SPEED_LABEL}: ${speedWhen(exited)}`;
}

/** When a mode pick lands: on restart for an exited session, from the next prompt on Codex. */
export function modeSwitchNote(vendor: string, exited: boolean): string | null {
  if (exited) return APPLIES_ON_RESTART;
  return sameVendor(vendor, 'codex') ? MODE_CODEX_NEXT_PROMPT : null;
}
