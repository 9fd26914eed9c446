import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { type DevDaemonProcess } from '../lib/devDaemon';
import { startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import { openMachinesList, readTestId, shellAvailable, waitFor, waitForTestId } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The real shell with the local development daemon and a second one paired through a mutual-TLS
// front: both machines under their own names, each connection told about the other machine, a
// changed identity held as unconfirmed, an update over a peek, and a dropped machine's last seen.
test.describe('machine identities, names and the machines report', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const LOCAL_ID = `m_${'a'.repeat(32)}`;
  const REMOTE_ID = `m_${'b'.repeat(32)}`;
  const REINSTALLED_ID = `m_${'c'.repeat(32)}`;

  let machines: PairedMachines | undefined;

  test.afterEach(async () => {
    await machines?.close();
  });

  type Report = { connection: string; machines: { machine_id: string; name: string }[] };

  const read = (testId: string) => readTestId(machines!.shell, testId);
  // A redial after a daemon restart waits out the backoff it has earned (up to 8 s).
  const REDIAL_MS = 60_000;

  /** The reports a daemon accepted, once `done` holds for them. */
  const reportsWhen = (
    daemon: DevDaemonProcess,
    what: string,
    done: (reports: Report[]) => boolean,
    ms?: number,
  ) => waitFor(what, async () => (await daemon.get('reports')) as Report[], done, ms);

  const names = (r: Report, id: string) => r.machines.some((m) => m.machine_id === id);

  /** Every connection got at most one report naming `id`, and some connection got exactly that. */
  function oneEach(reports: Report[], id: string, name: string): string {
    const naming = reports.filter((r) => names(r, id));
    const connections = new Set(naming.map((r) => r.connection));
    expect(naming.length, 'reports naming the other machine, one per connection').toBe(
      connections.size,
    );
    const exact = naming.find((r) => r.machines.length === 1 && r.machines[0]?.name === name);
    expect(exact, `a report of exactly ${name}`).toBeDefined();
    return exact!.connection;
  }

  async function screenshot(name: string): Promise<void> {
    writeFileSync(test.info().outputPath(name), await machines!.shell.screenshot());
  }

  test('reports, a changed identity, an update over a peek and a dropped machine', async () => {
    test.setTimeout(240_000);
    machines = await startPairedMachines({
      homePrefix: 'tarvo-identities-',
      local: { machineId: LOCAL_ID },
      remote: { machineId: REMOTE_ID },
      localState: { workspaces: [], machine: { name: 'workstation' } },
    });
    const { local, remote, shell, id } = machines;

    // Each machine under the name its daemon reports, never the name it was paired under.
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });
    await openMachinesList(shell);
    await waitForTestId(shell, 'local-name', { text: 'workstation' });
    await waitForTestId(shell, `${id}-name`, { text: 'far box' });

    // Each connection is told about the other machine, once.
    const localConnection = oneEach(
      await reportsWhen(local, 'a report naming the paired machine', (rs) =>
        rs.some((r) => names(r, REMOTE_ID)),
      ),
      REMOTE_ID,
      'far box',
    );
    oneEach(
      await reportsWhen(remote, 'a report naming the local machine', (rs) =>
        rs.some((r) => names(r, LOCAL_ID)),
      ),
      LOCAL_ID,
      'workstation',
    );
    await waitForTestId(shell, 'local-state', { text: /^Connected · \d+ ms$/ });
    expect(await read(`${id}-unconfirmed`)).toBeNull();
    await screenshot('machines-connected.png');

    // The paired machine comes back under another machine id, as a reinstalled daemon does:
    // unconfirmed, and it leaves the report the local connection holds.
    await remote.post('restart', { machine_id: REINSTALLED_ID });
    await waitForTestId(shell, `${id}-unconfirmed`, {}, REDIAL_MS);
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });
    const after = await reportsWhen(
      local,
      'the paired machine gone from the local report',
      (rs) => {
        const mine = rs.filter((r) => r.connection === localConnection);
        return mine.length > 0 && mine[mine.length - 1]!.machines.length === 0;
      },
    );
    expect(after.some((r) => names(r, REINSTALLED_ID))).toBe(false);
    await screenshot('machines-unconfirmed.png');

    // An update over a peek runs to "restarting", and the machine comes back: its connection is
    // dialled again and reported to afresh.
    await remote.post('script', { updatePaceMs: 50 });
    const before = new Set(((await remote.get('reports')) as Report[]).map((r) => r.connection));
    const harness = await shell.executeAsync<string>(
      `const done = arguments[arguments.length - 1];
       const script = document.querySelector('script[type="module"][src]');
       // The address changes without a navigation, and back once the bundle has read it.
       history.replaceState(null, '', '#dev/peek');
       import(script.src + '?peek-harness').then(
         () => (history.replaceState(null, '', location.pathname), done('ok')),
         (e) => done(String(e)),
       );`,
    );
    expect(harness).toBe('ok');
    await waitFor(
      'the peek harness',
      () => shell.execute<boolean>('return window.__peekHarness !== undefined'),
      (ready) => ready,
    );
    const update = await shell.executeAsync<{ result: unknown; phases: { phase: string }[] }>(
      `const done = arguments[arguments.length - 1];
       window.__peekHarness.update(arguments[0]).then(done, (e) => done({ result: String(e), phases: [] }));`,
      [id],
    );
    expect(update.result).toEqual({ ok: true });
    expect(update.phases.map((p) => p.phase)).toEqual([
      'downloading',
      'downloading',
      'downloading',
      'verifying',
      'staging',
      'restarting',
    ]);
    await reportsWhen(
      remote,
      'a report on a connection made after the restart',
      (rs) => rs.some((r) => !before.has(r.connection) && names(r, LOCAL_ID)),
      REDIAL_MS,
    );
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });

    // A machine that stops answering reads as reconnecting; the other stays connected.
    await remote.stop();
    await openMachinesList(shell);
    await waitForTestId(shell, `${id}-state`, { text: 'Reconnecting' });
    expect((await read('local-state'))?.text).toMatch(/^Connected/);
    await screenshot('machines-dropped.png');
  });
});
