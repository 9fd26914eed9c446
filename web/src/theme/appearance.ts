// The appearance record: pack, density, glass, text options and Follow OS, how it is stored,
// and how it is applied to the page's root element.
import { useEffect, useRef } from 'react';
import { onOff, readOptIn, readOptOut, readStored, writeStored } from '../settings/storage';
import { DENSITY_PACKS, type Density, densityById } from './density';
import { type CompiledTheme, compileTheme, writeCompiledTheme } from './compile';
import { type ThemePack, defaultPack } from './packs';
import { THEME_STORAGE_KEY, packById } from './themeStore';

export type ParagraphSpacing = 'tight' | 'normal' | 'roomy';
export const PARAGRAPH_SPACINGS: readonly ParagraphSpacing[] = ['tight', 'normal', 'roomy'];

export interface Appearance {
  themeId: string;
  density: Density;
  glass: boolean;
  monoAssistant: boolean;
  spellCheck: boolean;
  paragraphSpacing: ParagraphSpacing;
  followOs: boolean;
}

export const APPEARANCE_STORAGE_KEYS: Readonly<Record<keyof Appearance, string>> = Object.freeze({
  themeId: THEME_STORAGE_KEY,
  density: 'tarvo.density',
  glass: 'tarvo.glass',
  monoAssistant: 'tarvo.monoAssistant',
  spellCheck: 'tarvo.spellCheck',
  paragraphSpacing: 'tarvo.paragraphSpacing',
  followOs: 'tarvo.followOs',
});

export const defaultAppearance: Readonly<Appearance> = Object.freeze({
  themeId: defaultPack.id,
  density: 'airy',
  glass: true,
  monoAssistant: false,
  spellCheck: false,
  paragraphSpacing: 'normal',
  followOs: false,
});

export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';
const LIGHT_SCHEME_QUERY = '(prefers-color-scheme: light)';
const LIGHT_PACK_ID = 'light';

export function paragraphSpacingById(value: unknown): ParagraphSpacing {
  return PARAGRAPH_SPACINGS.find((spacing) => spacing === value) ?? 'normal';
}

/** Every field read from storage and normalised; values this build no longer ships read as defaults. */
export function readAppearance(): Appearance {
  const K = APPEARANCE_STORAGE_KEYS;
  return {
    themeId: packById(readStored(K.themeId)).id,
    density: densityById(readStored(K.density)),
    glass: readOptOut(readStored(K.glass)),
    monoAssistant: readOptIn(readStored(K.monoAssistant)),
    spellCheck: readOptIn(readStored(K.spellCheck)),
    paragraphSpacing: paragraphSpacingById(readStored(K.paragraphSpacing)),
    followOs: readOptIn(readStored(K.followOs)),
  };
}

/** Writes all seven keys; a refusing storage makes the choices last for this run only. */
export function storeAppearance(record: Appearance): void {
  const K = APPEARANCE_STORAGE_KEYS;
  writeStored(K.themeId, record.themeId);
  writeStored(K.density, record.density);
  writeStored(K.glass, onOff(record.glass));
  writeStored(K.monoAssistant, onOff(record.monoAssistant));
  writeStored(K.spellCheck, onOff(record.spellCheck));
  writeStored(K.paragraphSpacing, record.paragraphSpacing);
  writeStored(K.followOs, onOff(record.followOs));
}

/** Whether the system prefers dark; a page without media queries, or with no stated preference, is dark. */
export function prefersDarkScheme(query: string = DARK_SCHEME_QUERY): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return true;
  try {
    if (window.matchMedia(query).matches) return true;
    return !window.matchMedia(LIGHT_SCHEME_QUERY).matches;
  } catch {
    return true;
  }
}

/** The pack id in force: the choice itself, or with Follow OS the light pack or the dark half. */
export function effectiveThemeId(record: Appearance, systemPrefersDark: boolean): string {
  if (!record.followOs) return record.themeId;
  if (!systemPrefersDark) return LIGHT_PACK_ID;
  const chosen = packById(record.themeId);
  return chosen.appearance === 'dark' ? chosen.id : defaultPack.id;
}

export function effectivePack(record: Appearance): ThemePack {
  return packById(effectiveThemeId(record, prefersDarkScheme()));
}

const FLAT_GLASS: Readonly<Record<string, string>> = {
  '--glass-panel-alpha': '100%',
  '--glass-card-alpha': '100%',
  '--glass-composer-alpha': '100%',
  '--glass-blur-lg': '0px',
  '--glass-blur-md': '0px',
  '--glass-blur-sm': '0px',
};

/**
 * Compiles the effective pack with the record's density and applies it to `root`. A pack that
 * cannot be compiled gives way to the default pack, so the page is never left unstyled.
 */
export function applyAppearance(record: Appearance, root: HTMLElement): CompiledTheme {
  const density = DENSITY_PACKS[densityById(record.density)];
  let compiled: CompiledTheme;
  try {
    compiled = compileTheme(effectivePack(record), density);
  } catch {
    compiled = compileTheme(defaultPack, density);
  }
  if (!record.glass) compiled = { ...compiled, vars: { ...compiled.vars, ...FLAT_GLASS } };
  writeCompiledTheme(compiled, root);
  root.dataset.glass = onOff(record.glass);
  root.dataset.monoAssistant = onOff(record.monoAssistant);
  root.dataset.spellCheck = onOff(record.spellCheck);
  root.dataset.paragraphSpacing = paragraphSpacingById(record.paragraphSpacing);
  return compiled;
}

/** Calls back with whether the system now prefers dark, at each flip; answers the stop function. */
export function watchOsScheme(
  callback: (prefersDark: boolean) => void,
  query: string = DARK_SCHEME_QUERY,
): () => void {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return () => {};
  let list: MediaQueryList;
  try {
    list = window.matchMedia(query);
  } catch {
    return () => {};
  }
  const onChange = () => callback(prefersDarkScheme(query));
  list.addEventListener('change', onChange);
  return () => list.removeEventListener('change', onChange);
}

/** While enabled, calls the latest callback whenever the system scheme flips. */
export function useOsScheme(enabled: boolean, callback: (prefersDark: boolean) => void): void {
  const latest = useRef(callback);
  useEffect(() => {
    latest.current = callback;
  });
  useEffect(() => {
    if (!enabled) return undefined;
    return watchOsScheme((prefersDark) => latest.current(prefersDark));
  }, [enabled]);
}
