// The one bus on which "artifacts.changed" events of every machine reach the artifact views.
import { useSyncExternalStore } from 'react';
import { asObject, isNonEmptyString } from '../core/shape';

export interface ArtifactsChanged {
  machine_id?: string;
  workspace_id: string;
  artifact_id: string;
  version?: number;
  deleted?: true;
  upload?: string;
  data?: string[];
  shared?: true;
}

const COLLECTION = /^[a-z][a-z0-9_-]{0,63}$/;
const MAX_COLLECTIONS = 32;

/** An event frame read as an artifact change; null when it names no artifact. */
export function readArtifactsChanged(frame: unknown, machineId?: string): ArtifactsChanged | null {
  const o = asObject(frame);
  if (o === null || typeof o.workspace_id !== 'string' || !isNonEmptyString(o.artifact_id))
    return null;
  const event: ArtifactsChanged = { workspace_id: o.workspace_id, artifact_id: o.artifact_id };
  if (machineId !== undefined) event.machine_id = machineId;
  if (Number.isSafeInteger(o.version) && (o.version as number) >= 1)
    event.version = o.version as number;
  if (o.deleted === true) event.deleted = true;
  if (isNonEmptyString(o.upload)) event.upload = o.upload;
  if (o.shared === true) event.shared = true;
  const data = o.data;
  if (
    Array.isArray(data) &&
    data.length >= 1 &&
    data.length <= MAX_COLLECTIONS &&
    data.every((name) => typeof name === 'string' && COLLECTION.test(name))
  )
    event.data = [...(data as string[])];
  return event;
}

type Listener = (event: ArtifactsChanged) => void;
const listeners = new Set<Listener>();
const counterListeners = new Set<() => void>();
let counter = 0;

/** Called by the connection pool for every "artifacts.changed" frame of every machine. */
export function publishArtifactsChanged(frame: unknown, machineId?: string): void {
  const event = readArtifactsChanged(frame, machineId);
  if (event === null) return;
  counter += 1;
  for (const l of [...listeners]) l(event);
  for (const l of [...counterListeners]) l();
}

export function onArtifactsChanged(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function subscribeCounter(listener: () => void): () => void {
  counterListeners.add(listener);
  return () => {
    counterListeners.delete(listener);
  };
}

/** A count that moves on every artifact change of any machine: a refetch key for lists. */
export function useArtifactsChanged(): number {
  return useSyncExternalStore(subscribeCounter, () => counter);
}
