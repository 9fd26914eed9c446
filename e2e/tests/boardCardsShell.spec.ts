import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { openAgentSession, shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Board cards in the real shell against the development daemon's board: a card linked, two more
// added and two blocking cards added from the row menu's dialogs in WebKitGTK, then the Working
// card and Blocking cards drawers drawn in the list style and, in a window of a device whose card
// style is compact, with the card switcher.
const ROW = '[data-testid="active-row"][data-machine="local"][data-tab="t_agent"]';

async function fromRowMenu(s: ShellSession, entry: string, dialog: string, cards: string): Promise<void> {
  await s.execute(
    `const el = document.querySelector(arguments[0]);
     const box = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));`,
    [ROW],
  );
  await waitFor(
    `the entry ${entry}`,
    () =>
      s.execute<boolean>(
        `const item = [...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent === arguments[0]);
         if (!item) return false;
         item.click();
         return true;`,
        [entry],
      ),
    (clicked) => clicked,
  );
  const field = `[role="dialog"][aria-label="${dialog}"] input`;
  await waitFor(
    `the dialog ${dialog}`,
    () => s.execute<boolean>(`return !!document.querySelector(arguments[0]);`, [field]),
    (shown) => shown,
  );
  await s.typeInto(field, `${cards}\uE007`);
  // A blocking add that could not check every card says so and waits for Close.
  await waitFor(
    `the dialog ${dialog} closed`,
    () =>
      s.execute<boolean>(
        `const d = document.querySelector(arguments[0]);
         if (!d) return true;
         [...d.querySelectorAll('button')].find((b) => b.textContent === 'Close')?.click();
         return false;`,
        [`[role="dialog"][aria-label="${dialog}"]`],
      ),
    (closed) => closed,
  );
}

test.describe('board cards in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('the card drawers in the list style and the compact one', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    let { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-cards-' });
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(`${name}.png`), await s.screenshot());
    };
    const drawer = () =>
      s.execute<{ kind: string | undefined; text: string } | null>(
        `const d = document.querySelector('[data-testid="panel-drawer"]');
         return d ? { kind: d.dataset.kind, text: d.textContent } : null;`,
      );
    const openTab = async (kind: string, want: string) => {
      await s.execute(
        `const d = document.querySelector('[data-testid="panel-drawer"]');
         if (d?.dataset.kind !== arguments[0]) document.querySelector('[data-panel-kind="' + arguments[0] + '"]').click();`,
        [kind],
      );
      await waitFor(`the ${kind} drawer`, drawer, (d) => d?.kind === kind && d.text.includes(want));
    };

    await openAgentSession(s, 'local');
    await fromRowMenu(s, 'Link a card…', 'Link a card to agent', '#3824');
    await fromRowMenu(s, 'Add a card…', 'Add a card to agent', '3183 3184');
    await fromRowMenu(s, 'Blocked by card…', 'Add blocking cards to agent', '#3868 3869');
    expect((await loggedRequests(local, 'pane.card.set')).map((r) => r.params)).toEqual([
      { pane_id: 'p_agent', card: '#3824' },
    ]);
    expect((await loggedRequests(local, 'pane.cards.add')).map((r) => r.params.card)).toEqual(['#3183', '#3184']);
    expect((await loggedRequests(local, 'pane.cardblock.add')).map((r) => r.params)).toEqual([
      { pane_id: 'p_agent', cards: ['#3868', '#3869'] },
    ]);

    await openTab('card', 'Pager keeps the last page in view');
    // With a primary card the other two fold under their count.
    await s.execute(
      `const toggle = document.querySelector('[data-testid="panel-drawer"] .other-cards-toggle');
       if (toggle.textContent.startsWith('2 more cards') && toggle.getAttribute('aria-expanded') === 'false') toggle.click();`,
    );
    await waitFor(
      'the other cards listed',
      () => s.execute<number>(`return document.querySelectorAll('[data-testid="other-card"]').length;`),
      (n) => n === 2,
    );
    await shot('cards-working-list');
    await openTab('cards', 'Waiting for 2 of 2 cards');
    await shot('cards-blocking-list');

    // A second window of a device whose card style is compact, over the same daemon.
    await s.close();
    ({ shell: s } = await rig.shell(local, [], {
      homePrefix: 'tarvo-cards-compact-',
      storage: { 'tarvo.device.sessionCards': 'compact' },
    }));
    await openAgentSession(s, 'local');
    await openTab('card', '#3824');
    const chips = await waitFor(
      'the card switcher',
      () =>
        s.execute<string[]>(
          `return [...document.querySelectorAll('[data-testid="card-switcher"] [role="group"] button')].map((b) => b.getAttribute('aria-label') ?? b.textContent);`,
        ),
      (names) => names.length >= 2,
    );
    expect(chips.some((name) => name.includes('#3183'))).toBe(true);
    expect(await s.execute<number>(`return document.querySelectorAll('[data-testid="other-card"]').length;`)).toBe(0);
    await shot('cards-working-compact');
    await openTab('cards', 'Waiting for 2 of 2 cards');
    await shot('cards-blocking-compact');
  });
});
