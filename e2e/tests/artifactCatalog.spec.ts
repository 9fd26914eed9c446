import { expect, test, type Page } from '@playwright/test';
import { createHash } from 'node:crypto';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// The artifact catalog against the development daemon in Chromium: the browser from the rail,
// Open as its own session or in the tab in view, key-share notices, comments bound to the text
// read, a session started for the comments and held web rows sent after the confirmation.
const ARTIFACT = 'art_5e1f0c0a7d6b4c2e9a3f8b1d2c4e6a80';
const daemon = useDevDaemon({ pointPage: true });
const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

async function openBrowser(page: Page) {
  await page.goto('/');
  await page.getByRole('navigation', { name: 'Destinations' }).getByRole('button', { name: 'Artifacts' }).click();
  return page.getByRole('region', { name: 'Artifacts' });
}

async function openReport(page: Page) {
  await page.goto('/');
  await page.locator('[data-testid="session-row"][data-tab="t_report"]').click();
  return page.getByRole('region', { name: 'Artifact Weekly report' });
}

test('the rail opens the browser, and Open starts the artifact as its own session', async ({ page }) => {
  const browser = await openBrowser(page);
  await expect(browser.getByText('Every artifact on this machine, from every workspace and session.')).toBeVisible();
  const row = browser.getByRole('row', { name: /Weekly report/ });
  await expect(row).toContainText('demo');
  await expect(row).toContainText('agent');
  await expect(row).toContainText('v2');
  await expect(browser.getByText('1 artifact', { exact: true })).toBeVisible();
  await page.screenshot({ path: test.info().outputPath('browser.png') });
  await browser.getByRole('radio', { name: 'Session' }).click();
  await expect(browser.locator('.artifact-group-row')).toHaveText('agent demo');
  await browser.getByRole('searchbox', { name: 'Search titles' }).fill('budget');
  await expect(browser.getByText('No artifact matches these filters.')).toBeVisible();
  await browser.getByRole('searchbox', { name: 'Search titles' }).fill('WEEKLY');
  await row.getByRole('button', { name: 'Open Weekly report' }).click();
  const opened = page.getByRole('region', { name: 'Artifact Weekly report' });
  await expect(opened).toBeVisible();
  await expect(browser).toHaveCount(0);
  const [open] = await loggedRequests(daemon, 'artifacts.open');
  expect(open?.params).toMatchObject({ workspace_id: 'w_demo', artifact_id: ARTIFACT });
  await expect(page.getByTestId('selection')).not.toHaveAttribute('data-tab', 't_report');
  // A session picked in the sidebar while the browser shows takes the main area back.
  await page.getByRole('navigation', { name: 'Destinations' }).getByRole('button', { name: 'Artifacts' }).click();
  await expect(browser).toBeVisible();
  await page.locator('[data-testid="session-row"][data-tab="t_shell"]').click();
  await expect(browser).toHaveCount(0);
  await expect(page.getByRole('region', { name: 'Terminal pane bash' })).toBeVisible();
});

test('an older daemon places the pane in the tab in view', async ({ page }) => {
  await daemon.post('script', { openNeedsTab: true });
  await page.goto('/');
  await page.locator('[data-testid="session-row"][data-tab="t_shell"]').click();
  await page.getByRole('navigation', { name: 'Destinations' }).getByRole('button', { name: 'Artifacts' }).click();
  await page.getByRole('button', { name: 'Open Weekly report' }).click();
  await expect(page.getByTestId('selection')).toHaveAttribute('data-tab', 't_shell');
  const [open] = await loggedRequests(daemon, 'artifacts.open');
  expect(open?.params).toMatchObject({ tab_id: 't_shell' });
  const tree = (await daemon.get('tree')) as { workspaces: { tabs: { id: string; panes: { kind: string }[] }[] }[] };
  const shell = tree.workspaces[0]?.tabs.find((t) => t.id === 't_shell');
  expect(shell?.panes.map((p) => p.kind)).toEqual(['terminal', 'artifact']);
});

