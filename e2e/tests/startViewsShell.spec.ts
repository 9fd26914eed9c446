import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { openAgentSession, shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// What the New session sheet and an agent session say around a start, drawn in the real shell's
// web view against development daemons: what the workspace's folder carries, the CLI update
// pill and the review of a fresh conversation, and a signed-out session offering the machine
// where its CLI is signed in.
test.describe('around a start in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  type Tree = { workspaces: Record<string, unknown>[]; catalog: Record<string, Record<string, unknown>> };
  const RAIL_NEW = 'nav[aria-label="Destinations"] button[aria-label="New session"]';
  const text = (shell: ShellSession, selector: string) =>
    shell.execute<string | null>(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
  /** A picture of the window as it stands. */
  const shot = async (shell: ShellSession, path: string) => writeFileSync(path, await shell.screenshot());
  const clickButton = (shell: ShellSession, scope: string, label: string) =>
    shell.execute(
      `[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === arguments[1]).click();`,
      [scope, label],
    );

  test('the sheet says what the folder carries; the pill offers the newer CLI; a fresh conversation is reviewed', async ({}, testInfo) => {
    test.slow();
    const daemon = await rig.daemon({ buildVersion: '0.600.0' });
    const tree = (await daemon.get('tree')) as Tree;
    await daemon.post('state', { ...tree, cli_latest: { claude: { version: '2.2.0', checked_at: 1765900000 } } });
    const { shell } = await rig.shell(daemon, [], {
      homePrefix: 'tarvo-start-views-',
      storage: { 'tarvo.loginsGreeted': '["local"]', 'tarvo.chat.view': 'full' },
    });

    await openAgentSession(shell, 'local');
    const pill = '[data-testid="cli-update-pill"]';
    await waitFor('the update pill', () => text(shell, pill), (t) => t !== null && t.startsWith('2.2.0 available'));
    await shot(shell, testInfo.outputPath('cli-update-pill.png'));
    await clickButton(shell, pill, 'Update');
    await waitFor('the offer', () => text(shell, pill), (t) => t?.includes('Stop 1 idle Claude Code session') === true);
    await shot(shell, testInfo.outputPath('cli-update-offer.png'));
    await clickButton(shell, pill, 'Cancel');

    await shell.execute(
      `const feed = document.querySelector('[data-testid="agent-pane-feed"]');
       const box = feed.getBoundingClientRect();
       feed.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 40 }));`,
    );
    await shell.execute(
      `[...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent === 'Restart from latest message').click();`,
    );
    const dialog = '[role="dialog"][aria-label="Restart from latest message?"]';
    const seed = await waitFor(
      'the fresh-restart review',
      () => shell.execute<string | null>(`return document.querySelector(arguments[0] + ' textarea')?.value ?? null;`, [dialog]),
      (v) => v !== null && v !== '',
    );
    expect(await text(shell, dialog)).toContain('The current turn ends.');
    await shot(shell, testInfo.outputPath('fresh-restart.png'));
    expect(seed?.length).toBeGreaterThan(0);
    await clickButton(shell, dialog, 'Cancel');

    await shell.execute(`document.querySelector('${RAIL_NEW}').click();`);
    const detected = '.start-sheet [data-testid="start-detected"]';
    const line = await waitFor('the detected line', () => text(shell, detected), (t) => t !== null);
    expect(line).toBe('CLAUDE.md 1.2k tokens · .mcp.json (2 servers) · 3 skills from the workspace · 2 commands');
    await shot(shell, testInfo.outputPath('start-detected.png'));
  });

  test('a signed-out session offers the machine where its CLI is signed in, and the sheet goes there', async ({}, testInfo) => {
    test.setTimeout(240_000);
    const checkout = (workspaceId: string, cwd: string, tabs: unknown[] = []) => ({
      id: workspaceId,
      name: 'api',
      cwd,
      origin: 'git.test/acme/api',
      tabs,
    });
    const local = await rig.daemon({ machineId: `m_${'e'.repeat(32)}` });
    const localTree = (await local.get('tree')) as Tree;
    const agentTab = { id: 't_agent', name: 'agent', panes: [{ id: 'p_agent', kind: 'agent', title: 'claude', status: 'running', agent: { vendor: 'claude', turn: 'idle', session_id: 's-dev-1' } }] };
    await local.post('state', {
      workspaces: [checkout('w_here', '/src/workstation/api', [agentTab])],
      machine: { name: 'workstation' },
      catalog: { ...localTree.catalog, claude: { ...localTree.catalog.claude, auth: { signed_in: false } } },
    });
    const remote = await rig.daemon({ machineId: `m_${'f'.repeat(32)}` });
    const remoteTree = (await remote.get('tree')) as Tree;
    await remote.post('state', {
      workspaces: [checkout('w_far', '/src/far box/api')],
      machine: { name: 'far box' },
      catalog: { ...remoteTree.catalog, claude: { ...remoteTree.catalog.claude, auth: { signed_in: true } } },
    });
    const { shell } = await rig.shell(local, [await rig.paired(remote, 'far box')], {
      homePrefix: 'tarvo-start-elsewhere-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });

    await openAgentSession(shell, 'local');
    const notice = '[data-testid="sign-in-notice"]';
    await waitFor('the start-elsewhere offer', () => text(shell, notice), (t) => t?.includes('Start on far box instead') === true);
    expect(await text(shell, notice)).toContain('Claude Code is signed in on far box.');
    await shot(shell, testInfo.outputPath('start-elsewhere.png'));
    await clickButton(shell, notice, 'Start on far box instead');
    await waitFor(
      'the sheet on the far checkout',
      () => text(shell, '.start-sheet .start-folder'),
      (folder) => folder === '/src/far box/api',
    );
    // The sheet asks the far box itself; until its answer the pick reads "not checked yet".
    await waitFor(
      'the pick following the signed-in machine',
      () => text(shell, '[data-testid="start-machine-pick"]'),
      (pick) => pick === 'Tarvo picks: far box (Claude signed in)',
    );
    await shot(shell, testInfo.outputPath('start-elsewhere-sheet.png'));
  });

  test("a start on a member that is behind holds with why, and starts on that machine's own settings when asked", async ({}, testInfo) => {
    test.setTimeout(240_000);
    const PID = `p_${'9'.repeat(32)}`;
    const localId = `m_${'7'.repeat(32)}`;
    const member = (workspaceId: string, cwd: string, digest: string) => ({
      id: workspaceId,
      name: 'api',
      cwd,
      origin: 'git.test/acme/api',
      project: { id: PID, digest },
      tabs: [{ id: `t_${workspaceId}`, name: 'notes', panes: [] }],
    });
    const local = await rig.daemon({ machineId: localId });
    const { catalog } = (await local.get('tree')) as Tree;
    await local.post('state', { workspaces: [member('w_here', '/src/workstation/api', 'd-here')], machine: { name: 'workstation' }, catalog });
    // This computer holds a newer tool rule; the far box lets this device drive it but not administer it.
    await local.post('script', {
      projectFields: { w_here: { 'tool_access.bash': { value: 'allow', updated_at: 1765900000000, machine_id: localId } } },
    });
    const remote = await rig.daemon({ machineId: `m_${'8'.repeat(32)}` });
    await remote.post('state', { workspaces: [member('w_far', '/src/far box/api', 'd-far')], machine: { name: 'far box' }, catalog });
    await remote.post('script', { helloResult: { scopes: ['view', 'terminal', 'agent', 'workspace'] } });
    const { shell, ids } = await rig.shell(local, [await rig.paired(remote, 'far box')], {
      homePrefix: 'tarvo-start-carry-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    const [remoteId] = ids as [string];
    await waitFor(
      "the far box's tree held",
      () => shell.execute<string | null>(`return document.querySelector('[data-testid="${remoteId}-conn"]')?.dataset.workspaces ?? null;`),
      (n) => n === '1',
    );
    await waitFor(
      'the rail ready',
      () => shell.execute<boolean>(`const b = document.querySelector('${RAIL_NEW}'); return !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';`),
      (ok) => ok,
    );
    await shell.execute(`document.querySelector('${RAIL_NEW}').click();`);
    await waitFor('the sheet', () => text(shell, '.start-sheet'), (t) => t !== null);
    // Pick the far box by name: it is a member of the workspace.
    await shell.execute(`document.querySelector('.start-sheet button[role="combobox"][id$="-machine-select"]').click();`);
    await waitFor(
      'the machine list',
      () => shell.execute<boolean>(`return [...document.querySelectorAll('[role="option"]')].some((o) => o.textContent.startsWith('far box'));`),
      (ok) => ok,
    );
    await shot(shell, testInfo.outputPath('start-members.png'));
    await shell.execute(`[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.startsWith('far box')).click();`);
    await waitFor('the far checkout', () => text(shell, '.start-sheet .start-folder'), (f) => f === '/src/far box/api');
    await clickButton(shell, '.start-sheet', 'Start ⏎');
    const hold = await waitFor('the hold', () => text(shell, '.start-sheet .start-hold'), (t) => t !== null);
    expect(hold).toBe(
      `far box has older rules: this device may not administer it. Start tries again. "Start with far box's own settings" starts on the rules far box has.`,
    );
    await shot(shell, testInfo.outputPath('start-carry-hold.png'));
    type Logged = { type: string; params: Record<string, unknown> };
    const created = async () => ((await remote.get('requests')) as Logged[]).filter((r) => r.type === 'tab.create');
    expect(await created()).toEqual([]);
    await clickButton(shell, '.start-sheet', "Start with far box's own settings");
    await expect.poll(created, { timeout: 20_000 }).toHaveLength(1);
    expect((await created())[0]?.params.workspace_id).toBe('w_far');
  });
});
