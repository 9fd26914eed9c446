import { expect, test, type Page } from '@playwright/test';
import { useDevDaemon } from '../lib/devDaemon';

// The Active list of a large tree draws only the rows its scroll area shows, against the
// development daemon's generated tree of 300 agent sessions: few rows at first, the end of the
// list once it is scrolled there, never all of them.

useDevDaemon({ pointPage: true, generate: 'sessions=300,workspaces=30' });

const SESSIONS = 300;
const rows = (page: Page) => page.locator('[data-testid="active-section"] [data-testid="active-row"]');

/** Scrolls the Active list's scroll area to its end, and answers the height of the spacer after the rows. */
const scrollToEnd = (page: Page) =>
  page.locator('[data-testid="active-section"] li.active-row').first().evaluate((row) => {
    let area: HTMLElement | null = row.parentElement;
    while (area !== null && !['auto', 'scroll'].includes(getComputedStyle(area).overflowY)) area = area.parentElement;
    if (area === null) throw new Error('the Active list has no scroll area');
    area.scrollTop = area.scrollHeight;
  });

const spacerAfter = (page: Page) =>
  page.locator('[data-testid="active-section"] ul').first().evaluate((list) => {
    const last = list.lastElementChild as HTMLElement | null;
    return last?.classList.contains('active-spacer-row') === true ? last.getBoundingClientRect().height : 0;
  });

test('a long Active list draws the rows in view, and its end once scrolled there', async ({ page }) => {
  await page.goto('/');
  await expect(rows(page).first()).toBeVisible();
  const first = await rows(page).count();
  expect(first).toBeGreaterThan(0);
  expect(first).toBeLessThan(SESSIONS);
  expect(await spacerAfter(page)).toBeGreaterThan(0);
  await scrollToEnd(page);
  await expect.poll(() => spacerAfter(page)).toBe(0);
  expect(await rows(page).count()).toBeLessThan(SESSIONS);
  await rows(page).last().scrollIntoViewIfNeeded();
  await expect(rows(page).last()).toBeInViewport();
});
