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
  readTestId,
  rebootPage,
  shellAvailable,
  startShell,
  type ShellSession,
  waitFor,
  waitForTestId,
} from '../lib/shellDriver';
import { useLocalDaemonLock } from '../lib/localDaemonLock';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Installing the daemon on this computer from the real shell, run as an ordinary user in a fresh
// home: the release server serves the stand-in daemon image, which relays its connections to a
// development daemon, so once installed on the page's local port the local machine shows that
// daemon's tree. Then the service is removed again.
const ORDINARY_USER = 47103;
// The page's local machine, which the views connect once the install is done; a page booted
// onto another port keeps the base it read first.
const LOCAL_PORT = 9700;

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
  useLocalDaemonLock();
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

  // `fixedPort`: install on the page's own local port, with the page as it booted; else on a free
  // port the page is booted onto.
  async function installRig(
    extraEnv: (home: string) => Record<string, string> = () => ({}),
    fixedPort?: number,
  ): Promise<{
    port: number;
    home: string;
  }> {
    const relayed = await rig.daemon();
    release = await startReleaseServer({ relay: `127.0.0.1:${relayed.port}` });
    const home = mkdtempSync(join(tmpdir(), 'tarvo-install-'));
    // The release server's CA where the ordinary user can read it.
    writeFileSync(join(home, 'release-ca.pem'), release.ca);
    const port = fixedPort ?? (await freePort());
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
    if (fixedPort === undefined) await rebootPage(shell, `http://127.0.0.1:${port}`);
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

  // The views of the other half: the first run's "Install on this computer", the chooser, the
  // phases up to "Installed 0.900.0", the local machine connecting with the relayed tree, and
  // the card's service removal pressed twice.
  // A control is pressed once it is enabled: the install option stays disabled until the
  // targets are listed, which on a busy machine can be after its words are drawn.
  const clickText = async (s: ShellSession, selector: string, text: string) => {
    await waitFor(
      `"${text}" enabled`,
      () =>
        s.execute<boolean>(
          `const el = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes(arguments[1]));
           return el !== undefined && !el.disabled;`,
          [selector, text],
        ),
      (enabled) => enabled,
    );
    await s.execute(
      `const el = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.includes(arguments[1]));
       if (!el) throw new Error('nothing reads ' + arguments[1]);
       el.click();`,
      [selector, text],
    );
  };
  const textOf = (s: ShellSession, selector: string) =>
    s.execute<string | null>(`return document.querySelector(arguments[0])?.textContent ?? null;`, [
      selector,
    ]);
  const wslEnv = (h: string, bin: string) => ({
    PATH: `${bin}:${process.env.PATH ?? ''}`,
    TARVO_WSL_VIEW_ROOT: join(h, 'wsl'),
    XDG_RUNTIME_DIR: join(h, 'run'),
  });
  function fakeWslBin(): string {
    const bin = mkdtempSync(join(tmpdir(), 'tarvo-wsl-bin-'));
    copyFileSync(FAKE_WSL, join(bin, 'wsl.exe'));
    chmodSync(bin, 0o755);
    return bin;
  }

  test('the first run installs on this computer, the local machine connects, its card removes the service', async () => {
    test.setTimeout(240_000);
    test.skip(
      await portInUse(LOCAL_PORT),
      `something listens on ${LOCAL_PORT}, where the page's local machine is`,
    );
    const { home } = await installRig(() => ({}), LOCAL_PORT);
    const s = shell!;
    await waitFor(
      'the install option',
      () => textOf(s, '.install-option'),
      (t) => t?.includes('Install on this computer') ?? false,
    );
    await shot(s, 'install-option.png');
    await s.execute(
      `window.__installEvents = [];
       window.__TARVO_IPC__.listen('daemon-install', (p) => window.__installEvents.push(p));`,
    );
    // The feed is held, so the progress can be seen before anything arrives.
    await release!.setMode('hold-feed');
    await clickText(s, '.install-option', 'Install on this computer');
    // With this computer the only target there is nothing to choose.
    await waitFor(
      'the progress',
      () => textOf(s, '.install-option [role="status"]'),
      (t) => t?.startsWith('Downloading') ?? false,
    );
    await shot(s, 'install-progress.png');
    // Every line the option shows from now on, since the first run gives way once "local" connects.
    await s.execute(
      `const now = document.querySelector('.install-option [role="status"]')?.textContent;
       window.__installLines = now ? [now] : [];
       new MutationObserver(() => {
         const line = document.querySelector('.install-option [role="status"]')?.textContent;
         if (line && window.__installLines.at(-1) !== line) window.__installLines.push(line);
       }).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    );
    await release!.setMode('ok');
    await waitForTestId(s, 'local-conn', { state: 'connected' }, 60_000);
    await shot(s, 'install-connected.png');
    // The option showed the phases as they came; the first run gave way once "local" connected,
    // after the event stream had ended with "done".
    const lines = await s.execute<string[]>(`return window.__installLines;`);
    // (A view may skip a phase that the next one overtakes before it is drawn; the events are all there.)
    expect(lines[0]).toMatch(/^Downloading/);
    const events = await s.execute<string[]>(`return window.__installEvents.map((e) => e.phase);`);
    expect(events.filter((p) => p !== 'downloading')).toEqual([
      'verifying',
      'placing',
      'registering',
      'starting',
      'done',
    ]);
    expect(existsSync(join(home, 'config', 'autostart', 'tarvo-daemon.desktop'))).toBe(true);

    await openMachinesList(s);
    await s.execute(
      `document.querySelector('[data-testid="machine-local"] .machines-list-open').click();`,
    );
    await clickText(
      s,
      '.machine-card-actions button',
      'Stop and remove the daemon service on this computer',
    );
    await shot(s, 'card-armed.png');
    await clickText(s, '.machine-card-actions button', 'daemon service');
    await waitFor(
      'the local machine disconnected',
      () => readTestId(s, 'local-conn'),
      (got) => got !== null && got.state !== 'connected',
      60_000,
    );
    expect(existsSync(join(home, 'config', 'autostart', 'tarvo-daemon.desktop'))).toBe(false);
    await shot(s, 'card-removed.png');

    // The Add connection sheet's first row offers the install again.
    await openMachinesList(s);
    await s.execute(`document.querySelector('.add-connection').click();`);
    await waitFor(
      'the install row',
      () => textOf(s, '[data-testid="install-row"]'),
      (t) => t !== null,
    );
    await shot(s, 'install-row.png');
  });

  test('the chooser offers this computer and a WSL distribution', async () => {
    test.setTimeout(240_000);
    const bin = fakeWslBin();
    await installRig((h) => wslEnv(h, bin));
    const s = shell!;
    await waitFor(
      'the install option',
      () => textOf(s, '.install-option'),
      (t) => t?.includes('Install on this computer') ?? false,
    );
    await clickText(s, '.install-option', 'Install on this computer');
    await waitFor(
      'the chooser',
      () => textOf(s, '[role="dialog"]'),
      (t) => (t?.includes('WSL: Ubuntu') ?? false) && t!.includes('Linux'),
    );
    await shot(s, 'install-chooser.png');
  });

  test('a failed start is told under the option', async () => {
    test.setTimeout(240_000);
    await installRig();
    const s = shell!;
    await release!.setMode('daemon-exit');
    await waitFor(
      'the install option',
      () => textOf(s, '.install-option'),
      (t) => t?.includes('Install on this computer') ?? false,
    );
    await clickText(s, '.install-option', 'Install on this computer');
    await waitFor(
      'the failure',
      () => textOf(s, '[data-testid="install-error"]'),
      (t) => t?.includes('exited before readiness') ?? false,
      60_000,
    );
    await shot(s, 'install-failure.png');
  });
});
