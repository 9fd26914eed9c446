// What a CLI update or restart pressed from a session came to, worded for the person: a refusal
// proves the action did not begin; anything else leaves its outcome unknown. The note of a
// restart the pill asked for lives until the session reports another CLI version, so neither a
// remount nor a request's acknowledgement can claim it worked.

import { useCallback, useSyncExternalStore } from 'react';
import { ControlError } from '../core/controlError';
import { REFUSAL_CODES } from '../machines/pool';

export type CliAction = 'Update' | 'Restart';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Whether the failure proves the action never began. */
export function refusedOutright(error: unknown): boolean {
  return error instanceof ControlError && REFUSAL_CODES.has(error.code);
}

export function cliActionProblem(action: CliAction, error: unknown): string {
  const message = messageOf(error);
  if (refusedOutright(error)) return `${action} refused: ${message}`;
  const where = action === 'Update' ? 'Providers' : 'this session';
  return `${action} result could not be confirmed: ${message}. Check ${where} before trying again.`;
}

export const RESTART_WAITING =
  'Restart requested. Waiting for this session to report its CLI version.';
export const RESTART_ACCEPTED =
  'Restart requested. Check the CLI version reported by this session before restarting again.';
export const RESTART_IN_FLIGHT = 'A restart is already waiting for confirmation or running.';
export const NO_SESSION_CONNECTION = 'No connection to this session.';
export const QUEUED_FIRST = 'This session has a queued message. Let it finish before restarting.';

/** Why the pill may not restart the session now, or null. */
export function cliRestartSafety(input: {
  connected: boolean;
  queued: boolean;
  exited: boolean;
  idle: boolean;
  title: string;
}): string | null {
  if (!input.connected) return NO_SESSION_CONNECTION;
  if (input.queued) return QUEUED_FIRST;
  if (!input.exited && !input.idle)
    return `${input.title || 'This session'} is busy. Wait until it is idle before restarting.`;
  return null;
}

interface Feedback {
  note: string;
  blocked: boolean;
  running: string | null;
}

const store = new Map<string, Feedback>();
const listeners = new Set<() => void>();

function changed(): void {
  for (const l of [...listeners]) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function resetCliRestartFeedbackForTests(): void {
  store.clear();
  changed();
}

/** The pill's restart note for one session, kept per endpoint and pane across navigation. */
export function useCliRestartFeedback(
  endpoint: string | null,
  paneId: string,
  running: string | null,
): { note: string | null; blocked: boolean; set(note: string, blocked: boolean): void } {
  const key = `${endpoint ?? ''}\u0000${paneId}`;
  const entry = useSyncExternalStore(
    subscribe,
    () => store.get(key),
    () => store.get(key),
  );
  // The session reported another CLI version: whatever was asked has happened. A session that
  // has not reported one yet (its new stream is still starting) proves nothing.
  const stale = entry !== undefined && running !== null && entry.running !== running;
  if (stale) {
    store.delete(key);
    queueMicrotask(changed);
  }
  const set = useCallback(
    (note: string, blocked: boolean) => {
      store.set(key, { note, blocked, running });
      changed();
    },
    [key, running],
  );
  return {
    note: stale || entry === undefined ? null : entry.note,
    blocked: !stale && entry?.blocked === true,
    set,
  };
}
