import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';

// Babysitting in the real shell with a second machine paired through mutual TLS. Both daemons
// hold the same tab and pane ids, so the start dialog of one machine's session must not be the
// other's, and every request must reach only the row's own daemon: a click on the pill of the
// paired machine's Active row opens the inspector, and its Pause reaches that daemon.
test.describe('babysitting in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();

  const row = (machine: string, tab: string) =>
    `[data-testid="active-row"][data-machine=${JSON.stringify(machine)}][data-tab="${tab}"]`;

  test('a fresh dialog per machine, the pill opens the inspector, and Pause reaches the daemon', async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    await two.boot();
    await two.connected();
    const local = row('local', 't_agent');
    const remote = row(two.remoteId, 't_agent');
    await two.waitFor('return !!document.querySelector(arguments[0]) && !!document.querySelector(arguments[1])', [local, remote]);
    const shot = async (name: string) => {
      await two.shell.framesDrawn();
      writeFileSync(test.info().outputPath(name), await two.shell.screenshot());
    };
    const openBabysit = async (selector: string) => {
      await two.shell.execute(
        `const el = document.querySelector(arguments[0]);
         const box = el.getBoundingClientRect();
         el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));`,
        [selector],
      );
      await two.waitFor(`return [...document.querySelectorAll('[role="menuitem"]')].some((el) => el.textContent === 'Babysit…')`);
      await two.shell.execute(`[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Babysit…').click()`);
      await two.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Babysit for agent"]')`);
    };
    const cardField = `[role="dialog"][aria-label="Babysit for agent"] input[placeholder="#3536"]`;

    // This computer's session: a card typed in its dialog.
    await openBabysit(local);
    await two.shell.typeInto(cardField, '3536');
    await two.waitFor('return document.querySelector(arguments[0]).value === "3536"', [cardField]);
    await shot('babysit-dialog.png');

    // The paired machine's session of the same tab id starts from a fresh dialog.
    await two.shell.execute(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await two.waitFor(`return !document.querySelector('[role="dialog"][aria-label="Babysit for agent"]')`);
    await openBabysit(remote);
    expect(await two.shell.execute<string>('return document.querySelector(arguments[0]).value', [cardField])).toBe('');
    await two.shell.execute(
      `[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'Start').click()`,
    );
    await two.waitFor(`return !!document.querySelector(arguments[0] + ' .session-watch.is-interactive')`, [remote]);
    expect((await loggedRequests(two.remote, 'pane.watch.set')).map((r) => r.params)).toEqual([
      { pane_id: 'p_agent', pr: 'https://github.com/tarvo-dev/demo/pull/7' },
    ]);
    expect(await loggedRequests(two.local, 'pane.watch.set')).toEqual([]);
    await shot('babysit-pill.png');

    // A click on the pill opens the inspector there; its Pause reaches the paired daemon only.
    await two.click(`${remote} .session-watch`);
    await two.waitFor(`return !!document.querySelector('[role="dialog"][aria-label="Babysit details"]')`);
    await shot('babysit-inspector.png');
    await two.click('[role="dialog"][aria-label="Babysit details"] button[aria-label="Pause babysitting"]');
    await expect
      .poll(async () => (await loggedRequests(two.remote, 'pane.watch.pause')).map((r) => r.params), { timeout: 20_000 })
      .toEqual([{ pane_id: 'p_agent' }]);
    expect(await loggedRequests(two.local, 'pane.watch.pause')).toEqual([]);
    await two.waitFor(`return !!document.querySelector(arguments[0] + ' .session-watch.is-paused')`, [remote]);
    await two.click('[role="dialog"][aria-label="Babysit details"] [data-stop]');
    await two.waitFor(`return !!document.querySelector('[role="group"][aria-label^="Stop babysitting"]')`);
    await shot('babysit-stop-confirm.png');

    // The session opened (the press outside closes the inspector): the watch banner in its Babysit drawer.
    await two.click(`${remote} .active-name`);
    await two.waitFor(`return !!document.querySelector('[data-panel-kind="babysit"]')`);
    await two.click('[data-panel-kind="babysit"]');
    await two.waitFor(`return !!document.querySelector('[data-testid="watch-banner"]')`);
    expect(
      await two.shell.execute<string>(`return document.querySelector('[data-testid="watch-banner"]').textContent`),
    ).toContain('paused by you, checks suspended');
    await shot('watch-banner.png');
  });
});
