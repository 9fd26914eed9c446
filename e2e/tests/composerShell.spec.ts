import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { daemonTurn } from '../lib/devDaemon';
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
    // With the pane's connection, so a turn that never shows says whether its stream was down.
    const turn = () =>
      s.execute<{ turn: string | null; n: string | null; conn: string | null }>(
        `const el = document.querySelector('[data-testid="agent-turn"]');
         return {
           turn: el?.getAttribute('data-turn') ?? null,
           n: el?.getAttribute('data-turn-number') ?? null,
           conn: document.querySelector('[data-testid="agent-conn"]')?.getAttribute('data-state') ?? null,
         };`,
      );
    await waitFor('the reply turn done', turn, (t) => t.turn === 'idle' && t.n === '2');
    // The line can read idle at 2 as the turn starts (its two parts come over two sockets): a
    // turn played before the daemon ended this one would be refused as busy.
    await waitFor(
      'the daemon done with the reply turn',
      () => daemonTurn(local, 'p_agent'),
      (t) => t === 'idle',
    );
    // A turn long enough to steer on a loaded machine, without flooding the transcript.
    await local.post('agent/play', { pane_id: 'p_agent', steps: 400, interval_ms: 250 });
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

  test('a large screenshot attached in the web view is re-encoded to at most 320 KiB', async ({}, testInfo) => {
    // Drawing, encoding and shrinking megabytes of pixels in the web view: room on a loaded machine.
    test.slow();
    const local = await rig.daemon();
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-attach-' });
    await openAgentSession(s, 'local');
    // A screenshot of noise, drawn and encoded as PNG by the web view itself (several megabytes;
    // handing those bytes over WebDriver would take longer than the call may), then handed to the
    // pane's picker input as a file, which says it changed.
    const attached = await s.executeAsync<number>(
      `const done = arguments[arguments.length - 1];
       const canvas = document.createElement('canvas');
       canvas.width = 1600;
       canvas.height = 1100;
       const g = canvas.getContext('2d');
       const pixels = g.createImageData(1600, 1100);
       let x = 7;
       for (let i = 0; i < pixels.data.length; i++) {
         x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
         pixels.data[i] = i % 4 === 3 ? 255 : x & 0xff;
       }
       g.putImageData(pixels, 0, 0);
       canvas.toBlob((png) => {
         const input = document.querySelector('[data-testid="agent-pane"] [data-testid="attach-input-picker"]');
         const files = new DataTransfer();
         files.items.add(new File([png], 'screen.png', { type: 'image/png' }));
         input.files = files.files;
         input.dispatchEvent(new Event('change', { bubbles: true }));
         done(png.size);
       }, 'image/png');`,
    );
    expect(attached).toBeGreaterThan(4_000_000);
    const src = await waitFor(
      'the attached picture',
      () =>
        s.execute<string | null>(
          `return document.querySelector('[data-testid="agent-pane"] img[alt^="Attached screen.png"]')?.getAttribute('src') ?? null;`,
        ),
      (got) => got !== null,
      60_000,
    );
    // The budget of one attachment as base64: 320 KiB.
    expect(src!.length - src!.indexOf(',') - 1).toBeLessThanOrEqual(327_680);
    expect(src!.startsWith('data:image/jpeg;base64,')).toBe(true);
    // A picture the web view can show: a JPEG whose longest side is one of the shrinking sizes.
    const shown = await waitFor(
      'the thumbnail decoded',
      () =>
        s.execute<number>(
          `const img = document.querySelector('[data-testid="agent-pane"] img[alt^="Attached screen.png"]');
           return img && img.complete ? img.naturalWidth : 0;`,
        ),
      (width) => width > 0,
    );
    expect([1568, 1176, 882, 662]).toContain(shown);
    // Drawn on screen before the picture is taken.
    await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       document.querySelector('[data-testid="agent-pane"] img[alt^="Attached screen.png"]').decode().then(() => done(null), () => done(null));`,
    );
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('attached.png'), await s.screenshot());
  });
});
