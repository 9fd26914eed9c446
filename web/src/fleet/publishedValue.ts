// One value the app publishes and views read as it changes: the app works it out where it has
// what it needs, the views deep in Settings subscribe without it being handed down.

import { useSyncExternalStore } from 'react';

export interface Published<T> {
  publish(value: T): void;
  use(): T;
}

export function publishedValue<T>(initial: T): Published<T> {
  let current = initial;
  const listeners = new Set<() => void>();
  const subscribe = (listener: () => void) => {
    const entry = () => listener();
    listeners.add(entry);
    return () => {
      listeners.delete(entry);
    };
  };
  return {
    publish(value) {
      if (value === current) return;
      current = value;
      for (const listener of [...listeners]) listener();
    },
    use: () => useSyncExternalStore(subscribe, () => current),
  };
}
