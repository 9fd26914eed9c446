import { expect, test } from '@playwright/test';
import { join } from 'node:path';
import { controlRequest } from '../lib/fleetMachines';
import { openMachinesList } from '../lib/fleetToolsRig';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';
import { shellShots } from '../lib/shellShots';

// Fleet approvals in Settings > Machines of the real shell, against the development daemon as a
// fleet member: a device's ask draws its card (checking while its devices are read, then ready),
// Deny asks first; two machines ask to join, one is allowed (the record then lists it without
// `asking`) and the other denied (the record holds its tombstone); the device's ask is allowed
// (the member is asked to preauthorize its key for about 7 days, then the record lists it without
// `asking`), and another device's ask is denied (its entry revoked, its preauthorization dropped).
test.describe('fleet approvals in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_FLEET_SHOTS');

  const LOCAL = `m_${'a'.repeat(32)}`;
  const LAB = `m_${'5'.repeat(32)}`;
  const SPARE = `m_${'6'.repeat(32)}`;
  const FLEET = `f_${'7'.repeat(32)}`;
  const KEY = `sha256:${'4'.repeat(64)}`;
  const DEVICE = `d_${'4'.repeat(32)}`;
  const PHONE_KEY = `sha256:${'8'.repeat(64)}`;
  const PHONE = `d_${'8'.repeat(32)}`;
  const DAY = 24 * 3_600_000;

  type Fleet = { fields: Record<string, { value: unknown; machine_id: string }> };
  type Preauth = { key: string; name: string; scopes: string[]; expires_at: number };
  const has = (shell: ShellSession, selector: string) =>
    shell.execute<boolean>('return !!document.querySelector(arguments[0]);', [selector]);
  // Presses the enabled button with that text inside the element the selector finds.
  const press = (shell: ShellSession, within: string, text: string) =>
    until(
      () =>
        shell.execute<boolean>(
          `const box = document.querySelector(arguments[0]);
           const button = box && [...box.querySelectorAll('button')].find((b) => b.textContent === arguments[1]);
           if (!button || button.disabled) return false;
           button.scrollIntoView({ block: 'center' });
           button.click(); return true;`,
          [within, text],
        ),
      undefined,
      `pressing ${text} in ${within}`,
    );
  const scrollTo = (shell: ShellSession, selector: string) =>
    shell.execute<void>('document.querySelector(arguments[0])?.scrollIntoView({ block: "start" });', [selector]);

  test('a device ask checks then shows; Deny asks first; one machine is allowed and another denied; a device is allowed and another denied', async () => {
    test.setTimeout(240_000);
    // A daemon that knows fleets, preauthorization and machines' asks.
    const local = await rig.daemon({ machineId: LOCAL, buildVersion: '0.729.0' });
    const at = Date.now() - 10 * 60_000;
    const stamp = (value: unknown, by = LOCAL) => ({ value, updated_at: at, machine_id: by });
    await local.post('fleet', {
      id: FLEET,
      fields: {
        name: stamp('Home'),
        [`member.${LOCAL}`]: stamp({ name: 'devdaemon', endpoint: '127.0.0.1:9701', ca: `sha256:${'1'.repeat(64)}` }),
        [`member.${LAB}`]: stamp({ name: 'lab', asking: true, asked_by: 'tablet' }),
        [`member.${SPARE}`]: stamp({ name: 'DevDaemon', asking: true }),
        [`device.${DEVICE}`]: stamp({ name: 'tablet', key: KEY, scopes: ['agent'], asking: true }),
      },
    });
    // The devices read waits, so the card is caught while it checks.
    await local.post('script', { delayMs: { 'devices.list': 600_000 } });
    const { shell } = await rig.shell(local, [], { homePrefix: 'tarvo-fleet-approvals-' });
    await openMachinesList(shell);
    const joinCard = 'section[aria-label="tablet asks to use your machines"]';
    await waitFor(
      'the join card checking',
      () => shell.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [joinCard]),
      (text) => text?.includes('Checking which of your machines it can use.') === true,
    );
    await shot(shell, 'fleet-join-card-checking.png');

    // A new connection reads the devices again, now at once.
    await local.post('script', {});
    await local.post('drop', {});
    await waitFor(
      'the join card ready',
      () => shell.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [joinCard]),
      (text) => text?.includes('It would get at most: See everything, Drive agent panes') === true,
    );
    expect(await shell.execute<string>('return document.querySelector(arguments[0] + " h3").textContent;', [joinCard])).toBe(
      '“tablet” asks to use devdaemon',
    );
    await scrollTo(shell, joinCard);
    await shot(shell, 'fleet-join-card-ready.png');

    await press(shell, joinCard, 'Deny');
    await until(
      () => shell.execute<boolean>(`return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes('tablet will need to pair again to ask.'));`),
      undefined,
      "Deny's confirm",
    );
    await shot(shell, 'fleet-join-deny-confirm.png');
    await press(shell, '[role="dialog"]', 'Cancel');
    await until(async () => !(await has(shell, '[role="dialog"]')), undefined, 'the confirm closed');
    expect((await local.get('fleet')) as { fields: Record<string, { value: unknown }> }).toMatchObject({
      fields: { [`device.${DEVICE}`]: { value: { asking: true } } },
    });

    // The machines' asks: the same-name warning on the one named like a member.
    const labCard = 'section[aria-label="lab asks to join Home"]';
    const spareCard = 'section[aria-label="DevDaemon asks to join Home"]';
    await until(() => has(shell, labCard), undefined, "lab's ask");
    const spareText = await shell.execute<string>('return document.querySelector(arguments[0]).textContent;', [spareCard]);
    expect(spareText).toContain('Another machine in Home has this name. Allow only if this is a different machine you own.');
    expect(spareText).toContain('This id is not a machine this device is connected to.');
    expect(await shell.execute<string>('return document.querySelector(arguments[0]).textContent;', [labCard])).toContain(
      'Asked from tablet 10 minutes ago.',
    );
    await scrollTo(shell, labCard);
    await shot(shell, 'fleet-machine-ask-card.png');

    await press(shell, labCard, 'Allow');
    const allowed = await waitFor(
      'lab listed without asking',
      async () => (await local.get('fleet')) as Fleet,
      (f) => JSON.stringify(f.fields[`member.${LAB}`]?.value) === JSON.stringify({ name: 'lab' }),
    );
    expect(allowed.fields[`member.${LAB}`]?.machine_id).toBe(LOCAL);
    await press(shell, spareCard, 'Deny');
    await waitFor(
      "the spare's tombstone",
      async () => (await local.get('fleet')) as Fleet,
      (f) => f.fields[`member.${SPARE}`]?.value === 'none',
    );
    await until(
      async () => !(await has(shell, labCard)) && !(await has(shell, spareCard)),
      undefined,
      'both machine cards gone once answered',
    );

    // The machine's own page shows the device's card in its Devices section.
    await until(
      () => shell.execute<boolean>(`const b = document.querySelector('[aria-label="Settings for devdaemon"]'); b?.click(); return !!b;`),
      undefined,
      "the machine's page",
    );
    const onPage = `section[aria-label="Devices paired with devdaemon"] ${joinCard}`;
    await until(() => has(shell, onPage), undefined, 'the join card in the Devices section');
    await scrollTo(shell, onPage);
    await shot(shell, 'fleet-join-card-machine-page.png');

    // The device's ask allowed: the member takes remote connections, so it is asked to
    // preauthorize the key, and the entry is written without `asking` once that landed.
    await local.post('listener', { endpoint: '127.0.0.1:9701', ca: `sha256:${'1'.repeat(64)}` });
    const allowedAt = Date.now();
    await press(shell, onPage, 'Allow');
    const granted = await waitFor(
      'the tablet listed without asking',
      async () => (await local.get('fleet')) as Fleet,
      (f) => {
        const entry = f.fields[`device.${DEVICE}`]?.value as Record<string, unknown> | undefined;
        return entry !== undefined && entry.asking === undefined && entry.revoked === undefined;
      },
    );
    expect(granted.fields[`device.${DEVICE}`]?.value).toMatchObject({ name: 'tablet', key: KEY, scopes: ['agent'] });
    const logged = ((await local.get('requests')) as { type: string; params: Record<string, unknown> }[]).filter(
      (r) => r.type === 'devices.preauthorize',
    );
    expect(logged).toHaveLength(1);
    expect(logged[0]?.params).toMatchObject({ key: KEY, name: 'tablet', scopes: ['view', 'agent'] });
    const expires = Number(logged[0]?.params.expires_at);
    expect(expires).toBeGreaterThan(allowedAt + 7 * DAY - 5 * 60_000);
    expect(expires).toBeLessThanOrEqual(Date.now() + 7 * DAY);
    const listed = (await controlRequest(local.base, 'devices.list')) as { preauthorizations: Preauth[] };
    expect(listed.preauthorizations.map((p) => p.key)).toEqual([KEY]);

    // Another device asks while a preauthorization of its key is pending (another device of the
    // person's sent it); Deny revokes its entry and the member drops that preauthorization.
    await controlRequest(local.base, 'devices.preauthorize', {
      key: PHONE_KEY,
      name: 'phone',
      scopes: ['view'],
      expires_at: Date.now() + DAY,
    });
    await local.post('fleet', {
      id: FLEET,
      fields: {
        ...((await local.get('fleet')) as Fleet).fields,
        [`device.${PHONE}`]: { value: { name: 'phone', key: PHONE_KEY, scopes: ['view'], asking: true }, updated_at: Date.now(), machine_id: LOCAL },
      },
    });
    const phoneCard = 'section[aria-label="phone asks to use your machines"]';
    await until(
      () => shell.execute<boolean>('const c = document.querySelector(arguments[0]); return !!c && !c.textContent.includes("Checking");', [phoneCard]),
      undefined,
      "the phone's card",
    );
    await press(shell, phoneCard, 'Deny');
    await press(shell, '[role="dialog"]', 'Deny');
    await waitFor(
      "the phone's entry revoked",
      async () => (await local.get('fleet')) as Fleet,
      (f) => (f.fields[`device.${PHONE}`]?.value as Record<string, unknown> | undefined)?.revoked === true,
    );
    const after = (await controlRequest(local.base, 'devices.list')) as { preauthorizations: Preauth[] };
    expect(after.preauthorizations.map((p) => p.key)).toEqual([KEY]);
    await until(async () => !(await has(shell, phoneCard)), undefined, "the phone's card gone once denied");
  });
});
