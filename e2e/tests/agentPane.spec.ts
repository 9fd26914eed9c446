import { expect, test, type Locator, type Page } from '@playwright/test';
import { buildFixture, openFixture } from '../fixtures/build';
import { daemonTurn, loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';
import { questionsAndAnswers } from '../lib/conversation';

// The agent pane in Chromium against a development daemon: the recorded conversation arrives over
// the pane's agent stream and is drawn as the transcript (a run of calls as one step group, the
// replies as Markdown), a turn played on the daemon keeps coming through socket drops, a message
// sent from the box comes back as a reply turn that streams in place, and the view follows the
// end, keeps the reader's place while older history loads, and comes back where it was left.

test.beforeAll(async () => {
  await buildFixture('agentPane');
});

/** The full view: every step drawn (the quiet view folds them behind each message). */
async function fullView(page: Page) {
  await page.addInitScript(() => localStorage.setItem('tarvo.chat.view', 'full'));
}

/**
 * Every item the feed holds, top to bottom, as its kind and its words without the times around
 * them, as a reader scrolling through it sees them: the feed draws only the items near the view.
 * The view is left at the end, following it again.
 */
function itemTexts(feed: Locator): Promise<string[]> {
  return feed.evaluate(async (el) => {
    const drawn = () =>
      new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const seen = new Map<string, string>();
    const read = () => {
      for (const li of el.querySelectorAll<HTMLElement>('li[data-feed-id]')) {
        const id = li.dataset.feedId!;
        if (seen.has(id)) continue;
        const body = (li.querySelector('.agent-item-body') ?? li).cloneNode(true) as HTMLElement;
        for (const foot of body.querySelectorAll(
          '.agent-bubble-foot, .agent-row-actions, .agent-code-head',
        ))
          foot.remove();
        seen.set(id, `${li.dataset.item ?? 'note'}: ${body.textContent ?? ''}`);
      }
    };
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    el.scrollTop = 0;
    await drawn();
    read();
    for (let i = 0; i < 1000 && el.scrollTop + el.clientHeight < el.scrollHeight - 1; i++) {
      el.scrollTop += Math.max(1, el.clientHeight / 2);
      await drawn();
      read();
    }
    for (let i = 0; i < 20 && el.scrollHeight - el.scrollTop - el.clientHeight > 1; i++) {
      el.scrollTop = el.scrollHeight;
      await drawn();
    }
    return [...seen.values()];
  });
}

/** Two frames in the page: the feed has drawn the items a scroll brought into view. */
const drawnAfterScroll = (feed: Locator) =>
  feed.evaluate(
    () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
  );

/**
 * The reader moves the log to `fraction` of its height, as a drag of its scroll bar would: a press
 * on the log, then the move; the items it brings into view are drawn.
 */
const readerScrolls = async (feed: Locator, fraction: number) => {
  await feed.evaluate((el, at) => {
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    el.scrollTop = Math.floor(el.scrollHeight * at);
  }, fraction);
  await drawnAfterScroll(feed);
};

/** How far the log is from its end, in pixels. */
const fromEnd = (feed: Locator) =>
  feed.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);

