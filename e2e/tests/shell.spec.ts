import { expect, test } from '@playwright/test';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

test.describe('the native shell with a machine store', () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const invoke = `const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
    window.__TARVO_IPC__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

  test('an empty store lists nothing', async () => {
    const shell = await startShell();
    try {
      expect(await shell.executeAsync(invoke, ['list_machines', {}])).toEqual({ ok: [] });
      expect(await shell.executeAsync(invoke, ['connect_machine', {}])).toEqual({
        err: 'invalid args `id` for command `connect_machine`: command connect_machine missing required key id',
      });
    } finally {
      await shell.close();
    }
  });

  test('an unreadable machines.json is reported and never overwritten', async () => {
    const home = mkdtempSync(join(tmpdir(), 'tarvo-store-'));
    const folder = join(home, 'data', 'app.mube.tarvo');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'machines.json'), '{ not json');
    const shell = await startShell({ home });
    try {
      const listed = (await shell.executeAsync(invoke, ['list_machines', {}])) as { err?: string };
      expect(listed.err).toMatch(/^the machine store cannot be read: /);
      const removed = (await shell.executeAsync(invoke, ['remove_machine', { id: 'x' }])) as { err?: string };
      expect(removed.err).toBeTruthy();
    } finally {
      await shell.close();
    }
    expect(readFileSync(join(folder, 'machines.json'), 'utf8')).toBe('{ not json');
  });
});
