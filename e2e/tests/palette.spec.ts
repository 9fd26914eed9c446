import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The command palette in Chromium against the development daemon: mod+K finds a session and opens
// it; plugin commands run from it with their answers landed as toasts, a secret asked twice sent
// once.
test.describe('the command palette', () => {
  const daemon = useDevDaemon();

  async function open(page: Page) {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await page.keyboard.press('Control+K');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await expect(palette).toBeVisible();
    return palette;
  }

  const runs = () => loggedRequests(daemon, 'plugins.run');

  test('mod+K finds a session by its name and opens it', async ({ page }) => {
    const palette = await open(page);
    const field = palette.getByRole('combobox', { name: 'Search sessions, actions and tools' });
    await expect(field).toBeFocused();
    await field.fill('review');
    await expect(palette.getByRole('option').first()).toContainText('review');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    await expect(page.getByTestId('session-view')).toHaveAttribute('data-tab', 't_review');
  });

  test('runs a plugin command and lands its text and its audit warning', async ({ page }) => {
    const palette = await open(page);
    await palette.getByRole('combobox').fill('stamp a note');
    await expect(palette.getByRole('option', { name: /Stamp a note/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    await expect(page.getByText('Stamped.')).toBeVisible();
    await expect(page.getByText('The notes plugin could not record how this ended')).toBeVisible();
  });

  test('asks for a confirmed secret twice and sends it once', async ({ page }) => {
    const palette = await open(page);
    await palette.getByRole('combobox').fill('api token');
    // Tool rows come with the plugin list, which may still be on its way.
    await expect(palette.getByRole('option', { name: /Set the API token/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    const secret = palette.getByLabel('API token');
    await expect(secret).toHaveAttribute('type', 'password');
    await expect(palette.getByTestId('palette-crumb')).toHaveText('Set the API token · API token');
    const hint = palette.getByTestId('palette-hint');
    await secret.fill('first');
    await page.keyboard.press('Enter');
    await expect(hint).toContainText('Type it again.');
    await secret.fill('other');
    await page.keyboard.press('Enter');
    await expect(hint).toContainText('The two entries do not match. Start again.');
    // Nothing but the run that asked for the field went out.
    expect((await runs()).map((r) => r.params.inputs ?? null)).toEqual([null]);
    await secret.fill('s3cret');
    await page.keyboard.press('Enter');
    await expect(hint).toContainText('Type it again.');
    await secret.fill('s3cret');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    await expect(page.getByText('The token is stored.')).toBeVisible();
    expect((await runs()).map((r) => r.params.inputs ?? null)).toEqual([null, { token: 's3cret' }]);
  });

  type Tree = { workspaces: { id: string; tabs: { id: string; name: string; panes: { id: string; title: string }[] }[] }[] };
  const tabsOf = async () =>
    ((await daemon.get('tree')) as Tree).workspaces.flatMap((w) => w.tabs.map((t) => ({ ...t, workspace: w.id })));

  test('a plugin pane command opens its pane in a new tab, a refused one leaves none', async ({ page }) => {
    const before = await tabsOf();
    const palette = await open(page);
    await palette.getByRole('combobox').fill('connect to a host');
    await expect(palette.getByRole('option', { name: /Connect to a host/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    await expect(palette.getByTestId('palette-crumb')).toHaveText('Connect to a host');
    await expect(palette.getByRole('option', { name: /prod-db/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();

    // One new tab, named after the host, holding the terminal the plugin opened; it is on screen.
    await expect.poll(async () => (await tabsOf()).length).toBe(before.length + 1);
    const made = (await tabsOf()).find((t) => !before.some((b) => b.id === t.id))!;
    expect(made.name).toBe('prod-db');
    expect(made.panes.map((p) => p.title)).toEqual(['ssh prod-db']);
    await expect(page.getByTestId('session-view')).toHaveAttribute('data-tab', made.id);

    // The tunnel is refused: its words are told, and the tab made for it is gone again.
    await page.keyboard.press('Control+K');
    await expect(palette).toBeVisible();
    await palette.getByRole('combobox').fill('open the tunnel');
    await expect(palette.getByRole('option', { name: /Open the tunnel/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    // They land as a toast (the machine's error lines may show them too).
    await expect(page.locator('.toast-title', { hasText: 'The tunnel host does not answer.' })).toBeVisible();
    const requests = await loggedRequests(daemon);
    const tunnel = requests.find((r) => r.type === 'plugins.run' && r.params.command === 'tunnel');
    expect(tunnel?.params.tab_id).toEqual(expect.any(String));
    await expect
      .poll(async () => (await tabsOf()).map((t) => t.id).sort())
      .toEqual([...before.map((t) => t.id), made.id].sort());
    expect(requests.filter((r) => r.type === 'tab.delete').map((r) => r.params.tab_id)).toEqual([tunnel?.params.tab_id]);
  });

  test('New terminal opens the new session sheet on the workspace in view, on the terminal provider', async ({ page }) => {
    const palette = await open(page);
    await palette.getByRole('combobox').fill('>new terminal');
    await expect(palette.getByRole('option', { name: /New terminal/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    const sheet = page.getByRole('dialog', { name: 'New session' });
    await expect(sheet.getByRole('radio', { name: 'Terminal' })).toHaveAttribute('aria-checked', 'true');
    await expect(sheet.getByTestId('start-workspace')).toHaveValue('demo');
    await sheet.getByRole('button', { name: 'Cancel' }).click();
    await expect(sheet).toBeHidden();

    // The rail's New session opens the same sheet plain, on the agent providers.
    await page.getByRole('navigation', { name: 'Destinations' }).getByRole('button', { name: 'New session' }).click();
    await expect(sheet.getByRole('radio', { name: 'Terminal' })).toHaveAttribute('aria-checked', 'false');
  });
});

// The "/" group reads the machine's extensions list: slash rows for a Claude pane write their
// command into its composer; a Codex pane lists the machine's Codex skills and attaches one.
test.describe('the palette’s "/" group', () => {
  const daemon = useDevDaemon({ pointPage: true });

  async function slashOn(page: Page, tab: string) {
    await page.locator(`[data-testid="session-row"][data-tab="${tab}"]`).click();
    const box = page.getByTestId('agent-pane').getByRole('textbox', { name: 'Message' });
    await expect(box).toBeVisible();
    await page.keyboard.press('Control+K');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.getByRole('combobox').fill('/');
    return { palette, box, rows: palette.getByRole('group', { name: 'Slash' }).getByRole('option') };
  }

  test('a Claude pane lists its workspace’s commands first, and Enter writes one into its box', async ({ page }) => {
    await page.goto('/');
    const { palette, box, rows } = await slashOn(page, 't_agent');
    await expect(rows.locator('.palette-row-label')).toHaveText(['/release-notes', '/review', '/explain', '/tidy']);
    await expect(rows.nth(1)).toContainText('Reviews the change in this workspace');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    await expect(box).toHaveValue('/review ');
    expect((await loggedRequests(daemon, 'extensions.list')).at(-1)?.params).toEqual({ workspace_id: 'w_demo' });
  });

  test('a Codex pane lists the machine’s Codex skills and attaches the one picked', async ({ page }) => {
    await page.goto('/');
    const { palette, rows } = await slashOn(page, 't_review');
    await expect(rows.locator('.palette-row-label')).toHaveText(['changelog', 'spreadsheet']);
    await expect(rows.nth(1).locator('.palette-row-badge')).toHaveText('Bundled');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect(palette).toBeHidden();
    await expect(page.getByRole('button', { name: 'Remove skill spreadsheet, bundled' })).toBeVisible();
  });

  test('a daemon that cannot list them says it is too old', async ({ page }) => {
    await daemon.post('script', { refuse: { 'extensions.list': { code: 'bad_request', message: 'unknown request type' } } });
    await page.goto('/');
    const { palette } = await slashOn(page, 't_agent');
    await expect(palette.getByTestId('palette-slash-hint')).toHaveText(
      "This machine's daemon is too old to list skills and slash commands.",
    );
  });
});
