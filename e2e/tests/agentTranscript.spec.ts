import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { hueOf, makePng } from '../../tools/devdaemon/src/media.js';
import { startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The agent transcript in the real shell: the local daemon and a paired one behind a TLS front
// both hold pane p_agent; a message sent to each comes back as a reply turn whose picture is
// fetched through that pane's own machine, so each shows its own image.
test.describe('the agent transcript in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let paired: PairedMachines | undefined;
  test.afterEach(async () => {
    await paired?.close();
  });

  /** The picture a daemon seeded with `seed` returns first, as the data URL the page holds. */
  const firstPicture = (seed: string) =>
    `data:image/png;base64,${makePng(240, 160, (hueOf(seed) + 40) % 360).toString('base64')}`;

  test('each machine answers with its own picture, drawn in the transcript and opened in the viewer', async ({}, testInfo) => {
    // Two daemons, a TLS front and two whole reply turns in the real shell: room on a loaded machine.
    test.slow();
    // Both daemons keep their default tree, so each holds the agent pane p_agent.
    paired = await startPairedMachines({
      homePrefix: 'tarvo-transcript-',
      local: { imageSeed: 'near' },
      remote: { imageSeed: 'far' },
      remoteState: null,
      storage: { 'tarvo.chat.view': 'full' },
    });
    const { shell: s, id: remoteId, front } = paired;

    const machines = [
      { id: 'local', seed: 'near' },
      { id: remoteId, seed: 'far' },
    ];
    for (const [n, machine] of machines.entries()) {
      await openAgentSession(s, machine.id);
      await s.typeInto('[data-testid="agent-pane"] textarea', `hello from test ${n}\uE007`);
      const src = await waitFor(
        'the picture drawn',
        () =>
          s.execute<string | null>(
            `const img = document.querySelector('[data-testid="agent-pane"] .agent-thumb-image');
             return img && img.complete && img.naturalWidth > 0 ? img.getAttribute('src') : null;`,
          ),
        (got) => got !== null,
      );
      expect(src).toBe(firstPicture(machine.seed));
      await waitFor(
        'the reply finished',
        () =>
          s.execute<boolean>(
            `return !!document.querySelector('[data-testid="agent-pane"] [data-kind="assistant"][data-message-id] pre code');`,
          ),
        (done) => done,
      );
      // The picture loading and the reply growing under it never left the view short of the end.
      await waitFor(
        'the view at the end',
        () =>
          s.execute<number>(
            `const el = document.querySelector('[data-testid="agent-feed"]');
             return el.scrollHeight - el.scrollTop - el.clientHeight;`,
          ),
        (distance) => distance <= 4,
      );
      writeFileSync(testInfo.outputPath(`transcript-${n}.png`), await s.screenshot());
    }

    // The viewer opens on the picture of the pane on screen.
    await s.click('[data-testid="agent-pane"] .agent-thumb');
    await waitFor(
      'the viewer',
      () =>
        s.execute<number>(
          `const img = document.querySelector('[role="dialog"] img.agent-viewer-image');
           return img && img.complete ? img.naturalWidth : 0;`,
        ),
      (width) => width === 240,
    );
    writeFileSync(testInfo.outputPath('viewer.png'), await s.screenshot());
    expect(front.seen.some((seen) => seen.path === '/ws/panes/p_agent' && seen.authorized)).toBe(
      true,
    );
  });
});
