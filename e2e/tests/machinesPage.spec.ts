import { expect, test } from '@playwright/test';
import { startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import { readTestId, shellAvailable, waitForTestId } from '../lib/shellDriver';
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
    await waitForElement('local-tree', { text: '2 workspaces, 6 sessions' });
    await waitForElement(`${id}-conn`, { state: 'connected' });
    await waitForElement(`${id}-tree`, { text: '1 workspace, 1 session' });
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
    await waitForElement(`${id}-tree`, { text: '1 workspace, 1 session' });
    expect(await read('local-conn')).toMatchObject({ state: 'connected' });
    await local.post('state', { workspaces: [] });
    await waitForElement('local-tree', { text: '0 workspaces, 0 sessions' });
    expect(await read('local-conn')).toMatchObject({ state: 'connected' });
  });
});
