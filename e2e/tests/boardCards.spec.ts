import { expect, test, type Page } from '@playwright/test';
import { openAgentPage } from '../lib/agentPage';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// Board cards against the development daemon's board: a card linked from the row menu shows in
// the Working card tab with the board's numbers; other cards are added (a refused one keeps its
// number and sentence), made primary and removed; "Blocked by card…" fills the Blocking cards
// drawer.

const daemon = useDevDaemon({ pointPage: true });

const strip = (page: Page) => page.getByRole('tablist', { name: 'Session panels' });
const drawer = (page: Page) => page.getByTestId('panel-drawer');

async function menuOn(page: Page, entry: string) {
  await page.locator('[data-testid="active-row"][data-tab="t_agent"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: entry }).click();
}

const sent = async (type: string) => (await loggedRequests(daemon, type)).map((r) => r.params);

test('links #3824 from the row menu and reads its strip in the Working card tab', async ({
  page,
}) => {
  await openAgentPage(page);
  await menuOn(page, 'Link a card…');
  const dialog = page.getByRole('dialog', { name: 'Link a card to agent' });
  const field = dialog.getByRole('textbox', { name: 'Quillet card' });
  await field.fill('38x');
  await expect(dialog).toContainText('That is not a card number. Use the number, like #3824.');
  await field.fill('#3824');
  await field.press('Enter');
  await expect(dialog).toBeHidden();
  expect(await sent('pane.card.set')).toEqual([{ pane_id: 'p_agent', card: '#3824' }]);

  const tab = strip(page).getByRole('tab', { name: /^#3824/ });
  await expect(tab).toHaveAccessibleName('#3824, AL +1');
  await tab.click();
  const line = drawer(page).getByTestId('card-strip');
  await expect(line).toContainText('Pager keeps the last page in view');
  await expect(line).toContainText('In progress');
  await expect(line).toContainText('Est 1h30 (agent 1h05)');
  await expect(line).toContainText('Clocked (you) 45m, running');
  await expect(line).toContainText('Assigned: Ana Lima, Bo Berg');
  await expect(line).toContainText('Linked by you');
  await page.screenshot({ path: test.info().outputPath('card-strip.png') });

  // A linked session is not offered another link.
  await page.locator('[data-testid="active-row"][data-tab="t_agent"]').click({ button: 'right' });
  await expect(page.getByRole('menuitem', { name: 'Add a card…' })).toBeVisible();
  await expect(page.getByRole('menuitem', { name: 'Link a card…' })).toHaveCount(0);
});

test('adds cards with one refused, makes one primary and removes another', async ({ page }) => {
  await openAgentPage(page);
  await menuOn(page, 'Add a card…');
  const dialog = page.getByRole('dialog', { name: 'Add a card to agent' });
  const field = dialog.getByRole('textbox', { name: 'Quillet cards' });
  await field.fill('3183, #999 3184');
  await dialog.getByRole('button', { name: 'Add' }).click();
  await expect(dialog.getByRole('alert')).toHaveText(
    "Quillet has no card #999 that this machine's sign-in can see.",
  );
  await expect(field).toHaveValue('#999');
  expect((await sent('pane.cards.add')).map((p) => p.card)).toEqual(['#3183', '#999', '#3184']);
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  const tab = strip(page).getByRole('tab', { name: /^Cards/ });
  await expect(tab).toHaveAccessibleName('Cards, 2');
  await tab.click();
  await expect(drawer(page)).toContainText('No primary card.');
  const rows = drawer(page).getByTestId('other-card');
  await expect(rows).toHaveCount(2);
  await expect(rows.first()).toContainText('Est 2h');
  await page.screenshot({ path: test.info().outputPath('other-cards.png') });

  await rows.first().getByRole('button', { name: 'Make primary' }).click();
  await expect(strip(page).getByRole('tab', { name: /^#3183 \+1/ })).toBeVisible();
  expect(await sent('pane.card.set')).toEqual([{ pane_id: 'p_agent', card: '#3183' }]);
  await expect(drawer(page).getByTestId('card-strip')).toContainText('Parser reads nested lists');
  await drawer(page).getByRole('button', { name: 'Remove #3184' }).click();
  await expect(drawer(page).getByTestId('other-card')).toHaveCount(0);
  expect(await sent('pane.cards.remove')).toEqual([{ pane_id: 'p_agent', card: '#3184' }]);
  await expect(strip(page).getByRole('tab', { name: /^#3183/ })).toHaveAccessibleName('#3183');
});

test('"Blocked by card…" fills the Blocking cards drawer', async ({ page }) => {
  await openAgentPage(page);
  await menuOn(page, 'Blocked by card…');
  const dialog = page.getByRole('dialog', { name: 'Add blocking cards to agent' });
  await dialog.getByRole('textbox', { name: 'Quillet cards' }).fill('#3868 3869');
  await dialog.getByRole('button', { name: 'Add' }).click();
  await expect(dialog).toBeHidden();
  expect(await sent('pane.cardblock.add')).toEqual([
    { pane_id: 'p_agent', cards: ['#3868', '#3869'] },
  ]);

  const tab = strip(page).getByRole('tab', { name: /^Blocking cards/ });
  await expect(tab).toHaveAccessibleName('Blocking cards, 0/2');
  await tab.click();
  const blocks = drawer(page).getByTestId('card-block-strip');
  await expect(blocks).toContainText('Waiting for 2 of 2 cards');
  await expect(blocks).toContainText(
    "Added. Tarvo could not check this card's subtasks for a loop back to this session.",
  );
  await expect(blocks.getByTestId('blocking-card')).toHaveCount(2);
  await expect(blocks.getByTestId('blocking-card').first()).toContainText('Schema migration lands');
  await page.screenshot({ path: test.info().outputPath('blocking-cards.png') });

  await blocks.getByRole('button', { name: 'Remove #3868' }).click();
  await expect(blocks.getByTestId('blocking-card')).toHaveCount(1);
  expect(await sent('pane.cardblock.remove')).toEqual([{ pane_id: 'p_agent', card: '#3868' }]);
});
