// The Android host's back button: the host assigns "__tarvoBackButton" before any page script,
// and a page that has a step to take registers a handler there; presses go to the newest live
// registration instead of the platform. Elsewhere there is no such global.

/** A registration the host holds until it is removed. */
export interface BackRegistration {
  remove(): void;
}

/** What the host offers: presses go to the latest live registration instead of the platform. */
export interface BackButtonHost {
  register(onBack: () => void): BackRegistration | Promise<BackRegistration>;
}

export interface BackScope {
  __tarvoBackButton?: unknown;
}

/** The host's back button when the page runs on it; null anywhere else. */
export function backButtonHost(scope: BackScope = window as BackScope): BackButtonHost | null {
  const host = scope.__tarvoBackButton;
  if (typeof host !== 'object' || host === null) return null;
  const register: unknown = (host as Record<string, unknown>).register;
  return typeof register === 'function'
    ? { register: (onBack) => register.call(host, onBack) }
    : null;
}
