import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, type DevDaemonOptions, type DevDaemonProcess } from './devDaemon';
import { rebootPage, startShell, type ShellSession } from './shellDriver';
import { startTlsFront, type TlsFront } from './tlsFront';
import { makePki, storeMachines } from './tlsPeer';

/** What the paired daemon serves: one workspace "far" on a machine named "far box". */
export const FAR_TREE = {
  workspaces: [{ id: 'w_far', name: 'far', cwd: '/', tabs: [{ id: 't', name: '', panes: [] }] }],
  machine: { name: 'far box' },
};

/**
 * The real shell on the local development daemon's page, with a second development daemon
 * paired through a mutual-TLS front (stored in a fresh home under the name "test box").
 */
export interface PairedMachines {
  local: DevDaemonProcess;
  remote: DevDaemonProcess;
  front: TlsFront;
  shell: ShellSession;
  /** The paired machine's id in the shell's store. */
  id: string;
  /** Closes the shell, the front and both daemons (a daemon already stopped stays stopped). */
  close(): Promise<void>;
}

export interface PairedMachinesOptions {
  /** The start of the fresh home folder's name. */
  homePrefix: string;
  /** How each daemon starts (its machine id, the seed of its pictures). */
  local?: DevDaemonOptions;
  remote?: DevDaemonOptions;
  /** The tree the local daemon serves before the page loads; its own default without one. */
  localState?: unknown;
  /** The tree the paired daemon serves: FAR_TREE without one, its own default tree for null. */
  remoteState?: unknown;
  /** The key text the paired record holds instead of this device's key (a record gone bad). */
  keyPem?: string;
  /** Local storage the page boots with. */
  storage?: Record<string, string>;
  /** The front refuses this device's certificate from the start (`front.refuseDevice` turns it). */
  frontRefusesDevice?: boolean;
}

export async function startPairedMachines(options: PairedMachinesOptions): Promise<PairedMachines> {
  // Closed last-started first, also when a later step fails.
  const started: (() => Promise<void>)[] = [];
  const close = async () => {
    for (const closer of started.splice(0).reverse()) await closer();
  };
  try {
    const local = await startDevDaemon(0, options.local);
    started.push(() => local.stop());
    const remote = await startDevDaemon(0, options.remote);
    started.push(() => remote.stop());
    if (options.localState !== undefined) await local.post('state', options.localState);
    const remoteState = options.remoteState === undefined ? FAR_TREE : options.remoteState;
    if (remoteState !== null) await remote.post('state', remoteState);
    const pki = makePki();
    const front = await startTlsFront(pki, remote.port, {
      refuseDevice: options.frontRefusesDevice === true,
    });
    started.push(() => front.close());
    const home = mkdtempSync(join(tmpdir(), options.homePrefix));
    const id = storeMachines(home, [{ pki, port: front.port, keyPem: options.keyPem }])[0]!;
    const shell = await startShell({ home });
    started.push(() => shell.close());
    await rebootPage(shell, local.base, { storage: options.storage });
    return { local, remote, front, shell, id, close };
  } catch (error) {
    await close();
    throw error;
  }
}
