// The machines of a real-shell test that builds its own set: development daemons with the trees
// they serve, mutual-TLS fronts that make a daemon a paired machine, and shells in fresh homes
// holding those machines, their pages booted on the local daemon. Whatever a test started is
// closed after it, last-started first, also when the test failed halfway.
import { test } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, type DevDaemonOptions, type DevDaemonProcess } from './devDaemon';
import { rebootPage, startPrivateDisplay, startShell, type ShellSession } from './shellDriver';
import { startTlsFront } from './tlsFront';
import { makePki, storeMachines, type Pki } from './tlsPeer';

/** A daemon behind its own front, as a pairing stores it. */
export interface PairedDaemon {
  pki: Pki;
  port: number;
  /** The name the machine is stored under. */
  name?: string;
}

export interface ShellRig {
  /** A development daemon serving `state` (its own default tree without one). */
  daemon(options?: DevDaemonOptions, state?: unknown): Promise<DevDaemonProcess>;
  /** Puts `daemon` behind a mutual-TLS front of a fresh PKI. */
  paired(daemon: DevDaemonProcess, name?: string): Promise<PairedDaemon>;
  /**
   * The real shell in a fresh home holding `machines` in that order, its page booted on `local`
   * with `storage` in place; with the client id of each stored machine. Closing it early is fine.
   * A test that holds keys or moves the focus between windows asks for a `privateDisplay`, since
   * a shell starting beside it on the shared display would take the focus.
   */
  shell(
    local: DevDaemonProcess,
    machines: readonly PairedDaemon[],
    options: {
      homePrefix: string;
      storage?: Record<string, string>;
      privateDisplay?: boolean;
      /** Writes into the fresh home before the shell starts. */
      prepareHome?: (home: string) => void;
      /** More of the shell's environment (the release test server's settings, say). */
      env?: Record<string, string>;
    },
  ): Promise<{ shell: ShellSession; ids: string[] }>;
}

/** For a describe block whose tests each build their own machines. */
export function useShellRig(): ShellRig {
  const closers: (() => Promise<void>)[] = [];
  test.afterEach(async () => {
    for (const close of closers.splice(0).reverse()) await close();
  });
  return {
    async daemon(options = {}, state) {
      const daemon = await startDevDaemon(0, options);
      closers.push(() => daemon.stop());
      if (state !== undefined) await daemon.post('state', state);
      return daemon;
    },
    async paired(daemon, name) {
      const pki = makePki();
      const front = await startTlsFront(pki, daemon.port);
      closers.push(() => front.close());
      return { pki, port: front.port, ...(name !== undefined ? { name } : {}) };
    },
    async shell(local, machines, { homePrefix, storage, privateDisplay = false, prepareHome, env: extra }) {
      const home = mkdtempSync(join(tmpdir(), homePrefix));
      const ids = storeMachines(home, [...machines]);
      prepareHome?.(home);
      let env: Record<string, string> | undefined = extra;
      if (privateDisplay) {
        const display = await startPrivateDisplay();
        closers.push(async () => display.stop());
        env = { ...extra, DISPLAY: display.display };
      }
      const started = await startShell({ home, ...(env !== undefined ? { env } : {}) });
      let closing: Promise<void> | null = null;
      const shell: ShellSession = { ...started, close: () => (closing ??= started.close()) };
      closers.push(() => shell.close());
      await rebootPage(shell, local.base, { storage });
      return { shell, ids };
    },
  };
}
