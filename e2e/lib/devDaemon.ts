// Starts tools/devdaemon as its own process on a port of the system's choosing (or a given one,
// to restart it in place) and scripts it over its HTTP interface.

import { spawn, type ChildProcess } from 'node:child_process';
import type { Page } from '@playwright/test';
import { fileURLToPath } from 'node:url';

const CLI = fileURLToPath(new URL('../../tools/devdaemon/src/cli.js', import.meta.url));

export interface DevDaemonProcess {
  port: number;
  base: string;
  post(path: string, body?: unknown): Promise<unknown>;
  get(path: string): Promise<unknown>;
  stop(): Promise<void>;
}

/** Starts a Node script that prints "listening <port>" once bound, and answers that port. */
export async function startListening(
  script: string,
  args: string[] = [],
  env: NodeJS.ProcessEnv = process.env,
): Promise<{ child: ChildProcess; port: number }> {
  const child: ChildProcess = spawn(process.execPath, [script, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env,
  });
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const port = await new Promise<number>((resolve, reject) => {
    let out = '';
    child.stdout?.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const match = /listening (\d+)/.exec(out);
      if (match) resolve(Number(match[1]));
    });
    child.once('exit', (code) => reject(new Error(`${script} exited with ${code}: ${stderr}`)));
  });
  return { child, port };
}

export async function startDevDaemon(port = 0): Promise<DevDaemonProcess> {
  // Its terminals run a plain POSIX shell: the person's interactive shell may read start-up
  // files that take seconds (or print), which would make what a test sees depend on this machine.
  const { child, port: bound } = await startListening(CLI, ['--port', String(port)], {
    ...process.env,
    SHELL: '/bin/sh',
  });
  const http = `http://127.0.0.1:${bound}/__devdaemon`;
  return {
    port: bound,
    base: `ws://127.0.0.1:${bound}`,
    async post(path, body = {}) {
      const res = await fetch(`${http}/${path}`, { method: 'POST', body: JSON.stringify(body) });
      return res.json();
    },
    async get(path) {
      return (await fetch(`${http}/${path}`)).json();
    },
    stop() {
      return new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      });
    },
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
