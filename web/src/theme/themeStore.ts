// The chosen pack id and the person's imported pack ("theme.json"), kept on this device.
import {
  parseJsonText,
  readStored,
  removeStored,
  writeStored,
  isPlainObject,
} from '../settings/storage';
import { isOpaqueHex } from './colour';
import { packKeyPaths, valueAt } from './compile';
import { THEME_PACKS, type ThemePack, defaultPack } from './packs';

export const THEME_STORAGE_KEY = 'tarvo.theme';
export const CUSTOM_PACK_STORAGE_KEY = 'tarvo.theme.custom';
export const CUSTOM_PACK_ID = 'custom';

/** What a pack must have: every leaf of the default pack but its id. */
export const REQUIRED_PACK_KEYS: readonly string[] = packKeyPaths(defaultPack).filter(
  (path) => path !== 'id',
);

export interface PackCheck {
  pack?: ThemePack;
  missing: string[];
}

/** The keys the colour ramps read: they must be opaque "#rrggbb" for the compiler to use them. */
function rampKeys(appearance: unknown): string[] {
  const keys = ['colors.accent.primary', 'colors.text.primary'];
  return appearance === 'light' ? [...keys, 'colors.surface.base'] : keys;
}

/**
 * Checks a value as a theme pack. A key is missing when it is not a non-blank text, when
 * `appearance` is not "dark" or "light", and when a colour the ramps read is not opaque "#rrggbb"
 * (the compiler could not build the pack otherwise). A short pack is refused, never completed.
 */
export function validateThemePack(value: unknown): PackCheck {
  if (!isPlainObject(value)) return { missing: [...REQUIRED_PACK_KEYS] };
  const appearance = valueAt(value, 'appearance');
  const ramps = new Set(rampKeys(appearance));
  const missing = REQUIRED_PACK_KEYS.filter((path) => {
    const at = valueAt(value, path);
    if (typeof at !== 'string' || at.trim() === '') return true;
    if (path === 'appearance') return at !== 'dark' && at !== 'light';
    return ramps.has(path) && !isOpaqueHex(at);
  });
  if (missing.length > 0) return { missing };
  return { pack: { ...(value as unknown as ThemePack), id: CUSTOM_PACK_ID }, missing: [] };
}

/** A theme file's text checked as a pack; unparseable text misses every key. */
export function parseThemePack(text: string): PackCheck {
  return validateThemePack(parseJsonText(text));
}

/** The imported pack, checked exactly like the file it came from; none when it fails. */
export function readCustomPack(): ThemePack | null {
  return validateThemePack(parseJsonText(readStored(CUSTOM_PACK_STORAGE_KEY))).pack ?? null;
}

export function writeCustomPack(pack: ThemePack): void {
  writeStored(CUSTOM_PACK_STORAGE_KEY, JSON.stringify(pack));
}

export function clearCustomPack(): void {
  removeStored(CUSTOM_PACK_STORAGE_KEY);
}

/** The shipped packs, then the imported one when there is one (read afresh on every call). */
export function themePacks(): ThemePack[] {
  const custom = readCustomPack();
  return custom ? [...THEME_PACKS, custom] : [...THEME_PACKS];
}

/** The pack with that id, else the default pack. */
export function packById(id: unknown): ThemePack {
  return themePacks().find((pack) => pack.id === id) ?? defaultPack;
}

export function readStoredThemeId(): string | null {
  return readStored(THEME_STORAGE_KEY);
}

export function storeThemeId(id: string): void {
  writeStored(THEME_STORAGE_KEY, id);
}
