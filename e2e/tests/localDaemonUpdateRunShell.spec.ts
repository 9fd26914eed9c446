import { expect, test } from '@playwright/test';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  releaseServerAvailable,
  startReleaseServer,
  type ReleaseServer,
} from '../lib/releaseServer';
import {
  freePort,
  openMachinesList,
  rebootPage,
  shellAvailable,
  startShell,
  type ShellSession,
  waitFor,
} from '../lib/shellDriver';
import { useLocalDaemonLock } from '../lib/localDaemonLock';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The in-app update of the installed daemon, in the real shell as an ordinary user: the daemon
// installed from the release server (its stand-in image relays to a development daemon), the
// next release published there, then `update_local_daemon` runs the update helper to the end.
// The logon start of the installed daemon is the executable's own mode, run beside it.
const ORDINARY_USER = 47103;
// The page's local machine, whose card shows the daemon line; a page booted onto another port
// keeps the base it read first.
const LOCAL_PORT = 9700;
const CLIENT = join(import.meta.dirname, '../../build/shell/tarvo');

const INVOKE = `const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  window.__TARVO_IPC__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

type Snapshot = {
  operationId: string;
  revision: number;
  phase: string;
  version?: string;
  message?: string;
};

/** The ids of the processes running from `image`. */
function processesOf(image: string): number[] {
  const found: number[] = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === image) found.push(Number(pid));
    } catch {
      // gone already, or not ours to read
    }
  }
  return found;
}

function stopImage(image: string): void {
  for (const pid of processesOf(image)) process.kill(pid, 'SIGKILL');
}

/** Whether something accepts connections on 127.0.0.1:port. */
function portInUse(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function servedImage(port: number): Promise<{ version: string } | null> {
  return fetch(`http://127.0.0.1:${port}/__fake/image`).then(
    (r) => r.json() as Promise<{ version: string }>,
    () => null,
  );
}

