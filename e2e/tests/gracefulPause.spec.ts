import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The graceful pause in Chromium against the development daemon: started from the palette, a
// running turn finishes its step and is paused with its note, the strip follows, and "Resume
// sessions" lets it go.
type Tree = { workspaces: { tabs: { panes: { id: string; agent?: Record<string, unknown> }[] }[] }[] };

test.describe('the graceful pause', () => {
  const daemon = useDevDaemon();

  async function setTurn(turn: string) {
    const tree = (await daemon.get('tree')) as Tree;
    for (const p of tree.workspaces.flatMap((w) => w.tabs).flatMap((t) => t.panes))
      if (p.id === 'p_agent' && p.agent) p.agent.turn = turn;
    await daemon.post('state', tree);
  }

  async function runFromPalette(page: Page, label: string) {
    await page.keyboard.press('Control+K');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.getByRole('combobox').fill(label);
    await expect(palette.getByRole('option', { name: new RegExp(label) })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
  }

  test('finishing, then paused in the sheet and the strip, then resumed', async ({ page }) => {
    await setTurn('running');
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await runFromPalette(page, 'Pause all sessions gracefully');

    const sheet = page.getByTestId('pause-sheet');
    await expect(sheet).toHaveAttribute('data-phase', 'preparing');
    await expect(sheet.getByText('Finishing its step')).toBeVisible();
    const strip = page.getByRole('status', { name: 'Graceful pause' });
    await expect(strip).toContainText('Finishing work: 1 of 2 ready');
    const starts = await loggedRequests(daemon, 'pause.start');
    expect(starts).toHaveLength(1);
    expect(starts[0]!.params).toMatchObject({ steer: true, origin: 'manual' });
    await page.screenshot({ path: '/tmp/pause-preparing.png' });

    await setTurn('idle');
    await expect(sheet).toHaveAttribute('data-phase', 'paused');
    await expect(sheet.getByText('Paused, note saved')).toBeVisible();
    await expect(strip).toContainText('paused on');
    await page.screenshot({ path: '/tmp/pause-paused.png' });
    await sheet.getByRole('button', { name: 'Close' }).click();
    await expect(sheet).toBeHidden();
    // The Active and tree rows say so and carry the pause mark.
    await expect(page.locator('.active-row', { hasText: 'Paused, note saved' })).toBeVisible();
    await expect(page.locator('.session-row-body', { hasText: 'Paused, note saved' }).first()).toBeVisible();
    await expect(page.getByRole('img', { name: 'Paused by graceful pause' }).first()).toBeVisible();
    await page.screenshot({ path: '/tmp/pause-banner.png' });
    // On a phone the strip is compact, with one button.
    const desk = page.viewportSize()!;
    await page.setViewportSize({ width: 400, height: 800 });
    const compactStrip = page.locator('.pause-banner[data-compact]');
    await expect(compactStrip.getByRole('button')).toHaveText(['Resume']);
    await page.screenshot({ path: '/tmp/pause-phone.png' });
    await page.setViewportSize(desk);
    // The composer of a paused session says its message waits.
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').first().click();
    await expect(page.getByText('Graceful pause: a message you send now waits and goes out when the pause ends.')).toBeVisible();

    await strip.getByRole('button', { name: 'Resume sessions' }).click();
    await expect(strip).toBeHidden();
    expect(await loggedRequests(daemon, 'pause.resume')).toHaveLength(1);
  });

  test('a daemon without the feature is never asked and offers no pause', async ({ page }) => {
    await daemon.post('script', { helloResult: { features: ['devdaemon'] } });
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await page.keyboard.press('Control+K');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    // The palette lists its other actions, but no pause rows for a machine that cannot pause.
    await expect(palette.getByRole('option', { name: /Add workspace/ })).toBeVisible();
    await expect(palette.getByRole('option', { name: /Pause all sessions gracefully|Resume sessions/ })).toHaveCount(0);
    expect(await loggedRequests(daemon, 'pause.get')).toHaveLength(0);
  });
});
