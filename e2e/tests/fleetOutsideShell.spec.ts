import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';

// "Also for Claude outside Tarvo" in the real shell: B, a fleet member behind its own mutual-TLS
// front, holds an approved skill and hook. Turning the switch on installs them for Claude outside
// Tarvo, the hook removed outside Tarvo offers Reinstall, and turning it off asks first.
test.describe('fleet tools for Claude outside Tarvo in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_FLEET_OUTSIDE_SHOTS');

  const A_ID = `m_${'a7'.repeat(16)}`;
  const B_ID = `m_${'b8'.repeat(16)}`;
  const FLEET = `f_${'c9'.repeat(16)}`;
  const VERSION = '0.729.0';
  const TITLE = 'Fleet tools on B · Claude outside Tarvo';

  const sectionText = (shell: ShellSession) =>
    shell.execute<string | null>(
      `const h = [...document.querySelectorAll('h3')].find((e) => e.textContent === ${JSON.stringify(TITLE)});
       return h?.closest('section')?.textContent ?? null;`,
    );
  const inSection = (shell: ShellSession, script: string) =>
    shell.execute(
      `const h = [...document.querySelectorAll('h3')].find((e) => e.textContent === ${JSON.stringify(TITLE)});
       const section = h?.closest('section'); ${script}`,
    );
  const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');

  test('B turns it on, reinstalls a hook removed outside Tarvo, and is asked before turning off', async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon({ buildVersion: VERSION });
    const b = await rig.daemon({ machineId: B_ID, buildVersion: VERSION });
    const frontB = await rig.paired(b, 'B');
    const tree = (await b.get('tree')) as { machine?: Record<string, unknown> };
    await b.post('state', { ...tree, machine: { ...tree.machine, name: 'B' } });
    await b.post('script', { outsidePaceMs: 1500 });
    const hold = async (files: { path: string; data: string }[]) =>
      ((await b.post('content', { files })) as { digest: string }).digest;
    const skill = await hold([{ path: 'SKILL.md', data: b64('# review\n') }]);
    const hook = await hold([
      { path: '.claude-plugin/plugin.json', data: b64('{"name":"hook-lint"}') },
      { path: 'hooks/hooks.json', data: b64('{"hooks":{}}') },
    ]);
    const at = Date.now() - 60_000;
    const stamp = (value: unknown) => ({ value, updated_at: at, machine_id: A_ID });
    const shared = { machines: 'all', shared_from: A_ID, shared_by: 'laptop' };
    await b.post('fleet', {
      id: FLEET,
      fields: {
        [`member.${A_ID}`]: stamp({ name: 'A' }),
        [`member.${B_ID}`]: stamp({ name: 'B' }),
        'cap.skill.review': stamp({ digest: skill, size: 9, files: 1, exec: 0, ...shared }),
        'cap.plugin.hook-lint': stamp({ digest: hook, size: 32, files: 2, exec: 0, ...shared }),
        'cap.mcp.docs': stamp({ transport: 'stdio', command: 'npx', args: ['-y', 'docs-mcp'], ...shared }),
      },
    });
    // What a person approved on B's page earlier.
    await b.post('fleet/report', {
      states: { 'cap.skill.review': { state: 'loaded' }, 'cap.plugin.hook-lint': { state: 'loaded' } },
    });
    const { shell } = await rig.shell(local, [frontB], { homePrefix: 'tarvo-fleet-outside-' });

    await until(
      () =>
        shell.execute<boolean>(
          `if (!document.querySelector('.settings-screen')) document.querySelector('[data-rail="settings"]')?.click();
           const row = [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith('Machines'));
           row?.click();
           const card = [...document.querySelectorAll('.machine-rows > li')].find((li) => li.textContent.trimStart().startsWith('B'));
           [...(card?.querySelectorAll('button') ?? [])].find((e) => e.textContent === 'Settings')?.click();
           return [...document.querySelectorAll('h3')].some((h) => h.textContent === ${JSON.stringify(TITLE)});`,
        ),
      60_000,
      "B's page with the outside section",
    );
    expect(await sectionText(shell)).toContain('Only in Tarvo sessions');
    expect(await sectionText(shell)).toContain('1 MCP server: docs.');

    await inSection(shell, `section?.querySelector('[role="switch"]')?.click();`);
    await waitFor(
      'the items installed',
      () => sectionText(shell),
      (t) => t?.includes('1 skill · installed as one plugin, tarvo-fleet-skills') === true && t.includes('Checked just now'),
    );
    expect(await sectionText(shell)).toContain(
      'Claude CLI 2.1.0 has 2 plugins installed from the tarvo-fleet marketplace: 1 hook and the fleet skills.',
    );
    expect(await loggedRequests(b, 'fleet.capability.outside')).toHaveLength(1);

    // Someone uninstalls the hook with Claude's own commands.
    await b.post('script', { outsidePaceMs: 1500, outside: { removed: ['hook-lint'] } });
    await waitFor('Reinstall offered', () => sectionText(shell), (t) => t?.includes('Reinstall') === true);
    await inSection(shell, `section?.scrollIntoView({ block: 'start' });`);
    await shot(shell, 'fleet-outside-section.png');
    await inSection(shell, `[...(section?.querySelectorAll('button') ?? [])].find((e) => e.textContent === 'Reinstall')?.click();`);
    await waitFor(
      'the hook installed again',
      () => sectionText(shell),
      (t) => t?.includes('lintinstalled · the same version Tarvo sessions use') === true,
    );
    expect((await loggedRequests<{ name: string }>(b, 'fleet.capability.outside.reinstall'))[0]?.params.name).toBe('hook-lint');

    await inSection(shell, `section?.querySelector('[role="switch"]')?.click();`);
    await waitFor(
      'the turn-off confirm',
      () => shell.execute<string | null>(`return document.querySelector('[role="dialog"]')?.textContent ?? null;`),
      (t) => t?.includes('Turn this off?') === true,
    );
    await shot(shell, 'fleet-outside-turn-off.png');
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Keep it on').click();`,
    );
    expect(await loggedRequests(b, 'fleet.capability.outside')).toHaveLength(1);
    await inSection(shell, `section?.querySelector('[role="switch"]')?.click();`);
    await shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((e) => e.textContent === 'Turn off and uninstall').click();`,
    );
    await waitFor(
      'turned off',
      () => (b.get('tree') as Promise<{ fleet_outside?: { state: string } }>).then((t) => t.fleet_outside?.state ?? null),
      (s) => s === 'off',
    );
    await waitFor('the section reads off', () => sectionText(shell), (t) => t?.includes('installed as one plugin') === false);
  });
});
