// A paired machine's daemon for end-to-end tests: a TLS 1.3 front that demands this device's
// client certificate from the machine's CA and passes each accepted WebSocket upgrade on, bytes
// and all, to a development daemon on loopback. The pairing peer (pairPeer.ts) hands its
// upgrades on the same way.
import type { IncomingMessage } from 'node:http';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { connect, createServer as createNetServer, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Duplex } from 'node:stream';
import type { TLSSocket } from 'node:tls';
import { closeServer, makePki, mutualTlsServer, type Pki } from './tlsPeer';

export interface TlsFront {
  port: number;
  /** Upgrade paths that reached the daemon, each with whether a client certificate was shown. */
  seen: { path: string; authorized: boolean }[];
  /**
   * From the next connection on, refuses this device's certificate with the TLS alert a daemon
   * sends, or takes it again. Connections already made are left alone.
   */
  refuseDevice(refuse: boolean): Promise<void>;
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

/**
 * A TLS server that refuses this device the way a daemon's TLS library does: an alert after the
 * device's certificate came (`openssl s_server` trusting only a stranger CA for clients). A Node
 * TLS server cannot send one; it only closes the socket.
 */
async function startRefuser(pki: Pki): Promise<{ port: number; stop: () => void }> {
  const dir = mkdtempSync(join(tmpdir(), 'tarvo-refuser-'));
  writeFileSync(join(dir, 'server.pem'), pki.serverCert);
  writeFileSync(join(dir, 'server.key'), pki.serverKey);
  writeFileSync(join(dir, 'stranger.pem'), makePki().caCert);
  // Its standard input stays open: s_server ends at its end of stream.
  const child = spawn(
    'openssl',
    ['s_server', '-www', '-tls1_3', '-accept', '127.0.0.1:0', '-cert', 'server.pem', '-key', 'server.key',
      '-Verify', '1', '-verify_return_error', '-CAfile', 'stranger.pem'],
    { cwd: dir, stdio: ['pipe', 'pipe', 'ignore'] },
  );
  const port = await new Promise<number>((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const match = /ACCEPT 127\.0\.0\.1:(\d+)/.exec(out);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`openssl s_server exited with ${code}`)));
  });
  return { port, stop: () => child.kill() };
}

export async function startTlsFront(
  pki: Pki,
  daemonPort: number,
  options: { refuseDevice?: boolean } = {},
): Promise<TlsFront> {
  const server = mutualTlsServer(pki);
  const seen: TlsFront['seen'] = [];
  const open = new Set<Duplex>();
  server.on('upgrade', (request, client: Duplex, head: Buffer) => {
    const tls = request.socket as TLSSocket;
    seen.push({ path: request.url ?? '', authorized: tls.authorized });
    spliceToDaemon(request, client, head, daemonPort, open, clientCertHeader(tls));
  });
  // Each connection goes to the mutual-TLS server, or while refusing to the refuser as it came.
  let refuser: { port: number; stop: () => void } | null = null;
  let refusing = false;
  const front = createNetServer((socket) => {
    open.add(socket);
    socket.once('close', () => open.delete(socket));
    if (!refusing || refuser === null) {
      server.emit('connection', socket);
      return;
    }
    const refused = connect(refuser.port, '127.0.0.1');
    open.add(refused);
    socket.pipe(refused).pipe(socket);
    const end = () => {
      socket.destroy();
      refused.destroy();
      open.delete(refused);
    };
    socket.on('error', end).on('close', end);
    refused.on('error', end).on('close', end);
  });
  const refuseDevice = async (refuse: boolean) => {
    if (refuse && refuser === null) refuser = await startRefuser(pki);
    refusing = refuse;
  };
  if (options.refuseDevice === true) await refuseDevice(true);
  await new Promise<void>((r) => front.listen(0, '127.0.0.1', r));
  const address = front.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    port,
    seen,
    refuseDevice,
    close: () => {
      for (const s of open) s.destroy();
      refuser?.stop();
      return Promise.all([
        new Promise<void>((r) => front.close(() => r())),
        closeServer(server),
      ]).then(() => undefined);
    },
  };
}
