import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// A conversation of 5,000 items in the real shell: paged in from the top to its first item, it
// draws only the items about the view, in its middle as at its end, and the reader's keys take
// the view to either end.
test.describe('a long conversation in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  const ITEMS = 5000;
  const events = Array.from({ length: ITEMS }, (_, i) =>
    i % 2 === 0
      ? {
          type: 'message.user',
          text: `Question ${i / 2}: what does step ${i / 2} change?`,
          images: [],
        }
      : {
          type: 'message.assistant',
          blocks: [
            {
              kind: 'text',
              text:
                (i - 1) % 10 === 0
                  ? `Answer ${(i - 1) / 2}, with the change:\n\n\`\`\`ts\nconst step = ${(i - 1) / 2};\nexport default step;\n\`\`\``
                  : `Answer ${(i - 1) / 2}: it moves **one** thing, and the tests still pass.`,
            },
          ],
          streaming: false,
        },
  );

  test('draws only the items about the view, in the middle and at the end', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    await local.post('agent/append', { pane_id: 'p_agent', events });
    const { shell: s } = await rig.shell(local, [], {
      homePrefix: 'tarvo-long-feed-',
      storage: { 'tarvo.chat.view': 'full' },
    });
    const feed = '[data-testid="agent-pane"] [role="log"][aria-label="Agent feed"]';
    const drawn = () =>
      s.execute<{ items: number; texts: string[]; atEnd: boolean }>(
        `const el = document.querySelector(arguments[0]);
         const items = [...el.querySelectorAll('li[data-feed-id]')];
         return { items: items.length, texts: items.map((li) => li.textContent),
                  atEnd: el.scrollHeight - el.scrollTop - el.clientHeight <= 4 };`,
        [feed],
      );
    await openAgentSession(s, 'local');
    await waitFor('the last answer', drawn, (d) =>
      d.texts.some((t) => t.includes(`Answer ${ITEMS / 2 - 1}:`)),
    );

    // Page the whole history in, from the top: a reader's scroll to the top each time.
    await waitFor(
      'the first question',
      async () => {
        await s.execute(
          `const el = document.querySelector(arguments[0]);
           el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
           el.scrollTop = 0;`,
          [feed],
        );
        return drawn();
      },
      (d) => d.texts.some((t) => t.includes('Question 0:')),
      120_000,
    );
    const top = await drawn();
    expect(top.items).toBeLessThan(200);

    // The middle.
    await s.execute(
      `const el = document.querySelector(arguments[0]);
       el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
       el.scrollTop = Math.floor(el.scrollHeight / 2 - el.clientHeight / 2);`,
      [feed],
    );
    const middle = await waitFor('the middle drawn', drawn, (d) =>
      d.texts.some((t) => /Answer 1[0-9]{3}:/.test(t) || /Question 1[0-9]{3}:/.test(t)),
    );
    expect(middle.items).toBeLessThan(200);
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('long-feed-middle.png'), await s.screenshot());

    // End takes the reader to the last item, which is followed again.
    await s.execute(`document.querySelector(arguments[0]).focus();`, [feed]);
    await s.keys([
      ['down', '\uE010'],
      ['up', '\uE010'],
    ]);
    const end = await waitFor(
      'the end drawn',
      drawn,
      (d) => d.atEnd && d.texts.some((t) => t.includes(`Answer ${ITEMS / 2 - 1}:`)),
    );
    expect(end.items).toBeLessThan(200);
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('long-feed-end.png'), await s.screenshot());
  });
});
