// Byte budgets of synced preferences, and the shared rule for maps keyed by workspace id.
import { isPlainObject } from './storage';

const encoder = new TextEncoder();

/** Byte length of a value's JSON text in UTF-8. */
export function encodedLength(value: unknown): number {
  return encoder.encode(JSON.stringify(value)).length;
}

/** Bytes an entry adds to a JSON object beyond its braces: `"key":value`. */
export function entryLength(key: string, value: unknown): number {
  return encodedLength(Object.fromEntries([[key, value]])) - 2;
}

export const MAX_WORKSPACE_ID_LENGTH = 128;

function usableWorkspaceId(id: string): boolean {
  return id !== '' && id !== '__proto__' && id.length <= MAX_WORKSPACE_ID_LENGTH;
}

/**
 * Cleans a map keyed by workspace id and holds it to `budget` bytes of JSON. Entries whose id is
 * unusable or whose value does not clean (`clean` answers null) are dropped. With known ids, their
 * entries come first and keep their place at the cost of unknown ones; ids nobody here knows are
 * skipped when they do not fit but never deleted on sight (another machine may own them).
 */
export function normaliseWorkspaceMap<T>(
  value: unknown,
  clean: (entry: unknown) => T | null,
  budget: number,
  knownIds?: readonly string[] | null,
): Record<string, T> {
  if (!isPlainObject(value)) return {};
  const cleaned: [string, T][] = [];
  for (const id of Object.keys(value)) {
    if (!usableWorkspaceId(id)) continue;
    const entry = clean(value[id]);
    if (entry !== null) cleaned.push([id, entry]);
  }
  const known = knownIds && knownIds.length > 0 ? new Set(knownIds) : null;
  const ordered = known
    ? [...cleaned.filter(([id]) => known.has(id)), ...cleaned.filter(([id]) => !known.has(id))]
    : cleaned;
  const kept: [string, T][] = [];
  let size = 2;
  for (const [id, entry] of ordered) {
    const added = entryLength(id, entry) + (kept.length > 0 ? 1 : 0);
    if (size + added > budget) {
      if (known && !known.has(id)) continue;
      break;
    }
    size += added;
    kept.push([id, entry]);
  }
  return Object.fromEntries(kept) as Record<string, T>;
}
