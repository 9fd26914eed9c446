import { expect, test, type Page } from '@playwright/test';
import { buildFixture, openFixture } from '../fixtures/build';
import { pointLocalAt, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';

// The agent pane mounted alone in Chromium against a development daemon: the recorded
// conversation arrives over the pane's agent stream, a turn played on the daemon keeps coming
// through socket drops, and a message sent from the box comes back with the daemon's reply.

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

  for (const where of ['fixture', 'app'] as const) {
    test(`${where}: shows the recorded conversation, and after drops mid-turn holds every event once, in order`, async ({
      page,
    }) => {
      const { rows, recorded } = await openPane(page, where);
      expect(recorded).toContain('YouList the files in this folder.');
      expect(recorded).toContain('Bash ls');

      const steps = 80;
      await daemon.post('agent/play', {
        pane_id: 'p_agent',
        steps,
        interval_ms: 25,
      });
      for (const at of [10, 40]) {
        await expect(rows.filter({ hasText: `Step ${at} of ${steps}` })).toHaveCount(1);
        expect(await daemon.post('agent/drop', { pane_id: 'p_agent' })).toEqual({
          dropped: 1,
        });
      }
      await expect(rows.filter({ hasText: 'Turn 2 finished' })).toHaveCount(1, {
        timeout: 15_000,
      });
      expect(await rows.allTextContents()).toEqual([
        ...recorded,
        'Turn 2 started',
        ...Array.from({ length: steps }, (_, i) => `Step ${i + 1} of ${steps}`),
        'Turn 2 finished',
      ]);
      // Both redials resumed "since" the last event the pane held rather than from a snapshot.
      const dials = (await daemon.get('dials')) as {
        pane: string;
        since: number | null;
      }[];
      expect(dials.filter((d) => d.since !== null)).toHaveLength(2);
    });
  }

  test('a message sent from the box shows, followed by the reply', async ({ page }) => {
    const { pane, rows, recorded } = await openPane(page);
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.fill('hello agent');
    await box.press('Enter');
    await expect(rows.filter({ hasText: 'You said: hello agent' })).toHaveCount(1);
    await expect(box).toHaveValue('');
    await expect(pane.locator('[data-pending]')).toHaveCount(0);
    expect(await rows.allTextContents()).toEqual([
      ...recorded,
      'Turn 2 started',
      'Youhello agent',
      'You said: hello agent',
      'Turn 2 finished',
    ]);
  });
});
