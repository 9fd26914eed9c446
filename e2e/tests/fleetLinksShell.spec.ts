import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { namedPair, openMachines } from '../lib/fleetToolsRig';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { caFingerprint } from '../lib/tlsPeer';

// The Links tab of Settings > Machines in the real shell: two fleet members A and B, each a
// development daemon behind its own mutual-TLS front and paired with this device, are linked
// with the switch. A is asked for its peer key, B preauthorizes it for "peer" alone, and A links
// with the certificate this device pinned for B (then the same the other way); the daemons carry
// their record to each other, and the row says so. B's record then names another certificate for
// A than this device pinned: B refuses A's link and the row shows the refusal.
test.describe('peer links in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_LINKS_SHOTS');

  const A_ID = `m_${'a1'.repeat(16)}`;
  const B_ID = `m_${'b2'.repeat(16)}`;
  const FLEET = `f_${'c3'.repeat(16)}`;
  const VERSION = '0.729.0';
  type Stamp = { value: unknown; updated_at: number; machine_id: string };
  type Peers = { peers: Record<string, { state: string; ca: string; last_carried_at?: string }> };

  const rowText = (shell: ShellSession) =>
    shell.execute<string | null>(
      `const row = document.querySelector('.fleet-link-row');
       return row ? row.textContent : null;`,
    );

  test('linking A and B from the Links tab sends the pins and the row reads how they carry', async () => {
    test.setTimeout(240_000);
    const {
      local,
      a,
      b,
      fronts: [frontA, frontB],
    } = await namedPair(rig, { a: A_ID, b: B_ID }, VERSION);
    const pinA = caFingerprint(frontA.pki);
    const pinB = caFingerprint(frontB.pki);
    await a.post('listener', { endpoint: `127.0.0.1:${frontA.port}`, ca: pinA });
    await b.post('listener', { endpoint: `127.0.0.1:${frontB.port}`, ca: pinB });
    const at = Date.now() - 60_000;
    const members: Record<string, Stamp> = {
      [`member.${A_ID}`]: { value: { name: 'A', endpoint: `127.0.0.1:${frontA.port}`, ca: pinA }, updated_at: at, machine_id: A_ID },
      [`member.${B_ID}`]: { value: { name: 'B', endpoint: `127.0.0.1:${frontB.port}`, ca: pinB }, updated_at: at, machine_id: B_ID },
    };
    for (const d of [a, b]) await d.post('fleet', { id: FLEET, fields: members });
    // Each member's remote side, as the person's network routes it.
    await a.post('peer/routes', { routes: { [B_ID]: b.port } });
    await b.post('peer/routes', { routes: { [A_ID]: a.port } });

    const { shell } = await rig.shell(local, [frontA, frontB], { homePrefix: 'tarvo-fleet-links-' });
    // Devices is the fleet's first tab; Links is picked from its switch.
    await openMachines(
      shell,
      '.fleet-link-row',
      'the Links tab under the machines',
      `[...document.querySelectorAll('[role="radiogroup"][aria-label="Fleet"] [role="radio"]')].find((b) => b.textContent === 'Links')?.click();`,
    );
    const label = 'Let A and B keep each other up to date';
    const switchState = () =>
      shell.execute<{ checked: string | null; greyed: string | null; disabled: boolean } | null>(
        `const s = document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]')
           ?? [...document.querySelectorAll('.fleet-link-row [role="switch"]')].find((e) => e.textContent === arguments[0]);
         return s ? { checked: s.getAttribute('aria-checked'), greyed: s.getAttribute('aria-disabled'), disabled: s.disabled } : null;`,
        [label],
      );
    // Both lists read and nothing linked: the switch is off and can be turned on.
    await waitFor('the switch ready', switchState, (s) => s !== null && s.checked === 'false' && s.greyed === null && !s.disabled);
    expect(await rowText(shell)).toContain('A and B');
    await shell.execute(
      `document.querySelector('.fleet-links')?.scrollIntoView({ block: 'start' });
       [...document.querySelectorAll('.fleet-link-row [role="switch"]')].find((e) => e.textContent === arguments[0]).click();`,
      [label],
    );
    await waitFor('the linked row', () => rowText(shell), (text) => text?.includes('without any app open · last carried just now') === true);
    expect((await switchState())?.checked).toBe('true');

    // A enrolled on B with B's pin, and B on A with A's; never with anything but the pins.
    const keyOf = async (d: typeof a) => (await loggedRequests(d, 'peers.key')).length;
    expect(await keyOf(a)).toBe(1);
    expect(await keyOf(b)).toBe(1);
    const linksA = await loggedRequests(a, 'peers.link');
    const linksB = await loggedRequests(b, 'peers.link');
    expect(linksA.map((r) => r.params)).toEqual([expect.objectContaining({ machine_id: B_ID, ca: pinB })]);
    expect(linksB.map((r) => r.params)).toEqual([expect.objectContaining({ machine_id: A_ID, ca: pinA })]);
    type Preauth = { scopes: string[]; expires_at: number; name: string };
    const peerPreauths = async (d: typeof a) =>
      (await loggedRequests<Preauth>(d, 'devices.preauthorize')).filter((r) => r.params.scopes.includes('peer'));
    const preauthB = await peerPreauths(b);
    const preauthA = await peerPreauths(a);
    for (const [pre, from] of [
      [preauthB, 'A'],
      [preauthA, 'B'],
    ] as const) {
      expect(pre).toHaveLength(1);
      expect(pre[0]!.params.scopes).toEqual(['peer']);
      expect(pre[0]!.params.name).toBe(from);
      expect(pre[0]!.params.expires_at - Date.now()).toBeLessThanOrEqual(300_000);
    }
    // The daemons carry by themselves: a field written on A alone reaches B.
    const held = (await a.get('fleet')) as { fields: Record<string, Stamp> };
    await a.post('fleet', {
      id: FLEET,
      fields: { ...held.fields, 'default.max_panes': { value: 96, updated_at: Date.now(), machine_id: A_ID } },
    });
    await waitFor(
      'the default carried to B',
      async () => ((await b.get('fleet')) as { fields: Record<string, Stamp> }).fields['default.max_panes']?.value,
      (v) => v === 96,
    );
    expect(((await a.get('peers')) as Peers).peers[B_ID]).toMatchObject({ state: 'reachable', ca: pinB });
    await shot(shell, 'fleet-links-tab.png');

    // Off again: both sides take the other's access back.
    await shell.execute(
      `[...document.querySelectorAll('.fleet-link-row [role="switch"]')].find((e) => e.textContent === arguments[0]).click();`,
      [label],
    );
    await waitFor('the unlinked switch', switchState, (s) => s?.checked === 'false' && !s.disabled);
    expect(await loggedRequests(a, 'peers.unlink')).toHaveLength(1);
    expect(((await a.get('peers')) as Peers).peers).toEqual({});

    // B's record now names another certificate for A: B refuses to link to it, sending nothing.
    const bHeld = (await b.get('fleet')) as { fields: Record<string, Stamp> };
    await b.post('fleet', {
      id: FLEET,
      fields: {
        ...bHeld.fields,
        [`member.${A_ID}`]: { value: { name: 'A', endpoint: `127.0.0.1:${frontA.port}`, ca: `sha256:${'e'.repeat(64)}` }, updated_at: Date.now(), machine_id: B_ID },
      },
    });
    await waitFor('the switch ready again', switchState, (s) => s?.checked === 'false' && s.greyed === null && !s.disabled);
    await shell.execute(
      `[...document.querySelectorAll('.fleet-link-row [role="switch"]')].find((e) => e.textContent === arguments[0]).click();`,
      [label],
    );
    await waitFor(
      'the refusal under the row',
      () => shell.execute<string | null>(`return document.querySelector('.fleet-link-problem')?.textContent ?? null;`),
      (text) => text === 'the fleet record lists another certificate for A',
    );
    const refused = await loggedRequests(b, 'peers.link');
    expect(refused.at(-1)?.params).toEqual(expect.objectContaining({ machine_id: A_ID, ca: pinA }));
    // The half that did link (A on B) was taken back.
    await waitFor('A unlinked again', async () => ((await a.get('peers')) as Peers).peers, (p) => Object.keys(p).length === 0);
    await shot(shell, 'fleet-links-refused.png');
  });
});
