// The reader's local date ("YYYY-MM-DD"), re-rendering its callers when the day turns over: one
// timer for every reader, set just past the next local midnight, and a fresh read when the
// document becomes visible or the window gains focus. Nothing runs while no reader is mounted.

import { useSyncExternalStore } from 'react';
import { localDate } from './timeLabels';

const listeners = new Set<() => void>();
let today = localDate(Date.now());
let timer: number | null = null;

function refresh(): void {
  const now = localDate(Date.now());
  if (now === today) return;
  today = now;
  for (const listener of [...listeners]) listener();
}

function arm(): void {
  const now = new Date();
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  timer = window.setTimeout(
    () => {
      refresh();
      arm();
    },
    Math.max(1, midnight - now.getTime() + 50),
  );
}

const onVisible = () => {
  if (document.visibilityState === 'visible') refresh();
};

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1) {
    today = localDate(Date.now());
    arm();
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('focus', refresh);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size > 0) return;
    if (timer !== null) window.clearTimeout(timer);
    timer = null;
    document.removeEventListener('visibilitychange', onVisible);
    window.removeEventListener('focus', refresh);
  };
}

export function useToday(): string {
  return useSyncExternalStore(subscribe, () => today);
}
