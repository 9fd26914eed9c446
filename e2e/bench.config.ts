import { defineConfig } from '@playwright/test';
import { CHROMIUM_LAUNCH } from './playwright.config';

// Benchmarks driven from Node: they print figures and never fail on a number.
export default defineConfig({
  testDir: './bench',
  testMatch: '**/*.bench.ts',
  timeout: 300_000,
  workers: 1,
  reporter: [['list']],
  use: { browserName: 'chromium', launchOptions: CHROMIUM_LAUNCH },
});
