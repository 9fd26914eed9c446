import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, useDevDaemon } from '../lib/devDaemon';

// The settings of the development daemon's shared, board-linked "notes" workspace in Chromium:
// its machine's row, the start-on choice, stopping sharing, the board link and its badge, and
// the per-session grants, each checked by what the daemon was asked and what its tree shows.

const daemon = useDevDaemon({ pointPage: true, buildVersion: '0.600.0' });

const openSettings = async (page: Page) => {
  await page.goto('/');
  await page.getByRole('button', { name: 'Workspace settings notes' }).click();
  return page.getByRole('dialog', { name: 'Workspace settings notes' });
};

type Tree = { workspaces: { id: string; fixed_machine?: string; project?: unknown; quillet?: unknown }[] };
const notes = async () =>
  ((await daemon.get('tree')) as Tree).workspaces.find((w) => w.id === 'w_notes');

test('the machine row reads in sync; a start-on pick is written and read back', async ({ page }) => {
  const dialog = await openSettings(page);
  const rows = dialog.getByRole('list', { name: 'Machines of this workspace' });
  await expect(rows.getByRole('listitem')).toHaveCount(1);
  await expect(rows.getByText('In sync')).toBeVisible();
  const select = dialog.getByRole('combobox', { name: 'Start sessions on' });
  await expect(select).toHaveText(/Tarvo picks/);
  await select.click();
  const options = page.getByRole('option');
  await expect(options).toHaveCount(2);
  await options.nth(1).click();
  await expect.poll(async () => (await notes())?.fixed_machine).toMatch(/^m_[0-9a-f]{32}$/);
  const sets = await loggedRequests<{ project: { fields: { fixed_machine: { value: unknown } } } }>(
    daemon,
    'workspace.project.set',
  );
  const mine = sets.filter((r) => 'fixed_machine' in r.params.project.fields);
  expect(mine.map((r) => r.params.project.fields.fixed_machine.value)).toEqual([(await notes())?.fixed_machine]);
  await expect(select).not.toHaveText(/Tarvo picks/);
});

test('Stop sharing asks first, then detaches the workspace and keeps its sessions', async ({ page }) => {
  const dialog = await openSettings(page);
  await dialog.getByRole('button', { name: /^Stop sharing on / }).click();
  const ask = page.getByRole('dialog', { name: /^Stop sharing on .*\?$/ });
  await expect(ask).toContainText('keeps the workspace, its sessions and its current rules');
  await ask.getByRole('button', { name: /^Stop sharing on / }).click();
  await expect.poll(async () => (await notes())?.project).toBeUndefined();
  expect((await loggedRequests(daemon, 'workspace.project.detach')).map((r) => r.params)).toEqual([
    { workspace_id: 'w_notes' },
  ]);
  // The workspace's section is now its own, not the project's: the sheet opened on the project's
  // section closes, and the workspace stays with its sessions.
  await expect(dialog).toHaveCount(0);
  await page.getByRole('button', { name: 'Workspace settings notes' }).click();
  const again = page.getByRole('dialog', { name: 'Workspace settings notes' });
  await expect(again.getByRole('list', { name: 'Machines of this workspace' })).toHaveCount(0);
  await expect(again.getByRole('button', { name: 'Delete workspace' })).toBeVisible();
  await expect(again.getByRole('list', { name: 'review' })).toBeVisible();
});

test('a linked board shows its counts after the refresh and a link is changed through Save', async ({ page }) => {
  await daemon.post('script', { quillet: { notes: { unassigned: 7, mine: 2 } } });
  await page.goto('/');
  const badge = page.getByRole('button', { name: 'Open Quillet board notes: 7 unassigned, 2 mine' });
  await expect(badge).toHaveText('7 unassigned · 2 mine');
  expect((await loggedRequests(daemon, 'quillet.refresh')).length).toBeGreaterThan(0);
  // The badge opens the board and keeps its press from the header, which would collapse it.
  await expect(page.getByRole('button', { name: 'Collapse workspace notes' })).toHaveCount(1);

  await page.getByRole('button', { name: 'Workspace settings notes' }).click();
  const dialog = page.getByRole('dialog', { name: 'Workspace settings notes' });
  const field = dialog.getByRole('combobox', { name: 'Quillet project' });
  await expect(field).toBeEnabled();
  await field.click();
  await page.getByRole('option', { name: 'Operations (ops)' }).click();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog).toHaveCount(0);
  expect((await loggedRequests(daemon, 'workspace.update')).map((r) => r.params)).toEqual([
    { workspace_id: 'w_notes', quillet_project: 'ops' },
  ]);
  await expect(page.getByRole('button', { name: 'Quillet: reading' })).toBeVisible();
});

test('a session grant is removed from the per-session group', async ({ page }) => {
  const dialog = await openSettings(page);
  await expect(dialog.getByRole('heading', { name: 'Per session' })).toBeVisible();
  const list = dialog.getByRole('list', { name: 'review' });
  await expect(list.getByRole('listitem')).toHaveCount(2);
  await expect(list).toContainText('shell_run · granted 1 h ago');
  await list.getByRole('button', { name: 'Remove Run npm test for this session' }).click();
  await expect(list.getByRole('listitem')).toHaveCount(1);
  const revokes = await loggedRequests(daemon, 'pane.session_grants.revoke');
  expect(revokes.map((r) => r.params)).toEqual([{ pane_id: 'p_review', key: '1'.padStart(32, '0') }]);
});

test('a tool switched off and on sends "off", then "inherit"; an approval is removed', async ({ page }) => {
  const dialog = await openSettings(page);
  const tools = dialog.getByRole('list', { name: 'Tools offered to agents in this workspace' });
  await tools.getByRole('button', { name: 'Show tools' }).first().click();
  const run = tools.getByRole('switch', { name: 'ssh_run' });
  await expect(run).toHaveAttribute('aria-checked', 'true');
  await run.click();
  await expect(run).toHaveAttribute('aria-checked', 'false');
  await expect(tools.getByText('Off here')).toBeVisible();
  await run.click();
  await expect(run).toHaveAttribute('aria-checked', 'true');
  const sent = await loggedRequests<{ workspace_access?: { tools?: Record<string, string> } }>(daemon, 'plugins.settings');
  expect(sent.map((r) => r.params.workspace_access?.tools?.ssh_run)).toEqual(['off', 'inherit']);

  // Two of the ssh plugin's tools and the task runner's run_task are always allowed here.
  const approvals = dialog.getByRole('list', { name: 'Tools always allowed' });
  await expect(approvals.getByRole('listitem')).toHaveCount(3);
  await approvals.getByRole('button', { name: 'Remove always allow for ssh_trust_host_key' }).click();
  await expect(approvals.getByRole('listitem')).toHaveCount(2);
  const cleared = (await loggedRequests<{ clear_override?: unknown }>(daemon, 'plugins.settings')).filter(
    (r) => r.params.clear_override !== undefined,
  );
  expect(cleared.map((r) => r.params)).toEqual([
    { plugin: 'ssh', clear_override: { tool: 'ssh_trust_host_key', workspace_id: 'w_notes' } },
  ]);
});
