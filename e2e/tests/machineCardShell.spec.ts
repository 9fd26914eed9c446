import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import {
  openMachinesList,
  shellAvailable,
  waitFor,
  waitForTestId,
  type ShellSession,
} from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The machine card in the real shell, over the local daemon and a second one paired through a
// TLS front: each card says how its machine is reached, from the daemon's own machine.info, and
// what a paired machine in error offers.
test.describe('the machine card in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let machines: PairedMachines | undefined;
  test.afterEach(async () => {
    await machines?.close();
    machines = undefined;
  });

  const shot = async (shell: ShellSession, name: string) =>
    writeFileSync(test.info().outputPath(name), await shell.screenshot());
  const openCard = (shell: ShellSession, id: string) =>
    shell.execute(
      `document.querySelector('[data-testid="machine-' + arguments[0] + '"] .machines-list-open').click();`,
      [id],
    );

  test('a paired machine reads "Direct · mTLS" with this device, the local one its loopback', async () => {
    test.setTimeout(120_000);
    machines = await startPairedMachines({ homePrefix: 'tarvo-machine-card-' });
    const { shell, id } = machines;
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });
    await waitForTestId(shell, 'machines-summary-state', { text: '2 of 2 connected' });
    await shot(shell, 'summary-two.png');

    await openMachinesList(shell);
    await waitForTestId(shell, 'local-state', { text: /^Connected · \d+ ms$/ });
    await shot(shell, 'list-two.png');

    await openCard(shell, id);
    await waitForTestId(shell, `${id}-transport`, { text: 'Direct · mTLS' });
    await waitForTestId(shell, `${id}-device`, { text: /^this device · paired \d{1,2} [A-Z][a-z]{2}$/ });
    await waitForTestId(shell, `${id}-daemon`, { text: 'tarvod 0.0.0-dev · protocol 2' });
    await shot(shell, 'card-paired.png');

    await shell.execute(`document.querySelector('.machine-card-back').click();`);
    await openCard(shell, 'local');
    await waitForTestId(shell, 'local-transport', { text: 'Loopback · 127.0.0.1' });
    await waitForTestId(shell, 'local-device', { text: 'this device' });
    await shot(shell, 'card-local.png');

    // The terminal on screen says how its machine's daemon is reached.
    await shell.execute(`document.querySelector('[data-testid="machines-summary"]').click();`);
    await waitFor(
      'the terminal bar',
      () =>
        shell.execute<string | null>(
          `return document.querySelector('.terminal-info-bar')?.textContent ?? null;`,
        ),
      (text) => text !== null && text.includes('daemon pty · loopback'),
    );
    expect(await shell.execute<boolean>(`return !document.querySelector('.machines-popover');`)).toBe(
      true,
    );
  });

  // A record whose key text holds no key: the shell cannot build a client for the machine, so it
  // reads "error", and its card offers the daemon update, which says under the button why it
  // cannot reach the daemon either.
  test('a paired machine in error offers the update and shows the reach words under it', async () => {
    test.setTimeout(120_000);
    machines = await startPairedMachines({
      homePrefix: 'tarvo-machine-error-',
      keyPem: '-----BEGIN NOTHING-----\n-----END NOTHING-----\n',
    });
    const { shell, id, front } = machines;
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await openMachinesList(shell);
    await waitForTestId(shell, `${id}-state`, { text: 'Connection error' });

    await openCard(shell, id);
    await waitForTestId(shell, `${id}-connect-error`, { text: /^certificate error: / });
    const update = `[aria-label="Update the daemon on 127.0.0.1:${front.port}"]`;
    await waitFor(
      'the update on the card',
      () => shell.execute<boolean>(`return !!document.querySelector(arguments[0]);`, [update]),
      (found) => found,
    );
    await shell.execute(`document.querySelector(arguments[0]).click();`, [update]);
    await waitForTestId(shell, `${id}-update-note`, { text: 'certificate mismatch' });
    await shot(shell, 'card-error.png');
    // Nothing reached the daemon: the shell had no key to show its front.
    expect(front.seen).toEqual([]);
  });

  // A front that refuses this device's certificate: the splice's refused handshakes put the machine
  // in "error" with the TLS words, and an update cannot reach the daemon either. Once the front
  // takes the device again, the update runs to "Updated" at the new version, and the next
  // connection the daemon answers brings the machine back.
  test('a machine whose front refuses this device is in error until the front takes it', async () => {
    test.setTimeout(150_000);
    machines = await startPairedMachines({
      homePrefix: 'tarvo-machine-refused-',
      frontRefusesDevice: true,
    });
    const { shell, id, front, remote } = machines;
    await remote.post('script', { updatePaceMs: 50, updateVersion: '0.601.0' });
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await openMachinesList(shell);
    await waitForTestId(shell, `${id}-state`, { text: 'Connection error' });
    await openCard(shell, id);
    await waitForTestId(shell, `${id}-connect-error`, { text: /^tls error: .*alert/ });
    expect(front.seen).toEqual([]);

    const update = `[aria-label="Update the daemon on 127.0.0.1:${front.port}"]`;
    await shell.execute(`document.querySelector(arguments[0]).click();`, [update]);
    await waitForTestId(shell, `${id}-update-note`, { text: 'Could not reach the daemon' });
    await shot(shell, 'card-refused.png');

    // Pressed again at once, before the page's own connection comes back.
    await front.refuseDevice(false);
    const pressed = await shell.execute<boolean>(
      `const button = document.querySelector(arguments[0]);
       button?.click();
       return !!button;`,
      [update],
    );
    expect(pressed).toBe(true);
    await waitForTestId(shell, `${id}-update-note`, { text: 'Updated' });
    await waitForTestId(shell, `${id}-daemon`, { text: 'tarvod 0.601.0 · protocol 2' });
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });
    expect(
      await shell.execute<boolean>(
        `return !document.querySelector('[data-testid="' + arguments[0] + '-connect-error"]');`,
        [id],
      ),
    ).toBe(true);
    await shot(shell, 'card-updated.png');
  });
});
