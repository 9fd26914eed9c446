import { test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { openAgentSession, shellAvailable, waitFor } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The Artifacts drawer in the real shell against the development daemon's lanes workspace: Open
// on the report ends in the artifact pane, split to the right of the chat in the same tab.
test.describe('the Artifacts drawer in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('Open puts the report beside the chat', async ({}, testInfo) => {
    test.slow();
    const local = await rig.daemon();
    await local.post('lanes');
    await local.post('script', { openNeedsTab: true });
    const { shell: s } = await rig.shell(local, [], { homePrefix: 'tarvo-artdrawer-' });
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(`${name}.png`), await s.screenshot());
    };

    await openAgentSession(s, 'local', 't_lanes');
    // The panel's entry shows once the session's artifacts are read.
    await waitFor(
      'the Artifacts panel entry',
      () => s.execute<boolean>(`return !!document.querySelector('[data-panel-kind="artifacts"]');`),
      (shown) => shown,
    );
    await s.execute(
      `const el = document.querySelector('[data-panel-kind="artifacts"]'); el.focus();
       el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));`,
    );
    await waitFor(
      'the Artifacts drawer',
      () => s.execute<boolean>(`return !!document.querySelector('[data-testid="artifacts-drawer"]');`),
      (shown) => shown,
    );
    await shot('artifacts-drawer');
    await s.execute(
      `document.querySelector('[data-testid="artifacts-drawer"] button[aria-label="Open report"]').click();`,
    );
    await waitFor(
      'the report right of the chat',
      () =>
        s.execute<boolean>(
          `const chat = document.querySelector('[data-testid="agent-pane"]');
           const report = document.querySelector('[aria-label="Artifact report"]');
           if (!chat || !report) return false;
           return report.getBoundingClientRect().left >= chat.getBoundingClientRect().right - 1;`,
        ),
      (beside) => beside,
    );
    await shot('artifact-beside');
  });
});
