import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';

// Usage across two machines in the real shell: the pooled credit counts both daemons' spend,
// Stats adds both ledgers up, a stopped machine is drawn from its last answer, and viewing the
// second machine's session draws its own account in the limits block.
test.describe('usage and limits in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();

  test('the pool, Stats over both machines, a stale machine, and the view machine drawn whole', async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    const nowS = Math.floor(Date.now() / 1000);
    const today = new Date().toISOString().slice(0, 10);
    const row = { day: today, vendor: 'claude', model: 'claude-opus-5', output: 0, cache_read: 0, cache_write: 0, turns: 1 };
    // One organisation's credit spent on both machines; the remote's balance is the newer one.
    const credit = { monthly_usd: 200, reset_day: 1, resets_at: nowS + 9 * 86_400, pool: 'team' };
    await two.local.post('usage', {
      zone: 'UTC',
      rows: [{ ...row, input: 1000 }],
      credits: { prof_team: { ...credit, balance_usd: 140, counted_usd: 10, observed_at: nowS - 600 } },
    });
    await two.remote.post('usage', {
      zone: 'UTC',
      rows: [{ ...row, input: 2000 }],
      credits: { prof_team: { ...credit, balance_usd: 140, counted_usd: 5, observed_at: nowS - 60 } },
      windows: { claude: [{ id: 'five_hour', used_pct: 63, duration_mins: 300 }, { id: 'seven_day', used_pct: 12 }] },
    });
    await two.boot();
    await two.connected();
    const shot = async (name: string) => {
      await two.shell.framesDrawn();
      writeFileSync(test.info().outputPath(name), await two.shell.screenshot());
    };
    const text = (selector: string) =>
      two.shell.execute<string>('return document.querySelector(arguments[0])?.textContent ?? ""', [selector]);

    // The newest balance (145 observed) less both machines' spend since it: $130.
    await two.waitFor(
      `return [...document.querySelectorAll('.limits-headline')].some((b) => b.textContent.includes('Team key') && b.textContent.includes('$130'))`,
    );
    await two.waitFor(`return document.querySelector('.limits-block .limit-used')?.textContent === '22%'`);
    await shot('limits-block.png');
    await two.click('.limits-caret');
    await two.waitFor(`return !!document.querySelector('.limits-summary')`);
    expect(await text('.limits-summary')).toBe('5h 22% · Weekly 41%');
    await shot('limits-block-collapsed.png');
    await two.click('.limits-caret');
    await two.click('.limits-heading');
    await two.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Account limits"] [data-testid="today-usage"]')`);
    await two.waitFor(`return !document.querySelector('[data-testid="today-usage"]').textContent.includes('Loading')`);
    await shot('limits-sheet.png');
    await two.click('[role="dialog"][aria-label="Account limits"] [role="tab"]:last-child');
    await two.waitFor(`return !!document.querySelector('[role="tabpanel"][aria-label="Models"] table')`);
    await shot('limits-sheet-models.png');
    await two.shell.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await two.waitFor(`return !document.querySelector('[role="dialog"][aria-label="Account limits"]')`);

    // The second machine's session in view: its account, never this computer's windows.
    const remoteRow = `[data-testid="active-row"][data-machine=${JSON.stringify(two.remoteId)}][data-tab="t_agent"] .active-name`;
    await two.click(remoteRow);
    await two.waitFor(`return document.querySelector('.limits-block .limit-used')?.textContent === '63%'`);
    await shot('limits-view-machine.png');

    // Stats adds both ledgers up: 1K here and 2K there today.
    await two.click('[data-rail="stats"]');
    await two.waitFor(`return [...document.querySelectorAll('.stats-counted-line')].filter((l) => l.dataset.kind === 'live').length === 2`);
    await two.waitFor(`return document.querySelector('.stats-tile .stats-tile-value')?.textContent === '3K'`);
    await shot('stats-30.png');
    await two.click('.stats-filters [role="radio"]:nth-child(1)');
    await two.waitFor(`return document.querySelectorAll('.stats-card[data-wide] .chart-hit').length === 7`);
    await shot('stats-7.png');
    await two.click('.stats-filters [role="radio"]:nth-child(3)');
    await two.waitFor(`return document.querySelectorAll('.stats-card[data-wide] .chart-hit').length === 13`);
    await shot('stats-90.png');

    // The second machine stops: its days are drawn from its last answer, marked as such.
    await two.remote.stop();
    await two.waitFor(
      `return [...document.querySelectorAll('.stats-counted-line')].some((l) => l.dataset.kind === 'stale' && /offline, numbers as of \\w{3} \\d+ \\w{3} \\d\\d:\\d\\d/.test(l.textContent))`,
      [],
      60_000,
    );
    await two.waitFor(`return document.querySelector('.stats-tile .stats-note')?.textContent.includes("2K from a machine's last answer")`);
    expect(await text('.stats-tile .stats-tile-value')).toBe('3K');
    await shot('stats-stale.png');
  });
});
