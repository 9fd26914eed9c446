import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Pinned messages in the real shell against the development daemon's pinned session: the rail
// beside a wide chat with a chip's preview card, the saved copy of a pin whose message left the history, and the strip that
// takes the rail's place once the window makes the chat narrow.
test.describe('pinned messages in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('the rail with its preview card, the saved copy and the narrow strip', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    await local.post('pinned');
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-pins-' });
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(`${name}.png`), await s.screenshot());
    };
    await s.setWindowSize(1400, 900);
    await openAgentSession(s, 'local', 't_pinned');
    const railNames = await waitFor(
      'the pin rail',
      () =>
        s.execute<string[]>(
          `return [...document.querySelectorAll('[data-testid="pin-rail"] button[aria-label^="Pin "]')].map((b) => b.getAttribute('aria-label'));`,
        ),
      (names) => names.length === 3,
    );
    expect(railNames.some((name) => /^Pin 2, .*saved copy/.test(name))).toBe(true);
    await shot('pins-rail');

    // Focus on a chip opens its preview card beside the rail, where a person sees it.
    await s.execute(
      `[...document.querySelectorAll('[data-testid="pin-rail"] button')].find((b) => /^Pin 3, /.test(b.getAttribute('aria-label') ?? '')).focus();`,
    );
    const card = await waitFor(
      'the preview card',
      () =>
        s.execute<{ seen: boolean; rightOfRail: boolean; text: string } | null>(
          `const card = document.querySelector('.pin-card');
           if (!card) return null;
           const box = card.getBoundingClientRect();
           const rail = document.querySelector('[data-testid="pin-rail"]').getBoundingClientRect();
           const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
           return { seen: card.contains(hit), rightOfRail: box.left >= rail.left + rail.width / 2, text: card.textContent };`,
        ),
      (found) => found !== null,
    );
    expect(card).toMatchObject({ seen: true, rightOfRail: true });
    expect(card?.text).toContain('Question 26');
    await shot('pins-card');

    await s.execute(
      `[...document.querySelectorAll('[data-testid="pin-rail"] button')].find((b) => /^Pin 2, .*saved copy/.test(b.getAttribute('aria-label') ?? '')).click();`,
    );
    const saved = await waitFor(
      'the saved copy',
      () =>
        s.execute<string>(
          `return document.querySelector('[role="dialog"][aria-label="Pinned message 2"] [data-testid="pin-saved-text"]')?.textContent ?? '';`,
        ),
      (text) => text !== '',
    );
    expect(saved).toContain('The old plan, before the history was trimmed');
    await shot('pins-saved-copy');
    await s.execute(
      `[...document.querySelectorAll('[role="dialog"][aria-label="Pinned message 2"] button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === 'Close').click();`,
    );
    await waitFor(
      'the saved copy closed',
      () => s.execute<boolean>(`return !document.querySelector('[role="dialog"][aria-label="Pinned message 2"]');`),
      (closed) => closed,
    );

    // A window this narrow leaves the chat under the rail's width: the strip stands in for it.
    await s.setWindowSize(960, 900);
    await waitFor(
      'the pin strip',
      () =>
        s.execute<boolean>(
          `return !!document.querySelector('[data-testid="pin-strip"]') && !document.querySelector('[data-testid="pin-rail"]');`,
        ),
      (strip) => strip,
    );
    await s.execute(`document.querySelector('[data-testid="pin-strip"] .pin-strip-head').click();`);
    const rows = await waitFor(
      'the strip opened',
      () =>
        s.execute<string[]>(
          `return [...document.querySelectorAll('[data-testid="pin-strip"] .pin-strip-open')].map((b) => b.textContent);`,
        ),
      (list) => list.length === 3,
    );
    expect(rows.some((row) => row.includes('saved copy'))).toBe(true);
    await shot('pins-strip');
  });
});
