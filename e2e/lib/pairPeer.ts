// A machine to pair with, for end-to-end tests: one TLS 1.3 listener that answers
// "POST /pair/request" as a daemon's remote listener does (no client certificate needed; the
// code is checked and the device's certificate request signed with a CA made by openssl at test
// time), turns away other requests with the daemon's 403, and hands every WebSocket upgrade that
// shows a client certificate of that CA on to a development daemon. Each option bends one part.
import { execFile } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Duplex } from 'node:stream';
import type { TLSSocket } from 'node:tls';
import { promisify } from 'node:util';
import { clientCertHeader, spliceToDaemon } from './tlsFront';
import { caFingerprint, closeServer, makePki, type Pki } from './tlsPeer';

const run = promisify(execFile);
const MAX_BODY_BYTES = 64 * 1024;

export interface PairPeerOptions {
  /** The development daemon that upgrades with this CA's client certificate reach. */
  daemonPort: number;
  code?: string;
  /** Every pairing request answered with this status instead of a signed certificate. */
  refuseWith?: 403 | 500;
  /**
   * What the listener presents: its leaf and CA ("chain"), the leaf alone ("leaf"), or the chain
   * of an unrelated CA, as something between the device and the machine would ("stranger").
   */
  serve?: 'chain' | 'leaf' | 'stranger';
  host?: string;
  /** 0: a port of the system's choosing. */
  port?: number;
  version?: string;
  /**
   * Enrolling mode: the development daemon's scripting address (http://127.0.0.1:<port>). A
   * code-less request with an enrolment key asks it to spend a preauthorization of the key; a
   * request with the right code is recorded there as a pairing; upgrades carry the device's
   * certificate, so each connection has its pairing's scopes.
   */
  enrolVia?: string;
  /** Reads a pairing request and closes the connection without an answer. */
  dropAfterRequest?: boolean;
}

export interface PairPeer {
  host: string;
  port: number;
  /** The fingerprint of the CA that signs the device's certificate. */
  fingerprint: string;
  pki: Pki;
  /** The pairing requests as they arrived. */
  requests: { code: unknown; deviceName: unknown }[];
  /** Upgrades, each with whether it showed a client certificate of the CA. */
  upgrades: { path: string; authorized: boolean }[];
  /** While held, every new connection is closed at once, as a machine out of reach. */
  hold(held: boolean): void;
  close(): Promise<void>;
}

const FINGERPRINT = /^sha256:[0-9a-f]{64}$/;

/** Asks the development daemon to record a pairing, or to spend a preauthorization for it. */
async function recordPairing(
  via: string,
  body: Record<string, unknown>,
): Promise<{ status: number }> {
  const res = await fetch(`${via}/__devdaemon/enrol`, {
    method: 'POST',
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(10_000),
  });
  await res.body?.cancel();
  return { status: res.status };
}

function reply(res: ServerResponse, status: number, body: string, version: string): void {
  res.writeHead(status, {
    Server: `tarvod/${version}`,
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(body),
    Connection: 'close',
  });
  res.end(body);
}

function readBody(req: IncomingMessage): Promise<string | null> {
  return new Promise((resolve) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        resolve(null);
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', () => resolve(null));
  });
}

