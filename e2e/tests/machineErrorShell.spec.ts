import { writeFileSync } from 'node:fs';
import { test } from '@playwright/test';
import { startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import { openMachinesList, shellAvailable, waitFor, waitForTestId } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// A paired machine whose record no longer holds a usable key: the shell cannot build a client
// for it, so it reads "error", and its card offers the daemon update. The update cannot reach
// the daemon either, and says why under the button.
test.describe('a paired machine in error in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let machines: PairedMachines | undefined;
  test.afterEach(async () => {
    await machines?.close();
    machines = undefined;
  });

  test('its card offers the update and shows the reach words under it', async () => {
    test.setTimeout(120_000);
    machines = await startPairedMachines({
      homePrefix: 'tarvo-machine-error-',
      keyPem: '-----BEGIN NOTHING-----\n-----END NOTHING-----\n',
    });
    const { shell, id, front } = machines;
    await waitForTestId(shell, 'local-conn', { state: 'connected' });

    await openMachinesList(shell);
    await waitForTestId(shell, `${id}-state`, { text: 'Connection error' });
    await shell.execute(
      `document.querySelector('[data-testid="machine-' + arguments[0] + '"] .machines-list-open').click();`,
      [id],
    );
    await waitForTestId(shell, `${id}-connect-error`, { text: /^certificate error: / });
    const update = `[aria-label="Update the daemon on 127.0.0.1:${front.port}"]`;
    await waitFor(
      'the update on the card',
      () => shell.execute<boolean>(`return !!document.querySelector(arguments[0]);`, [update]),
      (found) => found,
    );
    await shell.execute(`document.querySelector(arguments[0]).click();`, [update]);
    await waitForTestId(shell, `${id}-update-note`, { text: 'certificate mismatch' });
    writeFileSync(test.info().outputPath('card-error.png'), await shell.screenshot());
    // Nothing was sent to the daemon: the shell had no key to show its front.
    test.expect(front.seen).toEqual([]);
  });
});
