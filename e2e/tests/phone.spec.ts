import { expect, test, type Page } from '@playwright/test';
import { pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The compact layout in Chromium: below 720 px the phone shell, from 720 px the desktop one; a
// tapped session opens over Home with its top bar, and back returns to Home.
test.describe('the phone layout', () => {
  const daemon = useDevDaemon();

  async function openAt(page: Page, width: number) {
    await page.setViewportSize({ width, height: 800 });
    // The terminal's rows are read from the document.
    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
  }

  test('719 px draws the phone shell, 720 px the desktop one', async ({ page }) => {
    await openAt(page, 719);
    await expect(page.getByTestId('phone-home')).toBeVisible();
    await expect(page.getByRole('navigation', { name: 'Screens' })).toBeVisible();
    await expect(page.getByRole('navigation', { name: 'Destinations' })).toHaveCount(0);
    await page.setViewportSize({ width: 720, height: 800 });
    await expect(page.getByRole('navigation', { name: 'Destinations' })).toBeVisible();
    await expect(page.getByTestId('phone-home')).toHaveCount(0);
  });

  test("Home's Stats and Artifacts rows are one tap target tall; the sessions take the rest", async ({ page }) => {
    await openAt(page, 400);
    const home = page.getByTestId('phone-home');
    const stats = await home.getByRole('button', { name: 'Stats' }).boundingBox();
    const artifacts = await home.getByRole('button', { name: /^Artifacts/ }).boundingBox();
    expect(stats?.height).toBeLessThan(60);
    expect(artifacts?.height).toBe(stats?.height);
    await expect(page.locator('[data-testid="session-row"]').first()).toBeInViewport();
    expect((artifacts?.y ?? 0) + (artifacts?.height ?? 0)).toBeLessThan(120);
    // Stats opens under the back row, and back returns Home.
    await home.getByRole('button', { name: 'Stats' }).click();
    await expect(page.getByTestId('phone-stats')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('phone-stats.png') });
    await page.getByRole('button', { name: 'Back to home' }).click();
    await expect(page.getByTestId('phone-home')).toBeVisible();
  });

  test('a tapped session opens over Home, back returns, and Search is the stacked palette with the screens bar', async ({ page }) => {
    await openAt(page, 400);
    await page.locator('[data-testid="session-row"][data-tab="t_review"]').click();
    await expect(page.getByTestId('phone-session')).toBeVisible();
    await expect(page.getByTestId('session-view')).toHaveAttribute('data-tab', 't_review');
    await page.screenshot({ path: test.info().outputPath('phone-session.png') });
    await page.getByRole('button', { name: 'Back to home' }).click();
    await expect(page.getByTestId('phone-home')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('phone-home.png') });
    await page.getByRole('navigation', { name: 'Screens' }).getByRole('button', { name: 'Search' }).click();
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await expect(palette).toHaveClass(/palette-stacked/);
    await page.screenshot({ path: test.info().outputPath('phone-search.png') });
    // Search keeps the screens bar: Home leaves the palette, and Active leaves it for Home's
    // Active view.
    const bar = palette.getByRole('navigation', { name: 'Screens' });
    await expect(bar.getByRole('button', { name: 'Search' })).toHaveAttribute('aria-current', 'page');
    await bar.getByRole('button', { name: 'Home' }).click();
    await expect(palette).toHaveCount(0);
    await expect(page.getByTestId('phone-home')).toBeVisible();
    await page.getByRole('navigation', { name: 'Screens' }).getByRole('button', { name: 'Search' }).click();
    await palette.getByRole('navigation', { name: 'Screens' }).getByRole('button', { name: 'Active' }).click();
    await expect(palette).toHaveCount(0);
    const views = page.getByRole('group', { name: 'Sidebar view' });
    await expect(views.getByRole('button', { name: 'Active' })).toHaveAttribute('aria-pressed', 'true');
  });
  test('a split session stacks its panes; the picked terminal types through its extra keys', async ({ page }) => {
    await openAt(page, 400);
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    const screen = page.getByTestId('phone-session');
    await expect(screen.getByTestId('phone-identity')).toContainText('agent');
    await expect(screen.getByTestId('phone-identity')).toContainText('demo · main');
    const stack = screen.getByRole('region', { name: 'Panes' });
    await expect(stack).toContainText('2 open · demo');
    await expect(stack.getByRole('tab')).toHaveText(['claude', 'build']);
    await expect(page.getByTestId('session-view')).toHaveAttribute('data-focused-pane', 'p_agent');
    await page.screenshot({ path: test.info().outputPath('phone-pane-stack.png') });

    await stack.getByRole('button', { name: 'Open build, Terminal' }).click();
    await expect(page.getByTestId('session-view')).toHaveAttribute('data-focused-pane', 'p_build');
    const keys = screen.getByRole('toolbar', { name: 'Terminal keys' });
    // Keys typed before the pane's stream is up are not the shell's.
    await expect(screen.locator('.terminal-pane .terminal-conn-pill')).toHaveText('connected');
    const row = (text: RegExp) => screen.locator('.terminal-pane .xterm-rows > div').filter({ hasText: text });
    await keys.getByRole('button', { name: 'Keyboard' }).click();
    await page.keyboard.type('echo X');
    await keys.getByRole('button', { name: 'Dash' }).click();
    await page.keyboard.type('Y');
    await page.keyboard.press('Enter');
    await expect(row(/^X-Y\s*$/)).toHaveCount(1);
    // Ctrl is held for the next key only: Ctrl then "c" interrupts the sleep.
    await page.keyboard.type('sleep 30');
    await page.keyboard.press('Enter');
    await keys.getByRole('button', { name: 'Ctrl' }).click();
    await expect(keys.getByRole('button', { name: 'Ctrl' })).toHaveAttribute('aria-pressed', 'true');
    await page.keyboard.type('c');
    await expect(keys.getByRole('button', { name: 'Ctrl' })).toHaveAttribute('aria-pressed', 'false');
    await page.keyboard.type('echo done');
    await page.keyboard.press('Enter');
    await expect(row(/^done\s*$/)).toHaveCount(1);
    await page.screenshot({ path: test.info().outputPath('phone-extra-keys.png') });
  });

  test('with the Android back host, back closes the palette, leaves the session, then exits', async ({ page }) => {
    // The host as an Android activity injects it: presses go to the newest live handler, and
    // with none registered the platform's own back exits the app.
    await page.addInitScript(() => {
      const handlers: (() => void)[] = [];
      const w = window as unknown as Record<string, unknown>;
      w.__tarvoBackButton = {
        register(onBack: () => void) {
          handlers.push(onBack);
          return Promise.resolve({ remove: () => void handlers.splice(handlers.indexOf(onBack), 1) });
        },
      };
      w.__pressBack = () => {
        const handler = handlers.at(-1);
        if (handler === undefined) return 'exit';
        handler();
        return 'handled';
      };
    });
    const back = () => page.evaluate(() => (window as unknown as { __pressBack: () => string }).__pressBack());
    await openAt(page, 400);
    await expect.poll(back).toBe('exit');

    await page.getByRole('navigation', { name: 'Screens' }).getByRole('button', { name: 'Search' }).click();
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await expect(palette).toBeVisible();
    await expect.poll(back).toBe('handled');
    await expect(palette).toHaveCount(0);
    await expect(page.getByTestId('phone-home')).toBeVisible();
    await expect.poll(back).toBe('exit');

    await page.locator('[data-testid="session-row"][data-tab="t_review"]').click();
    await expect(page.getByTestId('phone-session')).toBeVisible();
    await expect.poll(back).toBe('handled');
    await expect(page.getByTestId('phone-home')).toBeVisible();
    await expect.poll(back).toBe('exit');
  });

  test('Settings opens from the tab bar as one grouped list whose rows open their sheets', async ({ page }) => {
    await openAt(page, 400);
    const bar = page.getByRole('navigation', { name: 'Screens' });
    await bar.getByRole('button', { name: 'Settings' }).click();
    const screen = page.getByTestId('phone-settings');
    await expect(screen.getByRole('navigation', { name: 'Screens' }).getByRole('button', { name: 'Settings' })).toHaveAttribute(
      'aria-current',
      'page',
    );
    const list = screen.getByRole('region', { name: 'Settings' });
    await expect(list.getByRole('region', { name: 'This device' })).toBeVisible();
    await expect(list.getByRole('region', { name: 'Machines' })).toBeVisible();
    await expect(list.getByRole('button', { name: /^Providers/ })).toContainText('Claude');
    await expect(list.getByRole('button', { name: /^Machines/ })).toContainText('devdaemon');
    await expect(list.getByRole('button', { name: /^Machines/ }).getByLabel('1 machine')).toHaveText('1');
    await expect(list.getByRole('button', { name: /^About/ })).toContainText('what this client and its daemon are running');
    // Until the Extensions page has listed them, its row says what it holds as a placeholder.
    const extensionsRow = list.getByRole('button', { name: /^Extensions/ });
    await expect(extensionsRow.locator('.phone-settings-row-placeholder')).toHaveText('MCP · Skills · Plugins');
    await page.screenshot({ path: test.info().outputPath('phone-settings-list.png') });
    // Appearance opens in place.
    await list.getByRole('button', { name: /^Appearance/ }).click();
    await expect(list.getByRole('button', { name: /^Appearance/ })).toHaveAttribute('aria-expanded', 'true');
    await page.screenshot({ path: test.info().outputPath('phone-settings.png') });
    for (const row of ['General', 'Notifications', 'Keybindings', 'Machines', 'Providers', 'Extensions', 'About']) {
      await list.getByRole('button', { name: new RegExp(`^${row}`) }).click();
      const sheet = page.getByRole('dialog', { name: row });
      await expect(sheet).toBeVisible();
      if (row === 'General') await page.screenshot({ path: test.info().outputPath('phone-settings-sheet.png') });
      if (row === 'Machines') {
        // A machine's page opens in the same sheet, and its back returns to the list.
        await sheet.getByRole('button', { name: 'Settings for devdaemon' }).click();
        await expect(sheet.locator('.machine-page')).toBeVisible();
        await page.screenshot({ path: test.info().outputPath('phone-settings-machine-page.png') });
        await sheet.getByRole('button', { name: 'Machines', exact: true }).click();
        await expect(sheet.locator('.machine-page')).toHaveCount(0);
        await expect(sheet.getByRole('button', { name: 'Settings for devdaemon' })).toBeVisible();
      }
      if (row === 'Extensions') await expect(sheet.getByRole('tab', { name: /^Skills/ })).toBeVisible();
      if (row === 'About') {
        await expect(sheet.getByRole('status', { name: 'Daemon status' })).toBeVisible();
        await page.screenshot({ path: test.info().outputPath('phone-settings-about.png') });
      }
      await sheet.getByRole('button', { name: 'Close', exact: true }).click();
      await expect(sheet).toHaveCount(0);
    }
    // Once the page has listed them, the row carries their summary.
    await expect(extensionsRow).toContainText(/^Extensions\s*Claude \d+ MCP · \d+ skills · \d+ plugins/);
    await expect(extensionsRow.locator('.phone-settings-row-placeholder')).toHaveCount(0);
    // From Search, Settings leaves the palette for Settings.
    await page.getByRole('button', { name: 'Back to home' }).click();
    await expect(page.getByTestId('phone-home')).toBeVisible();
    await bar.getByRole('button', { name: 'Search' }).click();
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.getByRole('navigation', { name: 'Screens' }).getByRole('button', { name: 'Settings' }).click();
    await expect(palette).toHaveCount(0);
    await expect(page.getByTestId('phone-settings')).toBeVisible();
  });
});
