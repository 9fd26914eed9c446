import { expect, test } from '@playwright/test';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import {
  rebootPage,
  shellAvailable,
  startShell,
  waitFor,
  type ShellSession,
} from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { startTlsFront, type TlsFront } from '../lib/tlsFront';
import { makePki, storeMachine } from '../lib/tlsPeer';

// The message box in the real shell: the local daemon and a paired one behind a TLS front both
// hold pane p_agent, and the words typed for each stay with their own machine; a message sent in
// WebKitGTK starts a turn, and one typed while a turn plays steers it.
test.describe('the composer in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let local: DevDaemonProcess | undefined;
  let remote: DevDaemonProcess | undefined;
  let front: TlsFront | undefined;
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await front?.close();
    await remote?.stop();
    await local?.stop();
  });

  test('drafts stay with their machine, a message sends and a second one steers the playing turn', async ({}, testInfo) => {
    // Two daemons, a TLS front and a reply turn in the real shell: room on a loaded machine.
    test.slow();
    local = await startDevDaemon();
    remote = await startDevDaemon();
    const pki = makePki();
    front = await startTlsFront(pki, remote.port);
    const home = mkdtempSync(join(tmpdir(), 'tarvo-composer-'));
    const remoteId = storeMachine(home, pki, front.port);
    shell = await startShell({ home });
    const s = shell;
    await rebootPage(s, local.base, { storage: { 'tarvo.chat.view': 'full' } });

    const box = '[data-testid="agent-pane"] textarea[aria-label="Message"]';
    const open = async (machine: string) => {
      const row = `[data-testid="session-row"][data-machine="${machine}"][data-tab="t_agent"]`;
      await waitFor(
        `the agent session of ${machine}`,
        () => s.execute<boolean>(`return !!document.querySelector(arguments[0]);`, [row]),
        (found) => found,
      );
      await s.execute(`document.querySelector(arguments[0]).click();`, [row]);
      await waitFor(
        'the pane connected',
        () =>
          s.execute<string | null>(
            `return document.querySelector('[data-testid="agent-conn"]')?.getAttribute('data-state') ?? null;`,
          ),
        (state) => state === 'connected',
      );
    };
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
    await s.execute(
      `const el = document.querySelector(arguments[0]);
       const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
       set.call(el, ''); el.dispatchEvent(new Event('input', { bubbles: true }));`,
      [box],
    );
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
    await s.execute(
      `const el = document.querySelector(arguments[0]);
       const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
       set.call(el, ''); el.dispatchEvent(new Event('input', { bubbles: true }));`,
      [box],
    );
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
