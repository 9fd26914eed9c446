// The app coming back to the foreground, the network coming back, whether the app is away, and
// the reload counter that stops a reload loop.

export const STALE_AFTER_HIDDEN_MS = 10_000;
export const WAKE_PROBE_DEADLINE_MS = 3_000;
export const WAKE_COALESCE_MS = 2_000;
export const NATIVE_RESUME_EVENT = 'tarvo-app-resume';
export const NATIVE_PAUSE_EVENT = 'tarvo-app-pause';
export const RELOAD_STORAGE_KEY = 'tarvo.appReloads';
export const RELOAD_WINDOW_MS = 60_000;
export const RELOAD_LIMIT = 2;

export interface LifecycleHandlers {
  onResume?: (awayMs: number) => void;
  onOnline?: () => void;
}

export interface AppAway {
  away(): boolean;
  stop(): void;
}

function usableHiddenMs(event: Event): number | null {
  const detail: unknown = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== 'object' || detail === null || Array.isArray(detail)) return null;
  const hiddenMs = (detail as Record<string, unknown>).hiddenMs;
  return typeof hiddenMs === 'number' && Number.isFinite(hiddenMs) && hiddenMs >= 0
    ? hiddenMs
    : null;
}

/** Calls `onResume` once per return and `onOnline` when the network is back; answers the stop. */
export function watchAppLifecycle(
  handlers: LifecycleHandlers,
  now: () => number = Date.now,
): () => void {
  if (typeof window === 'undefined' || typeof document === 'undefined') return () => {};
  let hiddenAt: number | null = null;
  let nativeResume = false;
  const onVisibility = () => {
    if (document.visibilityState === 'hidden') {
      if (hiddenAt === null) hiddenAt = now();
      return;
    }
    const away = hiddenAt === null ? 0 : Math.max(0, now() - hiddenAt);
    hiddenAt = null;
    if (!nativeResume) handlers.onResume?.(away);
  };
  const onNative = (event: Event) => {
    const hiddenMs = usableHiddenMs(event);
    if (hiddenMs === null) return;
    nativeResume = true;
    handlers.onResume?.(hiddenMs);
  };
  const onOnline = () => handlers.onOnline?.();
  document.addEventListener('visibilitychange', onVisibility);
  window.addEventListener(NATIVE_RESUME_EVENT, onNative);
  window.addEventListener('online', onOnline);
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    window.removeEventListener(NATIVE_RESUME_EVENT, onNative);
    window.removeEventListener('online', onOnline);
  };
}

/** Away while a native pause stands or the page is hidden; with no page, never away. */
export function watchAppAway(): AppAway {
  if (typeof window === 'undefined' || typeof document === 'undefined')
    return { away: () => false, stop: () => {} };
  let paused = false;
  const onPause = () => {
    paused = true;
  };
  const onResume = (event: Event) => {
    if (usableHiddenMs(event) !== null) paused = false;
  };
  window.addEventListener(NATIVE_PAUSE_EVENT, onPause);
  window.addEventListener(NATIVE_RESUME_EVENT, onResume);
  return {
    away: () => paused || document.visibilityState === 'hidden',
    stop: () => {
      window.removeEventListener(NATIVE_PAUSE_EVENT, onPause);
      window.removeEventListener(NATIVE_RESUME_EVENT, onResume);
    },
  };
}

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

/** Reload times of this tab's session that are less than a minute old. */
export function recentReloads(now: number): number[] {
  try {
    const raw = sessionStore()?.getItem(RELOAD_STORAGE_KEY);
    if (typeof raw !== 'string') return [];
    const list: unknown = JSON.parse(raw);
    if (!Array.isArray(list)) return [];
    return list.filter(
      (t): t is number =>
        typeof t === 'number' && Number.isFinite(t) && t <= now && now - t < RELOAD_WINDOW_MS,
    );
  } catch {
    return [];
  }
}

export function reloadLoopDetected(now: number): boolean {
  return recentReloads(now).length >= RELOAD_LIMIT;
}

/** Remembers one more reload; a refused storage only loses the count. */
export function noteReload(now: number): void {
  try {
    sessionStore()?.setItem(RELOAD_STORAGE_KEY, JSON.stringify([...recentReloads(now), now]));
  } catch {
    // the reload still happens
  }
}
