// A value made from a key object and a few readings, kept while the key and every reading stay
// the same: a list drawn on every state frame makes again only the entries whose inputs changed.

export interface KeptReadings<K extends object, V> {
  /** The value made last for the key when every reading is the same, else one made now. */
  get(key: K, reading: readonly unknown[], make: () => V): V;
}

export function sameReading(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((value, i) => Object.is(value, b[i]));
}

export function keptReadings<K extends object, V>(): KeptReadings<K, V> {
  const made = new WeakMap<K, { reading: readonly unknown[]; value: V }>();
  return {
    get(key, reading, make) {
      const held = made.get(key);
      if (held !== undefined && sameReading(held.reading, reading)) return held.value;
      const value = make();
      made.set(key, { reading, value });
      return value;
    },
  };
}

export interface KeptTokens {
  /** An object that stays the same for the name while its readings do; a new one when not. */
  get(name: string, reading: readonly unknown[]): object;
}

export function keptTokens(): KeptTokens {
  const made = new Map<string, { reading: readonly unknown[]; token: object }>();
  return {
    get(name, reading) {
      const held = made.get(name);
      if (held !== undefined && sameReading(held.reading, reading)) return held.token;
      const token = {};
      made.set(name, { reading, token });
      return token;
    },
  };
}
