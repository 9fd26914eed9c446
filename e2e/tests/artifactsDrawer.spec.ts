import { expect, test } from '@playwright/test';
import { openAgentPage } from '../lib/agentPage';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// The Artifacts drawer of the "lanes" session against the development daemon: Open puts the
// report beside the chat in the same tab, and the other workspace's artifact, though this
// machine holds it, opens as the hosted page in the browser.

const REPORT = `art_${'7'.repeat(32)}`;
const OTHER = `art_${'5'.repeat(32)}`;
const daemon = useDevDaemon({ pointPage: true });

test.beforeEach(async ({ page }) => {
  await daemon.post('lanes');
  // The daemon places the pane in the tab the client names.
  await daemon.post('script', { openNeedsTab: true });
  await page.addInitScript(() => {
    const opened: string[] = [];
    (window as unknown as { openedLinks: string[] }).openedLinks = opened;
    window.open = (url?: string | URL) => {
      opened.push(String(url));
      return null;
    };
  });
});

test('Open splits the report to the right; the other workspace opens in the browser', async ({ page }) => {
  const pane = await openAgentPage(page, 't_lanes');
  const tab = page.getByRole('tablist', { name: 'Session panels' }).getByRole('tab', { name: /^Artifacts/ });
  await tab.click();
  const drawer = page.getByTestId('artifacts-drawer');
  await expect(drawer).toContainText('1 made in this chat · 1 linked');
  const list = drawer.getByRole('list', { name: 'Artifacts' });
  await expect(list).toContainText('v3 · private');
  await expect(list).toContainText('Linked by the agent · v1');
  await page.screenshot({ path: test.info().outputPath('artifacts-drawer.png') });

  await drawer.getByRole('button', { name: 'Open Notes of the demo', exact: true }).click();
  await expect.poll(() => page.evaluate(() => (window as unknown as { openedLinks: string[] }).openedLinks)).toEqual([
    `https://artifacts.tarvo.dev/a/${OTHER}`,
  ]);
  expect(await loggedRequests(daemon, 'artifacts.open')).toEqual([]);

  await drawer.getByRole('button', { name: 'Open report', exact: true }).click();
  const report = page.getByRole('region', { name: 'Artifact report' });
  await expect(report).toBeVisible();
  await expect(pane).toBeVisible();
  await expect(page.getByTestId('selection')).toHaveAttribute('data-tab', 't_lanes');
  const [open] = await loggedRequests(daemon, 'artifacts.open');
  expect(open?.params).toEqual({ workspace_id: 'w_lanes', artifact_id: REPORT, tab_id: 't_lanes' });
  // Beside the chat: the report's left edge is right of the chat's.
  const chatBox = await pane.boundingBox();
  const reportBox = await report.boundingBox();
  expect(reportBox!.x).toBeGreaterThan(chatBox!.x + chatBox!.width - 1);
  await page.screenshot({ path: test.info().outputPath('artifact-beside.png') });
});
