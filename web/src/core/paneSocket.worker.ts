// The dedicated worker that owns the page's pane stream sockets (see socketRelay.ts). The page
// sends one message per socket: its URL, with the port the socket talks over.

import { relaySocket, type RelayedSocket, type RelayOpen, type RelayPort } from './socketRelay';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RelayOpen>) => void) | null;
  postMessage(message: unknown): void;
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
// The page starts relaying through this worker once it hears that the script runs.
scope.postMessage('ready');
