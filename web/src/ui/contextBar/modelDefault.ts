// Whether a session runs on something other than its provider's default model. Model values
// come from different places (the catalog's family words, the CLI's full dated ids, a context
// suffix), so they are normalised and compared by family before they are called different.

import type { CatalogEntry } from '../../agent/catalog';
import type { VendorDefaults } from '../../settings/preferences';

const BRACKET_FLAG = /\s*\[[^\]]*\]$/u;
const DATE_STAMP = /-(?:\d{8}|\d{4}-\d{2}(?:-\d{2})?)$/u;
const FAMILY_WORD = /^[a-z0-9]+$/iu;
const TOKEN_SPLIT = /[-._:/\s]+/u;

export function normaliseModel(value: string): string {
  return value.trim().replace(BRACKET_FLAG, '').toLowerCase().replace(DATE_STAMP, '');
}

function isNoModel(value: string): boolean {
  const v = value.trim().toLowerCase();
  return v === '' || v === 'default';
}

function familyWords(models: readonly CatalogEntry[]): Set<string> {
  const words = new Set<string>();
  for (const m of models) {
    const v = m.value.toLowerCase();
    if (v !== 'default' && FAMILY_WORD.test(v)) words.add(v);
  }
  return words;
}

/** The one family word of the catalog that is a whole token of the value; none for zero or two. */
function familyOf(value: string, words: ReadonlySet<string>): string | null {
  const found = new Set(
    normaliseModel(value)
      .split(TOKEN_SPLIT)
      .filter((t) => words.has(t)),
  );
  return found.size === 1 ? ([...found][0] ?? null) : null;
}

export function modelsDiffer(
  effective: string,
  providerDefault: string,
  models: readonly CatalogEntry[],
): boolean {
  if (isNoModel(effective) || isNoModel(providerDefault)) return false;
  const a = normaliseModel(effective);
  const b = normaliseModel(providerDefault);
  if (a === b) return false;
  const words = familyWords(models);
  const fa = familyOf(a, words);
  const fb = familyOf(b, words);
  if (fa !== null && fb !== null) return fa !== fb;
  // A bare family word against a value of no known family proves nothing.
  if ((words.has(a) && fb === null) || (words.has(b) && fa === null)) return false;
  return true;
}

export function providerDefaultModel(
  vendor: string | null | undefined,
  profile: { model?: string } | null | undefined,
  models: readonly CatalogEntry[],
  defaults: Pick<VendorDefaults, 'model'> | null | undefined,
): string | null {
  if (!vendor) return null;
  if (profile) return profile.model?.trim() || null;
  const pinned = defaults?.model ?? '';
  if (pinned === '' || pinned === 'default') return null;
  return models.some((m) => m.value === pinned) ? pinned : null;
}

export function overriddenDefault(
  effective: string | null | undefined,
  providerDefault: string | null | undefined,
  models: readonly CatalogEntry[],
): string | null {
  if (!effective || !providerDefault) return null;
  return modelsDiffer(effective, providerDefault, models) ? providerDefault : null;
}

export function modelMatches(
  reported: string,
  offered: string,
  models: readonly CatalogEntry[],
): boolean {
  if (reported.trim() === '' || offered.trim() === '') return false;
  if (normaliseModel(reported) === normaliseModel(offered)) return true;
  const words = familyWords(models);
  const word = offered.trim().toLowerCase();
  return words.has(word) && familyOf(reported, words) === word;
}
