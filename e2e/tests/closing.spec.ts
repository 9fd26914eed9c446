import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Closing against the development daemon: a confirmation re-reads its session in the machine's
// tree, so one that changed while the dialog was open sends nothing; a removal whose delete the
// daemon refuses has still archived the session and dropped what this device held for it.

type Tree = { workspaces: { id: string; tabs: { id: string; panes: Record<string, unknown>[] }[] }[] };

const daemon = useDevDaemon({ pointPage: true });

const row = (page: Page, tab: string) => page.locator(`[data-testid="session-row"][data-tab="${tab}"]`);

async function rowMenu(page: Page, tab: string, entry: string) {
  await row(page, tab).click({ button: 'right' });
  await page.getByRole('menuitem', { name: entry, exact: true }).click();
}

test('a close confirmed after its session changed sends nothing; confirmed again, it closes', async ({ page }) => {
  await page.goto('/');
  await expect(row(page, 't_notes')).toBeVisible();
  await rowMenu(page, 't_notes', 'Close session');
  const ask = page.getByRole('dialog', { name: 'Close session Session?' });
  await expect(ask).toBeVisible();

  // While the person decides, another pane (one whose program ended) joins the session first.
  const tree = (await daemon.get('tree')) as Tree;
  const tab = tree.workspaces.flatMap((w) => w.tabs).find((t) => t.id === 't_notes');
  if (tab === undefined) throw new Error('no t_notes in the tree');
  tab.panes.unshift({ ...tab.panes[0], id: 'p_notes2', title: 'second', status: 'exited', exit_code: 1 });
  await daemon.post('state', tree);
  await expect(row(page, 't_notes').locator('.session-row-stopped')).toHaveCount(1);

  await ask.getByRole('button', { name: 'Close session' }).click();
  await expect(page.getByTestId('last-error')).toHaveText(
    'The session changed while you were deciding, so nothing was closed.',
  );
  expect(await loggedRequests(daemon, 'tab.delete')).toEqual([]);
  await expect(row(page, 't_notes')).toBeVisible();

  // Asked again over the session as it is now, the close goes through.
  await rowMenu(page, 't_notes', 'Close session');
  await page.getByRole('dialog', { name: 'Close session Session?' }).getByRole('button', { name: 'Close session' }).click();
  await expect(row(page, 't_notes')).toHaveCount(0);
  expect(await loggedRequests(daemon, 'tab.delete')).toEqual([{ type: 'tab.delete', params: { tab_id: 't_notes' } }]);
});

test('a removal whose delete is refused has archived the session, dropped its draft and says so', async ({ page }) => {
  await daemon.post('script', {
    refuse: { 'agent.session.delete': { code: 'internal', message: 'codex is busy' } },
  });
  const draftKey = `tarvo.draft.${JSON.stringify(['local', 'p_review'])}`;
  await page.addInitScript(
    ([key]) => localStorage.setItem(key, JSON.stringify({ text: 'half a thought', updatedAt: Date.now() })),
    [draftKey],
  );
  await page.goto('/');
  await expect(row(page, 't_review')).toBeVisible();
  await rowMenu(page, 't_review', 'Remove');
  await page.getByRole('dialog', { name: 'Remove review?' }).getByRole('button', { name: 'Remove' }).click();

  await expect(page.getByTestId('last-error')).toHaveText(
    'The session was archived. Deletion was not verified. The conversation may still be available. codex is busy',
  );
  await expect(row(page, 't_review')).toHaveCount(0);
  expect(await page.evaluate((key) => localStorage.getItem(key), draftKey)).toBeNull();
  expect((await loggedRequests(daemon, 'tab.delete')).map((r) => r.params)).toEqual([{ tab_id: 't_review' }]);
  expect((await loggedRequests(daemon, 'agent.session.delete')).map((r) => r.params)).toEqual([
    { workspace_id: 'w_notes', vendor: 'codex', session_id: 'codex-s-1', confirm: true },
  ]);
});
