import { expect, test } from '@playwright/test';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dialogText, openAbout, pressButton as press, statusText as status } from '../lib/aboutShellPage';
import { releaseServerAvailable, startReleaseServer, type ReleaseServer } from '../lib/releaseServer';
import {
  SHELL_BINARY,
  rebootPage,
  shellAvailable,
  startPrivateDisplay,
  startShell,
  type ShellSession,
  waitFor,
} from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The client updating itself in the real shell: a copy of the client run from a folder of its
// own reads the test release server's change log and manifest through the shell, downloads the
// signed build with its progress, and Update everything runs the CLI, the daemon, then the
// client, whose install relaunches into the served build (a small program that leaves a marker);
// while the local daemon's update holds its lock, nothing is installed.
test.describe('The client update in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable() || !releaseServerAvailable(), 'needs build/shell/tarvo, the release server and a display');
  const rig = useShellRig();
  const shots = process.env.TARVO_UPDATE_SHOTS;
  let release: ReleaseServer | null = null;
  let shell: ShellSession | null = null;
  test.afterEach(async () => {
    // The relaunch ends the session's browser; closing what is gone is fine.
    await shell?.close().catch(() => undefined);
    shell = null;
    await release?.stop();
    release = null;
  });

  async function shot(s: ShellSession, name: string): Promise<void> {
    await s.framesDrawn();
    const picture = await s.screenshot();
    writeFileSync(test.info().outputPath(name), picture);
    if (shots !== undefined) writeFileSync(join(shots, name), picture);
  }

  test('installs with progress, then Update everything runs the CLI, the daemon and the client, which relaunches', async () => {
    test.setTimeout(300_000);
    const daemon = await rig.daemon({ buildVersion: '0.805.0' });
    const tree = (await daemon.get('tree')) as Record<string, any>;
    await daemon.post('state', {
      ...tree,
      cli_latest: { ...tree.cli_latest, claude: { version: '2.2.0', checked_at: 1765900000 } },
    });
    await daemon.post('script', { updatePaceMs: 150, updateVersion: '0.900.0' });
    release = await startReleaseServer();
    await release.setMode('client-stall');
    // First the running client is the newest release.
    await release.publishClient('0.805.1');

    // A copy of the client in a folder of its own, which the install replaces.
    const home = mkdtempSync(join(tmpdir(), 'tarvo-client-update-'));
    const app = join(home, 'app');
    mkdirSync(app);
    const binary = join(app, 'tarvo');
    copyFileSync(SHELL_BINARY, binary);
    const marker = join(home, 'new-build.txt');
    const display = await startPrivateDisplay();
    try {
      shell = await startShell({
        home,
        binary,
        env: { ...release.env, DISPLAY: display.display, TARVO_NEW_BUILD_MARKER: marker },
      });
      const s = shell;
      await rebootPage(s, daemon.base);

      await openAbout(s);
      await waitFor('a check', () => press(s, 'Check for updates'), (hit) => hit);
      await waitFor('the daemon verdict', () => status(s, 'Daemon status'), (v) => v === '0.900.0 available');

      // The client is current: About offers Update everything in a sheet of its own.
      await waitFor('the Update everything button', () => press(s, 'Update everything', '.about-buttons'), (hit) => hit);
      const plan = await waitFor('the plan', () => dialogText(s, 'Update everything'), (t) => t !== null);
      expect(plan).toContain('2.1.0 to 2.2.0, stops and resumes idle sessions');
      expect(plan).toContain('0.805.0 to 0.900.0');
      await shot(s, 'update-everything.png');
      await press(s, 'Close', '[role="dialog"]');

      // A newer client: What's new installs it, the progress on its line while the server stalls.
      await release.publishClient('0.900.0');
      await waitFor('a second check', () => press(s, 'Check for updates'), (hit) => hit);
      await waitFor('the client verdict', () => status(s, 'Client status'), (v) => v === '0.900.0 available');
      await waitFor("What's new", () => press(s, "What's new"), (hit) => hit);
      await waitFor('the install button', () => press(s, 'Install and restart', '[role="dialog"]'), (hit) => hit);
      const line = () => s.execute<string>(`return document.querySelector('.update-sheet-line')?.textContent ?? '';`);
      await waitFor('the download under way', line, (t) => /^Downloading [1-9]\.\d of 3\.0 MB$/.test(t), 60_000);
      await shot(s, 'client-update-progress.png');
      // The stalled download is cut off: the install fails, the old build stays, and it may be retried.
      await release.setMode('ok');
      await waitFor('the failed download', line, (t) => t.startsWith('the client update could not be downloaded'), 60_000);
      expect(readFileSync(binary).equals(readFileSync(SHELL_BINARY))).toBe(true);

      // While the local daemon's update holds its lock, the client is not updated.
      const folder = join(home, 'data', 'tarvo');
      mkdirSync(folder, { recursive: true });
      const holder = spawn('/usr/bin/flock', ['--exclusive', join(folder, 'tarvo-update.lock'), 'sh', '-c', 'echo held; exec cat'], {
        stdio: ['pipe', 'pipe', 'ignore'],
      });
      let said = '';
      holder.stdout!.on('data', (chunk: Buffer) => (said += chunk.toString()));
      await waitFor('the lock holder', async () => said, (text) => text.includes('held'));
      await waitFor('the second install', () => press(s, 'Install and restart', '[role="dialog"]'), (hit) => hit);
      await waitFor(
        'the lock refusal',
        line,
        (t) => t === 'The local daemon is updating; update the app once that has finished',
      );
      expect(readFileSync(binary).equals(readFileSync(SHELL_BINARY))).toBe(true);
      const ended = new Promise((resolve) => holder.once('exit', resolve));
      holder.stdin!.end();
      await ended;

      // Update everything: the CLI, then the daemon (which restarts), then the client.
      await waitFor('the run', () => press(s, 'Update everything', '[role="dialog"]'), (hit) => hit);
      const daemonRow = () =>
        s.execute<string | null>(
          `return [...document.querySelectorAll('.update-all-row')].find((r) => r.textContent.startsWith('Daemon'))?.dataset.status ?? null;`,
        );
      await waitFor('the daemon step', daemonRow, (st) => st === 'running' || st === 'updated', 60_000);
      await shot(s, 'update-everything-running.png').catch(() => undefined);
      await waitFor('the new build', async () => existsSync(marker), (there) => there, 240_000);
      expect(readFileSync(marker, 'utf8')).toMatch(/^tarvo 0\.900\.0 new build/);
      expect(readFileSync(binary, 'utf8')).toMatch(/^#!\/bin\/sh\n/);
      const maintenance = ((await daemon.get('tree')) as Record<string, any>).maintenance;
      expect([maintenance.kind, maintenance.phase, maintenance.version]).toEqual(['daemon', 'done', '0.900.0']);
      const after = (await daemon.get('tree')) as Record<string, any>;
      expect(after.cli_versions.claude).toBe('2.2.0');
    } finally {
      display.stop();
      // The copy of the client is large; nothing of it is kept.
      await shell?.close().catch(() => undefined);
      shell = null;
      rmSync(home, { recursive: true, force: true });
    }
  });
});
