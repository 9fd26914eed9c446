import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { namedPair, openMachines } from '../lib/fleetToolsRig';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';

// Shared permission lists and environment names in the real shell: A shared a deny list, an allow
// list and an environment name with a fleet of A and B, each a development daemon behind its own
// mutual-TLS front; the fleet carrier takes them to B's record. Settings > Machines reads how each
// stands on each member; on B's own page the allow list is approved in its dialog with the digest
// B's daemon computes, and then applies; a value for the shared name is set there write-only.
test.describe('shared settings in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_FLEET_SETTINGS_SHOTS');

  const A_ID = `m_${'a7'.repeat(16)}`;
  const B_ID = `m_${'b8'.repeat(16)}`;
  const FLEET = `f_${'c9'.repeat(16)}`;
  const VERSION = '0.729.0';
  const ALLOW = ['Bash(git status)', 'Bash(npm test)', 'WebFetch(domain:docs.example.com)'];

  const settingsText = (shell: ShellSession) =>
    shell.execute<string | null>(
      `return document.querySelector('.fleet-settings')?.textContent ?? null;`,
    );

  test('an allow list shared from A is approved on B in its dialog', async () => {
    test.setTimeout(240_000);
    const { local, a, b, fronts } = await namedPair(rig, { a: A_ID, b: B_ID }, VERSION);
    const at = Date.now() - 60_000;
    const shared = (value: Record<string, unknown>) => ({
      value: {
        ...value,
        machines: 'all',
        shared_from: A_ID,
        shared_by: 'laptop',
      },
      updated_at: at,
      machine_id: A_ID,
    });
    const fields = {
      [`member.${A_ID}`]: {
        value: { name: 'A' },
        updated_at: at,
        machine_id: A_ID,
      },
      [`member.${B_ID}`]: {
        value: { name: 'B' },
        updated_at: at,
        machine_id: B_ID,
      },
      'cap.settings.deny': shared({ rules: ['Read(.env)'] }),
      'cap.settings.allow': shared({ rules: ALLOW }),
      'cap.settings.env': shared({ names: ['HTTP_PROXY'] }),
    };
    // Only A holds the shared lists; this device's fleet carrier takes them to B.
    await a.post('fleet', { id: FLEET, fields });
    await b.post('fleet', {
      id: FLEET,
      fields: Object.fromEntries(Object.entries(fields).filter(([k]) => k.startsWith('member.'))),
    });

    const { shell } = await rig.shell(local, fronts, {
      homePrefix: 'tarvo-fleet-settings-',
    });
    await openMachines(shell, '.fleet-settings', 'the shared settings under the fleet tools');
    await waitFor(
      'both members reporting',
      () => settingsText(shell),
      (t) => t?.includes('B · waits for approval') === true && t.includes('A · 1 not set'),
    );
    const text = await settingsText(shell);
    expect(text).toContain('Deny rules · 1');
    expect(text).toContain('B · applies');
    expect(text).toContain('Allow rules · 3');
    expect(text).toContain('Environment names · 1');
    await shell.execute(
      `document.querySelector('.fleet-settings')?.scrollIntoView({ block: 'center' });`,
    );
    await shot(shell, 'fleet-settings-rows.png');

    // B's own page: its Settings group offers the approval.
    await until(
      () =>
        shell.execute<boolean>(
          `const card = [...document.querySelectorAll('.machine-rows > li')].find((li) => li.textContent.trimStart().startsWith('B'));
           [...(card?.querySelectorAll('button') ?? [])].find((e) => e.textContent === 'Settings')?.click();
           return [...document.querySelectorAll('h3')].some((h) => h.textContent === 'Fleet tools on B');`,
        ),
      undefined,
      "B's page with its fleet tools",
    );
    await waitFor(
      'Approve offered on B',
      () =>
        shell.execute<boolean>(
          `const b = [...document.querySelectorAll('.fleet-settings button')].find((e) => e.textContent === 'Approve…');
           return b !== undefined && !b.disabled;`,
        ),
      (ready) => ready,
    );
    await shell.execute(
      `[...document.querySelectorAll('.fleet-settings button')].find((e) => e.textContent === 'Approve…').click();`,
    );
    await waitFor(
      'the allow rules dialog',
      () =>
        shell.execute<string[] | null>(
          `const d = document.querySelector('[role="dialog"]');
           return d ? [...d.querySelectorAll('.fleet-settings-rule')].map((e) => e.textContent) : null;`,
        ),
      (rules) => rules?.length === ALLOW.length,
    );
    expect(
      await shell.execute<string | null>(`return document.activeElement?.textContent ?? null;`),
    ).toBe('Decline');
    await shot(shell, 'fleet-settings-allow-dialog.png');
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Approve').click();`,
    );
    await waitFor(
      'the approval sent to B',
      async () => (await loggedRequests(b, 'fleet.capability.approval')).length,
      (n) => n === 1,
    );
    const tree = (await b.get('tree')) as {
      fleet_capabilities?: { key: string; digest?: string; state: string }[];
    };
    const allow = tree.fleet_capabilities?.find((e) => e.key === 'cap.settings.allow');
    const sent = (
      await loggedRequests<{ digest: string; state: string }>(b, 'fleet.capability.approval')
    )[0];
    expect([sent?.params.state, sent?.params.digest]).toEqual(['approved', allow?.digest]);
    expect(allow?.state).toBe('loaded');
    expect(await loggedRequests(a, 'fleet.capability.approval')).toHaveLength(0);
    await waitFor(
      'the allow list applying on B',
      () => settingsText(shell),
      (t) => t?.includes('Allow rules · 3 · applies') === true,
    );
    await shell.execute(
      `document.querySelector('.fleet-settings')?.scrollIntoView({ block: 'center' });`,
    );
    await shot(shell, 'fleet-settings-on-b.png');

    // A value for the shared name, set on B only and never shown again.
    await shell.execute(
      `[...document.querySelectorAll('.fleet-settings button')].find((e) => e.textContent === 'Set value…').click();`,
    );
    await shell.typeInto('.fleet-settings input[type="password"]', 'http://proxy.internal:3128');
    await shell.click('.fleet-settings form button[type="submit"]');
    await waitFor(
      'the value stored on B',
      async () =>
        (
          (await b.get('tree')) as {
            fleet_capabilities?: { key: string; stored?: string[] }[];
          }
        ).fleet_capabilities?.find((e) => e.key === 'cap.settings.env')?.stored,
      (stored) => stored?.includes('HTTP_PROXY') === true,
    );
    await waitFor(
      'the saved note',
      () => settingsText(shell),
      (t) => t?.includes('HTTP_PROXY saved.') === true,
    );
    expect(JSON.stringify(await b.get('tree'))).not.toContain('proxy.internal');
    expect(await settingsText(shell)).not.toContain('proxy.internal');
    const keys = await loggedRequests<{
      binding: string;
      name: string;
      value: string;
    }>(b, 'fleet.capability.key');
    expect(keys.map((k) => [k.params.name, k.params.binding, k.params.value])).toEqual([
      ['HTTP_PROXY', 'env', '(withheld)'],
    ]);
  });
});
