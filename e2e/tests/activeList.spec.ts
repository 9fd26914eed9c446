import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { REAL_SHELL } from '../lib/tags';
import { shellAvailable } from '../lib/shellDriver';
import { useTwoMachines } from '../lib/twoMachines';
import { loggedRequests } from '../lib/devDaemon';

// The Active list in the real shell with a second machine paired through mutual TLS: both
// machines' agent sessions are listed together, and a settle or a snooze from a row's menu
// reaches only the row's own daemon (both daemons hold the same tab and pane ids, so a request
// sent to the wrong one would show in its request log).
test.describe('the Active list in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();

  const row = (machine: string, tab: string) =>
    `[data-testid="active-row"][data-machine=${JSON.stringify(machine)}][data-tab="${tab}"]`;

  test('lists both machines, and settles and snoozes a row on its own machine only', async () => {
    // Two daemons, a TLS front and the shell start first; a loaded two-core machine takes its time.
    test.setTimeout(240_000);
    const two = await startTwo();
    await two.boot();
    await two.connected();
    const rows = ['local', two.remoteId].flatMap((m) => ['t_agent', 't_review'].map((t) => row(m, t)));
    await two.waitFor('return arguments[0].every((s) => !!document.querySelector(s))', [rows]);
    // A Codex row has no timed cache: its cached share of the prompt stands in for the countdown.
    const reviews = ['local', two.remoteId].map((m) => `${row(m, 't_review')} .active-cache-share`);
    expect(
      await two.shell.execute<string[]>(
        'return arguments[0].map((s) => document.querySelector(s)?.textContent ?? null)',
        [reviews],
      ),
    ).toEqual(['70% cached', '70% cached']);
    writeFileSync(test.info().outputPath('active-list.png'), await two.shell.screenshot());

    // The filter menu lists both machines' workspaces, each named by its machine (while both
    // still have rows in the inbox: a settled or snoozed session leaves it); Escape closes it.
    await two.click('[data-testid="active-section"] .active-filter');
    await two.waitFor(
      `return [...document.querySelectorAll('[role="menuitemcheckbox"] .menu-label')].some((el) => el.textContent.startsWith('demo on '))`,
    );
    writeFileSync(test.info().outputPath('filter-menu.png'), await two.shell.screenshot());
    await two.shell.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await two.waitFor(`return !document.querySelector('[role="menu"]')`);

    // The paired machine's review session, through its row's menu.
    await two.shell.execute(
      `const el = document.querySelector(arguments[0]);
       const box = el.getBoundingClientRect();
       el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));`,
      [row(two.remoteId, 't_review')],
    );
    await two.waitFor(
      `return [...document.querySelectorAll('[role="menuitem"]')].some((el) => el.textContent === 'Settle')`,
    );
    await two.shell.execute(
      `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Settle').click()`,
    );
    const settles = async (daemon: 'local' | 'remote') =>
      (await loggedRequests(two[daemon], 'pane.settle')).filter((r) => r.params.settled !== undefined);
    await expect.poll(() => settles('remote'), { timeout: 20_000 }).toEqual([
      { type: 'pane.settle', params: { pane_id: 'p_review', settled: true } },
    ]);
    expect(await settles('local')).toEqual([]);

    // The paired machine's agent session, snoozed an hour from the row menu's quick button: every
    // pane of that session, on that machine only.
    const openMenu = (selector: string) =>
      two.shell.execute(
        `const el = document.querySelector(arguments[0]);
         const box = el.getBoundingClientRect();
         el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));`,
        [selector],
      );
    await openMenu(row(two.remoteId, 't_agent'));
    await two.waitFor(`return !!document.querySelector('.menu-quick-button[title^="In 1 hour"]')`);
    const before = Date.now();
    await two.shell.execute(`document.querySelector('.menu-quick-button[title^="In 1 hour"]').click()`);
    const snoozes = async (daemon: 'local' | 'remote') =>
      loggedRequests(two[daemon], 'pane.snooze');
    await expect
      .poll(async () => (await snoozes('remote')).map((r) => r.params.pane_id), { timeout: 20_000 })
      .toEqual(['p_agent', 'p_build']);
    const until = Number((await snoozes('remote'))[0]?.params.until);
    expect(until).toBeGreaterThanOrEqual(before + 3_600_000 - 60_000);
    expect(until).toBeLessThanOrEqual(Date.now() + 3_600_000);
    expect(await snoozes('local')).toEqual([]);

    // Snooze… opens the dialog over this computer's session; cancelled, it sends nothing.
    await openMenu(row('local', 't_agent'));
    await two.waitFor(
      `return [...document.querySelectorAll('[role="menuitem"]')].some((el) => el.textContent === 'Snooze…')`,
    );
    await two.shell.execute(
      `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Snooze…').click()`,
    );
    await two.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Snooze agent"]')`);
    writeFileSync(test.info().outputPath('snooze-dialog.png'), await two.shell.screenshot());
    await two.shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((el) => el.textContent === 'Cancel').click()`,
    );
    await two.waitFor(`return !document.querySelector('[role="dialog"]')`);
    expect(await snoozes('local')).toEqual([]);

  });

  test('settles picked rows of both machines with one summary, each on its own daemon', async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    await two.boot();
    await two.connected();
    const picks = [row('local', 't_review'), row(two.remoteId, 't_review'), row(two.remoteId, 't_agent')];
    await two.waitFor('return arguments[0].every((s) => !!document.querySelector(s))', [picks]);
    for (const selector of picks)
      await two.shell.execute(
        `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }))`,
        [selector],
      );
    await two.waitFor(
      `return document.querySelector('[role="toolbar"][aria-label="Selected sessions"]')?.textContent.includes('3 selected') === true`,
    );
    writeFileSync(test.info().outputPath('select-bar.png'), await two.shell.screenshot());
    await two.shell.execute(
      `[...document.querySelectorAll('[role="toolbar"][aria-label="Selected sessions"] button')].find((el) => el.textContent === 'Settle').click()`,
    );
    await two.waitFor(
      `return [...document.querySelectorAll('.toast-title')].some((el) => el.textContent === 'Settled 3 sessions')`,
    );
    const settled = async (daemon: 'local' | 'remote') =>
      (await loggedRequests(two[daemon], 'pane.settle'))
        .filter((r) => r.params.settled === true)
        .map((r) => r.params.pane_id)
        .sort();
    expect(await settled('local')).toEqual(['p_review']);
    expect(await settled('remote')).toEqual(['p_agent', 'p_build', 'p_review']);
  });
});