test.describe('updating the daemon on this computer', { tag: REAL_SHELL }, () => {
  useLocalDaemonLock();
  test.skip(
    !shellAvailable() || !releaseServerAvailable(),
    'needs build/shell/tarvo, the release server and a display',
  );

  const rig = useShellRig();
  let release: ReleaseServer | undefined;
  let shell: ShellSession | undefined;
  let image: string | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await release?.stop();
    if (image !== undefined) stopImage(image);
    shell = undefined;
    release = undefined;
    image = undefined;
  });

  /** The local machine's card, open, once its text includes `text`. */
  async function cardReads(s: ShellSession, text: string): Promise<void> {
    await waitFor(
      `the card reading ${text}`,
      async () => {
        await openMachinesList(s);
        await s.execute(
          `document.querySelector('[data-testid="machine-local"] .machines-list-open')?.click();`,
        );
        return s.execute<string | null>(
          `return document.querySelector('.machine-card')?.textContent ?? null;`,
        );
      },
      (got) => got?.includes(text) ?? false,
      60_000,
    );
  }

  /** The size of the local machine's tree as the sidebar's summary marks it, once it has one. */
  async function localTree(s: ShellSession, want?: string): Promise<string> {
    const got = await waitFor(
      want === undefined ? 'the local tree' : `the local tree of ${want}`,
      () =>
        s.execute<string | null>(
          `const el = document.querySelector('[data-testid="local-conn"]');
           const w = el?.getAttribute('data-workspaces'), n = el?.getAttribute('data-sessions');
           return w && n && w !== '0' ? w + ' workspaces, ' + n + ' sessions' : null;`,
        ),
      (tree) => tree !== null && (want === undefined || tree === want),
      60_000,
    );
    return got!;
  }

  const shots = process.env.TARVO_UPDATE_SHOTS;
  async function shot(s: ShellSession, name: string): Promise<void> {
    await s.framesDrawn();
    const picture = await s.screenshot();
    writeFileSync(test.info().outputPath(name), picture);
    if (shots !== undefined) writeFileSync(join(shots, name), picture);
  }

  async function installed(fixedPort?: number): Promise<{
    s: ShellSession;
    home: string;
    port: number;
    env: Record<string, string>;
  }> {
    const relayed = await rig.daemon();
    release = await startReleaseServer({ relay: `127.0.0.1:${relayed.port}` });
    const home = mkdtempSync(join(tmpdir(), 'tarvo-update-'));
    writeFileSync(join(home, 'release-ca.pem'), release.ca);
    const port = fixedPort ?? (await freePort());
    const env = {
      ...release.env,
      TARVO_RELEASE_CA: join(home, 'release-ca.pem'),
      TARVO_DAEMON_PORT: String(port),
    };
    shell = await startShell({ home, user: ORDINARY_USER, env });
    if (fixedPort === undefined) await rebootPage(shell, `http://127.0.0.1:${port}`);
    image = join(home, 'data', 'tarvo', 'bin', 'tarvod');
    expect(
      await shell.executeAsync(INVOKE, ['install_local_daemon', { targetId: 'native' }]),
    ).toEqual({
      ok: { version: '0.900.0' },
    });
    return { s: shell, home, port, env };
  }

  test('the update installs the published release, and a reload reads its final snapshot', async () => {
    test.setTimeout(240_000);
    test.skip(
      await portInUse(LOCAL_PORT),
      `something listens on ${LOCAL_PORT}, where the page's local machine is`,
    );
    const { s, port } = await installed(LOCAL_PORT);
    await cardReads(s, 'tarvod 0.900.0');
    await shot(s, 'card-before-update.png');
    const tree = await localTree(s);
    const before = processesOf(image!);
    expect(before).toHaveLength(1);
    await release!.publish('0.901.0');
    await s.execute(
      `window.__updates = []; window.__TARVO_IPC__.listen('local-daemon-update', (p) => window.__updates.push(p));`,
    );
    const first = (await s.executeAsync<{ ok: Snapshot }>(INVOKE, ['update_local_daemon', {}])).ok;
    expect(first).toMatchObject({ revision: 1, phase: 'checking' });
    const again = (await s.executeAsync<{ ok: Snapshot }>(INVOKE, ['update_local_daemon', {}])).ok;
    expect(again.operationId).toBe(first.operationId);
    const last = await waitFor(
      'the final snapshot',
      () => s.execute<Snapshot[]>(`return window.__updates;`),
      (got) =>
        got.some(
          (u) => u.phase === 'complete' || u.phase === 'refused' || u.phase === 'recovery_required',
        ),
      120_000,
    );
    const final = last.at(-1)!;
    expect(final).toMatchObject({
      operationId: first.operationId,
      phase: 'complete',
      version: '0.901.0',
    });
    // Another process answers now, from the new generation, and it alone.
    expect(await servedImage(port)).toMatchObject({ version: '0.901.0' });
    const after = processesOf(image!);
    expect(after).toHaveLength(1);
    expect(after[0]).not.toBe(before[0]);
    // The local machine comes back with the same tree, served by the new generation.
    await cardReads(s, 'tarvod 0.901.0');
    await shot(s, 'card-after-update.png');
    await localTree(s, tree);

    await rebootPage(s, `http://127.0.0.1:${port}`);
    expect(await s.executeAsync(INVOKE, ['local_daemon_update_status', {}])).toEqual({ ok: final });
  });

  test('a new release that does not start leaves the previous one running again', async () => {
    test.setTimeout(240_000);
    const { s, port, home } = await installed();
    const before = processesOf(image!);
    await release!.publish('0.901.0');
    await release!.setMode('daemon-exit');
    await s.execute(
      `window.__updates = []; window.__TARVO_IPC__.listen('local-daemon-update', (p) => window.__updates.push(p));`,
    );
    const first = (await s.executeAsync<{ ok: Snapshot }>(INVOKE, ['update_local_daemon', {}])).ok;
    const updates = await waitFor(
      'the final snapshot',
      () => s.execute<Snapshot[]>(`return window.__updates;`),
      (got) => got.some((u) => ['complete', 'refused', 'recovery_required'].includes(u.phase)),
      120_000,
    );
    expect(updates.at(-1)).toMatchObject({ operationId: first.operationId, phase: 'refused' });
    expect(updates.at(-1)!.message).toBe(
      'the update failed and was undone: the previous daemon runs again; tarvod.log has the reason where it could be written',
    );
    expect(readFileSync(join(home, 'data', 'tarvo', 'tarvod.log'), 'utf8')).toContain(
      ' tarvo ordinary update refused: the exact started daemon exited before readiness; old generation restored and started\n',
    );
    // The previous generation serves again, from a process started anew.
    expect(await servedImage(port)).toMatchObject({ version: '0.900.0' });
    const after = processesOf(image!);
    expect(after).toHaveLength(1);
    expect(after[0]).not.toBe(before[0]);
  });

  test('the logon start starts the stopped daemon and leaves a running one alone', async () => {
    test.setTimeout(240_000);
    const { home, port, env } = await installed();
    const logonStart = () =>
      spawnSync(
        'setpriv',
        [
          `--reuid=${ORDINARY_USER}`,
          `--regid=${ORDINARY_USER}`,
          '--clear-groups',
          CLIENT,
          '--tarvo-normal-start',
        ],
        {
          env: {
            PATH: process.env.PATH ?? '/usr/bin:/bin',
            HOME: home,
            XDG_DATA_HOME: join(home, 'data'),
            XDG_CONFIG_HOME: join(home, 'config'),
            ...env,
          },
          encoding: 'utf8',
          timeout: 60_000,
        },
      );
    const running = processesOf(image!);
    expect(running).toHaveLength(1);
    expect(logonStart().status).toBe(0);
    expect(processesOf(image!)).toEqual(running);

    stopImage(image!);
    await waitFor(
      'the daemon stopped',
      () => servedImage(port),
      (got) => got === null,
    );
    const started = logonStart();
    expect(started.status, started.stderr).toBe(0);
    expect(await servedImage(port)).toMatchObject({ version: '0.900.0' });
    expect(processesOf(image!)).toHaveLength(1);
  });
});
