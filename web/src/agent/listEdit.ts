// Copy-on-write lists for the feed reducer.
//
// The reducer never changes a state it was given, but a replay of thousands of events must not
// copy the whole row list for every one of them. Inside `foldSession`, a list is copied the first
// time it is written and the copy is then written in place until the session ends; outside a
// session every write copies. No list that existed before the session is ever changed, and no
// list made inside one is changed after it ends, so callers only ever see immutable lists.

let owned: WeakSet<object> | null = null;
let plain = false;

/** Runs `fold` with lists made inside it writable in place; nested calls join the outer one. */
export function foldSession<T>(fold: () => T): T {
  if (owned !== null || plain) return fold();
  owned = new WeakSet();
  try {
    return fold();
  } finally {
    owned = null;
  }
}

/** A list that may be written: `list` itself when this session made it, else a copy. */
export function writable<T>(list: readonly T[]): T[] {
  if (owned !== null && owned.has(list)) return list as T[];
  const copy = list.slice();
  owned?.add(copy);
  return copy;
}

/** True in the plain form: every write copies and every search walks the whole list. */
export function plainFolds(): boolean {
  return plain;
}

/** Test hook: the plain form, which the quick one must always agree with. */
export function setPlainFoldsForTests(enabled: boolean): void {
  plain = enabled;
}
