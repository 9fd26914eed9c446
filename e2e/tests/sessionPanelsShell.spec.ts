import { test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The session tabs in the real shell against the development daemon's lanes workspace: Enter on
// a tab opens its drawer in WebKitGTK, one lane opens on its own in place of the feed, and
// Escape brings the feed back.
test.describe('the session tabs in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('Sub-agents and Scripts open from the keyboard, and a lane opens alone', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    await local.post('lanes');
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-panels-' });
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(`${name}.png`), await s.screenshot());
    };
    const drawerKind = () =>
      s.execute<string | null>(
        `return document.querySelector('[data-testid="panel-drawer"]')?.dataset.kind ?? null;`,
      );
    const pressOn = (selector: string, key: string) =>
      s.execute(
        `const el = document.querySelector(arguments[0]); el.focus();
         el.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[1], bubbles: true, cancelable: true }));`,
        [selector, key],
      );

    await openAgentSession(s, 'local', 't_lanes');
    await pressOn('[data-panel-kind="agents"]', 'Enter');
    await waitFor('the Sub-agents drawer', drawerKind, (kind) => kind === 'agents');
    await shot('panels-subagents');

    await s.execute(
      `[...document.querySelectorAll('[data-testid="panel-drawer"] button')].find((b) => b.getAttribute('aria-label') === 'Open Watch the benchmarks')?.click();`,
    );
    await waitFor(
      'the lane view',
      () => s.execute<boolean>(`return !!document.querySelector('[data-testid="lane-view"]');`),
      (shown) => shown,
    );
    await shot('panels-lane-view');
    await s.execute(
      `document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));`,
    );
    await waitFor(
      'the feed back',
      () => s.execute<boolean>(`return !document.querySelector('[data-testid="lane-view"]');`),
      (gone) => gone,
    );

    await pressOn('[data-panel-kind="scripts"]', 'Enter');
    await waitFor('the Scripts drawer', drawerKind, (kind) => kind === 'scripts');
    await s.execute(
      `document.querySelector('[data-testid="panel-drawer"] button[aria-label="Output of npm run soak"]').click();`,
    );
    await waitFor(
      'the output read',
      () =>
        s.execute<string>(
          `return document.querySelector('[data-testid="script-output"]')?.textContent ?? '';`,
        ),
      (text) => text.includes('soak round'),
    );
    await shot('panels-scripts');

    await openAgentSession(s, 'local', 't_parent');
    await pressOn('[data-panel-kind="subs"]', 'Enter');
    await waitFor('the Sub-sessions drawer', drawerKind, (kind) => kind === 'subs');
    await shot('panels-subsessions');
  });

  test('in the full view the lane cards stand in the feed, and the workflow run picks its phase', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    await local.post('lanes');
    const { shell: s } = await rig.shell(local, [], {
      homePrefix: 'tarvo-lanes-',
      storage: { 'tarvo.chat.view': 'full' },
    });
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(`${name}.png`), await s.screenshot());
    };
    await openAgentSession(s, 'local', 't_lanes');
    await waitFor(
      'the lane card',
      () =>
        s.execute<string>(
          // The feed draws the units near the view: the card stands near the top.
          `document.querySelector('[data-testid="agent-feed"]').scrollTop = 0;
           return document.querySelector('[data-testid="lane-card"]')?.textContent ?? '';`,
        ),
      (text) => text.includes('2 in parallel'),
    );
    await s.execute(
      `const lane = document.querySelector('[data-testid="lane-card"] [data-task="a5"] .lane-head');
       lane.click(); lane.scrollIntoView({ block: 'center' });`,
    );
    await waitFor(
      'the lane open',
      () => s.execute<string>(`return document.querySelector('[data-task="a5"]')?.textContent ?? '';`),
      (text) => text.includes('+ 18 more'),
    );
    await shot('lanes-card');

    await s.execute(`document.querySelector('[data-panel-kind="agents"]').click();`);
    await s.execute(
      `document.querySelector('[data-testid="panel-drawer"] [role="radio"]')?.click();`,
    );
    await waitFor(
      'the first phase picked',
      () =>
        s.execute<string>(
          `return document.querySelector('[data-testid="panel-drawer"] [role="radio"][aria-checked="true"]')?.textContent ?? '';`,
        ),
      (text) => text === 'Draft 1/1',
    );
    await shot('lanes-workflow-run');
  });
});
