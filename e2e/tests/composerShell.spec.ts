import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The message box in the real shell: the local daemon and a paired one behind a TLS front both
// hold pane p_agent, and the words typed for each stay with their own machine; a message sent in
// WebKitGTK starts a turn, and one typed while a turn plays steers it.
test.describe('the composer in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('drafts stay with their machine, a message sends and a second one steers the playing turn', async ({}, testInfo) => {
    // Two daemons, a TLS front and a reply turn in the real shell: room on a loaded machine.
    test.slow();
    const local = await rig.daemon();
    const remote = await rig.paired(await rig.daemon());
    const {
      shell: s,
      ids: [remoteId = ''],
    } = await rig.shell(local, [remote], {
      homePrefix: 'tarvo-composer-',
      storage: { 'tarvo.chat.view': 'full' },
    });

    const box = '[data-testid="agent-pane"] textarea[aria-label="Message"]';
    const open = (machine: string) => openAgentSession(s, machine);
    const clearBox = () =>
      s.execute(
        `const el = document.querySelector(arguments[0]);
         const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
         set.call(el, ''); el.dispatchEvent(new Event('input', { bubbles: true }));`,
        [box],
      );
    const boxValue = () =>
      s.execute<string | null>(`return document.querySelector(arguments[0])?.value ?? null;`, [box]);
    const shot = async (name: string) => {
      await s.execute(`document.querySelector('.agent-session')?.scrollIntoView({ block: 'end' });`);
      writeFileSync(testInfo.outputPath(`${name}.png`), await s.screenshot());
    };

    await open('local');
    await s.typeInto(box, 'words for the near machine');
    await open(remoteId);
    await waitFor('the far box empty', boxValue, (v) => v === '');
    await s.typeInto(box, 'words for the far machine');
    await open('local');
    await waitFor('the near draft back', boxValue, (v) => v === 'words for the near machine');
    await open(remoteId);
    await waitFor('the far draft back', boxValue, (v) => v === 'words for the far machine');
    await open('local');

    // The slash list, drawn as the person sees it.
    await clearBox();
    await s.typeInto(box, '/m');
    await waitFor(
      'the slash list',
      () =>
        s.execute<number>(
          `return document.querySelectorAll('[role="listbox"][aria-label="Slash commands"] [role="option"]').length;`,
        ),
      (n) => n === 4,
    );
    await shot('slash');
    await s.typeInto(box, '\uE007');
    await waitFor('completed', boxValue, (v) => v === '/mcp ');

    // Send: a reply turn. Then a turn plays, and Enter steers into it.
    await clearBox();
    await s.typeInto(box, 'hello from the shell\uE007');
    const turn = () =>
      s.execute<{ turn: string | null; n: string | null }>(
        `const el = document.querySelector('[data-testid="agent-turn"]');
         return { turn: el?.getAttribute('data-turn') ?? null, n: el?.getAttribute('data-turn-number') ?? null };`,
      );
    await waitFor('the reply turn done', turn, (t) => t.turn === 'idle' && t.n === '2');
    await local.post('agent/play', { pane_id: 'p_agent', steps: 2000, interval_ms: 50 });
    await waitFor('the played turn', turn, (t) => t.turn === 'running' && t.n === '3');
    await s.typeInto(box, 'steer this way\uE007');
    await waitFor(
      'the steered message',
      () =>
        s.execute<boolean>(
          `return [...document.querySelectorAll('[data-testid="agent-feed"] [data-kind="user"][data-steered="true"]')]
             .some((el) => el.textContent.includes('steer this way'));`,
        ),
      (found) => found,
    );
    expect((await turn()).n).toBe('3');
    await s.typeInto(box, 'a thought for later');
    await shot('steer');
    await s.click('[data-testid="agent-pane"] button[aria-label="Interrupt"]');
    await waitFor('interrupted', turn, (t) => t.turn === 'idle');

    // The CLI ends: the banner offers the way back.
    await local.post('agent/exit', { pane_id: 'p_agent', code: 1 });
    await waitFor(
      'the exit banner',
      () =>
        s.execute<string | null>(
          `return document.querySelector('[data-testid="exit-banner"]')?.textContent ?? null;`,
        ),
      (text) => text?.includes('Session exited with code 1. A message resumes it.') === true,
    );
    await shot('exited');
  });
});
