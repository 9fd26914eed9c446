import { defineConfig, type PlaywrightTestConfig } from '@playwright/test';
import config, { CHROMIUM_LAUNCH } from '../playwright.config';

// `make run-phone`: the phone app in a headed Chromium on `make run`'s development daemon, served
// from web/dist like the suites are. It is a person's session, so nothing times it out.
export default defineConfig({
  ...config,
  testDir: '.',
  testMatch: 'runPhone.ts',
  projects: undefined,
  workers: 1,
  timeout: 0,
  reporter: [['line']],
  use: { ...config.use, launchOptions: CHROMIUM_LAUNCH, headless: false },
  // Paths here are this folder's.
  webServer: { ...(config.webServer as NonNullable<PlaywrightTestConfig['webServer']> & object), cwd: '../../web' } as PlaywrightTestConfig['webServer'],
});
