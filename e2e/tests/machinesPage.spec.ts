import { expect, test } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import {
  readTestId,
  rebootPage,
  shellAvailable,
  startShell,
  waitForTestId,
  type ShellSession,
} from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { startTlsFront, type TlsFront } from '../lib/tlsFront';
import { makePki, storeMachine } from '../lib/tlsPeer';

// The page in the real shell keeps one control connection per listed machine: the local daemon
// on loopback and a paired machine through the shell's splice, each with its own tree.
test.describe('every listed machine connected at once', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let local: DevDaemonProcess;
  let remote: DevDaemonProcess;
  let front: TlsFront;
  let shell: ShellSession;

  test.afterEach(async () => {
    await shell?.close();
    await front?.close();
    await remote?.stop();
    await local?.stop();
  });

  const read = (testId: string) => readTestId(shell, testId);
  const waitForElement = (testId: string, want: { text?: string; state?: string }) =>
    waitForTestId(shell, testId, want);

  test('the local daemon and a paired machine, each with its own tree; one daemon gone leaves the other', async () => {
    local = await startDevDaemon();
    remote = await startDevDaemon();
    await remote.post('state', {
      workspaces: [
        {
          id: 'w_far',
          name: 'far',
          cwd: '/',
          tabs: [{ id: 't', name: '', panes: [] }],
        },
      ],
      machine: { name: 'far box' },
    });
    const pki = makePki();
    front = await startTlsFront(pki, remote.port);
    const home = mkdtempSync(join(tmpdir(), 'tarvo-machines-page-'));
    const id = storeMachine(home, pki, front.port);
    shell = await startShell({ home });

    await rebootPage(shell, local.base);

    await waitForElement('local-conn', { state: 'connected' });
    await waitForElement('local-tree', { text: '2 workspaces, 5 sessions' });
    await waitForElement(`${id}-conn`, { state: 'connected' });
    await waitForElement(`${id}-tree`, { text: '1 workspaces, 1 sessions' });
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
    await waitForElement(`${id}-tree`, { text: '1 workspaces, 1 sessions' });
    expect(await read('local-conn')).toMatchObject({ state: 'connected' });
    await local.post('state', { workspaces: [] });
    await waitForElement('local-tree', { text: '0 workspaces, 0 sessions' });
    expect(await read('local-conn')).toMatchObject({ state: 'connected' });
  });
});
