import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { fleetToolsText, namedPair, openFleetTools, openMachines } from '../lib/fleetToolsRig';
import { shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';

// "Agent tools for the fleet" in the real shell: two fleet members A and B, development daemons
// behind their own mutual-TLS fronts, and a stdio server A shared. B waits for approval; Approve
// on all machines quotes the command, sends B the digest its own daemon computes, and the row then
// reads "Loaded on B". B's own page then reads "Fleet tools on B". An http server shared beside it
// lacks its key on B: the row's "Set key on B" opens B's page with that key field focused, and the
// key typed there reaches B's daemon. A skill shared from A and held on B is approved on all
// machines from its row once the file list read from B is verified.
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
    const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
    const held = [
      { path: 'SKILL.md', data: b64('# Notes\nKeep notes.\n') },
      { path: 'bin/tidy.sh', data: b64('#!/bin/sh\necho tidy\n'), exec: true },
    ];
    const { digest: notes } = (await b.post('content', { files: held })) as { digest: string };
    const at = Date.now() - 60_000;
    const fields = {
      [`member.${A_ID}`]: { value: { name: 'A' }, updated_at: at, machine_id: A_ID },
      [`member.${B_ID}`]: { value: { name: 'B' }, updated_at: at, machine_id: B_ID },
      'cap.mcp.docs': {
        value: { transport: 'stdio', command: 'npx', args: ['-y', 'docs-mcp'], machines: 'all', shared_from: A_ID, shared_by: 'laptop' },
        updated_at: at,
        machine_id: A_ID,
      },
      'cap.skill.notes': {
        value: { digest: notes, size: 40, files: 2, exec: 1, description: 'Keeps notes', machines: 'all', shared_from: A_ID, shared_by: 'laptop' },
        updated_at: at,
        machine_id: A_ID,
      },
      'cap.mcp.search': {
        value: { transport: 'http', url: 'https://search.example/mcp', secrets: ['SEARCH_KEY'], machines: 'all', shared_from: A_ID },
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

    // A row's More menu holds Remove from the fleet; Escape closes it without asking.
    await shell.execute(`document.querySelector('button[aria-label="More for docs"]').click();`);
    const items = await waitFor(
      'the More menu of docs',
      () => shell.execute<string[]>(`return [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent);`),
      (t) => t.length > 0,
    );
    expect(items[0]).toContain('Remove from the fleet…');
    await shot(shell, 'fleet-tools-more-menu.png');
    await shell.keys([['down', '\uE00C'], ['up', '\uE00C']]);
    await waitFor('the menu closed', () => shell.execute<boolean>(`return !document.querySelector('[role="menu"]');`), (gone) => gone);
    expect(await shell.execute<boolean>(`return !!document.querySelector('[role="dialog"]');`)).toBe(false);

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
    await waitFor(
      'the docs result',
      () => shell.execute<string | null>(`return document.querySelector('[role="dialog"]')?.textContent ?? null;`),
      (t) => t?.includes('Approved on B.') === true,
    );
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Done').click();`,
    );
    await waitFor('the docs confirm closed', () => shell.execute<boolean>(`return !document.querySelector('[role="dialog"]');`), (gone) => gone);
    await waitFor('loaded on B', () => fleetToolsText(shell), (t) => t?.includes('Loaded on B') === true);

    // The skill: its confirm lists the files as B holds them, verified, before Approve is on.
    await shell.execute(
      `const row = [...document.querySelectorAll('.fleet-tool-row')].find((li) => li.querySelector('.fleet-tool-name')?.textContent === 'notes');
       [...row.querySelectorAll('button')].find((e) => e.textContent === 'Approve on all machines…').click();`,
    );
    const confirm = await waitFor(
      'the skill confirm with its verified files',
      () =>
        shell.execute<{ text: string; off: boolean } | null>(
          `const d = document.querySelector('[role="dialog"]'); if (!d) return null;
           const approve = [...d.querySelectorAll('button')].find((e) => e.textContent === 'Approve');
           return { text: d.textContent, off: approve?.disabled ?? true };`,
        ),
      (d) => d?.text.includes('Each machine loads 2 files, 1 executable') === true && !d.off,
    );
    expect(confirm?.text).toContain('bin/tidy.sh · 20 B · executable');
    await shot(shell, 'fleet-tools-content-confirm.png');
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Approve').click();`,
    );
    await waitFor(
      'the skill approved on B',
      () => shell.execute<string | null>(`return document.querySelector('[role="dialog"]')?.textContent ?? null;`),
      (t) => t?.includes('Approved on B.') === true,
    );
    const skillApprovals = await loggedRequests<{ key: string; digest: string }>(b, 'fleet.capability.approval');
    expect(skillApprovals.map((r) => r.params)).toContainEqual({ key: 'cap.skill.notes', state: 'approved', digest: notes });
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Done')?.click();`,
    );
    await waitFor(
      'the skill taken on B',
      () =>
        shell.execute<string | null>(
          `return [...document.querySelectorAll('.fleet-tool-row')].find((li) => li.querySelector('.fleet-tool-name')?.textContent === 'notes')?.textContent ?? null;`,
        ),
      (t) => t?.includes('Loaded on B') === true && t.includes(', taken on B'),
    );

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
    expect(own).toContain('2 loaded · 1 needs you');

    // Back on Settings > Machines: the http server's row links B's key field.
    await openMachines(shell, '.fleet-tools .fleet-tool-link', 'the Set key link on the Machines page');
    expect(await fleetToolsText(shell)).toContain('B: needs SEARCH_KEY');
    await shell.execute(
      `[...document.querySelectorAll('.fleet-tool-link')].find((e) => e.textContent === 'Set key on B').click();`,
    );
    const focused = await waitFor(
      "B's SEARCH_KEY field focused",
      () =>
        shell.execute<string | null>(
          `const f = document.activeElement; if (!(f instanceof HTMLInputElement) || f.type !== 'password') return null;
           return f.closest('section')?.querySelector('h3')?.textContent + ' / ' + (f.labels?.[0]?.textContent ?? '');`,
        ),
      (t) => t !== null,
    );
    expect(focused).toBe('Fleet tools on B / Set SEARCH_KEY on B');
    // The page's groups arrive one by one: picture the section once its place stops moving.
    let last: number | null = null;
    let still = 0;
    await until(
      async () => {
        const y = await shell.execute<number | null>(
          `const h = [...document.querySelectorAll('h3')].find((e) => e.textContent === 'Fleet tools on B');
           if (!h) return null; let y = 0; for (let e = h; e; e = e.offsetParent) y += e.offsetTop;
           h.scrollIntoView({ block: 'start' }); return y;`,
        );
        still = y !== null && y === last ? still + 1 : 0;
        last = y;
        return still >= 5;
      },
      undefined,
      'Fleet tools on B settled in place',
    );
    await shot(shell, 'fleet-tools-on-b.png');
    for (const ch of 'sk-e2e') await shell.keys([['down', ch], ['up', ch]]);
    await shell.keys([['down', '\uE007'], ['up', '\uE007']]);
    const sent = await waitFor(
      'the key sent to B',
      async () => loggedRequests<{ key: string; name: string; value: string | null }>(b, 'fleet.capability.key'),
      (r) => r.length === 1,
    );
    expect(sent[0]?.params).toMatchObject({ key: 'cap.mcp.search', name: 'SEARCH_KEY' });
    // The daemon's log never keeps the value.
    expect(sent[0]?.params.value).toBe('(withheld)');
    expect(await loggedRequests(a, 'fleet.capability.key')).toHaveLength(0);
    await waitFor(
      'SEARCH_KEY set on B',
      () =>
        shell.execute<string | null>(
          `return [...document.querySelectorAll('h3')].find((e) => e.textContent === 'Fleet tools on B')?.closest('section')?.textContent ?? null;`,
        ),
      (t) => t?.includes('SEARCH_KEY is set on B') === true,
    );
  });
});
