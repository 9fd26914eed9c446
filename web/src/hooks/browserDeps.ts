// The application's socket dependencies: a WebSocket for every daemon URL, the window's timers.
// The administrator URLs are served by the machines subsystem's native administrator socket,
// which registers its factory here; outside the desktop shell they are refused.

import { hasShellIpc } from '../core/platform';
import type { SocketDeps, SocketLike } from '../core/reconnectingSocket';

export const NATIVE_ADMIN_BASE = 'tarvo-native://administrator';
export const ADMIN_NEEDS_DESKTOP = 'Administrator transport needs the installed desktop app';

let adminSocketFactory: ((url: string) => SocketLike) | null = null;

/** Installed by the native administrator transport; answers the function that removes it. */
export function provideNativeAdminSocket(factory: (url: string) => SocketLike): () => void {
  adminSocketFactory = factory;
  return () => {
    if (adminSocketFactory === factory) adminSocketFactory = null;
  };
}

export const browserDeps: SocketDeps = {
  createSocket(url: string): SocketLike {
    if (url.startsWith(NATIVE_ADMIN_BASE)) {
      if (!hasShellIpc() || adminSocketFactory === null) throw new Error(ADMIN_NEEDS_DESKTOP);
      return adminSocketFactory(url);
    }
    return new WebSocket(url) as unknown as SocketLike;
  },
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle),
};
