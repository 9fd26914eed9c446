import { expect, test } from '@playwright/test';
import { shellAvailable, startShell, until } from '../lib/shellDriver';

// The real shell under the display that scripts/with-display.sh gives the suite.
test.describe('the native shell', () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  test('opens the main window on the app origin and answers a native command', async () => {
    const shell = await startShell();
    try {
      expect(await shell.title()).toBe('Tarvo');
      expect(await shell.url()).toBe('tarvo://localhost/index.html');
      await until(async () => (await shell.execute<string>("return document.querySelector('[data-testid=answer]')?.dataset.state ?? ''")) === 'ok');
      const answer = await shell.executeAsync<unknown>(
        'const done = arguments[arguments.length - 1]; window.__TARVO_IPC__.invoke("local_device_name").then(done, (e) => done({ rejected: e }));',
      );
      expect(typeof answer).toBe('string');
      const unknown = await shell.executeAsync<unknown>(
        'const done = arguments[arguments.length - 1]; window.__TARVO_IPC__.invoke("LIST_MACHINES").then(done, (e) => done({ rejected: e }));',
      );
      expect(unknown).toEqual({ rejected: 'Command LIST_MACHINES not found' });
    } finally {
      await shell.close();
    }
  });
});
