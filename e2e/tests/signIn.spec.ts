import { expect, test } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// Signing the development daemon's fake Claude CLI in from the new-machine dialog and from a
// session's signed-out notice: its own sign-in runs in a terminal inside the dialog, a code typed
// there ends it, the machine is asked again, and the empty sign-in tab goes.

type Tree = {
  catalog: Record<string, { auth?: { signed_in?: boolean } }>;
  workspaces: { id: string; system?: boolean; tabs: { id: string; name: string; panes: unknown[] }[] }[];
};

test.describe('signing an agent CLI in', () => {
  // A daemon new enough to keep a tasks workspace of its own.
  const daemon = useDevDaemon({ buildVersion: '0.600.0' });

  test('the fake CLI signs in through its terminal, and its empty tab goes', async ({ page }) => {
    const tree = (await daemon.get('tree')) as Tree;
    const claude = { ...tree.catalog.claude, auth: { signed_in: false } };
    await daemon.post('state', { ...tree, catalog: { ...tree.catalog, claude } });

    await pointLocalAt(page, daemon.base, { domRenderer: true });
    // A machine this client has not greeted yet.
    await page.addInitScript(() => localStorage.setItem('tarvo.loginsGreeted', '[]'));
    await page.goto('/');
    const greeting = page.getByRole('dialog', { name: /^Get the agent CLIs ready on / });
    await expect(greeting).toBeVisible();
    await greeting.getByRole('button', { name: /^Sign in to Claude Code on / }).click();

    const dialog = page.getByRole('dialog', { name: /^Sign in to Claude Code on / });
    await expect(dialog.getByRole('status')).toHaveText('Waiting for you to finish in the browser');
    const screen = dialog.getByRole('region', { name: /^Terminal on / });
    const rows = screen.locator('.xterm-rows > div');
    await expect(rows.filter({ hasText: 'Paste the code here:' })).toHaveCount(1);
    // The sign-in runs in the machine's own tasks workspace, in a tab of its own.
    const signInTab = async () =>
      ((await daemon.get('tree')) as Tree).workspaces
        .filter((w) => w.system === true)
        .flatMap((w) => w.tabs)
        .find((t) => t.name === 'claude sign in');
    expect(await signInTab()).toBeDefined();

    await screen.locator('.terminal-host').click();
    await page.keyboard.type('CODE-1234');
    await page.keyboard.press('Enter');

    await expect(page.getByText(/^Claude Code is signed in on /)).toBeVisible();
    await expect(dialog).toBeHidden();
    await expect.poll(signInTab).toBeUndefined();
    expect((await loggedRequests(daemon, 'provider.resolve')).map((r) => r.params)).toEqual([{ vendor: 'claude' }]);
    expect(((await daemon.get('tree')) as Tree).catalog.claude?.auth?.signed_in).toBe(true);
    // The greeting reads the catalog live: the row turns signed in where it stands.
    await expect(greeting.getByText(/^Signed in/)).toBeVisible();
  });

  test('a session whose CLI is signed out offers the sign-in and comes back to it', async ({ page }) => {
    const tree = (await daemon.get('tree')) as Tree;
    const claude = { ...tree.catalog.claude, auth: { signed_in: false } };
    await daemon.post('state', { ...tree, catalog: { ...tree.catalog, claude } });

    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto('/');
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    const notice = page.getByTestId('agent-pane').getByTestId('sign-in-notice');
    await expect(notice.locator('.sign-in-notice-head')).toHaveText(/^Claude Code is signed out on /);
    await notice.getByRole('button', { name: /^Sign in on / }).click();

    const dialog = page.getByRole('dialog', { name: /^Sign in to Claude Code on / });
    const screen = dialog.getByRole('region', { name: /^Terminal on / });
    await expect(screen.locator('.xterm-rows > div').filter({ hasText: 'Paste the code here:' })).toHaveCount(1);
    await screen.locator('.terminal-host').click();
    await page.keyboard.type('CODE-5678');
    await page.keyboard.press('Enter');

    await expect(dialog).toBeHidden();
    // The machine reports the login: the notice goes and the session it was opened from stays.
    await expect(notice).toHaveCount(0);
    await expect(page.getByTestId('selection')).toHaveAttribute('data-tab', 't_agent');
    expect((await loggedRequests(daemon, 'provider.resolve')).map((r) => r.params)).toEqual([{ vendor: 'claude' }]);
  });
});
