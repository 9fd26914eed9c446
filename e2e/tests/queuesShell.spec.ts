import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Card queues in the real shell: the New queue dialog from the demo workspace's menu, then the
// Queue sheet of the queue it made, with its owners started and an agent's proposal waiting.
test.describe('card queues in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('the New queue dialog and the Queue sheet', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-queues-' });
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(name), await s.screenshot());
    };
    const has = (selector: string) => s.execute<boolean>('return !!document.querySelector(arguments[0]);', [selector]);
    const textOf = (selector: string) =>
      s.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
    const press = (scope: string, text: string) =>
      s.execute(`[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === arguments[1]).click();`, [scope, text]);

    const MORE = 'button[aria-label="Workspace actions demo"]';
    await waitFor('the demo workspace menu', () => has(MORE), (yes) => yes);
    await s.execute('document.querySelector(arguments[0]).click();', [MORE]);
    await waitFor(
      'the New queue entry',
      () => s.execute<boolean>(`return [...document.querySelectorAll('[role="menuitem"]')].some((el) => el.textContent.startsWith('New queue'));`),
      (yes) => yes,
    );
    await s.execute(`[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent.startsWith('New queue')).click();`);
    const DIALOG = '[role="dialog"][aria-label="New queue in demo"]';
    await waitFor('the New queue dialog', () => has(DIALOG), (yes) => yes);
    await s.typeInto(`${DIALOG} input[id$="-queue-title"]`, 'Parser cards');
    await s.typeInto(`${DIALOG} input[id$="-queue-cards"]`, '#12, #13 #14');
    await s.typeInto(`${DIALOG} textarea`, 'Open a pull request per card and link it on the card.');
    await waitFor('the cards hint', () => textOf(`${DIALOG} [id$="-queue-cards-hint"]`), (t) => t === 'Worked in this order.');
    await shot('new-queue-dialog.png');
    await press(DIALOG, 'Create queue');
    await waitFor('the dialog closed', () => has(DIALOG), (yes) => !yes);
    await expect
      .poll(async () => (await loggedRequests(local, 'queue.create')).map((r) => r.params), { timeout: 20_000 })
      .toEqual([
        {
          workspace_id: 'w_demo',
          title: 'Parser cards',
          cards: ['#12', '#13', '#14'],
          ceiling: 2,
          spawn: expect.objectContaining({ vendor: 'claude' }),
          note: 'Open a pull request per card and link it on the card.',
        },
      ]);

    const SHEET = '[data-testid="queue-sheet"]';
    await waitFor('the queue sheet', () => textOf(`${SHEET} [data-ref="#12"]`), (t) => t?.includes('Working') === true);
    const tree = (await local.get('tree')) as { card_queues: { id: string }[] };
    const id = tree.card_queues[0]?.id;
    await local.post('queue', { queue_id: id, propose: '#21' });
    await waitFor('the proposal', () => textOf(`${SHEET} [data-ref="#21"]`), (t) => t?.includes('Needs approval') === true);
    await shot('queue-sheet.png');
    expect(await textOf(`${SHEET} [aria-label="What approving starts"]`)).toContain(
      'Open a pull request per card and link it on the card.',
    );
  });
});
