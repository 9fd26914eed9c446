// The listed machines as the fleet tools read them (each one's hello, version and last report),
// published by the app where it works them out for the waiting list, read by the tools' views.

import { useSyncExternalStore } from 'react';
import type { CapMemberRow } from './fleetCaps';

const NONE: readonly CapMemberRow[] = Object.freeze([]);
let published: readonly CapMemberRow[] = NONE;
const listeners = new Set<() => void>();

export function publishCapRows(rows: readonly CapMemberRow[]): void {
  if (rows === published) return;
  published = rows;
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/** The rows as the app last published them. */
export function useCapRowsNow(): readonly CapMemberRow[] {
  return useSyncExternalStore(subscribe, () => published);
}
