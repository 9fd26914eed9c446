import { expect, test } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { shellAvailable, startShell, until } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { makePki, startEchoPeer, storeMachine } from '../lib/tlsPeer';

// The main road: the page asks the shell for a machine's endpoint and its WebSocket reaches
// that machine's daemon over mutual TLS through the loopback gate and the splice.
test.describe('paired machines in the native shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const invoke = `const [name, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
    window.__TARVO_IPC__.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

  test('connect_machine gives an endpoint spliced to the daemon over mutual TLS', async () => {
    const pki = makePki();
    const peer = await startEchoPeer(pki);
    const home = mkdtempSync(join(tmpdir(), 'tarvo-machines-'));
    const id = storeMachine(home, pki, peer.port);
    const shell = await startShell({ home });
    try {
      const listed = (await shell.executeAsync(invoke, ['list_machines', {}])) as { ok: { id: string; caFingerprint: string }[] };
      expect(listed.ok.map((m) => m.id)).toEqual([id]);
      expect(listed.ok[0]?.caFingerprint).toMatch(/^sha256:[0-9a-f]{64}$/);

      // The page dials every listed machine as it starts; once its socket reached the peer, its
      // splice is closed so that the connect below builds a new one and reports it.
      // The page redials on its own after the disconnect and may build the new splice before the
      // connect below does, so the states are heard from the disconnect on.
      await until(async () => peer.seen.length > 0);
      await shell.execute(
        `window.__machineEvents = [];
         window.__TARVO_IPC__.listen('machine-state', (p) => window.__machineEvents.push(p));`,
      );
      expect(await shell.executeAsync(invoke, ['disconnect_machine', { id }])).toEqual({ ok: null });
      const before = peer.seen.length;

      const echoed = await shell.executeAsync<{ events: unknown[]; endpoint: unknown; echo: string; again: unknown }>(
        `const [id, done] = [arguments[0], arguments[arguments.length - 1]];
         const ipc = window.__TARVO_IPC__;
         const events = window.__machineEvents;
         (async () => {
           const endpoint = await ipc.invoke('connect_machine', { id });
           const ws = new WebSocket('ws://127.0.0.1:' + endpoint.proxyPort + '/s/' + endpoint.proxyToken + '/ws/control');
           const echo = await new Promise((resolve, reject) => {
             ws.onopen = () => ws.send('hello over the splice');
             ws.onmessage = (m) => resolve(m.data);
             ws.onerror = () => reject('socket error');
           });
           ws.close();
           const again = await ipc.invoke('connect_machine', { id });
           // The state events come on their own channel: wait for the last one.
           while (!events.some((e) => e.state === 'connected')) await new Promise((r) => setTimeout(r, 50));
           done({ events, endpoint, echo, again });
         })().catch((e) => done({ events, endpoint: null, echo: String(e), again: null }));`,
        [id],
      );
      expect(echoed.echo).toBe('hello over the splice');
      expect(echoed.again).toEqual(echoed.endpoint);
      expect(echoed.events).toEqual([
        { id, state: 'disconnected' },
        { id, state: 'connecting' },
        { id, state: 'connected' },
      ]);
      // The gate stripped its prefix; the daemon saw this device's certificate. The page's own
      // redial after the disconnect comes through the new splice too, so there may be two.
      const seen = peer.seen.slice(before);
      expect(seen.length).toBeGreaterThan(0);
      for (const s of seen) expect(s).toEqual({ path: '/ws/control', authorized: true });

      const wrong = await shell.executeAsync(
        `const done = arguments[arguments.length - 1];
         const port = arguments[0];
         const ws = new WebSocket('ws://127.0.0.1:' + port + '/s/' + '0'.repeat(64) + '/ws/control');
         ws.onopen = () => done('opened');
         ws.onerror = () => done('refused');`,
        [(echoed.endpoint as { proxyPort: number }).proxyPort],
      );
      expect(wrong).toBe('refused');
      expect(await shell.executeAsync(invoke, ['disconnect_machine', { id }])).toEqual({ ok: null });
      expect(await shell.executeAsync(invoke, ['connect_machine', { id: 'nope' }])).toEqual({ err: 'no such machine: nope' });
    } finally {
      await shell.close();
      await peer.close();
    }
  });
});
