import { expect, test } from '@playwright/test';
import { loggedRequests, type DevDaemonProcess } from '../lib/devDaemon';
import { shellAvailable, waitFor } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';

// The real shell with two fleet members, the local development daemon and a paired one behind a
// mutual-TLS front: each member's fields are carried to the other with their stamps as read, and
// a field one member refuses is left out while the rest of that write lands.
test.describe('the fleet record across members', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const LOCAL_ID = `m_${'a'.repeat(32)}`;
  const REMOTE_ID = `m_${'b'.repeat(32)}`;
  const FLEET = `f_${'1'.repeat(32)}`;

  const startTwo = useTwoMachines();

  type Stamp = { value: unknown; updated_at: number; machine_id: string };
  type Fleet = { id: string; fields: Record<string, Stamp> } | null;
  // Fails naming the fleet requests each daemon has had, in order, with the fields each set named.
  const fleetRequests = async (daemon: DevDaemonProcess) =>
    (await loggedRequests<{ fleet?: { fields?: object } }>(daemon))
      .filter((r) => r.type.startsWith('fleet.'))
      .map((r) =>
        r.type === 'fleet.set' ? `set ${Object.keys(r.params.fleet?.fields ?? {}).sort().join('+')}` : r.type,
      )
      .join(', ');
  type Pair = { local: DevDaemonProcess; remote: DevDaemonProcess };
  const fleetWhen = (two: Pair, daemon: DevDaemonProcess, what: string, done: (f: Fleet) => boolean) =>
    waitFor(what, async () => (await daemon.get('fleet')) as Fleet, done).catch(async (error: unknown) => {
      const [near, far] = await Promise.all([fleetRequests(two.local), fleetRequests(two.remote)]);
      const seen = error instanceof Error ? error.message : String(error);
      throw new Error(`${seen} (local daemon: ${near || 'none'}; paired daemon: ${far || 'none'})`);
    });

  test('fields are carried between members and a refused field is left out', async () => {
    const two = await startTwo();
    const { local, remote } = two;
    await two.boot();
    await two.connected();
    const at = Date.now() - 60_000;
    const theme: Stamp = { value: 'dark', updated_at: at, machine_id: LOCAL_ID };
    const size: Stamp = { value: 14, updated_at: at + 1, machine_id: LOCAL_ID };
    const font: Stamp = { value: 'mono', updated_at: at + 2, machine_id: REMOTE_ID };
    // Both machines join one fleet while connected: their trees name it.
    await remote.post('script', { refuseField: 'default.size' });
    await remote.post('fleet', { id: FLEET, fields: { 'default.font': font } });
    await local.post('fleet', { id: FLEET, fields: { 'default.theme': theme, 'default.size': size } });

    const there = await fleetWhen(two, remote, 'the local member field carried over', (f) => f?.fields['default.theme'] !== undefined);
    expect(there?.fields['default.theme']).toEqual(theme);
    expect(there?.fields).not.toHaveProperty('default.size');
    const here = await fleetWhen(two, local, 'the paired member field carried back', (f) => f?.fields['default.font'] !== undefined);
    expect(here?.fields['default.font']).toEqual(font);

    // The refusal named its field: the same pass wrote the rest without it.
    const sets = (await loggedRequests<{ fleet?: { fields: object } }>(remote, 'fleet.set'))
      .map((r) => Object.keys(r.params.fleet?.fields ?? {}).sort());
    expect(sets.slice(0, 2)).toEqual([['default.size', 'default.theme'], ['default.theme']]);
  });
});
