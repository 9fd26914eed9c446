import { expect, test } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { createServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SHELL_BINARY, shellAvailable, startShell, until, waitFor } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The real shell under the display that scripts/with-display.sh gives the suite.
test.describe('the native shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  test('opens the main window on the app origin and answers a native command', async () => {
    const shell = await startShell();
    try {
      expect(await shell.title()).toBe('Tarvo');
      expect(await shell.url()).toBe('tarvo://localhost/index.html');
      await until(async () => (await shell.execute<string>("return document.querySelector('[data-testid=device-name]')?.dataset.state ?? ''")) === 'ok');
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

test.describe('the executable alone', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  test('copied into an empty folder, it shows the whole front end from inside itself', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'tarvo-alone-'));
    const binary = join(folder, 'tarvo');
    copyFileSync(SHELL_BINARY, binary);
    chmodSync(binary, 0o755);
    const shell = await startShell({ binary });
    try {
      expect(await shell.execute<boolean>("return document.querySelector('nav[aria-label=Destinations]') !== null && document.querySelector('aside[aria-label=Sidebar]') !== null")).toBe(true);
      expect(await shell.execute<string>("return document.querySelector('meta[name=tarvo-version]')?.content ?? ''")).toBe('0.805.1');
      // The terminal panes' socket worker, which the page loads apart from its own scripts.
      expect(
        await shell.executeAsync<string>(
          `const done = arguments[arguments.length - 1];
           fetch('/assets/paneSocket.worker.js').then((r) => r.text()).then((t) => done(t.includes('postMessage') ? 'ok' : t), (e) => done(String(e)));`,
        ),
      ).toBe('ok');
    } finally {
      await shell.close();
    }
  });
});

test.describe('the native shell with a machine store', { tag: REAL_SHELL }, () => {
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

  // What stands in place of machines.json, and how to tell afterwards that it was left as it was.
  const standIns: { what: string; make: (file: string) => void; untouched: (file: string) => boolean }[] = [
    {
      what: 'a file that is not JSON',
      make: (file) => writeFileSync(file, '{ not json'),
      untouched: (file) => readFileSync(file, 'utf8') === '{ not json',
    },
    {
      what: 'a FIFO',
      make: (file) => execFileSync('mkfifo', ['-m', '600', file]),
      untouched: (file) => lstatSync(file).isFIFO(),
    },
    {
      what: 'a folder',
      make: (file) => mkdirSync(file),
      untouched: (file) => lstatSync(file).isDirectory() && readdirSync(file).length === 0,
    },
    {
      what: 'a device',
      make: (file) => symlinkSync('/dev/zero', file),
      untouched: (file) => lstatSync(file).isSymbolicLink() && readlinkSync(file) === '/dev/zero',
    },
  ];
  for (const standIn of standIns) {
    test(`${standIn.what} in place of machines.json is reported and never overwritten`, async () => {
      const home = mkdtempSync(join(tmpdir(), 'tarvo-store-'));
      const folder = join(home, 'data', 'app.mube.tarvo');
      mkdirSync(folder, { recursive: true });
      const file = join(folder, 'machines.json');
      standIn.make(file);
      const shell = await startShell({ home });
      try {
        const listed = (await shell.executeAsync(invoke, ['list_machines', {}])) as { err?: string };
        expect(listed.err).toMatch(/^the machine store cannot be read: /);
        const removed = (await shell.executeAsync(invoke, ['remove_machine', { id: 'x' }])) as { err?: string };
        expect(removed.err).toBeTruthy();
      } finally {
        await shell.close();
      }
      expect(standIn.untouched(file)).toBe(true);
      expect(existsSync(join(folder, 'machines.json.tmp'))).toBe(false);
    });
  }
});

test.describe('the page policy in the native shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  /** A server on 127.0.0.1 that notes the first line of every request and answers nothing. */
  async function requestLineServer() {
    const seen: string[] = [];
    const server = createServer((socket) => {
      socket.once('data', (d) => seen.push(d.toString('latin1').split('\r\n')[0] ?? ''));
      socket.on('error', () => {});
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    return { seen, server, port: (server.address() as AddressInfo).port };
  }

  test('WebSockets may reach 127.0.0.1 but not localhost', async () => {
    const { seen, port, server } = await requestLineServer();
    const shell = await startShell();
    try {
      // The refused socket throws or reports a violation; the allowed one is answered by nobody,
      // so its arrival at the server is what shows it went out.
      await shell.execute(
        `const port = arguments[0];
         const policy = (window.__policy = { violations: [], threw: false });
         document.addEventListener('securitypolicyviolation', (e) => policy.violations.push(e.blockedURI));
         new WebSocket('ws://127.0.0.1:' + port + '/allowed');
         try {
           new WebSocket('ws://localhost:' + port + '/blocked');
         } catch {
           policy.threw = true;
         }`,
        [port],
      );
      const policy = () => shell.execute<{ violations: string[]; threw: boolean }>('return window.__policy;');
      await waitFor('the localhost socket refused', policy, (p) => p.threw || p.violations.some((v) => v.includes('localhost')));
      await waitFor('the allowed socket at the server', async () => seen, (lines) => lines.includes('GET /allowed HTTP/1.1'));
      expect(seen.some((line) => line.includes('/blocked'))).toBe(false);
    } finally {
      await shell.close();
      server.close();
    }
  });

  test('the pane socket worker is held to the same connect-src', async () => {
    const { seen, port, server } = await requestLineServer();
    const shell = await startShell();
    try {
      // The worker the executable carries, asked for one socket of each kind; a port hears what
      // became of its socket.
      await shell.execute(
        `const port = arguments[0];
         const events = (window.__relayed = { allowed: [], blocked: [], loaded: false, failed: false });
         const worker = new Worker('/assets/paneSocket.worker.js', { type: 'module' });
         worker.onerror = () => (events.failed = true);
         worker.onmessage = (e) => (events.loaded = e.data?.ready === true);
         for (const [name, url] of [['allowed', 'ws://127.0.0.1:' + port + '/allowed'], ['blocked', 'ws://localhost:' + port + '/blocked']]) {
           const channel = new MessageChannel();
           channel.port1.onmessage = (e) => events[name].push(e.data.ev);
           worker.postMessage({ url }, [channel.port2]);
         }`,
        [port],
      );
      const events = () =>
        shell.execute<{ allowed: string[]; blocked: string[]; loaded: boolean; failed: boolean }>(
          'return window.__relayed;',
        );
      await waitFor('the worker running', events, (e) => e.loaded || e.failed);
      expect((await events()).failed).toBe(false);
      await waitFor('the localhost socket refused', events, (e) => e.blocked.includes('close'));
      await waitFor('the allowed socket at the server', async () => seen, (lines) => lines.includes('GET /allowed HTTP/1.1'));
      expect(seen.some((line) => line.includes('/blocked'))).toBe(false);
      expect((await events()).allowed).not.toContain('close');
    } finally {
      await shell.close();
      server.close();
    }
  });
});
