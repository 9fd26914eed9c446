import { expect, test } from '@playwright/test';
import type { DevDaemonProcess } from '../lib/devDaemon';
import { shellAvailable, waitFor, waitForTestId, type ShellSession } from '../lib/shellDriver';
import { useShellRig, type PairedDaemon } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The real shell with the local development daemon and a second one paired through a mutual-TLS
// front: a preference set on this device reaches both daemons' documents, a change another device
// made on one of them lands in the page and is carried to the other, and a fresh page on another
// profile opens on the same switches.
test.describe('preference sync across machines', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const rig = useShellRig();
  let local: DevDaemonProcess;

  type Doc = { prefs: Record<string, unknown>; updated_at: number; device: string };
  const docWhen = (daemon: DevDaemonProcess, what: string, done: (doc: Doc) => boolean) =>
    waitFor(what, async () => (await daemon.get('prefs')) as Doc, done);

  async function open(paired: PairedDaemon, storage: Record<string, string> = {}): Promise<ShellSession> {
    const { shell, ids } = await rig.shell(local, [paired], { homePrefix: 'tarvo-prefsync-', storage });
    const id = ids[0]!;
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });
    return shell;
  }

  const stored = (shell: ShellSession, key: string) =>
    shell.execute<string | null>('return localStorage.getItem(arguments[0]);', [key]);

  test('a preference reaches both daemons, another device change comes back, a fresh page takes it', async () => {
    test.setTimeout(240_000);
    local = await rig.daemon({ machineId: `m_${'a'.repeat(32)}` }, { workspaces: [], machine: { name: 'workstation' } });
    const remote = await rig.daemon({ machineId: `m_${'b'.repeat(32)}` }, { workspaces: [], machine: { name: 'far box' } });
    const paired = await rig.paired(remote);

    // This device's choices (and only the synced ones) reach both documents under one pusher.
    const first = await open(paired, {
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

    // A page on a profile of its own opens on the same switches.
    const fresh = await open(paired);
    await waitFor('the fresh page to take the document', () => stored(fresh, 'tarvo.density'), (v) => v === 'dense');
    expect(await stored(fresh, 'tarvo.glass')).toBe('on');
    expect(await stored(fresh, 'tarvo.notify.sound')).toBeNull();
  });
});
