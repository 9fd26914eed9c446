// Starts tools/devdaemon as its own process on a port of the system's choosing (or a given one,
// to restart it in place) and scripts it over its HTTP interface.

import { spawn, type ChildProcess } from 'node:child_process';
import { test, type Page, type WebSocket } from '@playwright/test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { EVENT_WAIT_MS } from './waits';

const CLI = fileURLToPath(new URL('../../tools/devdaemon/src/cli.js', import.meta.url));

export interface DevDaemonProcess {
  port: number;
  base: string;
  /** The fixture home it lists, when it was given one. */
  home: string | null;
  post(path: string, body?: unknown): Promise<unknown>;
  get(path: string): Promise<unknown>;
  stop(): Promise<void>;
}

/** Starts a Node script that prints "listening <port>" once bound, and answers that port. */
export async function startListening(
  script: string,
  args: string[] = [],
  env: NodeJS.ProcessEnv = process.env,
): Promise<{ child: ChildProcess; port: number; exited: () => string | null }> {
  const child: ChildProcess = spawn(process.execPath, [script, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env,
  });
  let stderr = '';
  let exit: string | null = null;
  child.stderr?.on('data', (chunk: Buffer) => (stderr = (stderr + chunk.toString()).slice(-4000)));
  child.once('exit', (code, signal) => (exit = `${script} exited with ${signal ?? code}: ${stderr.trim()}`));
  const port = await new Promise<number>((resolve, reject) => {
    let out = '';
    child.stdout?.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const match = /listening (\d+)/.exec(out);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', () => reject(new Error(exit ?? `${script} exited`)));
  });
  return { child, port, exited: () => exit };
}

export interface DevDaemonOptions {
  /** The http://127.0.0.2:<port> address the board plugin's page tries to reach. */
  away?: string;
  /** The machine id its hello states; a fresh random one unless given. */
  machineId?: string;
  /** Picks the colour of the pictures its agent panes return (default: its machine's name). */
  imageSeed?: string;
  /** The daemon version its hello states (default the development one). */
  buildVersion?: string;
  /** A fresh temporary home holding the daemon's small fixture tree, listed by "fs.list". */
  fixtureHome?: boolean;
  /** A generated tree for load: "sessions=N,workspaces=M[,items=K][,change_ms=T]". */
  generate?: string;
  /** The KeePass database's file name and size, so two daemons serve copies of one. */
  keepassFile?: string;
  keepassSize?: number;
  /** The Claude login its account windows are of, "NAME" or "NAME@SKEW" (seconds later). */
  accountLogin?: string;
}

export async function startDevDaemon(port = 0, options: DevDaemonOptions = {}): Promise<DevDaemonProcess> {
  const args = ['--port', String(port)];
  if (options.away !== undefined) args.push('--away', options.away);
  if (options.machineId !== undefined) args.push('--machine-id', options.machineId);
  if (options.imageSeed !== undefined) args.push('--image-seed', options.imageSeed);
  if (options.buildVersion !== undefined) args.push('--build-version', options.buildVersion);
  if (options.keepassFile !== undefined) args.push('--keepass-file', options.keepassFile);
  if (options.keepassSize !== undefined) args.push('--keepass-size', String(options.keepassSize));
  const home = options.fixtureHome === true ? mkdtempSync(join(tmpdir(), 'tarvo-e2e-home-')) : null;
  if (home !== null) args.push('--home', home);
  if (options.generate !== undefined) args.push('--generate', options.generate);
  if (options.accountLogin !== undefined) args.push('--account-login', options.accountLogin);
  // Its terminals run a plain POSIX shell: the person's interactive shell may read start-up
  // files that take seconds (or print), which would make what a test sees depend on this machine.
  const { child, port: bound, exited } = await startListening(CLI, args, {
    ...process.env,
    SHELL: '/bin/sh',
  });
  const http = `http://127.0.0.1:${bound}/__devdaemon`;
  // A failed call says whether the daemon is gone, and why; a refused one fails with the
  // daemon's answer, so a test never goes on as if a scripted step had happened.
  const ask = async (path: string, init?: RequestInit): Promise<unknown> => {
    let status: number;
    let answer: unknown;
    try {
      const res = await fetch(`${http}/${path}`, { ...init, signal: AbortSignal.timeout(EVENT_WAIT_MS) });
      status = res.status;
      answer = await res.json();
    } catch (error) {
      throw new Error(`development daemon ${path}: ${String(error)} (${exited() ?? 'still running'})`);
    }
    if (status < 200 || status >= 300) {
      throw new Error(`development daemon ${path}: refused with ${status} ${JSON.stringify(answer)}`);
    }
    return answer;
  };
  return {
    port: bound,
    base: `ws://127.0.0.1:${bound}`,
    home,
    post: (path, body = {}) => ask(path, { method: 'POST', body: JSON.stringify(body) }),
    get: (path) => ask(path),
    stop() {
      return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        // A daemon that does not end on SIGTERM (its shells holding it up) must not hold up the
        // test's clean-up to its time-out.
        const kill = setTimeout(() => child.kill('SIGKILL'), 5_000);
        child.once('exit', () => {
          clearTimeout(kill);
          if (home !== null) rmSync(home, { recursive: true, force: true });
          resolve();
        });
        child.kill('SIGTERM');
      });
    },
  };
}

