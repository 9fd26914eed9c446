import { expect, test } from '@playwright/test';
import { randomBytes } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, loggedRequests, type DevDaemonProcess } from '../lib/devDaemon';
import { FLEET_VERSION } from '../lib/fleetMachines';
import { startPairPeer, type PairPeer } from '../lib/pairPeer';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { storeMachines } from '../lib/tlsPeer';

// The real shell with A (this computer's development daemon) and B in one fleet whose pane
// limit default is 64, and C paired outside it with its own limit of 128: C is added from its
// card in Settings > Machines, joins with `keep`, and keeps its own value.
const shot = shellShots('TARVO_FLEET_ADD_SHOTS');

type Stamp = { value: unknown; updated_at: number; machine_id: string };

interface Far {
  name: string;
  machineId: string;
  daemon: DevDaemonProcess;
  front: PairPeer;
}

async function far(name: string, settings: Record<string, unknown> = {}): Promise<Far> {
  const machineId = `m_${randomBytes(16).toString('hex')}`;
  const daemon = await startDevDaemon(0, { machineId, buildVersion: FLEET_VERSION });
  const tree = (await daemon.get('tree')) as { machine?: Record<string, unknown>; settings?: Record<string, unknown> };
  await daemon.post('state', {
    ...tree,
    machine: { ...tree.machine, name },
    settings: { ...tree.settings, ...settings },
  });
  const front = await startPairPeer({
    daemonPort: daemon.port,
    enrolVia: `http://127.0.0.1:${daemon.port}`,
    version: FLEET_VERSION,
  });
  await daemon.post('listener', { endpoint: `${front.host}:${front.port}`, ca: front.fingerprint });
  return { name, machineId, daemon, front };
}

/** Settings > Machines, as a person opens it from the rail. */
async function openMachines(session: ShellSession): Promise<void> {
  await waitFor(
    'the rail',
    () => session.execute<boolean>(`return !!document.querySelector('[data-rail="settings"]');`),
    (shown) => shown,
  );
  await session.click('[data-rail="settings"]');
  await waitFor(
    'the Machines entry',
    () =>
      session.execute<boolean>(
        `const row = [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith('Machines'));
         row?.click();
         return row !== undefined;`,
      ),
    (hit) => hit,
  );
}

