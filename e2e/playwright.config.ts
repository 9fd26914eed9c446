import { defineConfig } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { REAL_SHELL_TAG } from './lib/tags';

// Debian's chromium, never a downloaded browser. The built front end (web/dist) is served by
// vite preview on a port of its own; tests that need a daemon start tools/devdaemon themselves.
// The port depends on the checkout's folder so that two checkouts can test side by side.
function portForFolder(folder: string): number {
  let h = 0;
  for (const ch of folder) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return 20_000 + (h % 20_000);
}
/** Debian's chromium with the flags every suite runs it with. */
export const CHROMIUM_LAUNCH = {
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};

export const WEB_PORT = Number(process.env.TARVO_E2E_WEB_PORT ?? portForFolder(process.cwd()));

// Workers follow the cores this run may use: availableParallelism() honours the CPU affinity
// (`taskset -c 0,1` gives 2), where os.cpus() and Playwright's percentages count every core of
// the machine. A test of the real shell runs a shell, its web process, a WebDriver and often a
// development daemon with its shells: at most one such test per two cores.
const CORES = availableParallelism();
const WORKERS = Number(process.env.TARVO_E2E_WORKERS ?? Math.max(1, Math.min(4, CORES)));
const SHELL_WORKERS = Math.max(1, Math.floor(WORKERS / 2));

export default defineConfig({
  testDir: './tests',
  retries: 0,
  workers: WORKERS,
  reporter: [['list'], ['./lib/failureDigest.ts']],
  // Every wait is for an event; these bounds only say when a missing one counts as a failure,
  // and are wide enough for a busy two-core machine.
  expect: { timeout: 15_000 },
  use: {
    baseURL: `http://127.0.0.1:${WEB_PORT}`,
    browserName: 'chromium',
    launchOptions: CHROMIUM_LAUNCH,
  },
  // The real shell's tests are queued first, so that the few workers allowed to run them start
  // at once and the browser tests fill the other workers beside them.
  projects: [
    // A real-shell test pays a cold start (up to a minute on a loaded two-core machine) before
    // its own steps, each of which takes seconds there: such tests ran 85-125 s beside other
    // suites, so their whole budget is twice that, while every wait inside keeps its own bound.
    { name: 'shell', grep: REAL_SHELL_TAG, workers: SHELL_WORKERS, timeout: 240_000 },
    { name: 'browser', grepInvert: REAL_SHELL_TAG, timeout: 60_000 },
  ],
  webServer: {
    command: `node ../web/node_modules/vite/bin/vite.js preview --host 127.0.0.1 --port ${WEB_PORT} --strictPort`,
    cwd: '../web',
    url: `http://127.0.0.1:${WEB_PORT}/`,
    reuseExistingServer: false,
    timeout: 30_000,
  },
});

export function freshProfileDir(): string {
  return mkdtempSync(join(tmpdir(), 'tarvo-e2e-'));
}
