// The write scope and byte cap of every preference key a daemon keeps (the table it shares with
// the development daemon): "agent" marks a key whose text or flag reaches an agent, so a device
// with only the "view" scope cannot reach an agent through a preference.

import prefKeyTable from './prefKeys.json';

export type PrefScope = 'view' | 'agent';

/** Write scope of each key the daemon keeps; the daemon refuses a key the table does not name. */
export const PREF_KEY_SCOPES: Readonly<Record<string, PrefScope>> = Object.freeze(
  Object.fromEntries(prefKeyTable.map((row) => [row.key, row.scope as PrefScope])),
);
export const PREF_KEY_MAX_BYTES: Readonly<Record<string, number>> = Object.freeze(
  Object.fromEntries(prefKeyTable.map((row) => [row.key, row.maxBytes])),
);

export function prefWriteScope(key: string): PrefScope | null {
  return Object.hasOwn(PREF_KEY_SCOPES, key) ? (PREF_KEY_SCOPES[key] ?? null) : null;
}
