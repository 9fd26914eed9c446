import { expect, test, type Page } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import {
  loggedRequests,
  pointLocalAt,
  startDevDaemon,
  useDevDaemon,
  type DevDaemonProcess,
} from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The New session sheet in Chromium against a development daemon: a session started from a
// workspace's button sends its first message once, a refused pane leaves no tab and opens the
// sheet again with what was typed, Ctrl+Enter starts in the background with its toast, and an
// installer for a CLI the machine lacks runs only through its confirmation.


test.describe('starting a session from the sheet', () => {
  // A daemon that keeps a system workspace, as `make run` states it.
  const daemon = useDevDaemon({ buildVersion: '0.600.0' });

  const logged = (type: string) => loggedRequests(daemon, type);
  const tabsOf = async () => {
    const tree = (await daemon.get('tree')) as {
      workspaces: { id: string; tabs: { id: string; name: string }[] }[];
    };
    return tree.workspaces.find((w) => w.id === 'w_demo')?.tabs ?? [];
  };

  async function openSheet(page: Page) {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await page.getByRole('button', { name: 'New session in demo' }).click();
    const sheet = page.getByRole('dialog', { name: 'New session' });
    await expect(sheet).toBeVisible();
    return sheet;
  }

  test('a first message typed in the sheet reaches the new session once', async ({ page }) => {
    const sheet = await openSheet(page);
    await expect(sheet.getByRole('radio', { name: 'Claude' })).toHaveAttribute('aria-checked', 'true');
    await sheet.getByLabel('Name').fill('Build fix');
    await sheet.getByLabel('First message · optional').fill('Fix the build');
    await sheet.getByLabel('First message · optional').press('Enter');
    await expect(sheet).toBeHidden();

    const pane = page.getByTestId('agent-pane');
    const feed = pane.getByRole('log', { name: 'Agent feed' });
    await expect(feed.locator('li').filter({ hasText: 'You said: Fix the build' })).toHaveCount(1);
    await expect(feed.locator('li[data-item="user"]').filter({ hasText: 'Fix the build' })).toHaveCount(1);

    const [created] = await logged('pane.create');
    expect(created?.params).toMatchObject({ kind: 'agent', agent: { vendor: 'claude', model: 'default' } });
    // A foreground start keeps the message and sends it over the session's own stream.
    expect(created?.params).not.toHaveProperty('first_message');
    expect((await logged('tab.rename')).map((r) => r.params.name)).toEqual(['Build fix']);
    const selection = page.getByTestId('selection');
    const tab = await selection.getAttribute('data-tab');
    expect((await tabsOf()).find((t) => t.id === tab)?.name).toBe('Build fix');
  });

  test('a refused pane leaves no tab and opens the sheet again with what was typed', async ({ page }) => {
    await daemon.post('script', { refuse: { 'pane.create': { code: 'bad_request', message: 'no such model here' } } });
    const before = (await tabsOf()).length;
    const sheet = await openSheet(page);
    await sheet.getByLabel('Name').fill('Keep me');
    await sheet.getByLabel('First message · optional').fill('Do not lose this');
    await sheet.getByRole('button', { name: 'Start ⏎' }).click();

    await expect(page.getByTestId('last-error')).toHaveText('no such model here');
    const again = page.getByRole('dialog', { name: 'New session' });
    await expect(again.getByLabel('Name')).toHaveValue('Keep me');
    await expect(again.getByLabel('First message · optional')).toHaveValue('Do not lose this');
    await expect.poll(async () => (await logged('tab.delete')).length).toBe(1);
    expect((await tabsOf()).length).toBe(before);
  });

  test('Ctrl+Enter starts in the background: the view stays and a toast opens the session', async ({ page }) => {
    const sheet = await openSheet(page);
    const shown = await page.getByTestId('selection').getAttribute('data-tab');
    await sheet.getByLabel('First message · optional').fill('Tidy the notes\nand more');
    await page.keyboard.press('Control+Enter');
    await expect(sheet).toBeHidden();
    const toast = page.locator('.toast').filter({ hasText: 'Started "Tidy the notes"' });
    await expect(toast).toContainText('Click to open it');
    await expect(page.getByTestId('selection')).toHaveAttribute('data-tab', shown ?? '');

    const [created] = await logged('pane.create');
    // The daemon took the message with the pane.
    expect(created?.params.first_message).toBe('Tidy the notes\nand more');
    await toast.click();
    const feed = page.getByTestId('agent-pane').getByRole('log', { name: 'Agent feed' });
    await expect(feed.locator('li').filter({ hasText: 'You said: Tidy the notes' })).toHaveCount(1);
  });

  test('Install shows the exact command and runs it in a terminal of the machine only after Run', async ({ page }) => {
    // The machine looked for the Codex CLI and did not find it.
    await daemon.post('script', { missingClis: ['codex'] });
    const tree = (await daemon.get('tree')) as { catalog: Record<string, Record<string, unknown>> };
    const install = { argv: ['sh', '-c', 'echo "installing codex"'], text: 'npm install -g codex' };
    await daemon.post('state', {
      ...tree,
      catalog: { ...tree.catalog, codex: { ...tree.catalog.codex, command: { missing: true, install } } },
    });
    const sheet = await openSheet(page);
    await sheet.getByRole('radio', { name: /^Codex/ }).click();
    await expect(sheet.getByRole('alert').filter({ hasText: 'Codex CLI is not installed on' })).toBeVisible();
    await expect(sheet).toContainText('Runs: npm install -g codex');
    await sheet.getByRole('button', { name: 'Install' }).click();
    const confirm = page.getByRole('dialog', { name: 'Run this installer?' });
    await expect(confirm).toContainText('npm install -g codex');
    expect(await logged('pane.create')).toEqual([]);
    await confirm.getByRole('button', { name: 'Run' }).click();
    // The installer runs in a new terminal of the machine's own tasks.
    await expect.poll(async () => (await logged('pane.create')).map((r) => r.params.command)).toEqual([install.argv]);
    const [tab] = await logged('tab.create');
    expect(tab?.params.name).toBe('install codex');
    const system = ((await daemon.get('tree')) as { workspaces: { id: string; system?: boolean }[] }).workspaces.find(
      (w) => w.system === true,
    );
    expect(tab?.params.workspace_id).toBe(system?.id);
  });

  test('a past conversation of the folder resumes, in its own worktree', async ({ page }) => {
    const sheet = await openSheet(page);
    const section = sheet.getByRole('region', { name: 'Or resume' });
    await expect(section.getByRole('button', { name: 'Resume Add the login page' })).toBeVisible();
    // The conversation the agent pane holds cannot be resumed a second time.
    await expect(
      section.getByRole('button', { name: 'Resume List the files in this folder: Open in another pane' }),
    ).toBeDisabled();
    await expect(section).toContainText('yesterday · branch feat/x');
    await section.getByRole('button', { name: 'Resume Add the login page' }).click();
    await expect(sheet).toBeHidden();

    // The sheet closes as the start begins; the pane is asked for after its tab.
    await expect.poll(async () => (await logged('pane.create')).length).toBe(1);
    const [created] = await logged('pane.create');
    expect(created?.params.agent).toMatchObject({
      vendor: 'claude',
      resume: 'c-login-page',
      worktree: { branch: 'feat/x', create: false },
    });
    const asked = await logged('agent.sessions');
    expect(asked.map((r) => r.params)).toEqual([{ workspace_id: 'w_demo', vendor: 'claude' }]);
    await expect(page.getByTestId('agent-pane')).toBeVisible();
  });
});