/** A request as the development daemon logged it, in the order it came. */
export interface LoggedRequest<P = Record<string, unknown>> {
  type: string;
  params: P;
}

/** The requests `daemon` has logged so far, oldest first: only those of `type` when it is given. */
export async function loggedRequests<P = Record<string, unknown>>(
  daemon: Pick<DevDaemonProcess, 'get'>,
  type?: string,
): Promise<LoggedRequest<P>[]> {
  const all = (await daemon.get('requests')) as LoggedRequest<P>[];
  return type === undefined ? all : all.filter((r) => r.type === type);
}

/**
 * The turn of the agent pane `paneId` as `daemon`'s tree holds it now ("idle", "running"), or
 * undefined for a pane it does not hold. A page draws its turn line from two sockets, the tree's
 * turn and the stream's turn number, so as a turn starts the line can read "idle" at the new
 * number for a moment; a test that acts on a finished turn asks the daemon too.
 */
export async function daemonTurn(
  daemon: Pick<DevDaemonProcess, 'get'>,
  paneId: string,
): Promise<string | undefined> {
  const tree = (await daemon.get('tree')) as {
    workspaces: { tabs: { panes: { id: string; agent?: { turn?: string } }[] }[] }[];
  };
  const panes = tree.workspaces.flatMap((w) => w.tabs).flatMap((t) => t.panes);
  return panes.find((p) => p.id === paneId)?.agent?.turn;
}

/**
 * A fresh development daemon for each test of the file or describe block it is called in,
 * stopped after the test. The answer stands for the running test's daemon; with `pointPage` the
 * test's page is pointed at it before the test starts.
 */
export function useDevDaemon(
  options: DevDaemonOptions & { pointPage?: boolean } = {},
): DevDaemonProcess {
  const { pointPage = false, ...daemonOptions } = options;
  let current: DevDaemonProcess | null = null;
  // Only a block that points its page asks for one: Playwright makes the fixtures a hook names.
  if (pointPage) {
    test.beforeEach(async ({ page }) => {
      current = await startDevDaemon(0, daemonOptions);
      await pointLocalAt(page, current.base);
    });
  } else {
    test.beforeEach(async () => {
      current = await startDevDaemon(0, daemonOptions);
    });
  }
  test.afterEach(async () => {
    await current?.stop();
    current = null;
  });
  const now = (): DevDaemonProcess => {
    if (current === null) throw new Error('the development daemon runs only while a test does');
    return current;
  };
  return {
    get port() {
      return now().port;
    },
    get base() {
      return now().base;
    },
    get home() {
      return now().home;
    },
    post: (path, body) => now().post(path, body),
    get: (path) => now().get(path),
    stop: () => now().stop(),
  };
}

/**
 * Points a Chromium page's local machine at `base` (a development daemon on an ephemeral port)
 * through the test-only page global, before the page's first script. `domRenderer` takes the
 * terminal widget's WebGL away, so its rows are text a test can read rather than pixels.
 */
export async function pointLocalAt(
  page: Page,
  base: string,
  options: { domRenderer?: boolean } = {},
): Promise<void> {
  await page.addInitScript(
    ([localBase, dom]) => {
      (window as unknown as { __TARVO_TEST_LOCAL_BASE__: string }).__TARVO_TEST_LOCAL_BASE__ =
        localBase;
      if (dom) delete (window as { WebGL2RenderingContext?: unknown }).WebGL2RenderingContext;
    },
    [base, options.domRenderer === true] as const,
  );
}

/**
 * The next WebSocket the page opens whose URL contains `path`. Ask for it before causing the
 * redial: a page redials only after it has seen its socket close, so once the new one is open the
 * drop has been seen and anything waiting on "connected" after it waits for the reconnection.
 */
export function nextSocket(page: Page, path: string): Promise<WebSocket> {
  return page.waitForEvent('websocket', { predicate: (ws) => ws.url().includes(path), timeout: EVENT_WAIT_MS });
}
