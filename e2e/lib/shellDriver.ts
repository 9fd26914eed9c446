// Drives the real shell (build/shell/tarvo) through WebKitWebDriver. Each session starts
// its own driver on a free port and its own shell process with "--automation".
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const SHELL_BINARY = resolve(process.env.TARVO_SHELL ?? join(import.meta.dirname, '../../build/shell/tarvo'));

export function shellAvailable(): boolean {
  return existsSync(SHELL_BINARY) && existsSync('/usr/bin/WebKitWebDriver') && !!process.env.DISPLAY;
}

export async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForDriver(base: string, deadline: number): Promise<void> {
  while (Date.now() < deadline) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

export interface ShellSession {
  /** Runs an async script in the page: the last argument is the callback. */
  executeAsync<T>(script: string, args?: unknown[]): Promise<T>;
  execute<T>(script: string, args?: unknown[]): Promise<T>;
  url(): Promise<string>;
  title(): Promise<string>;
  navigate(url: string): Promise<void>;
  screenshot(): Promise<Buffer>;
  /** Sends WebDriver keys to the first element `selector` finds ("\uE007" is Enter). */
  typeInto(selector: string, text: string): Promise<void>;
  /** Resizes the shell's window. */
  setWindowSize(width: number, height: number): Promise<void>;
  /** Folder used as HOME / XDG folders of this shell process. */
  home: string;
  /** Epoch milliseconds just before the driver was asked to start the program. */
  launchedAt: number;
  close(): Promise<void>;
}

export interface ShellOptions {
  env?: Record<string, string>;
  home?: string;
  /** Another WebKitGTK program to drive instead of the shell (benchmarks). */
  binary?: string;
}

export async function startShell(options: ShellOptions = {}): Promise<ShellSession> {
  const port = await freePort();
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'tarvo-shell-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    NO_AT_BRIDGE: '1',
    ...options.env,
  };
  const driver: ChildProcess = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base, Date.now() + 10_000);
  const launchedAt = Date.now();
  const created = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: options.binary ?? SHELL_BINARY, args: ['--automation'] },
        },
      },
    }),
  });
  const body = (await created.json()) as { value: { sessionId?: string; message?: string } };
  const id = body.value.sessionId;
  if (!id) {
    driver.kill();
    throw new Error(`no WebDriver session: ${body.value.message ?? created.status}`);
  }
  const call = async <T>(method: string, path: string, payload?: unknown): Promise<T> => {
    const r = await fetch(`${base}/session/${id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: payload === undefined ? undefined : JSON.stringify(payload),
    });
    const json = (await r.json()) as { value: T & { error?: string; message?: string } };
    if (!r.ok) throw new Error(`${path}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  };
  return {
    home,
    launchedAt,
    executeAsync: (script, args = []) => call('POST', '/execute/async', { script, args }),
    execute: (script, args = []) => call('POST', '/execute/sync', { script, args }),
    url: () => call<string>('GET', '/url'),
    title: () => call<string>('GET', '/title'),
    navigate: async (url) => {
      await call('POST', '/url', { url });
    },
    screenshot: async () => Buffer.from(await call<string>('GET', '/screenshot'), 'base64'),
    typeInto: async (selector, text) => {
      const found = await call<Record<string, string>>('POST', '/element', { using: 'css selector', value: selector });
      const element = Object.values(found)[0];
      await call('POST', `/element/${element}/value`, { text });
    },
    setWindowSize: async (width, height) => {
      await call('POST', '/window/rect', { width, height });
    },
    close: async () => {
      try {
        await call('DELETE', '');
      } finally {
        driver.kill();
      }
    },
  };
}

export interface PrivateDisplay {
  /** The value for DISPLAY. */
  display: string;
  stop(): void;
}

/**
 * An X display of its own, for a test that moves the keyboard focus between windows: on the run's
 * shared display that would take the focus from the shells of tests running beside it.
 */
export async function startPrivateDisplay(): Promise<PrivateDisplay> {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise<string>((resolve, reject) => {
    let out = '';
    xvfb.stdio[3]?.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { display: `:${number}`, stop: () => xvfb.kill() };
}

/** Waits until `probe` answers true, or fails after `ms`. */
export async function until(probe: () => Promise<boolean>, ms = 10_000): Promise<void> {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await probe()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('condition not met in time');
}

/**
 * Points the page's local machine at `localBase` (a development daemon). The shell has no way to
 * set a page global before the page's first script, so the page's bundle is evaluated once more
 * with the local base and the given web storage entries in place, into a fresh root; the first
 * instance keeps its detached root, with the preferences it read at its start, and dials the
 * fixed local port. `domRenderer` takes the terminal widget's WebGL away, so its rows are text a
 * test can read rather than pixels.
 */
export async function rebootPage(
  shell: ShellSession,
  localBase: string,
  options: { storage?: Record<string, string>; domRenderer?: boolean } = {},
): Promise<void> {
  // The first instance has drawn, so it holds its own root before that root is swapped out.
  const drawn = "return (document.getElementById('root')?.childElementCount ?? 0) > 0";
  await until(() => shell.execute<boolean>(drawn), 30_000);
  const booted = await shell.executeAsync<string>(
    `const [base, storage, dom, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
     for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
     window.__TARVO_TEST_LOCAL_BASE__ = base;
     if (dom) delete window.WebGL2RenderingContext;
     const script = document.querySelector('script[type="module"][src]');
     const old = document.getElementById('root');
     old.replaceWith(old.cloneNode(false));
     import(script.src + '?local-seam').then(() => done('ok'), (e) => done(String(e)));`,
    [localBase, options.storage ?? {}, options.domRenderer === true],
  );
  if (booted !== 'ok') throw new Error(`the page did not boot again: ${booted}`);
}
