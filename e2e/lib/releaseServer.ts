// The test release server (conn-core/tests/tools/release_server): a TLS feed with signed bridge
// and daemon builds, its CA and public key made when it starts. The shell is pointed at it with
// `env`; `setMode` switches its scripted answers (see the server's own list), `publish` offers a next
// daemon release, `publishClient` a client release with its change log.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { EVENT_WAIT_MS } from './waits';

export const RELEASE_SERVER = join(import.meta.dirname, '../../build/conn-core/release_server');

/**
 * The production update server a page in a browser reads its change log and manifest from: the
 * deployment settings' origin, as the web build takes it. In the shell the page reads them
 * through the shell, from the server its release settings name.
 */
export const UPDATE_FEED = `${new URL(
  (JSON.parse(readFileSync(join(import.meta.dirname, '../../shell/context/deployment.json'), 'utf8')) as { update_origin: string })
    .update_origin,
).origin}/tarvo/`;

export interface ReleaseServer {
  origin: string;
  /** The CA's PEM text (TARVO_RELEASE_CA names a file holding it). */
  ca: string;
  /** The shell's release settings pointed at this server. */
  env: Record<string, string>;
  setMode(mode: string): Promise<void>;
  /** The feed names a daemon release of `version` from now on. */
  publish(version: string): Promise<void>;
  /** The feed, its client build and the change log's newest release are `version` from now on. */
  publishClient(version: string): Promise<void>;
  stop(): Promise<void>;
}

export function releaseServerAvailable(): boolean {
  return existsSync(RELEASE_SERVER);
}

/** `relay`: the address ("127.0.0.1:PORT") the served daemon image relays its connections to. */
export async function startReleaseServer(options: { relay?: string } = {}): Promise<ReleaseServer> {
  const args = options.relay === undefined ? [] : ['--relay', options.relay];
  const child: ChildProcess = spawn(RELEASE_SERVER, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => (stderr = (stderr + chunk.toString()).slice(-4000)));
  const ready = await new Promise<{ origin: string; ca: string; pubkey: string }>(
    (resolve, reject) => {
      let out = '';
      const timer = setTimeout(
        () => reject(new Error(`the release server did not start: ${stderr}`)),
        EVENT_WAIT_MS,
      );
      child.stdout?.on('data', (chunk: Buffer) => {
        out += chunk.toString();
        const end = out.indexOf('\n');
        if (end < 0) return;
        clearTimeout(timer);
        resolve(JSON.parse(out.slice(0, end)) as { origin: string; ca: string; pubkey: string });
      });
      child.once('exit', (code) =>
        reject(new Error(`the release server exited with ${code}: ${stderr}`)),
      );
    },
  );
  const ca = readFileSync(ready.ca, 'utf8');
  const control = (path: string) =>
    new Promise<void>((resolve, reject) => {
      const req = request(`${ready.origin}${path}`, { ca, timeout: EVENT_WAIT_MS }, (res) => {
        res.resume();
        res.on('end', () =>
          res.statusCode === 200 ? resolve() : reject(new Error(`${path}: ${res.statusCode}`)),
        );
      });
      req.on('error', reject);
      req.end();
    });
  return {
    origin: ready.origin,
    ca,
    env: {
      TARVO_RELEASE_ORIGIN: ready.origin,
      TARVO_RELEASE_PUBKEY: ready.pubkey,
      TARVO_RELEASE_CA: ready.ca,
    },
    setMode: (mode) => control(`/control/mode/${mode}`),
    publish: (version) => control(`/control/publish/${version}`),
    publishClient: (version) => control(`/control/client/${version}`),
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}
