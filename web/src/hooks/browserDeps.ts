// The application's socket dependencies: a WebSocket for every daemon URL, the window's timers.
// The administrator URLs are served by the machines subsystem's native administrator socket,
// which registers its factory here; outside the desktop shell they are refused. Terminal output
// streams take their WebSockets through a dedicated worker where the engine runs a worker's
// sockets off the page's thread: the worker hands the page their frames in batches, so a flood of
// output costs the page's thread one message event per batch, not one per frame, while the
// terminal parses.

import { hasShellIpc } from '../core/platform';
import type { SocketDeps, SocketLike } from '../core/reconnectingSocket';
import { relayedSocketFactory, type RelayWorker } from '../core/relayedSocket';
import type { RelayPort } from '../core/socketRelay';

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

const openPlain = (url: string) => new WebSocket(url) as unknown as SocketLike;

export const browserDeps: SocketDeps = {
  createSocket(url: string): SocketLike {
    if (url.startsWith(NATIVE_ADMIN_BASE)) {
      if (!hasShellIpc() || adminSocketFactory === null) throw new Error(ADMIN_NEEDS_DESKTOP);
      return adminSocketFactory(url);
    }
    return openPlain(url);
  },
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle),
};

/**
 * Whether a worker's WebSocket runs on the worker's own thread here. Chromium's do (WebView2's
 * too); WebKit carries a worker's socket on the page's thread and posts its messages on, so
 * relaying there only adds work to the thread it was meant to spare (the terminal bench measured
 * the pane slower in WebKitGTK). `userAgentData` is Chromium's alone.
 */
function workerSocketsOffThePage(): boolean {
  return typeof Worker !== 'undefined' && 'userAgentData' in navigator;
}

/** Output stream dependencies relaying through the socket worker where `relayHere` says so. */
function outputDeps(relayHere: () => boolean): SocketDeps {
  const relayed = relayedSocketFactory({
    startWorker: () =>
      !relayHere()
        ? null
        : (new Worker(new URL('../core/paneSocket.worker.ts', import.meta.url), {
            type: 'module',
            name: 'pane sockets',
          }) as unknown as RelayWorker),
    createChannel: () => {
      const channel = new MessageChannel();
      return { page: channel.port1 as unknown as RelayPort, worker: channel.port2 };
    },
    openPlain,
    outlived:
      typeof navigator !== 'undefined' && navigator.locks
        ? (lock) => navigator.locks.request(lock, () => undefined)
        : undefined,
  });
  return {
    ...browserDeps,
    // The administrator's own transport stays as it is.
    createSocket: (url) =>
      url.startsWith(NATIVE_ADMIN_BASE) ? browserDeps.createSocket(url) : relayed(url),
  };
}

/** The dependencies of terminal output streams. */
export const terminalOutputDeps: SocketDeps = outputDeps(workerSocketsOffThePage);

/** The same through the socket worker in any engine that has workers, for the terminal bench. */
export const relayedOutputDeps: SocketDeps = outputDeps(() => typeof Worker !== 'undefined');
