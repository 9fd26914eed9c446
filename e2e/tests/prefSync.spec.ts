import { expect, test } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import {
  rebootPage,
  shellAvailable,
  startShell,
  waitFor,
  waitForTestId,
  type ShellSession,
} from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { startTlsFront, type TlsFront } from '../lib/tlsFront';
import { makePki, storeMachine, type Pki } from '../lib/tlsPeer';

// The real shell with the local development daemon and a second one paired through a mutual-TLS
// front: a preference set on this device reaches both daemons' documents, a change another device
// made on one of them lands in the page and is carried to the other, and a fresh page on another
// profile opens on the same switches.
test.describe('preference sync across machines', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let local: DevDaemonProcess;
  let remote: DevDaemonProcess;
  let front: TlsFront;
  const shells: ShellSession[] = [];

  test.afterEach(async () => {
    for (const s of shells) await s.close();
    await front?.close();
    await remote?.stop();
    await local?.stop();
  });

  type Doc = { prefs: Record<string, unknown>; updated_at: number; device: string };
  const docWhen = (daemon: DevDaemonProcess, what: string, done: (doc: Doc) => boolean) =>
    waitFor(what, async () => (await daemon.get('prefs')) as Doc, done);

  async function open(pki: Pki, storage: Record<string, string> = {}): Promise<ShellSession> {
    const home = mkdtempSync(join(tmpdir(), 'tarvo-prefsync-'));
    const id = storeMachine(home, pki, front.port);
    const shell = await startShell({ home });
    shells.push(shell);
    await rebootPage(shell, local.base, { storage });
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });
    return shell;
  }

  const stored = (shell: ShellSession, key: string) =>
    shell.execute<string | null>('return localStorage.getItem(arguments[0]);', [key]);

  test('a preference reaches both daemons, another device change comes back, a fresh page takes it', async () => {
    test.setTimeout(240_000);
    local = await startDevDaemon(0, { machineId: `m_${'a'.repeat(32)}` });
    remote = await startDevDaemon(0, { machineId: `m_${'b'.repeat(32)}` });
    await local.post('state', { workspaces: [], machine: { name: 'workstation' } });
    await remote.post('state', { workspaces: [], machine: { name: 'far box' } });
    const pki = makePki();
    front = await startTlsFront(pki, remote.port);

    // This device's choices (and only the synced ones) reach both documents under one pusher.
    const first = await open(pki, {
      'tarvo.density': 'dense',
      'tarvo.glass': 'off',
      'tarvo.notify.sound': 'pop',
    });
    const pushed = (doc: Doc) => doc.prefs['tarvo.density'] === 'dense' && doc.prefs['tarvo.glass'] === 'off';
    for (const daemon of [local, remote]) {
      const doc = await docWhen(daemon, 'the document this device pushed', pushed);
      expect(doc.prefs).not.toHaveProperty('tarvo.notify.sound');
    }

    // Another device moves the local machine's document: the page takes it and carries it on.
    const held = (await local.get('prefs')) as Doc;
    await local.post('prefs', {
      prefs: { ...held.prefs, 'tarvo.glass': 'on' },
      updated_at: Date.now() + 1_000,
      device: 'tablet',
    });
    await waitFor('the page to take the change', () => stored(first, 'tarvo.glass'), (v) => v === 'on');
    const carried = await docWhen(remote, 'the change carried to the paired daemon', (d) => d.prefs['tarvo.glass'] === 'on');
    expect(carried.prefs['tarvo.density']).toBe('dense');
    await first.close();
    shells.length = 0;

    // A page on a profile of its own opens on the same switches.
    const fresh = await open(pki);
    await waitFor('the fresh page to take the document', () => stored(fresh, 'tarvo.density'), (v) => v === 'dense');
    expect(await stored(fresh, 'tarvo.glass')).toBe('on');
    expect(await stored(fresh, 'tarvo.notify.sound')).toBeNull();
  });
});
