import { expect, test } from '@playwright/test';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { releaseServerAvailable, startReleaseServer, type ReleaseServer } from '../lib/releaseServer';
import {
  openMachinesList,
  rebootPage,
  shellAvailable,
  startShell,
  waitFor,
  waitForTestId,
  type ShellSession,
} from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';
import { storeMachines } from '../lib/tlsPeer';

// The Chrome bridge set-up in the real shell against the development daemon (whose browser
// plugin offers the dialog) and the test release server: the palette row opens the dialog for
// "local", the set-up shows the steps and the extension folder, Copy fills the clipboard, a
// bridge signed by another key is refused, and a machine elsewhere gets the remote line.
test.describe('the Chrome bridge in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable() || !releaseServerAvailable(), 'needs build/shell/tarvo, the release server and a display');

  const rig = useShellRig();
  let release: ReleaseServer | undefined;
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await release?.stop();
    shell = undefined;
    release = undefined;
  });

  const shots = process.env.TARVO_BRIDGE_SHOTS;
  async function shot(s: ShellSession, name: string): Promise<void> {
    await s.framesDrawn();
    const picture = await s.screenshot();
    writeFileSync(test.info().outputPath(name), picture);
    if (shots !== undefined) writeFileSync(join(shots, name), picture);
  }
  const press = (s: ShellSession, key: string) => s.keys([['down', key], ['up', key]]);
  const CONTROL = '\uE009';
  const ENTER = '\uE007';
  const dialogText = (s: ShellSession) =>
    s.execute<string | null>(
      `return document.querySelector('[role="dialog"][aria-label="Chrome bridge"]')?.textContent ?? null;`,
    );
  const clickButton = (s: ShellSession, name: string) =>
    s.execute(
      `const b = [...document.querySelectorAll('[role="dialog"][aria-label="Chrome bridge"] button')]
         .find((x) => x.textContent === arguments[0]);
       b.click();`,
      [name],
    );

  test('sets up the bridge for the local daemon, copies the folder and refuses a stranger’s build', async () => {
    test.setTimeout(240_000);
    release = await startReleaseServer();
    const local = await rig.daemon();
    const remote = await rig.daemon();
    const paired = await rig.paired(remote, 'build box');
    const home = mkdtempSync(join(tmpdir(), 'tarvo-bridge-'));
    // Written as an IPv4-mapped address, the machine's host is not this computer's by the
    // dialog's rules, though the shell reaches its front on loopback.
    const [remoteId] = storeMachines(home, [{ ...paired, host: '::ffff:127.0.0.1' }]);
    shell = await startShell({ home, env: release.env });
    await rebootPage(shell, local.base);
    await waitForTestId(shell, 'local-conn', { state: 'connected' });

    // The palette's Tools row of the browser plugin opens the dialog.
    await shell.keys([['down', CONTROL], ['down', 'k'], ['up', 'k'], ['up', CONTROL]]);
    await shell.typeInto('[role="dialog"][aria-label="Command palette"] [role="combobox"]', 'chrome bridge');
    await waitFor(
      'the Chrome bridge row selected',
      () =>
        shell!.execute<string | null>(
          `return document.querySelector('[role="option"][aria-selected="true"]')?.textContent ?? null;`,
        ),
      (text) => text !== null && text.includes('Chrome bridge'),
    );
    await press(shell, ENTER);
    await waitFor('the dialog', () => dialogText(shell!), (text) => text?.includes('Set up on this computer') === true);
    await shot(shell, 'bridge-before.png');

    // Busy while the feed is held.
    await release.setMode('hold-feed');
    await clickButton(shell, 'Set up on this computer');
    await waitFor('the busy button', () => dialogText(shell!), (text) => text?.includes('Setting up') === true);
    await shot(shell, 'bridge-busy.png');
    await release.setMode('ok');

    const folder = join(home, 'data', 'app.mube.tarvo', 'chrome-bridge');
    const path = await waitFor(
      'the extension folder',
      () =>
        shell!.execute<string | null>(
          `return document.querySelector('input[aria-label="Extension folder"], .chrome-bridge-path')?.value ?? null;`,
        ),
      (value) => value !== null,
    );
    expect(path).toBe(join(folder, 'extension'));
    const text = (await dialogText(shell)) ?? '';
    for (const step of [
      '1. Open chrome://extensions in Chrome.',
      '2. Turn on Developer mode (top right).',
      '3. Press Load unpacked and choose this folder:',
    ])
      expect(text).toContain(step);
    expect(statSync(join(folder, 'tarvo-bridge')).mode & 0o777).toBe(0o755);
    expect(existsSync(join(folder, 'tarvo-bridge.download'))).toBe(false);
    const manifest = readFileSync(join(folder, 'app.mube.tarvo.bridge.json'), 'utf8');
    for (const browser of ['google-chrome', 'chromium'])
      expect(readFileSync(join(home, 'config', browser, 'NativeMessagingHosts', 'app.mube.tarvo.bridge.json'), 'utf8')).toBe(manifest);
    const extension = JSON.parse(readFileSync(join(folder, 'extension', 'manifest.json'), 'utf8')) as { key: string };
    expect(extension.key).toHaveLength(392);
    // Chrome's id of that key: the SHA-256 of the DER key, its first 16 bytes as letters a to p.
    const digest = createHash('sha256').update(Buffer.from(extension.key, 'base64')).digest('hex').slice(0, 32);
    const id = [...digest].map((d) => String.fromCharCode(97 + parseInt(d, 16))).join('');
    expect((JSON.parse(manifest) as { allowed_origins: string[] }).allowed_origins).toEqual([`chrome-extension://${id}/`]);
    expect(JSON.parse(readFileSync(join(home, 'config', 'tarvo', 'bridge.json'), 'utf8'))).toEqual({
      daemon: `127.0.0.1:${local.port}`,
    });
    await shot(shell, 'bridge-after.png');

    await clickButton(shell, 'Copy');
    await waitFor('the copy status', () => dialogText(shell!), (t) => t?.includes('Copied') === true);
    const copied = await shell.executeAsync<string>(
      `const done = arguments[arguments.length - 1];
       window.__TARVO_IPC__.invoke('plugin:clipboard-manager|read_text', {}).then(done, (e) => done('failed: ' + e));`,
    );
    expect(copied).toBe(path);

    await release.setMode('other-key');
    await clickButton(shell, 'Set up on this computer');
    await waitFor(
      'the refusal',
      () => shell!.execute<string | null>(`return document.querySelector('[role="dialog"] [role="alert"]')?.textContent ?? null;`),
      (t) => t === 'the downloaded Chrome bridge is not signed by Tarvo',
    );
    await shot(shell, 'bridge-error.png');
    await clickButton(shell, 'Close');
    await waitFor('the dialog closed', () => dialogText(shell!), (t) => t === null);

    // A machine elsewhere: its card's Tools row opens the dialog with the remote line only.
    await openMachinesList(shell);
    await waitForTestId(shell, `${remoteId}-conn`, { state: 'connected' });
    await shell.execute(
      `document.querySelector('[data-testid="machine-' + arguments[0] + '"] .machines-list-open').click();`,
      [remoteId],
    );
    await waitFor(
      'the card’s Chrome bridge tool',
      () =>
        shell!.execute<boolean>(
          `const b = [...document.querySelectorAll('.machine-tool')].find((x) => x.textContent === 'Browser: Chrome bridge');
           if (b) b.click();
           return !!b;`,
        ),
      (found) => found,
    );
    await waitFor(
      'the remote line',
      () => dialogText(shell!),
      (t) => t?.includes('The Chrome bridge works only with a daemon on this computer.') === true,
    );
    expect(await dialogText(shell)).not.toContain('Set up on this computer');
    await shot(shell, 'bridge-remote.png');
  });
});
