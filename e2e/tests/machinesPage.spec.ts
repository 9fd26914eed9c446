import { expect, test } from '@playwright/test';
import { startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import {
  openMachinesList,
  readTestId,
  shellAvailable,
  waitForTestId,
  waitForTree,
} from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The page in the real shell keeps one control connection per listed machine: the local daemon
// on loopback and a paired machine through the shell's splice, each with its own tree.
test.describe('every listed machine connected at once', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let machines: PairedMachines | undefined;

  test.afterEach(async () => {
    await machines?.close();
  });

  const read = (testId: string) => readTestId(machines!.shell, testId);
  const waitForElement = (testId: string, want: { text?: string; state?: string }) =>
    waitForTestId(machines!.shell, testId, want);

  test('the local daemon and a paired machine, each with its own tree; one daemon gone leaves the other', async () => {
    machines = await startPairedMachines({ homePrefix: 'tarvo-machines-page-' });
    const { local, remote, front, id } = machines;

    await waitForElement('local-conn', { state: 'connected' });
    await waitForTree(machines!.shell, 'local', 2, 5);
    await waitForElement(`${id}-conn`, { state: 'connected' });
    await waitForTree(machines!.shell, id, 1, 1);
    await openMachinesList(machines.shell);
    await waitForElement(`machine-${id}`, { state: 'connected' });
    // Shown under the name its daemon reports, not the one it was paired under.
    await waitForElement(`${id}-name`, { text: 'far box' });
    expect(front.seen).toContainEqual({
      path: '/ws/control',
      authorized: true,
    });

    await remote.stop();
    await waitForElement(`${id}-conn`, { state: 'reconnecting' });
    // The paired machine's last tree stays on screen while it redials.
    await waitForTree(machines!.shell, id, 1, 1);
    expect(await read('local-conn')).toMatchObject({ state: 'connected' });
    await local.post('state', { workspaces: [] });
    await waitForTree(machines!.shell, 'local', 0, 0);
    expect(await read('local-conn')).toMatchObject({ state: 'connected' });
  });
});
