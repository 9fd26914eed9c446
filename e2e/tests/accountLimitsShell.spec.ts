import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The usage-limit surfaces in the real shell against the development daemon's limits workspace:
// the pool banner's line and its profile picker in WebKitGTK, the held-prompt button under the
// typed prompt, which sends a one-time schedule, and the Codex error row's Continue.
test.describe('usage limits in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('the pool banner, its picker and the held prompt', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    await local.post('limits');
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-limits-' });
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(`${name}.png`), await s.screenshot());
    };
    const textOf = (selector: string) =>
      s.execute<string>(`return document.querySelector(arguments[0])?.textContent ?? '';`, [selector]);

    await openAgentSession(s, 'local', 't_limits');
    await waitFor(
      'the pool banner',
      () => textOf('[data-testid="pool-banner"]'),
      (text) => text.includes('Claude subscription (your login) reached its 5 hour limit.'),
    );
    await shot('pool-banner');

    await s.execute(
      `[...document.querySelectorAll('[data-testid="pool-banner"] button')].find((b) => b.textContent === 'Continue on…').click();`,
    );
    const entries = await waitFor(
      'the profile picker',
      () =>
        s.execute<string[]>(
          `const menu = document.querySelector('[role="menu"][aria-label="Continue on another profile"]');
           return menu ? [...menu.querySelectorAll('[role="menuitem"]')].map((i) => i.textContent.trim()) : [];`,
        ),
      (items) => items.length > 0,
    );
    expect(entries).toEqual(['Work API', 'Team API']);
    await shot('pool-picker');
    await s.execute(
      `document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));`,
    );
    await waitFor(
      'the picker closed',
      () => s.execute<boolean>(`return !document.querySelector('[role="menu"]');`),
      (closed) => closed,
    );

    await s.typeInto('[data-testid="agent-pane"] textarea', 'Finish the migration once the limit resets');
    await waitFor(
      'the held-prompt button',
      () =>
        s.execute<string | null>(
          `const b = document.querySelector('[data-testid="limit-hold"] button');
           return b && !b.disabled ? b.textContent : null;`,
        ),
      (label) => label !== null && label.startsWith('Send when the limit resets ('),
    );
    await shot('held-prompt');
    await s.execute(`document.querySelector('[data-testid="limit-hold"] button').click();`);
    const held = await waitFor(
      'the one-time schedule',
      async () => (await loggedRequests(local, 'pane.schedule.set')).map((r) => r.params),
      (sent) => sent.length === 1,
    );
    expect(held[0]).toMatchObject({
      pane_id: 'p_limits',
      kind: 'once',
      instruction: 'Finish the migration once the limit resets',
    });

    await openAgentSession(s, 'local', 't_limits_codex');
    const continueOn = `[...document.querySelectorAll('.agent-error-row button')].find((b) => b.textContent === 'Continue')`;
    await waitFor(
      'the capacity Continue',
      () => s.execute<boolean>(`return !!${continueOn};`),
      (shown) => shown,
    );
    await shot('capacity-continue');
    await s.execute(`${continueOn}.click();`);
    const continued = await waitFor(
      'the capacity continue request',
      async () => (await loggedRequests(local, 'agent.capacity.continue')).map((r) => r.params),
      (sent) => sent.length === 1,
    );
    expect(continued).toEqual([{ pane_id: 'p_limits_codex', recovery_id: 'cr_limits_1' }]);
  });
});
