import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { fleetToolsText, namedPair, openFleetTools } from '../lib/fleetToolsRig';
import { shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';

// "Agent tools for the fleet" in the real shell: two fleet members A and B, development daemons
// behind their own mutual-TLS fronts, and a stdio server A shared. B waits for approval; Approve
// on all machines quotes the command, sends B the digest its own daemon computes, and the row then
// reads "Loaded on B". B's own page then reads "Fleet tools on B".
test.describe('fleet tools in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_FLEET_TOOLS_SHOTS');

  const A_ID = `m_${'a4'.repeat(16)}`;
  const B_ID = `m_${'b5'.repeat(16)}`;
  const FLEET = `f_${'c6'.repeat(16)}`;
  const VERSION = '0.729.0';

  test('a server shared from A is approved on B from Settings > Machines', async () => {
    test.setTimeout(240_000);
    const { local, a, b, fronts } = await namedPair(rig, { a: A_ID, b: B_ID }, VERSION);
    const at = Date.now() - 60_000;
    const fields = {
      [`member.${A_ID}`]: { value: { name: 'A' }, updated_at: at, machine_id: A_ID },
      [`member.${B_ID}`]: { value: { name: 'B' }, updated_at: at, machine_id: B_ID },
      'cap.mcp.docs': {
        value: { transport: 'stdio', command: 'npx', args: ['-y', 'docs-mcp'], machines: 'all', shared_from: A_ID, shared_by: 'laptop' },
        updated_at: at,
        machine_id: A_ID,
      },
    };
    for (const d of [a, b]) await d.post('fleet', { id: FLEET, fields });

    const { shell } = await rig.shell(local, fronts, { homePrefix: 'tarvo-fleet-tools-' });
    await openFleetTools(shell);
    await waitFor('B waiting', () => fleetToolsText(shell), (t) => t?.includes('B: waits for approval') === true);
    expect(await fleetToolsText(shell)).toContain('Agent tools for the fleet');
    expect(await fleetToolsText(shell)).toContain('A: uses its own docs');
    await shell.execute(`document.querySelector('.fleet-tools')?.scrollIntoView({ block: 'start' });`);
    await shot(shell, 'fleet-tools-section.png');

    await shell.execute(
      `[...document.querySelectorAll('.fleet-tools button')].find((e) => e.textContent === 'Approve on all machines…').click();`,
    );
    await waitFor(
      'the confirm quoting the command',
      () => shell.execute<string | null>(`return document.querySelector('.fleet-tool-command')?.textContent ?? null;`),
      (t) => t === 'npx -y docs-mcp',
    );
    await shot(shell, 'fleet-tools-approve-confirm.png');
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Approve').click();`,
    );
    await waitFor(
      'the approval sent to B',
      async () => (await loggedRequests<{ key: string; digest: string }>(b, 'fleet.capability.approval')).length,
      (n) => n === 1,
    );
    const tree = (await b.get('tree')) as { fleet_capabilities?: { key: string; digest?: string }[] };
    const reported = tree.fleet_capabilities?.find((e) => e.key === 'cap.mcp.docs')?.digest;
    expect((await loggedRequests<{ digest: string }>(b, 'fleet.capability.approval'))[0]?.params.digest).toBe(reported);
    expect(await loggedRequests(a, 'fleet.capability.approval')).toHaveLength(0);
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Done')?.click();`,
    );
    await waitFor('loaded on B', () => fleetToolsText(shell), (t) => t?.includes('Loaded on B') === true);

    // B's own page: its section reads the tool as loaded there.
    await until(
      () =>
        shell.execute<boolean>(
          `const card = [...document.querySelectorAll('.machine-rows > li')].find((li) => li.querySelector('button[aria-label="Rename"], button')?.closest('li')?.textContent?.includes('tarvod') && li.textContent.trimStart().startsWith('B'));
           [...(card?.querySelectorAll('button') ?? [])].find((e) => e.textContent === 'Settings')?.click();
           return [...document.querySelectorAll('h3')].some((h) => h.textContent === 'Fleet tools on B');`,
        ),
      undefined,
      "B's page with its fleet tools",
    );
    const own = await shell.execute<string | null>(
      `const h = [...document.querySelectorAll('h3')].find((e) => e.textContent === 'Fleet tools on B');
       h?.scrollIntoView({ block: 'start' }); return h?.closest('section')?.textContent ?? null;`,
    );
    expect(own).toContain('1 loaded');
    await shot(shell, 'fleet-tools-on-b.png');
  });
});
