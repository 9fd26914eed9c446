// Real listeners on 127.0.0.1 for the redial tests: a WebSocket server that takes every upgrade
// (and reads nothing the client sends), a listener that takes TCP connections and never answers
// them, a port nothing listens on, and the client sockets over Node's own WebSocket client.

import { createHash } from 'node:crypto';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createTcpServer, type Server, type Socket } from 'node:net';
import type { Duplex } from 'node:stream';
import { WebSocket } from 'undici';
import type { SocketDeps, SocketLike } from './reconnectingSocket';

const ACCEPT_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

export interface Listener {
  port: number;
  /** Every connection (TCP) or upgrade path (WebSocket) it took, in order. */
  seen: string[];
  /** Connections it holds that the client has not closed. */
  open(): number;
  close(): Promise<void>;
}

function listen(server: Server, held: Set<Duplex>, seen: string[]): Promise<Listener> {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address !== null ? address.port : 0;
      resolve({
        port,
        seen,
        open: () => held.size,
        close: () =>
          new Promise<void>((done) => {
            for (const socket of held) socket.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}

/** Answers every upgrade with its 101 and then keeps the connection open, silent. */
export function startWsServer(): Promise<Listener> {
  const held = new Set<Duplex>();
  const seen: string[] = [];
  const server = createHttpServer((_req, res) => res.writeHead(404).end());
  server.on('upgrade', (req, socket: Duplex) => {
    seen.push(req.url ?? '');
    held.add(socket);
    socket.on('close', () => held.delete(socket)).on('error', () => socket.destroy());
    const key = String(req.headers['sec-websocket-key'] ?? '');
    const accept = createHash('sha1')
      .update(key + ACCEPT_GUID)
      .digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    socket.on('data', () => {});
  });
  return listen(server, held, seen);
}

/** Takes each TCP connection and never writes a byte: a dial to it stays unanswered. */
export function startSilentListener(): Promise<Listener> {
  const held = new Set<Duplex>();
  const seen: string[] = [];
  const server = createTcpServer((socket: Socket) => {
    seen.push(`${socket.remoteAddress ?? ''}:${socket.remotePort ?? 0}`);
    held.add(socket);
    socket.on('close', () => held.delete(socket)).on('error', () => socket.destroy());
    socket.on('data', () => {});
  });
  return listen(server, held, seen);
}

/** A port that was just listened on and closed again: a dial to it is refused. */
export async function deadPort(): Promise<number> {
  const listener = await startSilentListener();
  await listener.close();
  return listener.port;
}

/** Real WebSockets over the real timers. */
export const nodeSocketDeps: SocketDeps = {
  createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
  setTimer: (callback, ms) => setTimeout(callback, ms) as unknown as number,
  clearTimer: (handle) => clearTimeout(handle),
};
