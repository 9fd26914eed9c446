import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';
import { waitFor } from '../lib/waits';

// A split chosen on a one-pane session asks what fills its empty slot: a session of the same
// workspace moves in whole (every pane, one "pane.move" at a time, on the development daemon),
// a terminal starts there at once, an agent through the start sheet on that vendor, and Cancel
// leaves the session as it was, sending nothing. A move the daemon refuses part-way stops there
// and says how far it got.

const daemon = useDevDaemon();

const row = (page: Page, tab: string) =>
  page.locator(`[data-testid="session-row"][data-tab="${tab}"]`);
const view = (page: Page) => page.getByTestId('session-view');
const grid = (page: Page) => view(page).locator('.pane-grid');
const picker = (page: Page) => page.getByRole('dialog', { name: 'Fill the split' });

async function openOn(page: Page, tab: string) {
  await pointLocalAt(page, daemon.base);
  await page.goto('/');
  await row(page, tab).click();
  await expect(view(page)).toHaveAttribute('data-tab', tab);
}

test('a session picked for the empty slot moves in whole and the split shows it', async ({ page }) => {
  await openOn(page, 't_shell');
  await view(page).getByRole('button', { name: 'Split horizontal' }).click();
  const sessions = picker(page).getByRole('region', { name: 'Sessions in demo' });
  await expect(sessions.getByRole('button')).toHaveText([/agent.*2 panes/, /board/, /report/]);
  await sessions.getByRole('button', { name: /agent/ }).click();
  await expect(picker(page)).toHaveCount(0);

  await expect(grid(page)).toHaveAttribute('data-layout', 'split-h');
  await expect(row(page, 't_agent')).toHaveCount(0);
  expect(await loggedRequests(daemon, 'pane.move')).toEqual([
    { type: 'pane.move', params: { pane_id: 'p_agent', tab_id: 't_shell' } },
    { type: 'pane.move', params: { pane_id: 'p_build', tab_id: 't_shell' } },
  ]);
});

test('Cancel sends nothing and leaves one pane; a terminal picked starts in the split', async ({ page }) => {
  await openOn(page, 't_notes');
  const split = view(page).getByRole('button', { name: 'Split vertical' });
  await split.click();
  await picker(page).getByRole('button', { name: 'Cancel' }).click();
  await expect(picker(page)).toHaveCount(0);
  await expect(grid(page)).toHaveCount(0);

  await split.click();
  await picker(page)
    .getByRole('region', { name: 'New terminal' })
    .getByRole('button', { name: 'Terminal' })
    .click();
  await expect(grid(page)).toHaveAttribute('data-layout', 'split-v');
  await expect(grid(page).locator('.pane-card')).toHaveCount(2);
  const created = await loggedRequests(daemon, 'pane.create');
  expect(created.map((r) => [r.params.tab_id, r.params.kind])).toEqual([['t_notes', 'terminal']]);
  expect(await loggedRequests(daemon, 'pane.move')).toEqual([]);
});

test('an agent picked opens the start sheet on that vendor, whose Start fills the slot', async ({ page }) => {
  await openOn(page, 't_notes');
  await view(page).getByRole('button', { name: 'Split horizontal' }).click();
  await picker(page)
    .getByRole('region', { name: 'New agent chat' })
    .getByRole('button', { name: 'Codex' })
    .click();
  const sheet = page.getByRole('dialog', { name: 'New session' });
  await expect(sheet).toBeVisible();
  await sheet.getByRole('button', { name: /^Start/ }).click();
  await expect(grid(page)).toHaveAttribute('data-layout', 'split-h');
  const created = await waitFor(
    'the agent pane',
    () => loggedRequests(daemon, 'pane.create'),
    (list) => list.length > 0,
  );
  expect(created.map((r) => [r.params.tab_id, r.params.kind])).toEqual([['t_notes', 'agent']]);
  expect((created[0]?.params.agent as { vendor?: string } | undefined)?.vendor).toBe('codex');
  // The pane joined the session's own tab: no new session appeared.
  expect(await loggedRequests(daemon, 'tab.create')).toEqual([]);
});

type Tree = { workspaces: { tabs: { id: string; panes: Record<string, unknown>[] }[] }[] };

/** The agent session of "demo" with a third pane, a terminal after its two. */
async function threePaneAgent() {
  const tree = (await daemon.get('tree')) as Tree;
  for (const w of tree.workspaces)
    for (const t of w.tabs)
      if (t.id === 't_agent') {
        const build = t.panes.find((p) => p.id === 'p_build')!;
        const { driver: _driver, ...terminal } = build;
        t.panes.push({ ...terminal, id: 'p_logs', title: 'logs' });
      }
  await daemon.post('state', tree);
}

for (const [refused, title, moved] of [
  ['p_build', 'Moved 1 of 3 panes, the rest stayed in their tab', ['p_agent']],
  ['p_agent', 'Could not move that session', []],
] as const) {
  test(`a move refused at ${refused} stops there: "${title}"`, async ({ page }) => {
    await threePaneAgent();
    await daemon.post('script', {
      refuse: {
        'pane.move': { code: 'invalid_state', message: 'that pane is busy', when: { pane_id: refused } },
      },
    });
    await openOn(page, 't_shell');
    await view(page).getByRole('button', { name: 'Split horizontal' }).click();
    await picker(page)
      .getByRole('region', { name: 'Sessions in demo' })
      .getByRole('button', { name: /agent.*3 panes/ })
      .click();

    const toast = page.getByRole('region', { name: 'Notifications' }).locator('.toast', { hasText: title });
    await expect(toast).toBeVisible();
    await expect(toast.locator('.toast-detail')).toHaveText('that pane is busy');
    // Nothing after the refusal was asked, and the panes not moved stay in their session.
    expect((await loggedRequests(daemon, 'pane.move')).map((r) => r.params.pane_id)).toEqual([
      ...moved,
      refused,
    ]);
    await expect(row(page, 't_agent')).toHaveCount(1);
    if (moved.length > 0) {
      await expect(grid(page)).toHaveAttribute('data-layout', 'split-h');
      await expect(grid(page).locator('.pane-card')).toHaveCount(2);
    } else {
      // Nothing moved: the held split falls back, as on Cancel.
      await expect(grid(page)).toHaveCount(0);
    }
  });
}
