import { expect, test } from '@playwright/test';
import { shellAvailable, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';
import { clickStartingWith, shellShots } from '../lib/shellShots';

// Sharing from Settings > Extensions in the real shell, with two development daemons put into
// one fleet: the deny list is shared through the page's machine only, an allow list ends on the
// done view listing the other machine with "Open", which opens its page, and a user skill and a
// user MCP server (one header value kept on this machine) are shared from their details, and a
// user hook is shared through the Hooks tab's Select mode.
const DESK = `m_${'d'.repeat(32)}`;
const LAPTOP = `m_${'e'.repeat(32)}`;
const FLEET = `f_${'4'.repeat(32)}`;

test.describe('sharing settings and skills with the fleet', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const start = useTwoMachines({ buildVersion: '0.700.0' });
  const shot = shellShots('TARVO_SHARE_SHOTS');

  const clickText = (two: TwoMachines, selector: string, text: string) =>
    clickStartingWith(two.shell, selector, text);
  const waitText = (two: TwoMachines, selector: string, text: string) =>
    two.waitFor(
      `return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]));`,
      [selector, text],
    );
  const asked = async (two: TwoMachines, which: 'local' | 'remote', type: string) =>
    ((await two[which].get('requests')) as { type: string }[]).filter((r) => r.type === type).length;

  test('shares the deny and allow lists and a skill, and opens the other machine from the next steps', async () => {
    test.setTimeout(240_000);
    const two = await start();
    const { shell, local, remote } = two;
    // Known machine ids, so both daemons can be put into one fleet that lists them.
    await local.post('restart', { machine_id: DESK });
    await remote.post('restart', { machine_id: LAPTOP });
    const stamp = (value: unknown) => ({ value, updated_at: 1_000, machine_id: DESK });
    const fleet = {
      id: FLEET,
      fields: {
        name: stamp('Home'),
        [`member.${DESK}`]: stamp({ name: 'desk' }),
        [`member.${LAPTOP}`]: stamp({ name: 'laptop' }),
      },
    };
    await local.post('fleet', fleet);
    await remote.post('fleet', fleet);
    await local.post('script', {
      permissions: {
        deny: ['Bash(rm -rf *)', 'Read(.env)'],
        ask: ['Bash(git push:*)'],
        allow: ['Bash(git status)', 'Bash(npm test)', 'Read(/etc/hosts)'],
      },
    });
    await two.boot();
    await two.connected();

    await two.click('[data-rail="settings"]');
    await two.waitFor(`return !!document.querySelector('.settings-nav-row');`);
    await clickText(two, '.settings-nav-row', 'Extensions');
    await two.waitFor(`return document.querySelector('[data-panel]')?.dataset.panel === 'extensions';`);
    await waitText(two, '[role="tab"]', 'Settings');
    await clickText(two, '[role="tab"]', 'Settings');
    await two.waitFor(`return !!document.querySelector('[data-testid="settings-share"]');`).catch(async (error: unknown) => {
      await shot(shell, 'share-settings-missing.png');
      throw error;
    });
    await waitText(two, '.share-block[data-list="deny"]', 'Not shared');
    await shot(shell, 'share-settings.png');

    // The deny list: sent to the page's machine only.
    await clickText(two, '.share-block[data-list="deny"] button', 'Share 2 rules');
    await waitText(two, '[role="dialog"]', 'Share deny rules with Home');
    await shot(shell, 'share-dialog.png');
    await clickText(two, '[role="dialog"] button', 'Share');
    await waitText(two, '[role="dialog"]', 'Shared 2 deny rules with Home.');
    expect([await asked(two, 'local', 'fleet.capability.share'), await asked(two, 'remote', 'fleet.capability.share')]).toEqual([1, 0]);
    const deny = ((await local.get('fleet')) as { fields: Record<string, { value: { rules: string[] } }> }).fields[
      'cap.settings.deny'
    ];
    expect(deny?.value.rules).toEqual(['Bash(rm -rf *)', 'Read(.env)']);
    await clickText(two, '[role="dialog"] button', 'Done');
    await waitText(two, '.share-block[data-list="deny"]', 'Shared with Home');

    // The allow list, its one-off rule left out: each machine approves it, the other one opens.
    await clickText(two, '.share-block[data-list="allow"] button', 'Share 2 rules');
    await waitText(two, '[role="dialog"]', 'Share allow rules with Home');
    await clickText(two, '[role="dialog"] button', 'Share');
    await waitText(two, '[role="dialog"]', 'Next, on each machine');
    await shot(shell, 'share-done.png');
    const allow = ((await local.get('fleet')) as { fields: Record<string, { value: { rules: string[] } }> }).fields[
      'cap.settings.allow'
    ];
    expect(allow?.value.rules).toEqual(['Bash(git status)', 'Bash(npm test)']);
    await shell.execute(`document.querySelector('[role="dialog"] button[aria-label="Open laptop"]').click();`);
    await two.waitFor(`return document.querySelector('.machine-page')?.dataset.machine === arguments[0];`, [two.remoteId]);
    await two.waitFor(`return !document.querySelector('[role="dialog"]');`);

    // A user skill from its detail.
    await clickText(two, '.settings-nav-row', 'Extensions');
    await two.waitFor(`return document.querySelector('[data-panel]')?.dataset.panel === 'extensions';`);
    await waitText(two, '[role="tab"]', 'Skills');
    await clickText(two, '[role="tab"]', 'Skills');
    await clickText(two, '[role="option"]', 'explain');
    await waitText(two, '[data-testid="content-share"]', 'Share with the fleet');
    await clickText(two, '[data-testid="content-share"] button', 'Share with the fleet');
    await waitText(two, '[role="dialog"]', 'Share explain with Home');
    await shot(shell, 'share-skill-dialog.png');
    await clickText(two, '[role="dialog"] button', 'Share');
    await waitText(two, '[role="dialog"]', 'Shared explain with Home.');
    const skill = ((await local.get('fleet')) as { fields: Record<string, { value: { files: number } }> }).fields[
      'cap.skill.explain'
    ];
    expect(skill?.value.files).toBe(1);
    await clickText(two, '[role="dialog"] button', 'Done');
    await waitText(two, '[data-testid="content-share"]', 'Shared with Home');
    await shot(shell, 'share-skill-shared.png');

    // Select mode over the plugins: a dry run first, then the share.
    await clickText(two, '[role="tab"]', 'Plugins');
    await two.waitFor(`return document.querySelector('#ext-body')?.dataset.section === 'plugins' && !!document.querySelector('.share-select-toggle');`);
    await clickText(two, '.share-select-toggle', 'Select');
    await two.waitFor(`return !!document.querySelector('[data-testid="bulk-select"]');`);
    await clickText(two, '[data-testid="bulk-select"] button', 'Select all not shared');
    await waitText(two, '[data-testid="bulk-select"]', '3 plugins selected');
    await shot(shell, 'share-select.png');
    const checks = await asked(two, 'local', 'fleet.capability.share');
    await clickText(two, '[data-testid="bulk-select"] button', 'Share 3 plugins');
    await waitText(two, '[role="dialog"]', 'Checked on this machine.');
    expect(await asked(two, 'local', 'fleet.capability.share')).toBe(checks + 1);
    await shot(shell, 'share-bulk-dialog.png');
    await clickText(two, '[role="dialog"] button', 'Share');
    await waitText(two, '[role="dialog"]', 'Shared 3 plugins with Home.');
    const plugins = ((await local.get('fleet')) as { fields: Record<string, unknown> }).fields;
    expect(['cap.plugin.review-kit', 'cap.plugin.lint', 'cap.plugin.bare'].every((f) => f in plugins)).toBe(true);
    await clickText(two, '[role="dialog"] button', 'Done');

    // A user MCP server from its detail: one header marked plain, the other kept on this machine.
    await clickText(two, '[role="tab"]', 'MCP');
    await two.waitFor(`return document.querySelector('#ext-body')?.dataset.section === 'mcp';`);
    await two.shell.execute(
      `[...document.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.ext-option-label')?.textContent === 'docs').click();`,
    );
    await waitText(two, '[data-testid="mcp-share"]', 'Share with the fleet');
    await clickText(two, '[data-testid="mcp-share"] button', 'Share with the fleet');
    await waitText(two, '[role="dialog"]', 'Share docs with Home');
    await two.shell.execute(`document.querySelector('[role="dialog"] input[aria-label="X-Api-Key is not secret"]').click();`);
    await waitText(two, '[role="dialog"]', 'Plain: copied as it is');
    await shot(shell, 'share-mcp-dialog.png');
    await clickText(two, '[role="dialog"] button', 'Share');
    await waitText(two, '[role="dialog"]', 'Shared docs with Home.');
    const docs = ((await local.get('fleet')) as { fields: Record<string, { value: Record<string, unknown> }> }).fields[
      'cap.mcp.docs'
    ];
    expect([docs?.value.headers, docs?.value.secrets]).toEqual([{ 'X-Api-Key': 'key-8812ffa0e1d3' }, ['Authorization']]);
    await shot(shell, 'share-mcp-done.png');
    await clickText(two, '[role="dialog"] button', 'Done');
    await waitText(two, '[data-testid="mcp-share"]', 'Shared with Home');

    // A user hook through the Hooks tab: the check names what it runs elsewhere, then the share.
    await clickText(two, '[role="tab"]', 'Hooks');
    await two.waitFor(`return document.querySelector('#ext-body')?.dataset.section === 'hooks' && !!document.querySelector('.share-select-toggle');`);
    await clickText(two, '.share-select-toggle', 'Select');
    await two.waitFor(`return !!document.querySelector('[data-testid="bulk-select"][data-kind="hook"]');`);
    await two.shell.execute(`document.querySelector('[data-testid="bulk-select"] input[aria-label="Select guard"]').click();`);
    await waitText(two, '[data-testid="bulk-select"]', '1 hook · 1 row');
    await shot(shell, 'share-hooks-select.png');
    await clickText(two, '[data-testid="bulk-select"] button', 'Share 1 hook');
    await waitText(two, '[data-testid="hook-share-list"]', '1 script · PreToolUse · Bash');
    await two.shell.execute(`document.querySelector('[data-testid="hook-share-list"] details').open = true;`);
    await shot(shell, 'share-hooks-dialog.png');
    await clickText(two, '[role="dialog"] button', 'Share');
    await waitText(two, '[role="dialog"]', 'Shared 1 hook with Home.');
    const hook = ((await local.get('fleet')) as { fields: Record<string, { value: { hook?: { rows: unknown[] } } }> }).fields[
      'cap.plugin.hook-guard'
    ];
    expect(hook?.value.hook?.rows).toEqual([{ event: 'PreToolUse', matcher: 'Bash', command: '~/.claude/hooks/guard.sh' }]);
    await clickText(two, '[role="dialog"] button', 'Done');
    await waitText(two, '.share-hooks-shared', 'Shared with Home');
    await shot(shell, 'share-hooks-shared.png');
    expect(await asked(two, 'remote', 'fleet.capability.share')).toBe(0);
  });
});
