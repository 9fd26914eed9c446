import { expect, test } from '@playwright/test';
import { openAgentPage } from '../lib/agentPage';
import { pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The session detail sheet in Chromium against a development daemon: opened from the pane
// header, it reads the session's turns, cost, cache and links as the stream reported them, and
// closes on Escape with the focus back on Details.
test.describe('the session detail sheet', () => {
  const daemon = useDevDaemon();

  test('reads the turns and figures of the session, and Escape gives the focus back', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    const pane = await openAgentPage(page);
    const now = Date.now();
    const finished = (turn: number, cost: number) => [
      { type: 'turn.started', turn },
      {
        type: 'turn.finished',
        turn,
        stop_reason: 'end_turn',
        usage: { input_tokens: 800, output_tokens: 400, cache_read_input_tokens: 40000, cache_creation_input_tokens: 1200 },
        cost_usd: cost,
        is_error: false,
      },
    ];
    await daemon.post('agent/event', {
      pane_id: 'p_agent',
      events: [
        ...Array.from({ length: 6 }, (_, i) => finished(i + 2, 0.01 * (i + 1))).flat(),
        {
          type: 'message.assistant',
          blocks: [{ kind: 'text', text: 'Read [the release notes](https://notes.test/v2) first.' }],
          streaming: false,
        },
        { type: 'usage', context_used: 42000, context_size: 200000, cache_expires_at: Math.floor(now / 1000) + 240, cache_source: 'statusline', cache_hit_ratio: 0.9 },
      ],
    });
    await expect(pane.getByTestId('agent-turn')).toHaveAttribute('data-turn-number', '7');
    const details = page.getByRole('button', { name: 'Details', exact: true });
    await details.click();
    const sheet = page.getByRole('dialog', { name: 'Session detail' });
    // The fixture's first turn cost $0.0123; the six posted ones $0.21 together.
    const cost = sheet.getByRole('group', { name: 'Cost' });
    await expect(cost.locator('.hud-tile-value')).toHaveText('$0.22');
    await expect(cost).toContainText('7 turns');
    await expect(sheet.getByRole('group', { name: 'Cache' })).toContainText('90% hits');
    const turns = sheet.getByRole('region', { name: 'Turns' });
    await expect(turns).toContainText('last 5 of 7');
    await turns.getByRole('button', { name: 'Show all' }).click();
    await expect(turns).toContainText('all 7');
    await expect(sheet.getByRole('button', { name: 'Open the release notes (notes.test)' })).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(sheet).toHaveCount(0);
    await expect(details).toBeFocused();

    // Restart from the sheet asks first, as every restart of a running session does.
    await details.click();
    await sheet.getByRole('button', { name: 'Restart', exact: true }).click();
    await expect(page.getByRole('dialog', { name: 'Restart this session?' })).toBeVisible();
  });

  test('the Markdown export downloads the transcript under its name, from the sheet and the feed menu', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    const pane = await openAgentPage(page);
    await expect(pane.locator('[data-kind="assistant"]').first()).toBeVisible();
    await page.getByRole('button', { name: 'Details', exact: true }).click();
    const sheet = page.getByRole('dialog', { name: 'Session detail' });
    await sheet.getByRole('button', { name: 'Export transcript' }).click();
    const fromSheet = page.waitForEvent('download');
    await sheet.getByRole('menuitem', { name: 'Markdown' }).click();
    const first = await fromSheet;
    expect(first.suggestedFilename()).toBe('tarvo-transcript-s.md');
    const text = await new Response((await first.createReadStream()) as unknown as ReadableStream).text();
    expect(text.startsWith('# Agent transcript\n\n- Session: s-dev-1\n')).toBe(true);
    expect(text).toContain('## Assistant');
    await page.keyboard.press('Escape');
    await expect(sheet).toBeHidden();

    await pane.getByTestId('agent-pane-feed').click({ button: 'right', position: { x: 20, y: 20 } });
    const fromMenu = page.waitForEvent('download');
    await page.getByRole('menuitem', { name: 'Export transcript as JSON' }).click();
    const json = await fromMenu;
    expect(json.suggestedFilename()).toBe('tarvo-transcript-s.json');
    const body = JSON.parse(await new Response((await json.createReadStream()) as unknown as ReadableStream).text()) as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(['session', 'usage', 'turns', 'subagents', 'rows']);
  });
});