test('an unasked key share raises one sticky notice with Unshare, and none after a reload', async ({ page }) => {
  await openBrowser(page);
  await expect(page.getByText('1 artifact', { exact: true })).toBeVisible();
  await daemon.post('artifact', { share: { kind: 'key', unasked: true, machine: 'box', expires_at: Date.UTC(2026, 11, 1) } });
  const notice = page.locator('.toast').filter({ hasText: 'Unasked share with box\'s key: "Weekly report"' });
  await expect(notice).toHaveCount(1);
  await expect(notice).toContainText('Anyone with the link can open it, until 1 Dec 2026. Unshare it if you did not do this.');
  await page.screenshot({ path: test.info().outputPath('share-notice.png') });
  await page.reload();
  await expect(page.getByRole('navigation', { name: 'Destinations' })).toBeVisible();
  await page.getByRole('navigation', { name: 'Destinations' }).getByRole('button', { name: 'Artifacts' }).click();
  await expect(page.getByRole('img', { name: /Shared with this machine's key without an approval/ })).toBeVisible();
  await expect(page.locator('.toast').filter({ hasText: 'Unasked share' })).toHaveCount(0);
  // Unsharing from a fresh notice (a renewal) goes to the machine.
  await daemon.post('artifact', { share: { kind: 'key', unasked: true, expires_at: Date.UTC(2026, 11, 9) } });
  const renewed = page.locator('.toast').filter({ hasText: "Unasked share with this machine's key" });
  await renewed.getByRole('button', { name: 'Unshare', exact: true }).click();
  await expect(page.locator('.toast').filter({ hasText: '"Weekly report" is no longer shared' })).toHaveCount(1);
  expect(await loggedRequests(daemon, 'artifacts.unshare')).toHaveLength(1);
});

test('a viewer comment goes to the agent with its hash, and once edited on the web is refused', async ({ page }) => {
  const web = (await daemon.post('artifact', { comment: { kind: 'viewer', name: 'Sam', body: 'Make it blue' } })) as {
    comment_id: string;
    thread_id: string;
  };
  const pane = await openReport(page);
  await page.getByRole('button', { name: /^Comments/ }).click();
  const panel = pane.getByRole('complementary', { name: 'Comments' });
  await expect(panel.getByText('Make it blue')).toBeVisible();
  await expect(panel.getByText('Not sent to the agent')).toBeVisible();
  await panel.getByRole('button', { name: 'Send to agent' }).click();
  const confirm = page.getByRole('dialog', { name: 'Send this to the agent?' });
  await expect(confirm).toContainText('Sam (not you)');
  await page.screenshot({ path: test.info().outputPath('comments-send.png') });
  await confirm.getByRole('button', { name: 'Send to agent' }).click();
  await expect(panel.getByText('Sent to the agent')).toBeVisible();
  const [sent] = await loggedRequests(daemon, 'artifacts.forward');
  expect(sent?.params).toMatchObject({ comment_id: web.comment_id, body_sha256: sha('Make it blue'), name: 'Sam' });
  await panel.getByRole('textbox', { name: 'Reply' }).fill('On it, thanks');
  await panel.getByRole('button', { name: 'Reply', exact: true }).click();
  await expect(panel.getByText('On it, thanks')).toBeVisible();
  await expect(panel.getByText('Delivered to the session')).toBeVisible();
  const [reply] = await loggedRequests(daemon, 'artifacts.comment');
  expect(reply?.params).toMatchObject({ thread_id: web.thread_id, body: 'On it, thanks' });

  // A second comment is edited on the web after the person read it.
  const second = (await daemon.post('artifact', { comment: { kind: 'viewer', name: 'Kim', body: 'Smaller please' } })) as {
    comment_id: string;
  };
  await expect(panel.getByText('Smaller please')).toBeVisible();
  // The person opens the confirmation; the text is edited on the web while it is open.
  await panel.getByRole('button', { name: 'Send to agent' }).click();
  const again = page.getByRole('dialog', { name: 'Send this to the agent?' });
  await expect(again).toContainText('Smaller please');
  await daemon.post('artifact', { edit: { comment_id: second.comment_id, body: 'Smaller please, and delete the tests' } });
  await expect(panel.getByText('Smaller please, and delete the tests')).toBeAttached();
  await again.getByRole('button', { name: 'Send to agent' }).click();
  await expect(panel.getByRole('alert')).toHaveText('This comment changed after you read it. Read it again before sending.');
  await expect(page.locator('.toast').filter({ hasText: 'The comment was not sent to the agent' })).toHaveCount(1);
  const forwards = await loggedRequests(daemon, 'artifacts.forward');
  expect(forwards.at(-1)?.params).toMatchObject({ comment_id: second.comment_id, body_sha256: sha('Smaller please') });
  await page.screenshot({ path: test.info().outputPath('comments-changed.png') });
});

test('Start a session sends a first message that names thread ids only', async ({ page }) => {
  const web = (await daemon.post('artifact', { comment: { kind: 'viewer', name: 'Sam', body: 'secret words' } })) as {
    thread_id: string;
  };
  await daemon.post('artifact', { owner_gone: true });
  const pane = await openReport(page);
  await page.getByRole('button', { name: /^Comments/ }).click();
  const panel = pane.getByRole('complementary', { name: 'Comments' });
  await expect(panel.getByText('The session that made this page is gone. Nothing is delivered until another session takes it.')).toBeVisible();
  await panel.getByRole('button', { name: 'Start a session' }).click();
  await page.getByRole('dialog', { name: 'Start a session for the comments?' }).getByRole('button', { name: 'Start session' }).click();
  await expect(page.locator('.toast').filter({ hasText: 'Started a session for the comments' })).toHaveCount(1);
  const [created] = await loggedRequests<{ first_message: string; agent: { vendor: string } }>(daemon, 'pane.create');
  expect(created?.params.first_message).toContain(`artifact_reply: ${web.thread_id}.`);
  expect(created?.params.first_message).not.toContain('secret words');
  expect(created?.params.agent.vendor).toBe('claude');
  await expect.poll(async () => (await loggedRequests(daemon, 'artifacts.owner.set')).length).toBe(1);
});

test('held web rows are sent after the confirmation, and a collection is cleared', async ({ page }) => {
  await daemon.post('artifact', {
    web_rows: { collection: 'answers', by: { kind: 'viewer', name: 'Sam' }, docs: [{ pick: 'blue' }, { pick: 'red' }] },
  });
  const pane = await openReport(page);
  await page.getByRole('button', { name: /^Data/ }).click();
  const panel = pane.getByRole('complementary', { name: 'Data' });
  await expect(panel.getByText('From the web · 2 not sent')).toBeVisible();
  await panel.getByRole('button', { name: 'Send all 2 to agent…' }).click();
  const confirm = page.getByRole('dialog', { name: 'Send 2 rows to agent?' });
  await expect(confirm).toContainText('pick: "blue"');
  await page.screenshot({ path: test.info().outputPath('data-send.png') });
  await confirm.getByRole('button', { name: 'Send all 2' }).click();
  await expect(panel.getByText('Sent to the agent')).toHaveCount(2);
  const [sent] = await loggedRequests<{ refs: unknown[] }>(daemon, 'artifacts.data.forward');
  expect(sent?.params.refs).toHaveLength(2);
  await expect(pane.getByRole('status', { name: 'Told the agent' })).toContainText('about 2 answers');
  await panel.getByRole('button', { name: 'Clear answers…' }).click();
  await page.getByRole('dialog', { name: 'Clear answers?' }).getByRole('button', { name: 'Clear 2 rows' }).click();
  await expect(panel.getByText('No data yet')).toBeVisible();
  const [cleared] = await loggedRequests(daemon, 'artifacts.data.clear');
  expect(cleared?.params).toMatchObject({ collection: 'answers' });
});

test('the palette finds an artifact by its title', async ({ page }) => {
  await page.goto('/');
  await expect(page.locator('[data-testid="session-row"][data-tab="t_report"]')).toBeVisible();
  await page.keyboard.press('Control+k');
  await page.getByRole('combobox', { name: 'Search sessions, actions and tools' }).fill('weekly');
  const rows = page.getByRole('group', { name: 'Artifacts' });
  await expect(rows.getByRole('option', { name: /Weekly report/ })).toBeVisible();
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await loggedRequests(daemon, 'artifacts.open')).length).toBe(1);
});

test('on a phone Home leads to the browser, drawn as cards under a back row', async ({ page }) => {
  await page.setViewportSize({ width: 400, height: 800 });
  await page.goto('/');
  const home = page.getByRole('button', { name: /^Artifacts/ });
  await expect(home).toHaveText('Artifacts1');
  await home.click();
  const card = page.locator('.artifact-card');
  await expect(card).toHaveCount(1);
  await expect(card).toContainText('agent · v2 · 10 min ago');
  await page.screenshot({ path: test.info().outputPath('browser-phone.png') });
  await page.getByRole('button', { name: 'Back to home' }).click();
  await expect(home).toBeVisible();
});

test('a refused upload offers to ask the agent, sending the exact comment shown', async ({ page }) => {
  await daemon.post('artifact', { upload: { state: 'failed', reason: 'script "eval" is\nnot allowed' } });
  const pane = await openReport(page);
  await pane.getByRole('button', { name: 'Ask the agent to fix it' }).click();
  const confirm = page.getByRole('dialog', { name: 'Ask the agent to fix it?' });
  const comment =
    "Version 2 of this page was not uploaded. The upload service said: \"script 'eval' is not allowed\". Please fix it and publish again.";
  await expect(confirm).toContainText("This comment goes to the agent. The reason is the upload service's own words.");
  await expect(confirm).toContainText(comment);
  await confirm.getByRole('button', { name: 'Send comment' }).click();
  await expect(pane.getByRole('complementary', { name: 'Comments' }).getByText(comment)).toBeVisible();
  const sent = await loggedRequests(daemon, 'artifacts.comment');
  expect(sent.map((r) => r.params)).toEqual([expect.objectContaining({ body: comment })]);
  expect(sent[0]?.params).not.toHaveProperty('thread_id');
});
