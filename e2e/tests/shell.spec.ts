import { expect, test } from '@playwright/test';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SHELL_BINARY, shellAvailable, startShell, until } from '../lib/shellDriver';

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

test.describe('the executable alone', () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  test('copied into an empty folder, it shows the whole front end from inside itself', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'tarvo-alone-'));
    const binary = join(folder, 'tarvo');
    copyFileSync(SHELL_BINARY, binary);
    chmodSync(binary, 0o755);
    const shell = await startShell({ binary });
    try {
      await until(async () => (await shell.execute<string>("return document.querySelector('h1')?.textContent ?? ''")) === 'Tarvo');
      expect(await shell.execute<string>("return document.querySelector('meta[name=tarvo-version]')?.content ?? ''")).toBe('0.805.1');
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

test.describe('the page policy in the native shell', () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  test('WebSockets may reach 127.0.0.1 but not localhost', async () => {
    const seen: string[] = [];
    const server = createServer((socket) => {
      socket.once('data', (d) => seen.push(d.toString('latin1').split('\r\n')[0] ?? ''));
      socket.on('error', () => {});
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const port = (server.address() as AddressInfo).port;
    const shell = await startShell();
    try {
      const outcome = await shell.executeAsync<{ violations: string[]; localhostThrew: boolean }>(
        `const [port, done] = [arguments[0], arguments[arguments.length - 1]];
         const violations = [];
         document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
         new WebSocket('ws://127.0.0.1:' + port + '/allowed');
         let localhostThrew = false;
         try { new WebSocket('ws://localhost:' + port + '/blocked'); } catch { localhostThrew = true; }
         setTimeout(() => done({ violations, localhostThrew }), 1500);`,
        [port],
      );
      expect(seen).toContain('GET /allowed HTTP/1.1');
      expect(seen.some((line) => line.includes('/blocked'))).toBe(false);
      expect(outcome.localhostThrew || outcome.violations.some((v) => v.includes('localhost'))).toBe(true);
    } finally {
      await shell.close();
      server.close();
    }
  });
});
