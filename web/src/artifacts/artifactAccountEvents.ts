// How often each machine said its artifact account changed: one count per machine id.
import { useSyncExternalStore } from 'react';

const counts = new Map<string, number>();
const listeners = new Set<() => void>();

/** Called by the connection pool for each "artifacts.account.changed" a machine sends. */
export function publishArtifactAccountChanged(machineId: string): void {
  counts.set(machineId, (counts.get(machineId) ?? 0) + 1);
  for (const l of [...listeners]) l();
}

export function artifactAccountChanges(machineId: string | null): number {
  return machineId === null ? 0 : (counts.get(machineId) ?? 0);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** A count that moves on every artifact-account change of a machine; 0 without one. */
export function useArtifactAccountChanges(machineId: string | null): number {
  return useSyncExternalStore(subscribe, () => artifactAccountChanges(machineId));
}
