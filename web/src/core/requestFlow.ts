// How one control connection paces its requests: the daemon runs a connection's requests on a
// lane of 64 places and refuses "busy" past that, so the client keeps fewer outstanding and holds
// the rest; background traffic may take only part of the places.

import type { RequestType } from './protocol';

export const MAX_OUTSTANDING = 32;
export const BACKGROUND_OUTSTANDING = 24;
export const BUSY_RETRY_DELAYS_MS: readonly number[] = Object.freeze([250, 750]);

/** Answered on the daemon's reader: never take a lane place, so a busy lane never delays a ping. */
const READER_ANSWERED: ReadonlySet<string> = new Set(['ping', 'state.get', 'machine.info', 'prefs.get', 'prefs.set']);
/** Writes that set values outright, so sending one again is safe. */
const IDEMPOTENT_WRITES: ReadonlySet<string> = new Set(['settings.update']);
const SINGLE_FLIGHT: ReadonlySet<string> = new Set(['provider.update']);
const COALESCED: ReadonlySet<string> = new Set(['plugins.list', 'extensions.list']);

export interface RequestOptions {
  /** Traffic nobody is waiting on. */
  background?: boolean;
}

export function bypassesCap(type: string): boolean {
  return READER_ANSWERED.has(type);
}

export function isIdempotentWrite(type: string): boolean {
  return IDEMPOTENT_WRITES.has(type);
}

export function isSingleFlight(type: string): boolean {
  return SINGLE_FLIGHT.has(type);
}

export function isCoalesced(type: string): boolean {
  return COALESCED.has(type);
}

export function retriesOnBusy(type: string): boolean {
  if (bypassesCap(type)) return false;
  return IDEMPOTENT_WRITES.has(type) || type.endsWith('.get') || type.endsWith('.list');
}

export function busyMessage(type: RequestType, daemonMessage: string): string {
  if (IDEMPOTENT_WRITES.has(type)) {
    return `${type}: the change was not saved, this machine is too busy right now. Try again in a moment.`;
  }
  return daemonMessage;
}

/** One key per top-level field of an idempotent write: a write to another field does not supersede it. */
export function supersedeKeys(type: string, params: Record<string, unknown>): string[] {
  if (!IDEMPOTENT_WRITES.has(type)) return [];
  return Object.keys(params).map((field) => `${type} ${field}`);
}

export function supersededMessage(type: RequestType): string {
  return `${type}: this change was not saved because a newer change to the same setting was sent after it.`;
}

/** The key under which identical requests share one flight, or null. */
export function flightKey(type: string, params: Record<string, unknown>): string | null {
  if (SINGLE_FLIGHT.has(type)) return type;
  if (COALESCED.has(type)) return `${type} ${JSON.stringify(params)}`;
  return null;
}

export interface WaitingLike {
  background: boolean;
}

/** Index of the waiting request to send next, or -1 when none may go yet. */
export function nextToSend(waiting: readonly WaitingLike[], outstanding: number, backgroundOutstanding: number): number {
  if (outstanding >= MAX_OUTSTANDING) return -1;
  const person = waiting.findIndex((w) => !w.background);
  if (person !== -1) return person;
  if (backgroundOutstanding >= BACKGROUND_OUTSTANDING) return -1;
  return waiting.findIndex((w) => w.background);
}
