import { expect, test } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { bootWithLocalBase, shellAvailable, startShell, until, type ShellSession } from '../lib/shellDriver';
import { startTlsFront, type TlsFront } from '../lib/tlsFront';
import { makePki, storeMachine } from '../lib/tlsPeer';

// The page in the real shell keeps one control connection per listed machine: the local daemon
// on loopback and a paired machine through the shell's splice, each with its own tree.
test.describe('every listed machine connected at once', () => {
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

  /** Text and state attribute of one element of the page, by its test id. */
  async function read(testId: string): Promise<{ text: string; state: string | null } | null> {
    return shell.execute(
      `const el = document.querySelector('[data-testid="' + arguments[0] + '"]');
       return el ? { text: el.textContent, state: el.getAttribute('data-state') } : null;`,
      [testId],
    );
  }

  async function waitFor(testId: string, want: { text?: string; state?: string }): Promise<void> {
    try {
      await until(async () => {
        const got = await read(testId);
        return (
          got !== null &&
          (want.text === undefined || got.text === want.text) &&
          (want.state === undefined || got.state === want.state)
        );
      }, 20_000);
    } catch {
      expect(await read(testId), testId).toMatchObject(want);
    }
  }

  test('the local daemon and a paired machine, each with its own tree; one daemon gone leaves the other', async () => {
    test.setTimeout(90_000);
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
    });
    const pki = makePki();
    front = await startTlsFront(pki, remote.port);
    const home = mkdtempSync(join(tmpdir(), 'tarvo-machines-page-'));
    const id = storeMachine(home, pki, front.port);
    shell = await startShell({ home });

    await until(async () => (await read('machines')) !== null);
    await bootWithLocalBase(shell, local.base);

    await waitFor('local-conn', { state: 'connected' });
    await waitFor('local-tree', { text: '2 workspaces, 3 sessions' });
    await waitFor(`${id}-conn`, { state: 'connected' });
    await waitFor(`${id}-tree`, { text: '1 workspaces, 1 sessions' });
    await waitFor(`machine-${id}`, { state: 'connected' });
    await waitFor(`${id}-name`, { text: 'test box' });
    expect(front.seen).toContainEqual({
      path: '/ws/control',
      authorized: true,
    });

    await remote.stop();
    await waitFor(`${id}-conn`, { state: 'reconnecting' });
    // The paired machine's last tree stays on screen while it redials.
    await waitFor(`${id}-tree`, { text: '1 workspaces, 1 sessions' });
    expect(await read('local-conn')).toMatchObject({ state: 'connected' });
    await local.post('state', { workspaces: [] });
    await waitFor('local-tree', { text: '0 workspaces, 0 sessions' });
    expect(await read('local-conn')).toMatchObject({ state: 'connected' });
  });
});
