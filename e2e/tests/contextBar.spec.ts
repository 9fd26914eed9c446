import { expect, test } from '@playwright/test';
import { pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The agent session's model, effort and speed chips in Chromium against a development daemon:
// each pick goes to the session as a frame, and the chip changes only once the daemon's tree
// confirms it; a refused switch leaves the chip and says why.

type Tree = { workspaces: { tabs: { panes: { id: string; agent?: Record<string, unknown> }[] }[] }[] };

test.describe('the context chips of an agent session', () => {
  const daemon = useDevDaemon();

  const agentBlock = async () =>
    ((await daemon.get('tree')) as Tree).workspaces
      .flatMap((w) => w.tabs)
      .flatMap((t) => t.panes)
      .find((p) => p.id === 'p_agent')?.agent;

  test('the chips follow the daemon', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    const pane = page.getByTestId('agent-pane');
    await expect(pane.getByTestId('agent-conn')).toHaveAttribute('data-state', 'connected');
    const bar = pane.getByRole('group', { name: 'Session context' });

    // The default model lists no speeds: no speed chip until a model that does.
    await expect(bar.getByRole('button', { name: /^Speed/ })).toHaveCount(0);
    await bar.getByRole('button', { name: 'Model default, Claude' }).click();
    const models = page.getByRole('dialog', { name: 'Pick a model' });
    const claude = models.getByRole('group', { name: 'Claude' });
    await expect(claude.getByRole('option', { name: /^Default/ })).toHaveAttribute('aria-selected', 'true');
    // Another vendor's models are shown, never picked: the pane keeps its vendor.
    await expect(models.getByRole('group', { name: 'Codex' }).getByRole('option', { name: /^Mini/ })).toHaveAttribute(
      'aria-disabled',
      'true',
    );
    await claude.getByRole('option', { name: /^Opus/ }).click();
    await expect(bar.getByRole('button', { name: 'Model opus, Claude' })).toBeVisible();
    expect((await agentBlock())?.model).toBe('opus');

    await bar.getByRole('button', { name: 'Speed Normal' }).click();
    await page.getByRole('dialog', { name: 'Pick a speed' }).getByRole('option', { name: /^Fast/ }).click();
    await expect(bar.getByRole('button', { name: 'Speed Fast' })).toBeVisible();
    expect((await agentBlock())?.speed_mode).toBe('fast');

    await bar.getByRole('button', { name: 'Thinking level Default' }).click();
    const levels = page.getByRole('dialog', { name: 'Pick a thinking level' });
    // The daemon says what Default resolves to while the picker is open.
    await expect(levels.getByRole('option', { name: 'Default (high)' })).toBeVisible();
    await levels.getByRole('listbox').press('End');
    await levels.getByRole('listbox').press('Enter');
    await expect(bar.getByRole('button', { name: 'Thinking level Max' })).toBeVisible();
    expect((await agentBlock())?.effort).toBe('max');

    // A switch the CLI does not take leaves the chip as it was and says so.
    await daemon.post('agent/script', { pane_id: 'p_agent', refuse_switch: true });
    await bar.getByRole('button', { name: 'Model opus, Claude' }).click();
    await page
      .getByRole('dialog', { name: 'Pick a model' })
      .getByRole('group', { name: 'Claude' })
      .getByRole('option', { name: /^Sonnet/ })
      .click();
    await expect(bar.getByRole('alert')).toHaveText(/^Model not changed: /);
    await expect(bar.getByRole('button', { name: 'Model opus, Claude' })).toBeVisible();
    expect((await agentBlock())?.model).toBe('opus');
  });
});
