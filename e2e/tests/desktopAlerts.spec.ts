import { expect, test } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { SHELL_BINARY, shellAvailable, startShell, until } from '../lib/shellDriver';

// A notification server on the run's session bus that clicks every notification at once.
const FAKE_SERVER = join(SHELL_BINARY, '..', 'fake_notification_server');

async function startNotificationServer(): Promise<ChildProcess> {
  const server = spawn(FAKE_SERVER, [], { stdio: ['ignore', 'pipe', 'pipe'] });
  await new Promise<void>((resolve, reject) => {
    let out = '';
    server.stdout?.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      if (out.includes('ready')) resolve();
    });
    server.once('exit', (code) => reject(new Error(`notification server exited with ${code}`)));
  });
  return server;
}

test.describe('a desktop notification that leads back to a pane', () => {
  test.skip(
    !shellAvailable() || !existsSync(FAKE_SERVER) || !process.env.DBUS_SESSION_BUS_ADDRESS,
    'needs the shell, the fake notification server and a session bus',
  );

  test('a click on the notification hands the page its pane address, once', async () => {
    const server = await startNotificationServer();
    const shell = await startShell();
    try {
      await until(async () => (await shell.execute<string>("return document.querySelector('[data-testid=answer]')?.dataset.state ?? ''")) === 'ok');
      const heard = await shell.executeAsync<{ payloads: unknown[]; keys: string[][]; answer: unknown }>(`
        const done = arguments[arguments.length - 1];
        const ipc = window.__TARVO_IPC__;
        const payloads = [];
        const id = ipc.listen('toast-activated', (p) => payloads.push(p));
        const target = { machine: 'local', workspace: 'w1', tab: 't1', pane: 'p1' };
        ipc.invoke('notify_with_target', { title: 'pane p1', body: 'asks for permission in Web', target }).then(
          (answer) => {
            const wait = (left) => {
              if (payloads.length > 0 || left <= 0) {
                // a little longer, so that a second activation would be seen
                setTimeout(() => { ipc.unlisten(id); done({ payloads, keys: payloads.map((p) => Object.keys(p)), answer }); }, 500);
              } else setTimeout(() => wait(left - 1), 100);
            };
            wait(100);
          },
          (e) => done({ payloads, keys: [], answer: { rejected: e } }),
        );
      `);
      expect(heard.answer).toBeNull();
      expect(heard.payloads).toEqual([{ machine: 'local', workspace: 'w1', tab: 't1', pane: 'p1' }]);
      expect(heard.keys).toEqual([['machine', 'workspace', 'tab', 'pane']]);
    } finally {
      await shell.close();
      server.kill();
    }
  });
});
