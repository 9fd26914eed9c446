// The one guarded path to the page's local storage. Every recorded choice of the front end is
// read, written and forgotten through these four operations, so a missing or refusing storage
// (site data blocked, quota full) degrades to "no choice recorded" instead of an exception.

type StoredKeyListener = (key: string) => void;

const listeners = new Set<StoredKeyListener>();

function storage(): Storage | null {
  try {
    const store = globalThis.localStorage;
    return store ?? null;
  } catch {
    return null;
  }
}

/** The stored text under `key`, or null when nothing is recorded or storage is unusable. */
export function readStored(key: string): string | null {
  try {
    const value = storage()?.getItem(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

function notify(key: string): void {
  for (const listener of [...listeners]) listener(key);
}

/**
 * Stores `text` under `key`; a refusing storage is ignored (the answer says whether it took the
 * text). Listeners hear of the key either way.
 */
export function writeStored(key: string, text: string): boolean {
  let stored = false;
  try {
    const store = storage();
    if (store !== null) {
      store.setItem(key, text);
      stored = true;
    }
  } catch {
    // The choice lasts for this run only.
  }
  notify(key);
  return stored;
}

/** Every stored key that starts with `prefix`; none when storage is unusable. */
export function storedKeys(prefix: string): string[] {
  const keys: string[] = [];
  try {
    const store = storage();
    if (store === null) return keys;
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && key.startsWith(prefix)) keys.push(key);
    }
  } catch {
    // Nothing readable.
  }
  return keys;
}

function windowStorage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/** This window's own storage (it lasts as long as the window): the same guards, no listeners. */
export const windowStore = {
  read(key: string): string | null {
    try {
      const value = windowStorage()?.getItem(key);
      return typeof value === 'string' ? value : null;
    } catch {
      return null;
    }
  },
  write(key: string, text: string): void {
    try {
      windowStorage()?.setItem(key, text);
    } catch {
      // Held in memory only.
    }
  },
  remove(key: string): void {
    try {
      windowStorage()?.removeItem(key);
    } catch {
      // Nothing to undo.
    }
  },
};

/** Forgets `key`, with the same guard, and tells every listener. */
export function removeStored(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing to undo.
  }
  notify(key);
}

/** Hears the key of every write and removal; answers the function that stops it. */
export function subscribeStored(listener: StoredKeyListener): () => void {
  // A wrapper per subscription, so subscribing one function twice gives two independent disposers.
  const entry: StoredKeyListener = (key) => listener(key);
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/** Opt-in reading: true only for the exact text "on". */
export function readOptIn(text: string | null): boolean {
  return text === 'on';
}

/** Opt-out reading: true unless the exact text "off". */
export function readOptOut(text: string | null): boolean {
  return text !== 'off';
}

/** How a boolean is stored. */
export function onOff(value: boolean): 'on' | 'off' {
  return value ? 'on' : 'off';
}

/** A decimal number text ("12", "-3.5", "1e3"), else NaN; blank and hexadecimal texts are not numbers. */
export function parseDecimal(text: string | null): number {
  if (text === null) return Number.NaN;
  if (!/^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/.test(text)) return Number.NaN;
  return Number(text);
}

/** JSON text parsed, or undefined when it is absent or unparseable. */
export function parseJsonText(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Rounds to the nearest whole number, halves upward. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** A non-null object that is not a list. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The JSON object stored under `key`, or null when absent, empty, unparsable or not an object. */
export function readStoredObject(key: string): Record<string, unknown> | null {
  const value = parseJsonText(readStored(key));
  return isPlainObject(value) ? value : null;
}