test.describe('the agent pane over the development daemon', () => {
  const daemon = useDevDaemon();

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
    const feed = pane.getByRole('log', { name: 'Agent feed' });
    await expect(
      feed.locator('li').filter({ hasText: 'The folder holds README.md and src.' }),
    ).toHaveCount(1);
    await expect(pane.getByTestId('agent-conn')).toHaveAttribute('data-state', 'connected');
    return { pane, feed, recorded: await itemTexts(feed) };
  }

  /** The agent session picked from the app's list, without waiting for what it draws. */
  async function openInApp(page: Page) {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    const pane = page.getByTestId('agent-pane');
    return { pane, feed: pane.getByRole('log', { name: 'Agent feed' }) };
  }

  /** The turn line once turn `n` has finished. */
  const finished = (pane: Locator, n: number) =>
    pane.locator(`[data-testid="agent-turn"][data-turn="idle"][data-turn-number="${n}"]`);

  /**
   * Turn `n` is over. In the app the turn line pairs the tree's turn with the number of the turn
   * the stream last started, so as turn n starts it can read "idle" at n before the turn has done
   * anything: the line reaches n first, then the daemon ends the turn, then the line reads idle.
   */
  async function turnOver(pane: Locator, n: number) {
    await expect(pane.getByTestId('agent-turn')).toHaveAttribute('data-turn-number', String(n));
    await expect.poll(() => daemonTurn(daemon, 'p_agent')).toBe('idle');
    await expect(finished(pane, n)).toHaveCount(1);
  }

  /** A message whose turn `n` the CLI answers with nothing: the error row that carries the hint. */
  async function silentReply(pane: Locator, feed: Locator, n: number): Promise<Locator> {
    await daemon.post('agent/script', { pane_id: 'p_agent', next_reply: 'silent' });
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.fill('anyone there?');
    await box.press('Enter');
    await turnOver(pane, n);
    return feed.locator('[data-kind="error"]').filter({ hasText: 'The CLI wrote nothing' });
  }

  test('draws the recording: a run of calls is one step group, the streamed reply one finished row', async ({
    page,
  }) => {
    await fullView(page);
    const { pane, feed, recorded } = await openPane(page);
    expect(recorded.map((t) => t.split(':')[0])).toEqual([
      'note',
      'user',
      'thinking',
      'steps',
      'note',
      'assistant',
    ]);
    // The recording is from an earlier day, so each stamp carries its date: it still fits its
    // gutter and ends before the row's own text begins.
    const stamps = await feed.locator('li.agent-item:not(.agent-item-wide)').evaluateAll((items) =>
      items.map((li) => {
        const gutter = li.querySelector<HTMLElement>('.agent-gutter')!;
        const body = li.querySelector<HTMLElement>('.agent-item-body')!;
        return {
          text: gutter.textContent,
          fits: gutter.scrollWidth <= gutter.clientWidth,
          clear: gutter.getBoundingClientRect().right <= body.getBoundingClientRect().left,
        };
      }),
    );
    expect(stamps.filter((s) => s.text !== '').length).toBeGreaterThan(2);
    for (const stamp of stamps) expect(stamp, stamp.text ?? '').toMatchObject({ fits: true, clear: true });
    const group = feed.locator('li[data-item="steps"]');
    await expect(group.locator('.agent-steps-count')).toHaveText('5 steps');
    await expect(group.locator('.agent-steps')).toHaveAttribute('data-status', 'failed');
    const steps = await group
      .locator('[data-history-row]')
      .evaluateAll((lines) =>
        lines.map((l) => [(l as HTMLElement).dataset.call, (l as HTMLElement).dataset.state]),
      );
    expect(steps).toEqual([
      ['c1', 'ok'],
      ['c2', 'ok'],
      ['c3', 'failed'],
      ['c4', 'ok'],
      ['c7', 'ok'],
    ]);
    // Opening a step shows its input and output.
    await group.locator('[data-call="c3"] button').first().click();
    await expect(group.locator('[data-call="c3"]')).toContainText(
      'cat: NOTES.md: No such file or directory',
    );
    const reply = feed.locator('[data-kind="assistant"]');
    await expect(reply).toHaveCount(1);
    expect(await reply.getAttribute('data-streaming')).toBeNull();
    await expect(finished(pane, 1)).toHaveText('idle');
  });

  for (const where of ['fixture', 'app'] as const) {
    test(`${where}: shows the recorded conversation, and after drops mid-turn holds every event once, in order`, async ({
      page,
    }) => {
      await fullView(page);
      const { pane, feed, recorded } = await openPane(page, where);
      const steps = 80;
      await daemon.post('agent/play', {
        pane_id: 'p_agent',
        steps,
        interval_ms: 25,
      });
      // The feed draws only the items about the view and follows the end, so a step the page
      // drew may already have left the window: wait for the newest step drawn to pass it.
      const newestStep = async () => {
        const texts = await feed.locator('li').allTextContents();
        return Math.max(0, ...texts.map((t) => Number(/Step (\d+) of /.exec(t)?.[1] ?? 0)));
      };
      for (const at of [10, 40]) {
        await expect.poll(newestStep).toBeGreaterThanOrEqual(at);
        // A loaded machine may have the pane between two dials of its own (a
        // wake check replaces a quiet socket): drop once it holds one again.
        await expect.poll(() => daemon.post('agent/drop', { pane_id: 'p_agent' })).toEqual({
          dropped: 1,
        });
      }
      // The turn line follows the machine's tree, which can say the turn ended before the stream
      // has caught up after a drop: wait for the last step itself.
      await expect(
        feed.locator('li').filter({ hasText: `Step ${steps} of ${steps}` }),
      ).toHaveCount(1, { timeout: 15_000 });
      await expect(finished(pane, 2)).toHaveCount(1, { timeout: 15_000 });
      expect(await itemTexts(feed)).toEqual([
        ...recorded,
        ...Array.from({ length: steps }, (_, i) => `assistant: Step ${i + 1} of ${steps}`),
      ]);
      // Every redial (the two drops' and any of the pane's own) resumed "since" the
      // last event the pane held rather than from a snapshot. A slow page may draw step 40
      // only after the whole turn arrived, so the second redial can come after the turn's
      // end: wait for it rather than read the dials once.
      const redialsOf = async () => {
        const dials = (await daemon.get('dials')) as {
          pane: string;
          since: number | null;
        }[];
        const agentDials = dials.filter((d) => d.pane === 'p_agent');
        const firstResumed = agentDials.findIndex((d) => d.since !== null);
        expect(firstResumed).toBeGreaterThan(0);
        return agentDials.slice(firstResumed);
      };
      await expect.poll(async () => (await redialsOf()).length).toBeGreaterThanOrEqual(2);
      expect((await redialsOf()).filter((d) => d.since === null)).toEqual([]);
    });
  }

  test('a message gets a reply turn: thinking, three calls in one group, a streamed Markdown reply with copyable code', async ({
    page,
  }) => {
    await fullView(page);
    const { pane, feed, recorded } = await openPane(page);
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.fill('hello agent');
    await box.press('Enter');
    await expect(box).toHaveValue('');
    await expect(finished(pane, 2)).toHaveCount(1);
    await expect(pane.locator('[data-pending]')).toHaveCount(0);
    const texts = await itemTexts(feed);
    expect(texts.slice(0, recorded.length)).toEqual(recorded);
    expect(texts.slice(recorded.length).map((t) => t.split(':')[0])).toEqual([
      'user',
      'thinking',
      'steps',
      'assistant',
    ]);
    const group = feed.locator('li[data-item="steps"]').last();
    await expect(group.locator('.agent-steps-count')).toHaveText('3 steps');
    await expect(group.locator('.agent-steps-verbs')).toHaveText('Read · Bash · Screenshot');
    await expect(group.locator('.agent-steps')).toHaveAttribute('data-status', 'failed');
    const reply = feed.locator('[data-kind="assistant"]').last();
    await expect(reply).not.toHaveAttribute('data-streaming');
    await expect(reply.locator('.agent-md-paragraph').first()).toHaveText('You said: hello agent');
    await expect(reply.locator('pre code')).toContainText('function greet(name)');
    await expect(reply.locator('td')).toHaveText(['README.md', '2', 'src/main.js', '14']);
    await expect(reply.getByRole('button', { name: 'Copy code' })).toHaveCount(1);
  });

  test('a finished turn carries its duration; a rewind keeps the conversation before it as an earlier one that hides', async ({
    page,
  }) => {
    await fullView(page);
    const { pane, feed } = await openPane(page, 'app');
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.fill('hello agent');
    await box.press('Enter');
    await turnOver(pane, 2);
    // The turn's last item holds the chip in its gutter, named by the turn's total.
    const last = feed.locator('li[data-feed-id]').last();
    await expect(last).toHaveAttribute('data-item', 'assistant');
    await expect(last.locator('.agent-turn-chip')).toHaveAttribute('aria-label', /^took (<1s|\d+s)$/);
    await expect(last.locator('.agent-turn-chip')).toHaveAttribute('title', /^Turn 2 took .+, first reply after /);

    // The reader scrolls up first, so a picture still loading does not pin the view back down
    // under the pointer.
    await feed.hover();
    await page.mouse.wheel(0, -600);
    await expect(pane.getByRole('button', { name: 'Scroll to end' })).toBeVisible();
    const mine = feed.locator('[data-kind="user"]').filter({ hasText: 'hello agent' });
    await mine.hover();
    await mine.getByRole('button', { name: 'Rewind to before this message' }).click();
    await page
      .getByRole('dialog', { name: 'Rewind to before this message?' })
      .getByRole('button', { name: 'Rewind' })
      .click();
    const earlier = feed.getByRole('group', { name: 'Earlier conversation' });
    await expect(earlier).toContainText('You said: hello agent');
    await expect(earlier).toContainText('The folder holds README.md and src.');
    const mark = feed.getByRole('note').filter({ hasText: 'New conversation starts here' });
    await expect(mark).toContainText('Rewound to before “hello agent”');
    // Read-only: nothing in it rewinds, and no chip is drawn for its turns.
    await expect(earlier.getByRole('button', { name: 'Rewind to before this message' })).toHaveCount(0);
    await expect(earlier.locator('.agent-turn-chip')).toHaveCount(0);

    await feed.hover();
    await page.mouse.wheel(0, -600);
    await feed.getByRole('button', { name: 'Hide earlier conversation' }).click();
    await expect(earlier).toHaveCount(0);
    await expect(mark).toBeVisible();
    await feed.getByRole('button', { name: 'Show earlier conversation' }).click();
    await expect(earlier).toContainText('You said: hello agent');

    // The new conversation's turn is timed again, below the mark.
    await box.fill('and now');
    await box.press('Enter');
    await turnOver(pane, 3);
    await expect(feed.locator('li[data-feed-id]').last().locator('.agent-turn-chip')).toHaveAttribute(
      'title',
      /^Turn 3 took /,
    );
    await expect(earlier).not.toContainText('and now');
  });

  test('a retried reply shows the retry as it stands; a CLI that stays silent offers a restart; the start warnings sit above the feed', async ({
    page,
  }) => {
    await fullView(page);
    const { pane, feed } = await openPane(page, 'app');
    const box = pane.getByRole('textbox', { name: 'Message' });
    await daemon.post('agent/script', { pane_id: 'p_agent', next_reply: 'retry' });
    await box.fill('try hard');
    await box.press('Enter');
    await turnOver(pane, 2);
    const retry = feed.locator('[data-kind="retry"]');
    await expect(retry.getByRole('status')).toHaveText('Reconnected');
    await expect(retry).toContainText('Attempts: 2 of 5');
    await retry.getByRole('button', { name: 'Details' }).click();
    await expect(retry).toContainText('Reconnected on attempt 2.');
    await expect(retry.locator('li')).toContainText(['Attempt 1 failed: 529 overloaded']);

    const hint = await silentReply(pane, feed, 3);
    await hint.getByRole('button', { name: 'Restart session' }).click();
    await page
      .getByRole('dialog', { name: 'Restart this session?' })
      .getByRole('button', { name: 'Restart' })
      .click();
    await expect
      .poll(async () =>
        ((await daemon.get('requests')) as { type: string }[]).filter((r) => r.type === 'pane.restart'),
      )
      .toEqual([{ type: 'pane.restart', params: { pane_id: 'p_agent', force: true } }]);

    await daemon.post('agent/append', {
      pane_id: 'p_agent',
      events: [
        {
          type: 'session.started',
          session_id: 'dev-session',
          model: 'opus',
          cwd: '/home/dev/demo',
          cli_version: '0.0.0-dev',
          commands: [],
          warnings: ['MCP server "quillet" did not start'],
        },
      ],
    });
    await expect(pane.getByRole('note', { name: 'Session details' })).toHaveText(
      'MCP server "quillet" did not start',
    );
  });

  test('a CLI that stays silent offers a terminal in its workspace to finish its set-up', async ({ page }) => {
    await fullView(page);
    const { pane, feed } = await openPane(page, 'app');
    const hint = await silentReply(pane, feed, 2);
    await hint.getByRole('button', { name: 'Finish setup in a terminal' }).click();
    // The machine's own command for the CLI, alone, in a terminal named after it.
    const tree = (await daemon.get('tree')) as { catalog: { claude: { command: { resolved: string } } } };
    await expect
      .poll(async () => (await loggedRequests(daemon, 'pane.create')).map((r) => r.params.command))
      .toEqual([[tree.catalog.claude.command.resolved]]);
    const [tab] = await loggedRequests(daemon, 'tab.create');
    expect(tab?.params).toEqual({ workspace_id: 'w_demo', name: 'claude setup' });
    // The new terminal is the session on screen.
    await expect(page.getByTestId('terminal-host')).toBeVisible();
  });

  test('a streamed reply grows in one row pinned at the end; scrolled up, the view holds until "Scroll to end"', async ({
    page,
  }) => {
    await page.setViewportSize({ width: 900, height: 500 });
    await fullView(page);
    const { pane, feed } = await openPane(page);
    const steps = 60;
    await daemon.post('agent/play', {
      pane_id: 'p_agent',
      steps,
      interval_ms: 80,
      streaming: true,
    });
    const growing = feed.locator('[data-kind="assistant"][data-streaming]');
    for (const at of [8, 16]) {
      await expect(growing).toContainText(`Step ${at} of ${steps}`);
      await expect(growing).toHaveCount(1);
      expect(await fromEnd(feed)).toBeLessThanOrEqual(4);
    }
    // The reader scrolls up: the view holds while the reply keeps growing under it.
    await feed.hover();
    await page.mouse.wheel(0, -300);
    const toEnd = pane.getByRole('button', { name: 'Scroll to end' });
    await expect(toEnd).toBeVisible();
    const held = await feed.evaluate((el) => el.scrollTop);
    await expect(growing).toContainText(`Step 30 of ${steps}`);
    expect(await feed.evaluate((el) => el.scrollTop)).toBe(held);
    expect(await fromEnd(feed)).toBeGreaterThan(4);

    // The button brings the view down and following resumes; focus stays in the message box.
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.focus();
    await toEnd.click();
    await expect(toEnd).toHaveCount(0);
    await expect(box).toBeFocused();
    await expect(finished(pane, 2)).toHaveCount(1, { timeout: 20_000 });
    expect(await fromEnd(feed)).toBeLessThanOrEqual(4);
    await expect(feed.locator('[data-kind="assistant"]').last()).toContainText(
      `Step ${steps} of ${steps}`,
    );
  });

  test('a long conversation draws the items about the view: a page up holds each row as it is measured, Home reaches the oldest held, and a reply at the end is followed', async ({
    page,
  }) => {
    await page.setViewportSize({ width: 900, height: 600 });
    await fullView(page);
    const events = questionsAndAnswers(1200, 3);
    await daemon.post('agent/append', { pane_id: 'p_agent', events });
    const { pane, feed } = await openInApp(page);
    await expect(feed.locator('li').filter({ hasText: 'Answer 599' })).toHaveCount(1);
    const drawnCount = () => feed.locator('li[data-feed-id]').count();
    expect(await drawnCount()).toBeLessThan(80);
    /** The first item reaching below the log's top, and how far its top sits above it. */
    const atTop = () =>
      feed.evaluate((el) => {
        const top = el.getBoundingClientRect().top;
        const row = [...el.querySelectorAll<HTMLElement>('li[data-feed-id]')].find(
          (li) => li.getBoundingClientRect().bottom > top,
        );
        return row ? `${row.dataset.feedId} ${Math.round(top - row.getBoundingClientRect().top)}` : '';
      });

    // Each page up draws items never measured; once they are, the row read stays where it was.
    // (A key's page scrolls smoothly over several frames: the reader's page here is at once.)
    let last = '';
    for (let i = 0; i < 6; i++) {
      await feed.evaluate((el) => {
        el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
        el.scrollBy({ top: -el.clientHeight, behavior: 'instant' });
      });
      await drawnAfterScroll(feed);
      const now = await atTop();
      expect(now).not.toBe(last);
      await drawnAfterScroll(feed);
      expect(await atTop()).toBe(now);
      last = now;
    }
    expect(await drawnCount()).toBeLessThan(80);

    // A reply while the reader is up there leaves the view where it is.
    await daemon.post('agent/play', { pane_id: 'p_agent', steps: 2, interval_ms: 10 });
    await expect(pane.getByRole('button', { name: 'Scroll to end' })).toBeVisible();
    await expect(feed.locator('li').filter({ hasText: 'Step 2 of 2' })).toHaveCount(0);
    expect(await atTop()).toBe(last);

    // Home reaches the oldest row the pane opened with (and asks for the page before it, which
    // lands above it without moving it).
    await feed.focus();
    await feed.press('Home');
    await expect(feed.locator('li').filter({ hasText: 'Question 500' })).toBeInViewport();
    await expect(feed.locator('li').filter({ hasText: 'Question 499' })).toHaveCount(1);
    await expect(feed.locator('li').filter({ hasText: 'Question 500' })).toBeInViewport();

    // End comes back to the last reply, and the next one is followed.
    await feed.press('End');
    await expect(feed.locator('li').filter({ hasText: 'Step 2 of 2' })).toHaveCount(1);
    await expect.poll(() => fromEnd(feed)).toBeLessThanOrEqual(4);
    await daemon.post('agent/play', { pane_id: 'p_agent', steps: 3, interval_ms: 10 });
    await expect(feed.locator('li').filter({ hasText: 'Step 3 of 3' })).toHaveCount(1);
    await expect.poll(() => fromEnd(feed)).toBeLessThanOrEqual(4);
    expect(await drawnCount()).toBeLessThan(80);
  });

  test('the picture a call returned opens in the viewer; a picture that arrives empty says so', async ({
    page,
  }) => {
    await fullView(page);
    const { pane, feed } = await openPane(page, 'app');
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.fill('show me');
    await box.press('Enter');
    await turnOver(pane, 2);
    const thumb = feed.getByRole('button', { name: 'Open screenshot.png' });
    await expect(thumb).toBeVisible();
    await thumb.click();
    const viewer = page.getByRole('dialog', { name: 'screenshot.png' });
    await expect(viewer).toBeVisible();
    await expect(viewer.locator('.agent-viewer-meta')).toHaveText(/^240 x 160 · PNG · \d+ (B|KB)$/);
    const drawn = await viewer
      .locator('img.agent-viewer-image')
      .evaluate((img) => (img as HTMLImageElement).naturalWidth);
    expect(drawn).toBe(240);
    // Two fingers moving apart zoom about their midpoint; lifting them leaves the zoom.
    const stage = await viewer.locator('.agent-viewer-stage').boundingBox();
    const cx = stage!.x + stage!.width / 2;
    const cy = stage!.y + stage!.height / 2;
    const cdp = await page.context().newCDPSession(page);
    const touch = (type: 'touchStart' | 'touchMove' | 'touchEnd', spread: number) =>
      cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints:
          type === 'touchEnd'
            ? []
            : [
                { x: cx - spread, y: cy, id: 1 },
                { x: cx + spread, y: cy, id: 2 },
              ],
      });
    await touch('touchStart', 40);
    for (const spread of [60, 80, 100, 120]) await touch('touchMove', spread);
    await touch('touchEnd', 0);
    const scale = () =>
      viewer
        .locator('img.agent-viewer-image')
        .evaluate((img) => new DOMMatrix(getComputedStyle(img).transform).a);
    await expect.poll(scale).toBeCloseTo(3, 1);
    await page.keyboard.press('Escape');
    await expect(viewer).toHaveCount(0);

    await daemon.post('agent/script', { pane_id: 'p_agent', media: 'empty' });
    await box.fill('again');
    await box.press('Enter');
    await turnOver(pane, 3);
    await expect(
      feed.getByRole('img', {
        name: 'Image unavailable: the image did not arrive whole',
      }),
    ).toHaveCount(1);
  });

  test('markup and script links from the agent are drawn as text', async ({ page }) => {
    await fullView(page);
    const { feed } = await openPane(page);
    await daemon.post('agent/append', {
      pane_id: 'p_agent',
      events: [
        {
          type: 'message.user',
          text: '<img src=x onerror="window.__hit=1">',
          images: [],
        },
        {
          type: 'message.assistant',
          blocks: [
            {
              kind: 'text',
              text: 'Try [this](javascript:window.__hit=2) or <b onmouseover="x()">bold</b>.',
            },
          ],
          streaming: false,
          message_id: 'm-markup',
        },
      ],
    });
    const reply = feed.locator('[data-message-id="m-markup"]');
    await expect(reply).toContainText('[this](javascript:window.__hit=2)');
    await expect(reply).toContainText('<b onmouseover="x()">bold</b>');
    await expect(
      feed.locator('li').filter({ hasText: '<img src=x onerror="window.__hit=1">' }),
    ).toHaveCount(1);
    expect(await feed.locator('img, b, a[href^="javascript"]').count()).toBe(0);
    expect(await page.evaluate(() => (window as { __hit?: number }).__hit)).toBeUndefined();
  });

  test('reaching the top prepends older history without moving the row being read, and a return lands on the same row', async ({
    page,
  }) => {
    await page.setViewportSize({ width: 900, height: 600 });
    await fullView(page);
    // More than one snapshot holds, so the pane opens with older history to page in.
    const events = questionsAndAnswers(300);
    await daemon.post('agent/append', { pane_id: 'p_agent', events });
    const { pane, feed } = await openInApp(page);
    await expect(feed.locator('li').filter({ hasText: 'Answer 149' })).toHaveCount(1);
    // Just below the top the reader stands on the oldest row held (the feed draws the rows near
    // the view); at the top the page lands above it.
    await feed.evaluate((el) => {
      el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      el.scrollTop = 20;
    });
    const spacerFirst = () =>
      feed.evaluate((el) =>
        el.querySelector('[data-feed-items] > li')?.hasAttribute('data-window-spacer'),
      );
    await expect.poll(spacerFirst).toBe(false);
    await drawnAfterScroll(feed);
    const first = await feed.locator('li[data-feed-id]').first().getAttribute('data-feed-id');
    const count = await feed.locator('li[data-feed-id]').count();
    await readerScrolls(feed, 0);
    await expect(feed.locator('li[data-feed-id]')).not.toHaveCount(count);
    await expect(pane.getByText('Loading older history…')).toHaveCount(0);
    await expect(feed.locator('li[data-feed-id]').first()).not.toHaveAttribute(
      'data-feed-id',
      first!,
    );
    const place = await feed.evaluate((el, id) => {
      const row = el.querySelector<HTMLElement>(`li[data-feed-id="${id}"]`)!;
      // At the top, the row stood just under the list's own offset in the log.
      const list = el.querySelector<HTMLElement>('[data-feed-items]')!;
      return {
        moved: row.getBoundingClientRect().top - el.getBoundingClientRect().top - list.offsetTop,
        scrollTop: el.scrollTop,
      };
    }, first);
    // The rows prepended above pushed the content down, and the view moved with them.
    expect(place.scrollTop).toBeGreaterThan(0);
    expect(Math.abs(place.moved)).toBeLessThanOrEqual(1);

    // Leave for the shell session and come back: the same row stands at the same place.
    await readerScrolls(feed, 2 / 3);
    const left = await feed.evaluate((el) => {
      const top = el.getBoundingClientRect().top;
      const row = [...el.querySelectorAll<HTMLElement>('li[data-feed-id]')].find(
        (li) => li.getBoundingClientRect().bottom > top,
      )!;
      return {
        id: row.dataset.feedId,
        offset: top - row.getBoundingClientRect().top,
        text: row.textContent,
      };
    });
    await page.locator('[data-testid="session-row"][data-tab="t_shell"]').click();
    await expect(pane).toHaveCount(0);
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    // The feed draws the rows about the reader's place, not the end they left.
    await expect(feed.locator('li[data-feed-id]').first()).toBeVisible();
    // The same row at the same place, within a pixel.
    await expect
      .poll(() =>
        feed.evaluate(
          (el, was) => {
            const top = el.getBoundingClientRect().top;
            const row = [...el.querySelectorAll<HTMLElement>('li[data-feed-id]')].find(
              (li) => li.getBoundingClientRect().bottom > top,
            );
            if (!row) return 'no row';
            const offset = top - row.getBoundingClientRect().top;
            return row.textContent === was.text && Math.abs(offset - was.offset) <= 1
              ? 'same place'
              : `${row.textContent} at ${offset}`;
          },
          { text: left.text, offset: left.offset },
        ),
      )
      .toBe('same place');
  });
});
