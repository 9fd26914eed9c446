import { expect, test } from '@playwright/test';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdtempSync,
  readdirSync,
  readlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  releaseServerAvailable,
  startReleaseServer,
  type ReleaseServer,
} from '../lib/releaseServer';
import {
  freePort,
  rebootPage,
  shellAvailable,
  startShell,
  type ShellSession,
} from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Installing the daemon on this computer from the real shell, run as an ordinary user in a fresh
// home: the release server serves the stand-in daemon image, which relays its connections to a
// development daemon, so once installed on the page's local port the local machine shows that
// daemon's tree. Then the service is removed again.
const ORDINARY_USER = 47103;
const FAKE_WSL = join(import.meta.dirname, '../../conn-core/tests/tools/fake_wsl.sh');

/** Ends every process running from `image`, so a failed test leaves no daemon behind. */
function stopImage(image: string): void {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === image) process.kill(Number(pid), 'SIGKILL');
    } catch {
      // gone already, or not ours to read
    }
  }
}

test.describe('installing the daemon on this computer', { tag: REAL_SHELL }, () => {
  test.skip(
    !shellAvailable() || !releaseServerAvailable(),
    'needs build/shell/tarvo, the release server and a display',
  );

  const rig = useShellRig();
  let release: ReleaseServer | undefined;
  let shell: ShellSession | undefined;
  let installedImage: string | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await release?.stop();
    if (installedImage !== undefined) stopImage(installedImage);
    shell = undefined;
    release = undefined;
    installedImage = undefined;
  });

  const shots = process.env.TARVO_INSTALL_SHOTS;
  async function shot(s: ShellSession, name: string): Promise<void> {
    await s.framesDrawn();
    const picture = await s.screenshot();
    writeFileSync(test.info().outputPath(name), picture);
    if (shots !== undefined) writeFileSync(join(shots, name), picture);
  }

  const invoke = `const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
    window.__TARVO_IPC__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

  async function installRig(
    extraEnv: (home: string) => Record<string, string> = () => ({}),
  ): Promise<{
    port: number;
    home: string;
  }> {
    const relayed = await rig.daemon();
    release = await startReleaseServer({ relay: `127.0.0.1:${relayed.port}` });
    const home = mkdtempSync(join(tmpdir(), 'tarvo-install-'));
    // The release server's CA where the ordinary user can read it.
    writeFileSync(join(home, 'release-ca.pem'), release.ca);
    const port = await freePort();
    shell = await startShell({
      home,
      user: ORDINARY_USER,
      env: {
        ...release.env,
        TARVO_RELEASE_CA: join(home, 'release-ca.pem'),
        TARVO_DAEMON_PORT: String(port),
        ...extraEnv(home),
      },
    });
    await rebootPage(shell, `http://127.0.0.1:${port}`);
    installedImage = join(home, 'data', 'tarvo', 'bin', 'tarvod');
    return { port, home };
  }

  test('the install command reports its phases, the local machine connects, the uninstall stops it', async () => {
    test.setTimeout(240_000);
    const { port, home } = await installRig();
    const s = shell!;
    await s.execute(
      `window.__installEvents = []; window.__TARVO_IPC__.listen('daemon-install', (p) => window.__installEvents.push(p));`,
    );
    expect(await s.executeAsync(invoke, ['install_local_daemon', { targetId: 'native' }])).toEqual({
      ok: { version: '0.900.0' },
    });
    const phases = await s.execute<string[]>(`return window.__installEvents.map((e) => e.phase);`);
    expect(existsSync(join(home, 'config', 'autostart', 'tarvo-daemon.desktop'))).toBe(true);
    expect(phases.slice(-6)).toEqual([
      'downloading',
      'verifying',
      'placing',
      'registering',
      'starting',
      'done',
    ]);
    // The installed daemon serves the page's local port, relaying to the development daemon.
    const image = await fetch(`http://127.0.0.1:${port}/__fake/image`).then((r) => r.json());
    expect(image).toEqual({ mode: 'serve', version: '0.900.0' });
    expect(
      Array.isArray(
        await fetch(`http://127.0.0.1:${port}/__devdaemon/requests`).then((r) => r.json()),
      ),
    ).toBe(true);
    await shot(s, 'installed-connected.png');

    expect(
      await s.executeAsync(invoke, ['uninstall_local_daemon', { targetId: 'native' }]),
    ).toEqual({ ok: null });
    // Stopped before the answer: nothing serves the port any more, and the autostart entry is gone.
    await expect(fetch(`http://127.0.0.1:${port}/__fake/image`)).rejects.toThrow();
    expect(existsSync(join(home, 'config', 'autostart', 'tarvo-daemon.desktop'))).toBe(false);
  });

  test('a WSL distribution gets the daemon through the installer script', async () => {
    test.setTimeout(240_000);
    // The stand-in wsl.exe lists Ubuntu, whose home lies under the shell's own home.
    const wslBin = mkdtempSync(join(tmpdir(), 'tarvo-wsl-bin-'));
    copyFileSync(FAKE_WSL, join(wslBin, 'wsl.exe'));
    chmodSync(wslBin, 0o755);
    const { port, home } = await installRig((h) => ({
      PATH: `${wslBin}:${process.env.PATH ?? ''}`,
      TARVO_WSL_VIEW_ROOT: join(h, 'wsl'),
      // No user service manager for the script: it starts the daemon in a session of its own.
      XDG_RUNTIME_DIR: join(h, 'run'),
    }));
    const s = shell!;
    installedImage = join(home, 'wsl', 'Ubuntu', 'root', '.local', 'bin', 'tarvod');
    const targets = await s.executeAsync<{ ok: { id: string; label: string }[] }>(invoke, [
      'local_daemon_targets',
      {},
    ]);
    expect(targets.ok.map((t) => t.label)).toEqual(['This device', 'WSL: Ubuntu']);
    expect(await s.executeAsync(invoke, ['install_local_daemon', { targetId: 'Ubuntu' }])).toEqual({
      ok: { version: '0.900.0' },
    });
    // The script copied the daemon into the distribution's ~/.local/bin and started it there.
    expect(existsSync(installedImage)).toBe(true);
    await expect
      .poll(() =>
        fetch(`http://127.0.0.1:${port}/__fake/image`).then(
          (r) => r.status,
          () => 0,
        ),
      )
      .toBe(200);
    expect(
      await s.executeAsync(invoke, ['uninstall_local_daemon', { targetId: 'Ubuntu' }]),
    ).toEqual({ ok: null });
    expect(existsSync(installedImage)).toBe(false);
  });
});
