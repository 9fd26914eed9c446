import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { namedPair, openMachines } from '../lib/fleetToolsRig';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';

// A hook shared from A, written on macOS, adapted on B in the real shell: B's page says why it
// waits, "Adapt for this machine" opens the agent pane "Adapt guard" on B, its staged result is
// reviewed (the daemon runs the tests, both versions' files are shown) and approved with the
// staged digest the run was for; B then reports it adapted and running.
test.describe('adapting a shared hook in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_FLEET_HOOK_SHOTS');

  const A_ID = `m_${'a7'.repeat(16)}`;
  const B_ID = `m_${'b8'.repeat(16)}`;
  const FLEET = `f_${'c9'.repeat(16)}`;
  const VERSION = '0.729.0';
  const KEY = 'cap.plugin.hook-guard';
  const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
  const hooks = JSON.stringify(
    {
      hooks: {
        PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: '/Users/ann/guard.sh' }] }],
        Stop: [{ hooks: [{ type: 'command', command: "osascript -e 'display notification \"done\"'" }] }],
      },
    },
    null,
    2,
  );
  const files = [
    { path: '.claude-plugin/plugin.json', data: b64('{"name":"hook-guard","description":"Guards Bash"}') },
    { path: 'hooks/hooks.json', data: b64(`${hooks}\n`) },
    { path: 'scripts/guard.sh', data: b64('#!/bin/sh\nrules=/Users/ann/.rules\ngrep -q "$1" "$rules" && exit 2\nexit 0\n'), exec: true },
  ];

  const hooksText = (shell: ShellSession) =>
    shell.execute<string | null>(`return document.querySelector('.fleet-hooks')?.textContent ?? null;`);
  const press = (shell: ShellSession, scope: string, label: string) =>
    shell.execute<boolean>(
      `const b = [...document.querySelectorAll(${JSON.stringify(`${scope} button`)})].find((e) => e.textContent === ${JSON.stringify(label)});
       b?.click(); return !!b;`,
    );

  test('a hook from A is adapted on B, reviewed and approved', async () => {
    test.setTimeout(300_000);
    const { local, a, b, fronts } = await namedPair(rig, { a: A_ID, b: B_ID }, VERSION);
    await b.post('script', { adaptAgentMs: 3_000 });
    const { digest } = (await b.post('content', { files })) as { digest: string };
    await a.post('content', { files });
    const at = Date.now() - 60_000;
    const hook = { os: 'darwin', rows: [{ event: 'Stop', command: 'osascript' }], programs: ['osascript'], adapt: ['unresolved_path'] };
    const fields = {
      [`member.${A_ID}`]: { value: { name: 'A' }, updated_at: at, machine_id: A_ID },
      [`member.${B_ID}`]: { value: { name: 'B' }, updated_at: at, machine_id: B_ID },
      [KEY]: {
        value: { digest, size: 400, files: 3, exec: 1, hook, machines: 'all', shared_from: A_ID, shared_by: 'laptop' },
        updated_at: at,
        machine_id: A_ID,
      },
    };
    for (const d of [a, b]) await d.post('fleet', { id: FLEET, fields });

    const { shell } = await rig.shell(local, fronts, { homePrefix: 'tarvo-fleet-hook-' });
    await openMachines(
      shell,
      '.fleet-hooks',
      "B's page with its hooks",
      `const card = [...document.querySelectorAll('.machine-rows > li')].find((li) => li.textContent.trimStart().startsWith('B'));
       [...(card?.querySelectorAll('button') ?? [])].find((e) => e.textContent === 'Settings')?.click();`,
    );
    await waitFor('why it waits', () => hooksText(shell), (t) => t?.includes('Needs adapting · written on macOS · uses a path only on A') === true);
    expect(await hooksText(shell)).toContain('It was written on macOS, so 1 needs adapting before it can run here.');
    await shell.execute(`document.querySelector('.fleet-hooks')?.scrollIntoView({ block: 'start' });`);
    await shot(shell, 'fleet-hook-needs-adapting.png');

    expect(await press(shell, '.fleet-hooks', 'Adapt for this machine')).toBe(true);
    await waitFor('the agent at work', () => hooksText(shell), (t) => t?.includes('an agent is working in the pane "Adapt guard"') === true);
    const tree = (await b.get('tree')) as { workspaces: { tabs: { name: string; panes: { title: string }[] }[] }[] };
    expect(tree.workspaces[0]?.tabs.some((t) => t.name === 'Adapt guard' && t.panes.some((p) => p.title === 'Adapt guard'))).toBe(true);
    await waitFor('the staged result', () => hooksText(shell), (t) => t?.includes('Adapted · not checked yet · waiting for you') === true);

    expect(await press(shell, '.fleet-hooks', 'Review…')).toBe(true);
    const dialogText = () => shell.execute<string | null>(`return document.querySelector('[role="dialog"]')?.textContent ?? null;`);
    await waitFor('the prepared review', dialogText, (t) => t?.includes('Nothing has run yet.') === true);
    expect(await press(shell, '[role="dialog"]', 'Run the tests')).toBe(true);
    await waitFor('the run', dialogText, (t) => t?.includes('Blocks where the original blocks: 1 of 1 blocking case.') === true);
    await waitFor('both versions', dialogText, (t) => t?.includes('What the agent changed') === true && t.includes('Adapted · B'));
    await waitFor(
      'Approve enabled',
      () => shell.execute<boolean>(`return [...document.querySelectorAll('[role="dialog"] button')].some((e) => e.textContent === 'Approve on B' && !e.disabled);`),
      (on) => on,
    );
    await shot(shell, 'fleet-hook-adapt-review.png');
    await shell.execute(`document.querySelector('.hook-adapt-file')?.scrollIntoView({ block: 'start' });`);
    await shot(shell, 'fleet-hook-adapt-files.png');

    const check = (await loggedRequests<{ run?: boolean }>(b, 'fleet.capability.adapt.check')).at(-1);
    expect(check?.params.run).toBe(true);
    expect(await press(shell, '[role="dialog"]', 'Approve on B')).toBe(true);
    await waitFor('adapted and running', () => hooksText(shell), (t) => t?.includes('Adapted for this machine · runs here') === true);
    const approvals = await loggedRequests<{ adapted?: { staged: string; from: string } }>(b, 'fleet.capability.approval');
    const reported = ((await b.get('tree')) as { fleet_capabilities: { key: string; adapted?: { digest: string } }[] }).fleet_capabilities.find(
      (e) => e.key === KEY,
    );
    expect(approvals.at(-1)?.params.adapted).toEqual({ staged: reported?.adapted?.digest, from: digest });
    expect(await loggedRequests(a, 'fleet.capability.approval')).toHaveLength(0);
  });
});