test.describe('adding a machine to the fleet', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const daemons: DevDaemonProcess[] = [];
  const fronts: PairPeer[] = [];
  let shell: ShellSession | null = null;
  test.afterEach(async () => {
    await shell?.close();
    shell = null;
    for (const f of fronts.splice(0)) await f.close();
    for (const d of daemons.splice(0)) await d.stop();
  });

  /** A and B in one fleet "Empire" (pane limit 64), C paired outside it (its own 128), Settings > Machines open. */
  async function setUp() {
    const aId = `m_${randomBytes(16).toString('hex')}`;
    const a = await startDevDaemon(0, { machineId: aId, buildVersion: FLEET_VERSION });
    daemons.push(a);
    const aTree = (await a.get('tree')) as { machine?: Record<string, unknown> };
    await a.post('state', { ...aTree, machine: { ...aTree.machine, name: 'A' } });
    const b = await far('B');
    const c = await far('C', { max_panes: 128 });
    daemons.push(b.daemon, c.daemon);
    fronts.push(b.front, c.front);

    const fleetId = `f_${randomBytes(16).toString('hex')}`;
    const now = Date.now();
    const fields: Record<string, Stamp> = {
      name: { value: 'Empire', updated_at: now, machine_id: aId },
      'default.max_panes': { value: 64, updated_at: now, machine_id: aId },
      [`member.${aId}`]: { value: { name: 'A' }, updated_at: now, machine_id: aId },
      [`member.${b.machineId}`]: {
        value: { name: 'B', endpoint: `${b.front.host}:${b.front.port}`, ca: b.front.fingerprint },
        updated_at: now,
        machine_id: b.machineId,
      },
    };
    await a.post('fleet', { id: fleetId, fields });
    await b.daemon.post('fleet', { id: fleetId, fields });

    const home = mkdtempSync(join(tmpdir(), 'tarvo-fleet-add-'));
    const [bId, cId] = storeMachines(home, [
      { pki: b.front.pki, port: b.front.port, name: 'B', host: b.front.host },
      { pki: c.front.pki, port: c.front.port, name: 'C', host: c.front.host },
    ]);
    shell = await startShell({ home });
    const session = shell;
    await rebootPage(session, a.base);

    await openMachines(session);
    return { a, b, c, fleetId, bId: bId as string, cId: cId as string, session, fields };
  }

  test('C added from its card joins with keep and keeps its own pane limit', async () => {
    test.setTimeout(240_000);
    const { a, c, fleetId, bId, cId, session } = await setUp();
    // The review reads every administered member: B first has to be connected with its tree.
    await waitFor(
      "B's connection",
      () => session.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [`[data-machine="${bId}"]`]),
      (t) => t?.includes('Let agents on this machine reach my other machines') === true,
      90_000,
    );
    const addButton = `[data-machine="${cId}"] button[aria-label="Add C to fleet"]`;
    await waitFor(
      "C's Add to fleet",
      () =>
        session.execute<boolean | null>(
          'const b = document.querySelector(arguments[0]); return b === null ? null : !b.disabled;',
          [addButton],
        ),
      (enabled) => enabled === true,
      90_000,
    );
    // Rows move as the fleet's sections come in; a press that landed beside the button while
    // they moved opens nothing, and a person presses again (here every 2 s).
    let polls = 0;
    await waitFor(
      'the add review to open',
      async () => {
        const open = await session.execute<boolean>(
          `return document.querySelector('[role="dialog"][aria-label^="Add"]') !== null;`,
        );
        if (!open && polls++ % 20 === 0) await session.click(addButton).catch(() => undefined);
        return open;
      },
      (open) => open,
      60_000,
    );

    // The review is titled "Add to fleet" while it reads the members, then "Add C to Empire"; the
    // text seen last names which, and any sentence the read stopped with.
    const dialogText = () =>
      session.execute<string | null>(
        `return document.querySelector('[role="dialog"][aria-label^="Add"]')?.textContent ?? null;`,
      );
    const review = await waitFor(
      'the add review',
      dialogText,
      (t) => t?.includes('Pane limit · keeps 128') === true,
      60_000,
    );
    expect(review).toContain("Empire's default is 64");
    expect(review).toContain('C keeps its own value for 1 setting.');
    await shot(session, 'fleet-add-review.png');

    const press = () =>
      session.execute(
        `[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'Add to Empire').click();`,
      );
    await press();
    // A member whose state came in after the review was read makes the confirm read it again and
    // say so; a person then presses once more on the fresh review.
    const changed = 'Something changed on C since you opened this review. Review it again.';
    const first = await waitFor(
      'the add done, or the fresh review',
      dialogText,
      (t) => t?.includes('C is in Empire.') === true || t?.includes(changed) === true,
      60_000,
    );
    if (first?.includes(changed) === true) {
      expect(first).toContain('B and A list C as soon as you add it.');
      await press();
      await waitFor('the add done', dialogText, (t) => t?.includes('C is in Empire.') === true, 60_000);
    }
    await shot(session, 'fleet-add-done.png');

    const joins = await loggedRequests<{ fleet: { id: string }; keep?: string[] }>(c.daemon, 'fleet.set');
    const join = joins.find((r) => r.params.keep !== undefined);
    expect(join?.params.fleet.id).toBe(fleetId);
    expect(join?.params.keep).toEqual(['max_panes']);
    const tree = (await c.daemon.get('tree')) as {
      machine?: { fleet?: { id: string } };
      settings?: Record<string, unknown>;
      settings_source?: Record<string, string>;
    };
    expect(tree.machine?.fleet?.id).toBe(fleetId);
    expect(tree.settings?.max_panes).toBe(128);
    expect(tree.settings_source?.max_panes).toBe('machine');
    // A, the member administered here, lists C.
    const aFleet = (await a.get('fleet')) as { fields: Record<string, Stamp> };
    expect(aFleet.fields[`member.${c.machineId}`]?.machine_id).toBe(c.machineId);
  });

  test('an ask of C waits on its card until Cancel ask withdraws it from the members', async () => {
    test.setTimeout(240_000);
    const { a, b, c, fleetId, cId, session } = await setUp();
    // This device asked for C earlier; the members hold the ask.
    const askedAt = Date.now() - 120_000;
    const ask = { [`member.${c.machineId}`]: { value: { name: 'C', asking: true }, updated_at: askedAt, machine_id: b.machineId } };
    for (const d of [a, b.daemon]) {
      const held = (await d.get('fleet')) as { fields: Record<string, Stamp> };
      await d.post('fleet', { id: fleetId, fields: { ...held.fields, ...ask } });
    }
    await session.execute('localStorage.setItem(arguments[0], arguments[1]); location.reload();', [
      'tarvo.fleetAsks',
      JSON.stringify({ [fleetId]: { [c.machineId]: { reviewedPart: '{}', askedAt } } }),
    ]);
    await waitFor(
      'the reloaded page',
      () =>
        session.execute<boolean>(
          "return document.readyState === 'complete' && !window.__TARVO_TEST_LOCAL_BASE__ && (document.getElementById('root')?.childElementCount ?? 0) > 0",
        ),
      (ready) => ready,
    );
    await rebootPage(session, a.base);
    await openMachines(session);
    const card = () =>
      session.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [
        `[data-machine="${cId}"] .fleet-add-offer`,
      ]);
    await waitFor('the waiting ask', card, (t) => t?.startsWith('Waiting for Empire to let it in · asked 2 minutes ago') === true, 90_000);
    await shot(session, 'fleet-ask-waiting.png');

    await session.execute(
      `[...document.querySelectorAll(arguments[0])].find((b) => b.textContent === 'Cancel ask').click();`,
      [`[data-machine="${cId}"] .fleet-add-offer button`],
    );
    await waitFor('the add offer again', card, (t) => t === 'Add to fleet…', 60_000);
    for (const d of [a, b.daemon]) {
      const held = (await d.get('fleet')) as { fields: Record<string, Stamp> };
      expect(held.fields[`member.${c.machineId}`]?.value).toBe('none');
    }
    expect(await session.execute<string | null>("return localStorage.getItem('tarvo.fleetAsks');")).toBeNull();
  });
});