/** Signs a certificate request with the CA as a client certificate, with the openssl program. */
async function signRequest(pki: Pki, dir: string, csr: string, serial: number): Promise<string> {
  const at = (name: string) => join(dir, `${serial}-${name}`);
  writeFileSync(at('csr.pem'), csr);
  writeFileSync(at('ca.pem'), pki.caCert);
  writeFileSync(at('ca.key'), pki.caKey, { mode: 0o600 });
  writeFileSync(
    at('ext'),
    'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n',
  );
  await run('openssl', [
    'x509', '-req', '-in', at('csr.pem'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'),
    '-set_serial', String(serial), '-days', '2', '-extfile', at('ext'), '-out', at('cert.pem'),
  ]);
  return readFileSync(at('cert.pem'), 'utf8');
}

export async function startPairPeer(options: PairPeerOptions): Promise<PairPeer> {
  const pki = makePki();
  const code = options.code ?? '12345678';
  const version = options.version ?? '0.9.0';
  const serve = options.serve ?? 'chain';
  const presented = serve === 'stranger' ? makePki() : pki;
  const dir = mkdtempSync(join(tmpdir(), 'tarvo-pair-peer-'));
  const requests: PairPeer['requests'] = [];
  const upgrades: PairPeer['upgrades'] = [];
  const open = new Set<Duplex>();
  let serial = 7000;
  let held = false;

  const server: Server = createServer({
    key: presented.serverKey,
    cert: serve === 'leaf' ? presented.serverCert : presented.serverCert + presented.caCert,
    // OpenSSL completes a served chain from the trusted CAs by itself, so a listener that is to
    // present its leaf alone trusts none (nothing gets far enough to show it a certificate).
    ...(serve === 'leaf' ? {} : { ca: pki.caCert }),
    // Pairing shows no client certificate yet; the upgrades must show one of this CA.
    requestCert: true,
    rejectUnauthorized: false,
    minVersion: 'TLSv1.3',
    ALPNProtocols: ['http/1.1'],
  });

  const pairRequest = async (req: IncomingMessage, res: ServerResponse) => {
    const text = await readBody(req);
    let body: unknown = null;
    try {
      body = text === null ? null : JSON.parse(text);
    } catch {
      body = null;
    }
    const o = typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : null;
    if (o === null || typeof o.csr !== 'string' || typeof o.enroll !== 'object') {
      return reply(res, 400, '{}', version);
    }
    requests.push({ code: o.code, deviceName: o.device_name });
    if (options.dropAfterRequest === true) {
      req.socket.destroy();
      return;
    }
    if (options.refuseWith !== undefined) return reply(res, options.refuseWith, '', version);
    const key = (o.enroll as Record<string, unknown> | null)?.key;
    const enrolling = options.enrolVia !== undefined && o.code === undefined;
    if (!enrolling && o.code !== code) return reply(res, 403, '', version);
    if (enrolling && (typeof key !== 'string' || !FINGERPRINT.test(key)))
      return reply(res, 400, '{}', version);
    let deviceCert: string;
    try {
      deviceCert = await signRequest(pki, dir, o.csr, (serial += 1));
    } catch {
      return reply(res, 400, '{}', version);
    }
    if (options.enrolVia !== undefined && typeof key === 'string' && FINGERPRINT.test(key)) {
      const signed = new X509Certificate(deviceCert).serialNumber.toLowerCase();
      const recorded = await recordPairing(options.enrolVia, {
        key,
        serial: signed,
        ...(enrolling ? {} : { code: true, name: o.device_name }),
      }).catch(() => ({ status: 500 }));
      // The daemon's answer to a key it holds no preauthorization for.
      if (recorded.status === 403) return reply(res, 403, '', version);
      if (recorded.status !== 200) return reply(res, 500, '', version);
    }
    reply(res, 200, JSON.stringify({ device_cert: deviceCert, ca_cert: pki.caCert }), version);
  };

  server.on('request', (req: IncomingMessage, res: ServerResponse) => {
    if (req.method === 'POST' && req.url === '/pair/request') {
      void pairRequest(req, res);
      return;
    }
    // What a daemon answers a request without this device's certificate (the tailnet probe).
    reply(res, 403, '', version);
  });
  server.on('upgrade', (request: IncomingMessage, client: Duplex, head: Buffer) => {
    const authorized = (request.socket as TLSSocket).authorized;
    upgrades.push({ path: request.url ?? '', authorized });
    if (!authorized) {
      client.end(`HTTP/1.1 403 Forbidden\r\nServer: tarvod/${version}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
      return;
    }
    const cert = options.enrolVia === undefined ? null : clientCertHeader(request.socket as TLSSocket);
    spliceToDaemon(request, client, head, options.daemonPort, open, cert);
  });
  server.on('connection', (socket: Duplex) => {
    if (held) socket.destroy();
  });

  const host = options.host ?? '127.0.0.1';
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    host,
    port,
    fingerprint: caFingerprint(pki),
    pki,
    requests,
    upgrades,
    hold: (on) => {
      held = on;
      if (on) for (const s of open) s.destroy();
    },
    close: async () => {
      for (const s of open) s.destroy();
      await closeServer(server);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export interface Tailnet {
  /** The folder holding the fake `tailscale`, to put first on the shell's PATH. */
  bin: string;
  /** Two daemons on the tailnet, both on the fixed remote port 9701. */
  peers: [PairPeer, PairPeer];
  names: [string, string];
  close(): Promise<void>;
}

const TAILNET_PORT = 9701;

/**
 * A tailnet of two pairing peers on the daemon's fixed port, each on a loopback address of its
 * own, listed by a fake `tailscale status --json`. The addresses are chosen per run (127.X.Y.2 and
 * .3 with X and Y random), so runs side by side in other checkouts do not meet on a fixed address;
 * an address some other run holds already is passed over for another.
 */
export async function startTailnet(daemonPort: number): Promise<Tailnet> {
  const names: [string, string] = ['build-box', 'lab-mini'];
  for (let attempt = 0; ; attempt += 1) {
    const base = `127.${1 + Math.floor(Math.random() * 254)}.${Math.floor(Math.random() * 256)}.`;
    const started: PairPeer[] = [];
    try {
      for (const last of [2, 3])
        started.push(await startPairPeer({ daemonPort, host: `${base}${last}`, port: TAILNET_PORT }));
    } catch (error) {
      await Promise.all(started.map((p) => p.close()));
      if ((error as NodeJS.ErrnoException).code === 'EADDRINUSE' && attempt < 20) continue;
      throw error;
    }
    const [a, b] = started as [PairPeer, PairPeer];
    const bin = mkdtempSync(join(tmpdir(), 'tarvo-tailscale-'));
    const peer = (name: string, ip: string, id: string) => [
      `nodekey:${id}`,
      { HostName: name, DNSName: '', OS: 'linux', Online: true, TailscaleIPs: [ip, 'fd7a:115c:a1e0::9'] },
    ];
    const status = {
      Peer: Object.fromEntries([peer(names[0], a.host, 'a'), peer(names[1], b.host, 'b')]),
    };
    const script = join(bin, 'tailscale');
    writeFileSync(script, `#!/bin/sh\ncat <<'JSON'\n${JSON.stringify(status)}\nJSON\n`);
    chmodSync(script, 0o755);
    return {
      bin,
      peers: [a, b],
      names,
      close: async () => {
        await Promise.all([a.close(), b.close()]);
        rmSync(bin, { recursive: true, force: true });
      },
    };
  }
}
