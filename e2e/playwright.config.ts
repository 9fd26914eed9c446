import { defineConfig } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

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

export default defineConfig({
  testDir: './tests',
  timeout: 30_000,
  retries: 0,
  workers: process.env.CI ? 2 : 4,
  reporter: [['list']],
  use: {
    baseURL: `http://127.0.0.1:${WEB_PORT}`,
    browserName: 'chromium',
    launchOptions: CHROMIUM_LAUNCH,
  },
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
