// A paired machine's daemon for end-to-end tests: a TLS 1.3 front that demands this device's
// client certificate from the machine's CA and passes each accepted WebSocket upgrade on, bytes
// and all, to a development daemon on loopback. The pairing peer (pairPeer.ts) hands its
// upgrades on the same way.
import type { IncomingMessage } from 'node:http';
import { connect, type Socket } from 'node:net';
import type { Duplex } from 'node:stream';
import type { TLSSocket } from 'node:tls';
import { closeServer, listenOnLoopback, mutualTlsServer, type Pki } from './tlsPeer';

export interface TlsFront {
  port: number;
  /** Upgrade paths that reached the daemon, each with whether a client certificate was shown. */
  seen: { path: string; authorized: boolean }[];
  close(): Promise<void>;
}

/** The header the daemon reads the client certificate's subject and serial from, on loopback only. */
export const CLIENT_CERT_HEADER = 'x-tarvo-client-cert';

/** The certificate the client showed, as the header carries it; null without one. */
export function clientCertHeader(tls: TLSSocket): string | null {
  if (!tls.authorized) return null;
  const cert = tls.getPeerCertificate();
  const subject = cert.subject?.CN;
  if (typeof subject !== 'string' || subject === '') return null;
  const address = tls.remoteAddress ?? '';
  return JSON.stringify({
    subject,
    serial: cert.serialNumber.toLowerCase(),
    paired_at: new Date(cert.valid_from).toISOString(),
    peer: address.startsWith('::ffff:') ? address.slice(7) : address,
  });
}

/**
 * Passes one upgrade request, its head bytes and then both directions on to the daemon. A
 * certificate header the client sent itself is dropped; `cert` is the one this front vouches for.
 */
export function spliceToDaemon(
  request: IncomingMessage,
  client: Duplex,
  head: Buffer,
  daemonPort: number,
  open: Set<Duplex>,
  cert: string | null = null,
): void {
  const daemon: Socket = connect(daemonPort, '127.0.0.1');
  open.add(client);
  open.add(daemon);
  const lines = [`${request.method ?? 'GET'} ${request.url ?? '/'} HTTP/1.1`];
  for (let i = 0; i + 1 < request.rawHeaders.length; i += 2) {
    if (request.rawHeaders[i]?.toLowerCase() === CLIENT_CERT_HEADER) continue;
    lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
  }
  if (cert !== null) lines.push(`${CLIENT_CERT_HEADER}: ${cert}`);
  daemon.write(`${lines.join('\r\n')}\r\n\r\n`);
  if (head.length > 0) daemon.write(head);
  daemon.pipe(client);
  client.pipe(daemon);
  const end = () => {
    client.destroy();
    daemon.destroy();
    open.delete(client);
    open.delete(daemon);
  };
  daemon.on('error', end).on('close', end);
  client.on('error', end).on('close', end);
}

export async function startTlsFront(pki: Pki, daemonPort: number): Promise<TlsFront> {
  const server = mutualTlsServer(pki);
  const seen: TlsFront['seen'] = [];
  const open = new Set<Duplex>();
  server.on('upgrade', (request, client: Duplex, head: Buffer) => {
    const tls = request.socket as TLSSocket;
    seen.push({ path: request.url ?? '', authorized: tls.authorized });
    spliceToDaemon(request, client, head, daemonPort, open, clientCertHeader(tls));
  });
  const port = await listenOnLoopback(server);
  return {
    port,
    seen,
    close: () => {
      for (const s of open) s.destroy();
      return closeServer(server);
    },
  };
}
