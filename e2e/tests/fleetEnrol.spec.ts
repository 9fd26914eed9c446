import { expect, test, type TestInfo } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { controlRequest, startFleetMachines, type FleetMachines } from '../lib/fleetMachines';
import { startPairPeer, type PairPeer } from '../lib/pairPeer';
import { openMachinesList, shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The real shell with a fleet of two development daemons behind enrolling fronts: once another
// device approves this one, it enrols on the member it lacks without a code; a member out of
// reach waits in the machines list until Retry; a machine just paired offers to ask for the rest.
test.describe('fleet enrolment', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let fleet: FleetMachines | undefined;
  const peers: PairPeer[] = [];
  test.afterEach(async () => {
    await fleet?.close();
    fleet = undefined;
    for (const p of peers.splice(0)) await p.close();
  });

  type Listed = { id: string; host: string; port: number; caFingerprint: string; name: string };
  const listMachines = (shell: ShellSession) =>
    shell.executeAsync<Listed[]>(
      `const done = arguments[arguments.length - 1];
       window.__TARVO_IPC__.invoke('list_machines', {}).then(done, () => done([]));`,
    );
  const text = (shell: ShellSession, selector: string) =>
    shell.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null', [selector]);
  const connState = (shell: ShellSession, id: string) =>
    shell.execute<string | null>(
      `return document.querySelector('[data-testid="' + arguments[0] + '-conn"]')?.getAttribute('data-state') ?? null`,
      [id],
    );
  /** A picture for a person to look at; the first capture after a change can be a frame behind. */
  async function shot(shell: ShellSession, info: TestInfo, name: string) {
    await shell.screenshot();
    writeFileSync(info.outputPath(`${name}.png`), await shell.screenshot());
  }

  test('after an approval the driver enrols on C; out of reach it waits, and Retry brings it in', async ({}, info) => {
    test.setTimeout(240_000);
    fleet = await startFleetMachines();
    const { shell, b, c } = fleet;
    const bId = fleet.bId as string;
    await waitFor("B's connection", () => connState(shell, bId), (s) => s === 'connected');

    c.front.hold(true);
    await fleet.approve();
    const row = `[data-testid="fleet-waiting-${c.machineId}"]`;
    await openMachinesList(shell);
    await waitFor('the waiting row of C', () => text(shell, `${row} .machines-list-state`), (t) => t === 'waiting to reach C');
    expect(c.front.requests).toEqual([]);
    await shot(shell, info, 'waiting-rows');

    c.front.hold(false);
    await fleet.click(`${row} button[aria-label="Retry C"]`);
    const enrolled = await waitFor(
      'C among the machines',
      () => listMachines(shell),
      (list) => list.some((m) => m.port === c.front.port),
    );
    const onC = enrolled.find((m) => m.port === c.front.port) as Listed;
    // Enrolled by key, with the CA the record lists, under the record's name: no code was sent.
    expect(onC).toMatchObject({ host: c.front.host, caFingerprint: c.front.fingerprint, name: 'C' });
    expect(c.front.requests).toEqual([{ code: undefined, deviceName: undefined }]);
    await waitFor("C's connection", () => connState(shell, onC.id), (s) => s === 'connected');
    await waitFor('the waiting row gone', () => shell.execute<boolean>('return !document.querySelector(arguments[0])', [row]), (gone) => gone);

    // C spent the preauthorization and holds the pairing under this device's key, with its scopes.
    const key = await fleet.deviceKey();
    const devices = (await controlRequest(c.daemon.base, 'devices.list')) as {
      devices: { enroll_key?: string; scopes: string[]; connected?: boolean }[];
      preauthorizations: unknown[];
    };
    expect(devices.preauthorizations).toEqual([]);
    expect(devices.devices.find((d) => d.enroll_key === key.fingerprint)).toMatchObject({
      scopes: ['view', 'terminal', 'agent', 'workspace', 'machine'],
      connected: true,
    });
    expect(b.front.requests).toEqual([]);
  });

  test('Stop waiting declines a member for good: after a restart it is not tried again', async () => {
    test.setTimeout(240_000);
    fleet = await startFleetMachines();
    const { shell, c } = fleet;
    const bId = fleet.bId as string;
    await waitFor("B's connection", () => connState(shell, bId), (s) => s === 'connected');
    // D is listed at an address nobody answers: it waits on every start, which shows a pass ran.
    const d = await fleet.listMember('D', '127.0.0.1:1', `sha256:${'d'.repeat(64)}`);
    c.front.hold(true);
    await fleet.approve();
    await openMachinesList(shell);
    const rowOf = (id: string) => `[data-testid="fleet-waiting-${id}"]`;
    await waitFor('the waiting row of C', () => text(shell, `${rowOf(c.machineId)} .machines-list-state`), (t) => t === 'waiting to reach C');
    await fleet.click(`${rowOf(c.machineId)} button[aria-label="Stop waiting for C"]`);
    await waitFor('C declined', () => shell.execute<boolean>('return !document.querySelector(arguments[0])', [rowOf(c.machineId)]), (gone) => gone);
    const declined = await shell.execute<string | null>("return localStorage.getItem('tarvo.fleetDeclinedMembers')");
    expect(JSON.parse(declined ?? '{}')).toEqual({ [c.machineId]: c.front.fingerprint });

    c.front.hold(false);
    await fleet.reload();
    // A reload redials every machine; on a busy machine the first dials can miss.
    await waitFor("B's connection again", () => connState(shell, bId), (s) => s === 'connected', 60_000);
    await openMachinesList(shell);
    await waitFor('the waiting row of D', () => text(shell, `${rowOf(d)} .machines-list-state`), (t) => t === 'waiting to reach D');
    expect(await shell.execute<boolean>('return !!document.querySelector(arguments[0])', [rowOf(c.machineId)])).toBe(false);
    expect(c.front.requests).toEqual([]);
    expect((await listMachines(shell)).some((m) => m.port === c.front.port)).toBe(false);
  });

  test('a member that answers with another CA, or takes the request and never answers, reads as such', async ({}, info) => {
    test.setTimeout(240_000);
    fleet = await startFleetMachines();
    const { shell } = fleet;
    const bId = fleet.bId as string;
    await waitFor("B's connection", () => connState(shell, bId), (s) => s === 'connected');
    // E answers with its own CA, not the one the record lists for it; F reads the request and
    // closes without an answer, which may have spent the approval.
    const other = await startPairPeer({
      daemonPort: fleet.c.daemon.port,
      enrolVia: `http://127.0.0.1:${fleet.c.daemon.port}`,
    });
    const dropping = await startPairPeer({ daemonPort: fleet.c.daemon.port, dropAfterRequest: true });
    peers.push(other, dropping);
    const e = await fleet.listMember('E', `127.0.0.1:${other.port}`, `sha256:${'e'.repeat(64)}`);
    const f = await fleet.listMember('F', `127.0.0.1:${dropping.port}`, dropping.fingerprint);
    fleet.c.front.hold(true);
    await fleet.approve();
    await openMachinesList(shell);
    const rowOf = (id: string) => `[data-testid="fleet-waiting-${id}"]`;
    await waitFor('E read as another machine', () => text(shell, `${rowOf(e)} .machines-list-state`), (t) => t === 'E did not prove it is the machine your fleet lists');
    await waitFor('F read as needing an approval', () => text(shell, `${rowOf(f)} .machines-list-state`), (t) => t === 'F needs a new approval');
    // No Retry for a machine that showed another CA; Stop waiting for every one.
    expect(await shell.execute<boolean>('return !!document.querySelector(arguments[0])', [`${rowOf(e)} button[aria-label="Retry E"]`])).toBe(false);
    expect(await shell.execute<boolean>('return !!document.querySelector(arguments[0])', [`${rowOf(f)} button[aria-label="Retry F"]`])).toBe(true);
    expect(dropping.requests).toHaveLength(1);
    await shot(shell, info, 'waiting-kinds');
  });

  test('a machine just paired offers Use all my machines, which asks its fleet for this device', async ({}, info) => {
    test.setTimeout(240_000);
    fleet = await startFleetMachines({ pairB: false });
    const { shell, b } = fleet;
    await openMachinesList(shell);
    await fleet.click('.add-connection');
    await shell.typeInto('input[name="host"]', b.front.host);
    await shell.typeInto('[aria-label="Pairing code digit 1"]', '12345678');
    const button = '[data-testid="use-all-machines"] button';
    // Offered once B is connected and its tree names the fleet.
    await waitFor('the offer', () => shell.execute<boolean>('const b = document.querySelector(arguments[0]); return !!b && !b.disabled', [button]), (on) => on);
    await shot(shell, info, 'paired-notice');

    const key = await fleet.deviceKey();
    await fleet.click(button);
    await waitFor(
      'the ask sent',
      () => text(shell, '[data-testid="use-all-machines"] [role="status"]'),
      (t) => t === 'Asked to use your other machines. A device that administers them approves it.',
    );
    expect(await shell.execute<boolean>('return document.querySelector(arguments[0]).disabled', [button])).toBe(true);
    await shot(shell, info, 'paired-notice-asked');

    // B took the ask under this device's pairing key: its own entry, asking, with its scopes.
    const record = (await b.daemon.get('fleet')) as { fields: Record<string, { value: Record<string, unknown> }> };
    const entry = record.fields[`device.${key.deviceId}`]?.value;
    expect(entry).toMatchObject({ key: key.fingerprint, asking: true });
    expect(entry?.scopes).toEqual(['view', 'terminal', 'agent', 'workspace', 'machine']);
    const devices = (await controlRequest(b.daemon.base, 'devices.list')) as {
      devices: { enroll_key?: string; name: string }[];
    };
    expect(devices.devices.find((d) => d.enroll_key === key.fingerprint)?.name).toBe(entry?.name);
  });
});
