// A daemon-like peer for end-to-end tests: certificates made with the openssl program at
// test time, and a TLS 1.3 WebSocket echo server that demands a client certificate from the
// machine's CA, the way a paired daemon does.
import { execFileSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebSocketServer } from 'ws';

export interface Pki {
  caCert: string;
  caKey: string;
  serverCert: string;
  serverKey: string;
  clientCert: string;
  clientKey: string;
}

function openssl(args: string[], cwd: string): void {
  execFileSync('openssl', args, { cwd, stdio: 'ignore' });
}

/** The CA's fingerprint as the client pins it: "sha256:" and the hex SHA-256 of its DER. */
export function caFingerprint(pki: Pki): string {
  return `sha256:${createHash('sha256').update(new X509Certificate(pki.caCert).raw).digest('hex')}`;
}

/** A CA with a server certificate for 127.0.0.1 and a client certificate, all EC P-256. */
export function makePki(): Pki {
  const dir = mkdtempSync(join(tmpdir(), 'tarvo-pki-'));
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=test machine CA'], dir);
  const issue = (name: string, subject: string, ext: string) => {
    writeFileSync(join(dir, `${name}.ext`), ext);
    openssl(['req', ...ec, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', subject], dir);
    openssl(['x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
      '-out', `${name}.pem`, '-days', '2', '-extfile', `${name}.ext`], dir);
  };
  issue('server', '/CN=daemon', 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
  issue('client', '/CN=this device', 'extendedKeyUsage=clientAuth\n');
  const read = (f: string) => readFileSync(join(dir, f), 'utf8');
  return {
    caCert: read('ca.pem'),
    caKey: read('ca.key'),
    serverCert: read('server.pem'),
    serverKey: read('server.key'),
    clientCert: read('client.pem'),
    clientKey: read('client.key'),
  };
}

/** Writes machines.json with one machine record into the shell's data folder under `home`. */
export function storeMachine(home: string, pki: Pki, port: number, name = 'test box', host = '127.0.0.1'): string {
  return storeMachines(home, [{ pki, port, name, host }])[0]!;
}

/** Several paired machines in list order, each under its own client certificate; their ids. */
export function storeMachines(
  home: string,
  entries: { pki: Pki; port: number; name?: string; host?: string; keyPem?: string }[],
): string[] {
  const folder = join(home, 'data', 'app.mube.tarvo');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const machines = entries.map(({ pki, port, name = 'test box', host = '127.0.0.1', keyPem }) => {
    const der = new X509Certificate(pki.clientCert).raw;
    const id = createHash('sha256').update(der).digest('hex');
    const key_pem = keyPem ?? pki.clientKey;
    return { id, name, host, port, ca_pem: pki.caCert, cert_pem: pki.clientCert, key_pem };
  });
  writeFileSync(join(folder, 'machines.json'), JSON.stringify({ version: 1, machines }, null, 2), { mode: 0o600 });
  return machines.map((m) => m.id);
}

export interface EchoPeer {
  port: number;
  /** Request paths the peer saw, and whether each presented a client certificate. */
  seen: { path: string; authorized: boolean }[];
  close(): Promise<void>;
}

/** TLS 1.3 only, client certificate required from the CA; WebSocket messages come back. */
export async function startEchoPeer(pki: Pki): Promise<EchoPeer> {
  const server = mutualTlsServer(pki);
  const seen: EchoPeer['seen'] = [];
  const wss = new WebSocketServer({ server });
  wss.on('connection', (socket, request) => {
    const tls = request.socket as import('node:tls').TLSSocket;
    seen.push({ path: request.url ?? '', authorized: tls.authorized });
    socket.on('message', (data, binary) => socket.send(data, { binary }));
  });
  const port = await listenOnLoopback(server);
  return {
    port,
    seen,
    close: () => {
      wss.close();
      return closeServer(server);
    },
  };
}

/** An HTTPS server as a paired daemon runs it: TLS 1.3 only, a client certificate from the CA required. */
export function mutualTlsServer(pki: Pki): Server {
  return createServer({
    key: pki.serverKey,
    cert: pki.serverCert,
    ca: pki.caCert,
    requestCert: true,
    rejectUnauthorized: true,
    minVersion: 'TLSv1.3',
    ALPNProtocols: ['http/1.1'],
  });
}

/** Listens on 127.0.0.1 at a port of the system's choosing and answers it. */
export async function listenOnLoopback(server: Server): Promise<number> {
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const address = server.address();
  return typeof address === 'object' && address ? address.port : 0;
}

export function closeServer(server: Server): Promise<void> {
  return new Promise<void>((r) => {
    server.close(() => r());
    server.closeAllConnections();
  });
}
