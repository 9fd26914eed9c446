// The look of highlighted words: the default style and per-word overrides.
import { isPlainObject, parseJsonText } from './storage';
import { keywordKey } from './keywords';
import { entryLength } from './workspaceMap';

export const HIGHLIGHT_COLOURS = [
  'accent',
  'yellow',
  'green',
  'cyan',
  'blue',
  'magenta',
  'red',
] as const;
export type HighlightColour = (typeof HIGHLIGHT_COLOURS)[number];
export const HIGHLIGHT_TREATMENTS = ['fill', 'underline', 'both'] as const;
export type HighlightTreatment = (typeof HIGHLIGHT_TREATMENTS)[number];

export interface HighlightStyle {
  colour: HighlightColour;
  strength: number;
  treatment: HighlightTreatment;
}
export type HighlightOverride = Partial<HighlightStyle>;

export const DEFAULT_HIGHLIGHT_STYLE: HighlightStyle = {
  colour: 'accent',
  strength: 35,
  treatment: 'fill',
};
export const MIN_HIGHLIGHT_STRENGTH = 10;
export const MAX_HIGHLIGHT_STRENGTH = 70;
export const HIGHLIGHT_STRENGTH_STEP = 5;
export const MAX_HIGHLIGHT_OVERRIDE_BYTES = 8192;

function cleanColour(value: unknown): HighlightColour | null {
  return typeof value === 'string' && (HIGHLIGHT_COLOURS as readonly string[]).includes(value)
    ? (value as HighlightColour)
    : null;
}

function cleanTreatment(value: unknown): HighlightTreatment | null {
  return typeof value === 'string' && (HIGHLIGHT_TREATMENTS as readonly string[]).includes(value)
    ? (value as HighlightTreatment)
    : null;
}

/** A finite strength snapped to the nearest step of 5 and held to 10..70; anything else null. */
function cleanStrength(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const snapped = Math.round(value / HIGHLIGHT_STRENGTH_STEP) * HIGHLIGHT_STRENGTH_STEP;
  return Math.min(MAX_HIGHLIGHT_STRENGTH, Math.max(MIN_HIGHLIGHT_STRENGTH, snapped));
}

/** Each property cleaned on its own; a missing or invalid one takes the default's. */
export function normaliseHighlightStyle(value: unknown): HighlightStyle {
  const source = isPlainObject(value) ? value : {};
  return {
    colour: cleanColour(source.colour) ?? DEFAULT_HIGHLIGHT_STYLE.colour,
    strength: cleanStrength(source.strength) ?? DEFAULT_HIGHLIGHT_STYLE.strength,
    treatment: cleanTreatment(source.treatment) ?? DEFAULT_HIGHLIGHT_STYLE.treatment,
  };
}

export function parseHighlightStyle(text: string | null): HighlightStyle {
  return normaliseHighlightStyle(parseJsonText(text));
}

export function sameStyle(a: HighlightStyle, b: HighlightStyle): boolean {
  return a.colour === b.colour && a.strength === b.strength && a.treatment === b.treatment;
}

function cleanOverride(value: unknown): HighlightOverride | null {
  if (!isPlainObject(value)) return null;
  const override: HighlightOverride = {};
  const colour = cleanColour(value.colour);
  const strength = cleanStrength(value.strength);
  const treatment = cleanTreatment(value.treatment);
  if (colour !== null) override.colour = colour;
  if (strength !== null) override.strength = strength;
  if (treatment !== null) override.treatment = treatment;
  return Object.keys(override).length > 0 ? override : null;
}

/**
 * Word to partial style. Keys are normalised (the first of a collision wins), invalid properties
 * and empty overrides dropped, words outside `words` (when given) dropped, and the map held to
 * 8 KiB: an entry that does not fit is left out while later, smaller ones may still be kept.
 */
export function normaliseHighlightOverrides(
  value: unknown,
  words?: readonly string[] | null,
): Record<string, HighlightOverride> {
  if (!isPlainObject(value)) return {};
  const allowed = words ? new Set(words.map(keywordKey)) : null;
  const seen = new Set<string>();
  const kept: [string, HighlightOverride][] = [];
  let size = 2;
  for (const rawKey of Object.keys(value)) {
    const key = keywordKey(rawKey);
    if (key === '' || seen.has(key)) continue;
    if (allowed && !allowed.has(key)) continue;
    const override = cleanOverride(value[rawKey]);
    if (override === null) continue;
    seen.add(key);
    const added = entryLength(key, override) + (kept.length > 0 ? 1 : 0);
    if (size + added > MAX_HIGHLIGHT_OVERRIDE_BYTES) continue;
    size += added;
    kept.push([key, override]);
  }
  // Built in one step, so a "__proto__" word is an own entry and never touches a prototype.
  return Object.fromEntries(kept);
}

export function parseHighlightOverrides(text: string | null): Record<string, HighlightOverride> {
  return normaliseHighlightOverrides(parseJsonText(text));
}

export function sameOverrides(
  a: Record<string, HighlightOverride>,
  b: Record<string, HighlightOverride>,
): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// ---- The look of one mark ----------------------------------------------------------------

/** The theme token each colour resolves to; no literal colour ever reaches a style. */
export const HIGHLIGHT_COLOUR_TOKENS: Readonly<Record<HighlightColour, string>> = Object.freeze({
  accent: '--color-accent-primary',
  yellow: '--term-yellow',
  green: '--term-green',
  cyan: '--term-cyan',
  blue: '--term-blue',
  magenta: '--term-magenta',
  red: '--term-red',
});

/** The look the preferences hold: the default style and the overrides by word key. */
export interface HighlightLook {
  style: HighlightStyle;
  overrides: Readonly<Record<string, HighlightOverride>>;
}

/** The default look with the word's own override laid over it, property by property. */
export function resolveHighlightStyle(
  style: HighlightStyle,
  override: HighlightOverride | undefined,
): HighlightStyle {
  return normaliseHighlightStyle({ ...style, ...(override ?? {}) });
}

export interface HighlightMarkProps {
  className: string;
  'data-treatment': HighlightTreatment;
  style: Record<string, string>;
}

/** The attributes of a mark in a style, built from cleaned values alone. */
export function highlightMarkProps(style: HighlightStyle): HighlightMarkProps {
  const clean = normaliseHighlightStyle(style);
  return {
    className: 'agent-keyword',
    'data-treatment': clean.treatment,
    style: {
      '--keyword-colour': `var(${HIGHLIGHT_COLOUR_TOKENS[clean.colour]})`,
      '--keyword-strength': `${clean.strength}%`,
    },
  };
}

/** The attributes of one highlighted word's mark: its own style over the default look. */
export function wordMarkProps(word: string, look: HighlightLook): HighlightMarkProps {
  const key = keywordKey(word);
  const override = Object.hasOwn(look.overrides, key) ? look.overrides[key] : undefined;
  return highlightMarkProps(resolveHighlightStyle(look.style, override));
}
