import { expect, test } from '@playwright/test';
import { loggedRequests, type DevDaemonProcess } from '../lib/devDaemon';
import { shellAvailable, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';

// Making three machines one fleet in the real shell: the local development daemon (A) and two
// more (B and C) paired through mutual-TLS fronts, none in a fleet, the pane limit 64 on A and
// 128 on B and C. The offer line under the machines summary, quieted with "Not now", still shows
// in Settings > Machines and opens the review there, which asks which pane limit the fleet starts
// from and lists a device paired on A and B; "Make one fleet" makes every tree name one fleet,
// B and C keep 128 as their own value, and B's log shows its override before the default.
test.describe('making a fleet in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_FLEET_MAKE_SHOTS');

  const A = `m_${'a'.repeat(32)}`;
  const B = `m_${'b'.repeat(32)}`;
  const C = `m_${'c'.repeat(32)}`;
  const TABLET_KEY = `sha256:${'3'.repeat(64)}`;
  type Tree = {
    machine?: Record<string, unknown> & { fleet?: { id: string } };
    settings?: Record<string, unknown>;
    settings_source?: Record<string, string>;
  };

  /** A daemon named `name` with the pane limit `max`, and the tablet paired with a code. */
  async function machine(
    machineId: string,
    name: string,
    max: number,
    tablet: boolean,
  ): Promise<DevDaemonProcess> {
    const daemon = await rig.daemon({ machineId, buildVersion: '0.729.0' });
    const tree = (await daemon.get('tree')) as Tree;
    await daemon.post('state', {
      ...tree,
      machine: { ...tree.machine, name },
      settings: { ...tree.settings, max_panes: max },
    });
    if (tablet)
      await daemon.post('enrol', {
        key: TABLET_KEY,
        serial: machineId.slice(2, 14),
        name: 'Tablet',
        code: true,
      });
    return daemon;
  }

  const text = (shell: ShellSession, selector: string) =>
    shell.execute<string>('return document.querySelector(arguments[0])?.textContent ?? "";', [
      selector,
    ]);
  const press = (shell: ShellSession, within: string, label: string) =>
    until(
      () =>
        shell.execute<boolean>(
          `const box = document.querySelector(arguments[0]);
           const button = box && [...box.querySelectorAll('button')].find((b) => b.textContent === arguments[1]);
           if (!button || button.disabled) return false;
           button.click(); return true;`,
          [within, label],
        ),
      undefined,
      `pressing ${label} in ${within}`,
    );
  const shows = (shell: ShellSession, selector: string, words: string) =>
    until(
      async () => (await text(shell, selector)).includes(words),
      60_000,
      `${selector} saying ${words}`,
    );

  test('the offer, the review with its question and devices, and one fleet', async () => {
    test.setTimeout(240_000);
    const a = await machine(A, 'A', 64, true);
    const b = await machine(B, 'B', 128, true);
    const c = await machine(C, 'C', 128, false);
    const pairedB = await rig.paired(b, 'B');
    const pairedC = await rig.paired(c, 'C');
    const { shell } = await rig.shell(a, [pairedB, pairedC], {
      homePrefix: 'tarvo-fleet-make-',
    });

    // The line names every machine that joins now, once all three are connected.
    await shows(
      shell,
      '.fleet-offer-line',
      'You use A, B and C from here. Settings, devices and rules could hold on all of them at once.',
    );
    await shot(shell, 'offer-line.png');

    // "Not now" quiets the sidebar; Settings > Machines still offers it, and opens the review.
    await press(shell, '.fleet-offer', 'Not now');
    await until(
      () =>
        shell.execute<boolean>(
          `if (document.querySelector('.sidebar .fleet-offer')) return false;
           if (!document.querySelector('.settings-screen')) document.querySelector('[data-rail="settings"]')?.click();
           const row = [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith('Machines'));
           row?.click(); return !!document.querySelector('.machines-panel .fleet-offer');`,
        ),
      undefined,
      'the offer in Settings > Machines after Not now',
    );
    await shot(shell, 'settings-offer.png');
    await press(shell, '.machines-panel .fleet-offer', 'Make these machines one fleet');
    await shows(shell, '.fleet-review', 'Tablet: ');
    const review = await text(shell, '.fleet-review');
    expect(review).toContain(
      '1 setting differs. Pick the value the fleet starts from; the other machines keep their own.',
    );
    expect(review).toContain('64, from A');
    expect(review).toContain('128, from B and C');
    expect(review).toContain('B keeps 128 as its own value');
    expect(review).toContain('Tablet: All five scopes on every machine. No exceptions.');
    expect(review).toContain('No device gains or loses a scope.');
    await shot(shell, 'review.png');

    await press(shell, '.dialog-panel', 'Make one fleet');
    await shows(shell, '.fleet-review-result', 'are one fleet.');
    await shot(shell, 'result.png');

    const trees = (await Promise.all([a, b, c].map((d) => d.get('tree')))) as Tree[];
    const ids = trees.map((t) => t.machine?.fleet?.id);
    expect(ids[0]).toMatch(/^f_[0-9a-f]{32}$/);
    expect(new Set(ids).size).toBe(1);
    const [treeA, treeB, treeC] = trees as [Tree, Tree, Tree];
    expect(treeB.settings_source?.max_panes).toBe('machine');
    expect(treeC.settings_source?.max_panes).toBe('machine');
    expect([
      treeA.settings?.max_panes,
      treeB.settings?.max_panes,
      treeC.settings?.max_panes,
    ]).toEqual([64, 128, 128]);

    // B records its own value before the default the fleet starts from reaches it from A.
    const logB = await loggedRequests<{
      fleet?: { fields?: Record<string, unknown> };
    }>(b);
    const override = logB.findIndex((r) => r.type === 'settings.update');
    const defaultCarried = logB.findIndex(
      (r) =>
        r.type === 'fleet.set' && Object.hasOwn(r.params.fleet?.fields ?? {}, 'default.max_panes'),
    );
    expect(override).toBeGreaterThan(logB.findIndex((r) => r.type === 'fleet.set'));
    expect(defaultCarried).toBeGreaterThan(override);
    const writes = await loggedRequests<{
      fleet?: { fields?: Record<string, unknown> };
    }>(a, 'fleet.set');
    expect(
      writes.filter((r) => Object.hasOwn(r.params.fleet?.fields ?? {}, 'default.max_panes')),
    ).toHaveLength(1);
    const recordB = (await b.get('fleet')) as {
      fields: Record<string, { value: unknown; machine_id: string }>;
    };
    expect(recordB.fields['default.max_panes']).toMatchObject({
      value: 64,
      machine_id: A,
    });
    const updateB = (await loggedRequests<Record<string, unknown>>(b, 'settings.update'))[0];
    expect(updateB?.params.max_panes).toBe(128);
  });
});
