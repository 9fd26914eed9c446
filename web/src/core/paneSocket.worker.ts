// The dedicated worker that owns the page's pane stream sockets (see socketRelay.ts). The page
// sends one message per socket: its URL, with the port the socket talks over.

import {
  announceReady,
  relaySocket,
  type RelayedSocket,
  type RelayLocks,
  type RelayOpen,
  type RelayPort,
} from './socketRelay';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RelayOpen>) => void) | null;
  postMessage(message: unknown): void;
  navigator: { locks?: RelayLocks };
  crypto: { randomUUID?: () => string };
};

scope.onmessage = (event) => {
  const port = event.ports[0];
  if (port === undefined) return;
  relaySocket(
    port as unknown as RelayPort,
    event.data.url,
    (url) => new WebSocket(url) as unknown as RelayedSocket,
  );
};
// The page starts relaying through this worker once it hears that the script runs. The lock's
// name is this worker's alone: every window of the origin shares the engine's locks.
const unique = scope.crypto.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;
announceReady(
  (message) => scope.postMessage(message),
  scope.navigator.locks,
  `pane sockets ${unique}`,
);
