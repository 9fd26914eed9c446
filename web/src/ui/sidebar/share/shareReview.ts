// The one open share review, in a module-wide store: the sidebar's host draws it, so the review
// and its result outlive the offer line, which a share that succeeds removes.

import { useSyncExternalStore } from 'react';
import type { RunMember } from '../../../workspaces/shareRun';

export interface OpenReview {
  groupKey: string;
  name: string;
  members: RunMember[];
  /** A fresh number each time it opens or reopens, so the dialog starts over. */
  version: number;
  notice?: string;
  /** Share was pressed: tree changes no longer reopen it. */
  running: boolean;
  returnFocus: HTMLElement | null;
}

let open: OpenReview | null = null;
let version = 0;
const listeners = new Set<() => void>();
const emit = () => listeners.forEach((l) => l());

export function openShareReview(review: Omit<OpenReview, 'version' | 'running'>): void {
  open = { ...review, version: ++version, running: false };
  emit();
}

/**
 * Reopens the review of this group with fresh members and a notice, unless Share was pressed
 * (`afterRun`: a stale run that wrote nothing reopens it all the same).
 */
export function reopenShareReview(
  groupKey: string,
  members: RunMember[],
  notice: string,
  afterRun = false,
): void {
  if (open === null || open.groupKey !== groupKey || (open.running && !afterRun)) return;
  open = { ...open, members, notice, version: ++version, running: false };
  emit();
}

export function markShareRunning(): void {
  if (open === null || open.running) return;
  open = { ...open, running: true };
  emit();
}

export function closeShareReview(): void {
  const focus = open?.returnFocus ?? null;
  open = null;
  emit();
  if (focus?.isConnected === true) focus.focus();
}

export function currentShareReview(): OpenReview | null {
  return open;
}

export function useShareReview(): OpenReview | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => open,
  );
}
