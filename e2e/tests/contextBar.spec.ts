import { expect, test } from '@playwright/test';
import { openAgentPage } from '../lib/agentPage';
import { loggedRequests, nextSocket, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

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
    const pane = await openAgentPage(page);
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

test.describe('the rest of the context bar and the context details', () => {
  const daemon = useDevDaemon();

  test('the mode switches through its list, a dangerous one only once confirmed', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    const pane = await openAgentPage(page);
    const bar = pane.getByRole('group', { name: 'Session context' });
    const modeOf = async () => {
      const tree = (await daemon.get('tree')) as Tree;
      return tree.workspaces.flatMap((w) => w.tabs).flatMap((t) => t.panes).find((p) => p.id === 'p_agent')?.agent
        ?.permission_mode;
    };

    // The tree names no mode yet: the chip waits for one.
    await expect(bar.getByRole('button', { name: /^Permission mode/ })).toHaveCount(0);
    const tree = (await daemon.get('tree')) as Tree;
    for (const w of tree.workspaces)
      for (const t of w.tabs)
        for (const p of t.panes) if (p.id === 'p_agent' && p.agent) p.agent.permission_mode = 'manual';
    await daemon.post('state', tree);
    await bar.getByRole('button', { name: 'Permission mode Manual' }).click();
    await page.getByRole('dialog', { name: 'Permission mode' }).getByRole('option', { name: /^Plan/ }).click();
    await expect(bar.getByRole('button', { name: 'Permission mode Plan' })).toBeVisible();
    expect(await modeOf()).toBe('plan');

    await bar.getByRole('button', { name: 'Permission mode Plan' }).click();
    await page.getByRole('dialog', { name: 'Permission mode' }).getByRole('option', { name: /^Allow all/ }).click();
    const strip = bar.getByRole('alert');
    await expect(strip).toContainText('equivalent to --dangerously-skip-permissions');
    expect(await modeOf()).toBe('plan');
    await strip.getByRole('button', { name: 'Switch to Allow all' }).click();
    await expect(bar.getByRole('button', { name: 'Permission mode Allow all' })).toBeVisible();
    expect(await modeOf()).toBe('bypassPermissions');
  });

  test('the counter opens the CLI breakdown, and an exact count outlasts a slow summary', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    const control = nextSocket(page, '/ws/control');
    const pane = await openAgentPage(page);
    await daemon.post('agent/event', {
      pane_id: 'p_agent',
      events: [{ type: 'usage', context_used: 60000, context_size: 200000 }],
    });
    const bar = pane.getByRole('group', { name: 'Session context' });
    await daemon.post('agent/script', { pane_id: 'p_agent', context_delay_ms: { summary: 1500 } });
    await bar.getByRole('button', { name: 'Context 60k / 200k, open the context details' }).click();
    const details = page.getByRole('dialog', { name: 'Context window' });
    await expect(details.getByText('Asking the CLI what its window holds.')).toBeVisible();
    await details.getByRole('button', { name: 'Count exactly' }).click();
    await expect(details.getByText(/^Exact: every category/)).toBeVisible();
    expect((await loggedRequests(daemon, 'pane.context')).map((r) => r.params.detail)).toEqual(['summary', 'full']);
    // The summary asked first arrives after the exact count, and is dropped.
    await (await control).waitForEvent('framereceived', {
      predicate: (frame) => String(frame.payload).includes('"detail":"summary"'),
    });
    await expect(details.getByText(/^Exact: every category/)).toBeVisible();
    await expect(details.getByRole('region', { name: 'This session' })).toContainText('60,640');
    const servers = details.getByRole('region', { name: 'MCP servers' });
    await expect(servers).toContainText('Used in 7 of 12 sessions');
    await expect(servers).toContainText('Not used');
    await servers.getByRole('button', { name: 'Show tools' }).first().click();
    await expect(servers).toContainText('30 calls');
    expect((await loggedRequests(daemon, 'workspace.tool_usage')).map((r) => r.params)).toEqual([
      { workspace_id: 'w_demo' },
    ]);
    await details.getByRole('button', { name: 'Close', exact: true }).last().click();
    await expect(details).toHaveCount(0);
  });
});
