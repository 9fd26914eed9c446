// The real shell with two machines: the local development daemon on loopback and a second one
// paired through a mutual-TLS front and the shell's splice. Both daemons start with the same
// tree, so the same tab ids live on both machines.
import { test } from '@playwright/test';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, type DevDaemonOptions, type DevDaemonProcess } from './devDaemon';
import { pageReport, rebootPage, startShell, type ShellSession } from './shellDriver';
import { startTlsFront, type TlsFront } from './tlsFront';
import { makePki, storeMachine } from './tlsPeer';
import { EVENT_WAIT_MS, until, waitFor as waitForValue } from './waits';

export interface TwoMachines {
  local: DevDaemonProcess;
  remote: DevDaemonProcess;
  /** The paired machine's client id. */
  remoteId: string;
  /** The mutual-TLS front of the paired machine: the upgrades that reached it. */
  front: TlsFront;
  shell: ShellSession;
  /** Boots the page again on the local daemon (after a reload, or with storage in place). */
  boot(storage?: Record<string, string>): Promise<void>;
  /** Reloads the page as a restart would, then boots it on the local daemon again. */
  reload(): Promise<void>;
  /** Waits until a script run in the page answers true. */
  waitFor(script: string, args?: unknown[], ms?: number): Promise<void>;
  /** Clicks the first element the selector finds. */
  click(selector: string): Promise<void>;
  /** Both machines are connected and drawn their trees. */
  connected(): Promise<void>;
  close(): Promise<void>;
}

export async function startTwoMachines(options: DevDaemonOptions = {}): Promise<TwoMachines> {
  const local = await startDevDaemon(0, options);
  const remote = await startDevDaemon(0, options);
  const pki = makePki();
  let front: TlsFront | null = null;
  let shell: ShellSession | null = null;
  try {
    front = await startTlsFront(pki, remote.port);
    const home = mkdtempSync(join(tmpdir(), 'tarvo-two-machines-'));
    const remoteId = storeMachine(home, pki, front.port);
    shell = await startShell({ home });
    const session = shell;
    const waitFor = (script: string, args: unknown[] = [], ms = EVENT_WAIT_MS) =>
      until(
        () => session.execute<boolean>(script, args).catch(() => false),
        ms,
        `${script} ${JSON.stringify(args)}`,
      );
    const opened = front;
    return {
      local,
      remote,
      remoteId,
      front: opened,
      shell,
      boot: (storage) => rebootPage(session, local.base, { storage }),
      async reload() {
        await session.execute('location.reload()');
        // The fresh page has loaded and drawn into its root before it is booted again.
        await waitFor(
          "return document.readyState === 'complete' && !window.__TARVO_TEST_LOCAL_BASE__ && (document.getElementById('root')?.childElementCount ?? 0) > 0",
        );
        await rebootPage(session, local.base);
      },
      waitFor,
      async click(selector) {
        await waitFor('return !!document.querySelector(arguments[0])', [selector]);
        await session.execute('document.querySelector(arguments[0]).click()', [selector]);
      },
      async connected() {
        // Fails naming the machine's state seen last (with its error line), not just "false".
        for (const id of ['local', remoteId])
          await waitForValue(
            `${id}'s connection`,
            () =>
              session
                .execute<string>(
                  `const el = document.querySelector('[data-testid="' + arguments[0] + '-conn"]');
                   const error = document.querySelector('[data-testid="' + arguments[0] + '-connect-error"]');
                   return (el?.getAttribute('data-state') ?? 'no row') + (error ? ': ' + error.textContent : '');`,
                  [id],
                )
                .catch((e: unknown) => String(e)),
            (state) => state === 'connected',
            // On a busy machine the paired machine's first dials through the splice can miss.
            60_000,
          ).catch(async (error: unknown) => {
            // The window as it stood, for the report.
            await session
              .screenshot()
              .then((png) => writeFileSync(test.info().outputPath('not-connected.png'), png))
              .catch(() => undefined);
            throw new Error(`${String(error)} (${await pageReport(session)})`);
          });
      },
      async close() {
        await session.close();
        await opened.close();
        await remote.stop();
        await local.stop();
      },
    };
  } catch (error) {
    await shell?.close();
    await front?.close();
    await remote.stop();
    await local.stop();
    throw error;
  }
}

/**
 * For a describe block whose tests each start two machines: the returned function starts them,
 * and after each test only what that test started is closed.
 */
export function useTwoMachines(options: DevDaemonOptions = {}): () => Promise<TwoMachines> {
  let running: TwoMachines | null = null;
  test.afterEach(async () => {
    const started = running;
    running = null;
    await started?.close();
  });
  return async () => {
    running = await startTwoMachines(options);
    return running;
  };
}
