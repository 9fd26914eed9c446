import { expect, test, type Locator, type Page } from '@playwright/test';
import { buildFixture, openFixture } from '../fixtures/build';
import { pointLocalAt, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';

// The agent pane mounted alone in Chromium against a development daemon: the recorded
// conversation arrives over the pane's agent stream and is folded into one row per message and
// per call, a turn played on the daemon keeps coming through socket drops, and a message sent from
// the box comes back with the daemon's reply.

test.beforeAll(async () => {
  await buildFixture('agentPane');
});

test.describe('the agent pane over the development daemon', () => {
  let daemon: DevDaemonProcess;
  test.beforeEach(async () => {
    daemon = await startDevDaemon();
  });
  test.afterEach(async () => {
    await daemon.stop();
  });

  /** The pane alone on the fixture page, or the agent session picked from the app's list. */
  async function openPane(page: Page, where: 'fixture' | 'app' = 'fixture') {
    if (where === 'app') {
      await pointLocalAt(page, daemon.base);
      await page.goto('/');
      await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    } else {
      // The fixture page is served by the test itself, so Chromium counts it as a public page
      // whose sockets to 127.0.0.1 need the local network permission the app's own origin does not.
      await page.context().grantPermissions(['local-network-access']);
      await openFixture(page, `base=${encodeURIComponent(daemon.base)}&pane=p_agent`, 'agentPane');
    }
    const pane = page.getByTestId('agent-pane');
    const rows = pane.getByTestId('agent-feed').locator('li');
    await expect(rows.filter({ hasText: 'The folder holds README.md and src.' })).toHaveCount(1);
    await expect(pane.getByTestId('agent-conn')).toHaveAttribute('data-state', 'connected');
    return { pane, rows, recorded: await rows.allTextContents() };
  }

  /** The turn line once turn `n` has finished. */
  const finished = (pane: Locator, n: number) =>
    pane.locator(`[data-testid="agent-turn"][data-turn="idle"][data-turn-number="${n}"]`);

  test('folds the recording: the streamed reply is one row, each result stands in its call row', async ({
    page,
  }) => {
    const { pane, recorded } = await openPane(page);
    // The snapshot is drawn at once: one row per message, call and note, none per result, and
    // the subagent's own steps stay in its lane.
    expect(recorded).toEqual([
      'Permission mode set to acceptEdits',
      'YouList the files in this folder.',
      'Thought · 12 tokens',
      'Bash lsREADME.md',
      'Read README.md# Demo',
      'Bash cat NOTES.mdFailed: cat: NOTES.md: No such file or directory',
      'Task Survey the src foldersrc holds main.ts and util.ts.',
      'Bash npm run buildCommand running in background with ID: b1',
      'Background command completed (exit code 0): npm run build',
      'The folder holds README.md and src.',
    ]);
    const calls = await pane.locator('[data-kind="tool"]').evaluateAll((rows) =>
      rows.map((row) => [
        (row as HTMLElement).dataset.call,
        (row as HTMLElement).dataset.state,
        row.querySelector('.agent-tool-call')?.textContent,
        row.querySelector('.agent-tool-result')?.textContent,
      ]),
    );
    expect(calls).toEqual([
      ['c1', 'ok', 'Bash ls', 'README.md'],
      ['c2', 'ok', 'Read README.md', '# Demo'],
      ['c3', 'failed', 'Bash cat NOTES.md', 'Failed: cat: NOTES.md: No such file or directory'],
      ['c4', 'ok', 'Task Survey the src folder', 'src holds main.ts and util.ts.'],
      ['c7', 'ok', 'Bash npm run build', 'Command running in background with ID: b1'],
    ]);
    const reply = pane.locator('[data-kind="assistant"]');
    expect(await reply.getAttribute('data-streaming')).toBeNull();
    await expect(finished(pane, 1)).toHaveText('idle');
  });

  for (const where of ['fixture', 'app'] as const) {
    test(`${where}: shows the recorded conversation, and after drops mid-turn holds every event once, in order`, async ({
      page,
    }) => {
      const { pane, rows, recorded } = await openPane(page, where);
      expect(recorded).toContain('YouList the files in this folder.');
      expect(recorded).toContain('Bash lsREADME.md');

      const steps = 80;
      await daemon.post('agent/play', {
        pane_id: 'p_agent',
        steps,
        interval_ms: 25,
      });
      for (const at of [10, 40]) {
        await expect(rows.filter({ hasText: `Step ${at} of ${steps}` })).toHaveCount(1);
        // A loaded machine may have the pane between two dials of its own (a
        // wake check replaces a quiet socket): drop once it holds one again.
        await expect.poll(() => daemon.post('agent/drop', { pane_id: 'p_agent' })).toEqual({
          dropped: 1,
        });
      }
      await expect(finished(pane, 2)).toHaveCount(1, { timeout: 15_000 });
      expect(await rows.allTextContents()).toEqual([
        ...recorded,
        ...Array.from({ length: steps }, (_, i) => `Step ${i + 1} of ${steps}`),
      ]);
      // Every redial (the two drops' and any of the pane's own) resumed "since" the
      // last event the pane held rather than from a snapshot.
      const dials = (await daemon.get('dials')) as {
        pane: string;
        since: number | null;
      }[];
      const agentDials = dials.filter((d) => d.pane === 'p_agent');
      const firstResumed = agentDials.findIndex((d) => d.since !== null);
      expect(firstResumed).toBeGreaterThan(0);
      const redials = agentDials.slice(firstResumed);
      expect(redials.length).toBeGreaterThanOrEqual(2);
      expect(redials.filter((d) => d.since === null)).toEqual([]);
    });
  }

  test('a message sent from the box shows, followed by the reply', async ({ page }) => {
    const { pane, rows, recorded } = await openPane(page);
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.fill('hello agent');
    await box.press('Enter');
    await expect(rows.filter({ hasText: 'You said: hello agent' })).toHaveCount(1);
    await expect(box).toHaveValue('');
    await expect(finished(pane, 2)).toHaveCount(1);
    await expect(pane.locator('[data-pending]')).toHaveCount(0);
    expect(await rows.allTextContents()).toEqual([
      ...recorded,
      'Youhello agent',
      'You said: hello agent',
    ]);
  });
});
