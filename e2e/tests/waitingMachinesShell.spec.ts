import { expect, test } from '@playwright/test';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';
import { clickStartingWith, shellShots } from '../lib/shellShots';

// Waiting on machines in the real shell, with two development daemons in one fleet: a skill
// shared from the desk is still copying to the laptop (listed, no dot); then the desk shares a
// stdio MCP server and the laptop's report is scripted to wait for approvals and a key, as
// `scripts/fleet-demo.sh waits` does; the rail's Settings entry and the Machines row light, the
// laptop is under "Waiting on machines", and its "Open" opens its page.
const DESK = `m_${'d'.repeat(32)}`;
const LAPTOP = `m_${'e'.repeat(32)}`;
const FLEET = `f_${'5'.repeat(32)}`;
const SKILL_DIGEST = '7'.repeat(64);

test.describe('waiting on machines', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const start = useTwoMachines({ buildVersion: '0.729.0' });
  const shot = shellShots('TARVO_WAITING_SHOTS');

  const waitText = (two: TwoMachines, selector: string, text: string) =>
    two.waitFor(
      `return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]));`,
      [selector, text],
    );
  const railDot = `return !!document.querySelector('[data-rail="settings"] .rail-dot-warn');`;

  test('a scripted wait lights the rail dot and the laptop is under Waiting on machines', async () => {
    test.setTimeout(240_000);
    const two = await start();
    const { shell, local, remote } = two;
    await local.post('restart', { machine_id: DESK });
    await remote.post('restart', { machine_id: LAPTOP });
    const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
    const shared = { machines: 'all', shared_from: DESK, shared_by: 'this device' };
    const fleet = {
      id: FLEET,
      fields: {
        name: stamp('Home'),
        [`member.${DESK}`]: stamp({ name: 'desk' }),
        [`member.${LAPTOP}`]: stamp({ name: 'laptop' }),
        'cap.skill.explain': stamp({ digest: SKILL_DIGEST, size: 120, files: 1, exec: 0, ...shared }),
      },
    };
    await local.post('fleet', fleet);
    await remote.post('fleet', fleet);
    await two.boot();
    await two.connected();

    await two.click('[data-rail="settings"]');
    await two.waitFor(`return !!document.querySelector('.settings-nav-row');`);
    await clickStartingWith(shell, '.settings-nav-row', 'Machines');
    // The laptop's skill is still copying there: listed as not arrived, and nothing to do yet.
    await waitText(two, '[data-waiting]', '1 not arrived yet').catch(async (error: unknown) => {
      await shot(shell, 'waiting-missing.png');
      throw error;
    });
    expect(await shell.execute<boolean>(railDot)).toBe(false);

    // The desk shares a stdio server too, and the laptop's report is scripted, as
    // `fleet-demo.sh waits` does, to wait for both approvals and the server's key.
    const server = stamp({ transport: 'stdio', command: 'npx', args: ['files-mcp'], secrets: ['FILES_ROOT'], ...shared });
    const both = { ...fleet, fields: { ...fleet.fields, 'cap.mcp.files': { ...server, updated_at: 2_000 } } };
    await local.post('fleet', both);
    await remote.post('fleet', both);
    await remote.post('fleet/report', {
      states: {
        'cap.skill.explain': { state: 'needs_approval' },
        'cap.mcp.files': { state: 'needs_approval', missing: ['FILES_ROOT'] },
      },
    });
    await two.waitFor(railDot);
    // The server counts once this client has computed its key binding, which the report names.
    await waitText(two, '[data-waiting]', '2 wait for approval · 1 needs a key. Its sessions run without them until then.');
    await two.waitFor(`return !!document.querySelector('.settings-nav-row .settings-nav-dot');`);
    const rows = await shell.execute<string[]>(
      `return [...document.querySelectorAll('[data-waiting]')].map((r) => r.dataset.waiting);`,
    );
    expect(rows).toHaveLength(1);
    await shot(shell, 'waiting-on-machines.png');
    await shell.execute(`document.querySelector('[data-rail="settings"]').focus();`);
    await waitText(two, '[role="tooltip"]', '1 machine waits on you');
    await shot(shell, 'rail-dot.png');

    await shell.execute(
      `document.querySelector('[data-waiting] button[aria-label^="Open "]').click();`,
    );
    await two.waitFor(`return document.querySelector('.machine-page')?.dataset.machine === arguments[0];`, [two.remoteId]);
  });
});
