// The plugin settings form's helpers: the refusal sentences a number field shares with the daemon,
// the duration field's presets, units and words, and the reading of a stored pick list.

export const NOT_A_LIST = 'The stored value is not a list.';
export const SECRET_HELP = 'type a new value to replace it, or submit an empty box to clear it';
export const READ_ONLY_PICK = 'Editable from the machine itself.';
export const CHOICES_FAILED = 'Could not load the choices.';
export const NOTHING_ELSE = 'Nothing else matches.';

interface Bounds {
  min?: number;
  max?: number;
}

/** The sentence refusing a number outside its bounds, in the daemon's own wording. */
export function outOfRange(key: string, field: Bounds): string {
  const q = `"${key}"`;
  if (field.min !== undefined && field.max !== undefined)
    return `${q} must be between ${field.min} and ${field.max}`;
  if (field.min !== undefined) return `${q} must be at least ${field.min}`;
  if (field.max !== undefined) return `${q} must be at most ${field.max}`;
  return `${q} is out of range`;
}

export const notANumber = (key: string) => `"${key}" must be a number`;

const inBounds = (n: number, field: Bounds) =>
  (field.min === undefined || n >= field.min) && (field.max === undefined || n <= field.max);

/** A typed number: the value, or the sentence refusing it. */
export function checkNumber(
  key: string,
  text: string,
  field: Bounds,
): { value: number } | { error: string } {
  const n = text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(n)) return { error: notANumber(key) };
  if (!inBounds(n, field)) return { error: outOfRange(key, field) };
  return { value: n };
}

const PRESETS = [30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 43200, 86400];

export function durationPresets(field: Bounds): number[] {
  return PRESETS.filter((s) => inBounds(s, field));
}

export type DurationUnit = 'seconds' | 'minutes' | 'hours';
export const UNIT_SECONDS: Readonly<Record<DurationUnit, number>> = {
  seconds: 1,
  minutes: 60,
  hours: 3600,
};

function parts(total: number): [number, number, number] {
  const s = Math.round(total);
  return [Math.floor(s / 3600), Math.floor((s % 3600) / 60), s % 60];
}

/** Short: "30 s", "10 min", "1 h 30 min"; "0 s" for zero. */
export function formatSeconds(total: number): string {
  const [h, m, s] = parts(total);
  const out = [h > 0 ? `${h} h` : '', m > 0 ? `${m} min` : '', s > 0 ? `${s} s` : ''];
  return out.filter(Boolean).join(' ') || '0 s';
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** Long: "30 seconds", "1 minute", "1 hour 30 minutes"; "0 seconds" for zero. */
export function wordsSeconds(total: number): string {
  const [h, m, s] = parts(total);
  const out = [
    h > 0 ? plural(h, 'hour') : '',
    m > 0 ? plural(m, 'minute') : '',
    s > 0 ? plural(s, 'second') : '',
  ];
  return out.filter(Boolean).join(' ') || '0 seconds';
}

/** The amount in a unit as seconds, rounded; null when the amount is not a number. */
export function parseDuration(amount: string, unit: DurationUnit): number | null {
  const n = amount.trim() === '' ? NaN : Number(amount);
  if (!Number.isFinite(n)) return null;
  return Math.round(n * UNIT_SECONDS[unit]);
}

/** The largest unit that divides the value evenly; minutes when nothing is stored. */
export function bestUnit(value: number | undefined): DurationUnit {
  if (value === undefined || !Number.isFinite(value)) return 'minutes';
  if (value !== 0 && value % 3600 === 0) return 'hours';
  if (value !== 0 && value % 60 === 0) return 'minutes';
  return 'seconds';
}

/** The value shown in a unit, rounded to three decimals. */
export function toUnitText(value: number, unit: DurationUnit): string {
  return String(Math.round((value / UNIT_SECONDS[unit]) * 1000) / 1000);
}

export const durationNotANumber = (title: string) => `${title} must be a number`;

export function durationOutOfRange(title: string, field: Bounds): string {
  if (field.min !== undefined && field.max !== undefined)
    return `${title} must be between ${wordsSeconds(field.min)} and ${wordsSeconds(field.max)}`;
  if (field.min !== undefined) return `${title} must be at least ${wordsSeconds(field.min)}`;
  if (field.max !== undefined) return `${title} must be at most ${wordsSeconds(field.max)}`;
  return `${title} is out of range`;
}

/** A typed duration: seconds, or the sentence refusing it. */
export function checkDuration(
  title: string,
  amount: string,
  unit: DurationUnit,
  field: Bounds,
): { value: number } | { error: string } {
  const seconds = parseDuration(amount, unit);
  if (seconds === null) return { error: durationNotANumber(title) };
  if (!inBounds(seconds, field)) return { error: durationOutOfRange(title, field) };
  return { value: seconds };
}

/** A stored pick: its ids (absent or null is empty), or the error for anything else. */
export function pickedIds(value: unknown): { ids: string[] } | { error: string } {
  if (value === undefined || value === null) return { ids: [] };
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'string'))
    return { error: NOT_A_LIST };
  return { ids: value };
}