// The same start in the real shell's web view: the sheet drawn over the app, and the session it
// starts showing its first message's reply.
test.describe('starting a session in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  let daemon: DevDaemonProcess | undefined;
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await daemon?.stop();
  });

  test('the sheet opens from the workspace and its first message is answered', async ({}, testInfo) => {
    daemon = await startDevDaemon();
    shell = await startShell();
    const s = shell;
    await rebootPage(s, daemon.base);
    const button = '[aria-label="New session in demo"]';
    await waitFor('the workspace button', () => s.execute<boolean>('return !!document.querySelector(arguments[0])', [button]), (b) => b);
    await s.click(button);
    await waitFor('the sheet', () => s.execute<boolean>('return !!document.querySelector(\'[role="dialog"][aria-label="New session"]\')'), (b) => b);
    await s.typeInto('[role="dialog"] textarea', 'Say hello');
    writeFileSync(testInfo.outputPath('start-sheet.png'), await s.screenshot());
    await s.typeInto('[role="dialog"] textarea', '\uE007');
    await waitFor(
      'the reply to the first message',
      () => s.execute<boolean>('return [...document.querySelectorAll("[data-testid=agent-pane] li")].some((li) => li.textContent.includes("You said: Say hello"))'),
      (b) => b,
    );
    writeFileSync(testInfo.outputPath('started-session.png'), await s.screenshot());
  });
});
