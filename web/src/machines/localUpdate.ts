// The in-place update of this computer's native daemon, run by the shell: the page sends only the
// press (or, after a reload, asks what runs) and follows the shell's snapshots of one operation,
// told in the phases every other daemon update uses.

import type { DaemonUpdateEvent } from '../core/controlEvents';
import { asObject, isNonEmptyString } from '../core/shape';
import { errorText } from '../core/text';
import type { MachineTransport } from './transport';

export const LOCAL_UPDATE_EVENT = 'local-daemon-update';

const LOCAL_UPDATE_PHASES = [
  'checking',
  'shutting_down',
  'starting',
  'verifying',
  'complete',
  'refused',
  'recovery_required',
] as const;
export type LocalUpdatePhase = (typeof LOCAL_UPDATE_PHASES)[number];

export interface LocalDaemonUpdate {
  operationId: string;
  revision: number;
  phase: LocalUpdatePhase;
  fromVersion?: string;
  expectedVersion?: string;
  version?: string;
  message?: string;
}

const OPTIONAL_TEXTS = ['fromVersion', 'expectedVersion', 'version', 'message'] as const;

/** The snapshot a payload holds, or null when any field breaks its shape. */
export function asLocalDaemonUpdate(payload: unknown): LocalDaemonUpdate | null {
  const o = asObject(payload);
  if (o === null || !isNonEmptyString(o.operationId)) return null;
  const { revision, phase } = o;
  if (typeof revision !== 'number' || !Number.isInteger(revision) || revision < 1) return null;
  if (typeof phase !== 'string' || !(LOCAL_UPDATE_PHASES as readonly string[]).includes(phase))
    return null;
  const update: LocalDaemonUpdate = {
    operationId: o.operationId,
    revision,
    phase: phase as LocalUpdatePhase,
  };
  for (const key of OPTIONAL_TEXTS) {
    const value = o[key];
    if (value === undefined) continue;
    if (typeof value !== 'string') return null;
    update[key] = value;
  }
  return update;
}

/** A running snapshot as the update event every daemon update shows; none for an ending one. */
export function localUpdateEvent(status: LocalDaemonUpdate): DaemonUpdateEvent | null {
  const event = (phase: DaemonUpdateEvent['phase']): DaemonUpdateEvent => {
    const out: DaemonUpdateEvent = { type: 'event', event: 'daemon.update', phase };
    if (status.expectedVersion !== undefined) out.version = status.expectedVersion;
    return out;
  };
  switch (status.phase) {
    case 'checking':
      // Spans the download and its verification.
      return event('downloading');
    case 'shutting_down':
    case 'starting':
    case 'verifying':
      return event('restarting');
    default:
      return null;
  }
}

export type LocalUpdateEnd =
  | { outcome: 'success'; version?: string }
  | { outcome: 'refused' | 'failed'; message: string }
  | { outcome: 'nothing to follow' | 'malformed' };

/** How an ending snapshot ends the update; none while it still runs. */
export function localUpdateOutcome(status: LocalDaemonUpdate): LocalUpdateEnd | null {
  const message = status.message ?? '';
  switch (status.phase) {
    case 'complete': {
      const version = status.version ?? status.expectedVersion;
      return version === undefined ? { outcome: 'success' } : { outcome: 'success', version };
    }
    case 'refused':
      return { outcome: 'refused', message };
    case 'recovery_required':
      return { outcome: 'failed', message };
    default:
      return null;
  }
}

type UpdateTransport = Pick<MachineTransport, 'invoke' | 'listen'>;
type OnUpdateEvent = (event: DaemonUpdateEvent) => void;

async function followFrom(
  transport: UpdateTransport,
  command: 'update_local_daemon' | 'local_daemon_update_status',
  onEvent: OnUpdateEvent,
): Promise<LocalUpdateEnd> {
  let end: LocalUpdateEnd | null = null;
  let followed: string | null = null;
  let last = 0;
  const early: unknown[] = [];
  let finish: (value: LocalUpdateEnd) => void = () => {};
  const ended = new Promise<LocalUpdateEnd>((resolve) => {
    finish = resolve;
  });
  const stop = (value: LocalUpdateEnd) => {
    if (end !== null) return;
    end = value;
    finish(value);
  };
  const take = (payload: unknown) => {
    if (end !== null || followed === null) return;
    const status = asLocalDaemonUpdate(payload);
    if (status === null || status.operationId !== followed || status.revision <= last) return;
    last = status.revision;
    const outcome = localUpdateOutcome(status);
    if (outcome !== null) {
      stop(outcome);
      return;
    }
    const event = localUpdateEvent(status);
    if (event !== null) onEvent(event);
  };
  let off: (() => void) | null = null;
  try {
    off = await transport.listen(LOCAL_UPDATE_EVENT, (payload) => {
      if (followed === null) early.push(payload);
      else take(payload);
    });
    const answer = await transport.invoke(command);
    if (command === 'local_daemon_update_status' && answer === null) {
      stop({ outcome: 'nothing to follow' });
    } else {
      const first = asLocalDaemonUpdate(answer);
      if (first === null) {
        stop({ outcome: 'malformed' });
      } else {
        followed = first.operationId;
        take(first);
        for (const payload of early.splice(0)) take(payload);
      }
    }
  } catch (failure) {
    stop({ outcome: 'failed', message: errorText(failure) });
  }
  const result = await ended;
  off?.();
  return result;
}

/** Starts the update and follows it to its end; never rejects. */
export function updateLocalDaemon(
  transport: UpdateTransport,
  onEvent: OnUpdateEvent,
): Promise<LocalUpdateEnd> {
  return followFrom(transport, 'update_local_daemon', onEvent);
}

/** Follows an update already running (after a reload); only reads, so it never starts one. */
export function followLocalDaemonUpdate(
  transport: UpdateTransport,
  onEvent: OnUpdateEvent,
): Promise<LocalUpdateEnd> {
  return followFrom(transport, 'local_daemon_update_status', onEvent);
}
