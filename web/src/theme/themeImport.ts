// Importing a theme pack from a file: the size is checked before anything is read, the text is
// checked as a pack, and a refusal is worded from the keys it lacks.

import { DENSITY_PACKS } from './density';
import { compileTheme } from './compile';
import type { ThemePack } from './packs';
import { REQUIRED_PACK_KEYS, parseThemePack, type PackCheck } from './themeStore';

/** A theme file larger than this is refused unread. */
export const THEME_FILE_MAX_BYTES = 1024 * 1024;
export const IMPORT_ERROR_KEYS = 6;

/** "Not a theme pack: missing " and at most six keys, then how many more. */
export function importThemeError(missing: readonly string[]): string {
  const shown = missing.slice(0, IMPORT_ERROR_KEYS).join(', ');
  const rest = missing.length - IMPORT_ERROR_KEYS;
  return `Not a theme pack: missing ${shown}${rest > 0 ? ` and ${rest} more` : ''}`;
}

/** A chosen file checked as a pack; one over the size limit counts as bad JSON, unread. */
export async function readThemeFile(file: Blob): Promise<PackCheck> {
  if (file.size > THEME_FILE_MAX_BYTES) return { missing: [...REQUIRED_PACK_KEYS] };
  return parseThemePack(await file.text());
}

export interface ThemeSwatch {
  ground: string;
  raised: string;
  accent: string;
}

/** A pack's three tile colours: ground, raised surface and primary accent, airy metrics. */
export function themeSwatch(pack: ThemePack): ThemeSwatch {
  const vars = compileTheme(pack, DENSITY_PACKS.airy).vars;
  return {
    ground: vars['--color-surface-ground'] ?? '',
    raised: vars['--color-surface-raised'] ?? '',
    accent: vars['--color-accent-primary'] ?? '',
  };
}
