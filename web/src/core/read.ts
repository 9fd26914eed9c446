// Small predicates for reading replies and frames field by field.

/** A non-null object that is not a list. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A finite number of 0 or more. */
export function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

/** Each member read by `member`; null when the value is not a list or any member fails. */
export function readEvery<T>(value: unknown, member: (item: unknown) => T | null): T[] | null {
  if (!Array.isArray(value)) return null;
  const out: T[] = [];
  for (const item of value) {
    const read = member(item);
    if (read === null) return null;
    out.push(read);
  }
  return out;
}
