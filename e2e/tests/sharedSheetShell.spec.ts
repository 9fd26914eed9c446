import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The settings of the development daemon's shared, board-linked "notes" workspace in the real
// shell's web view: every section is drawn, in the sheet's order, and each is pictured.
test.describe('the shared workspace sheet in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const SECTIONS = [
    'Machines',
    'Tools for agents',
    'Claude servers and plugins',
    'What agents here use',
    'Tool approvals',
    'Per session',
  ];
  const shot = async (shell: ShellSession, name: string) => {
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath(name), await shell.screenshot());
  };

  test('the shared sheet shows every section, after the board field', async () => {
    const daemon = await rig.daemon({ buildVersion: '0.600.0' });
    const { shell } = await rig.shell(daemon, [], {
      homePrefix: 'tarvo-shared-sheet-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    await waitFor(
      'the board badge on notes',
      () => shell.execute<string | null>(`return document.querySelector('.quillet-badge')?.textContent ?? null;`),
      (text) => text === '3 unassigned · 1 mine',
    );
    await shot(shell, 'badge.png');
    await shell.execute(`document.querySelector('button[aria-label="Workspace settings notes"]').click();`);
    // The sections in order, the board field first; the tool sections once their lists answered.
    const order = await waitFor(
      'every section of the sheet',
      () =>
        shell.execute<string[]>(
          `const d = document.querySelector('[role="dialog"]');
           if (!d) return [];
           return [...d.querySelectorAll('h3, .dialog-field-label')].map((e) => e.textContent);`,
        ),
      (labels) => everySection(labels),
    );
    const at = (name: string) => order.indexOf(name);
    expect(at('Quillet project')).toBeGreaterThan(-1);
    expect(at('Start sessions on')).toBeGreaterThan(at('Machines'));
    for (let i = 1; i < SECTIONS.length; i++) expect(at(SECTIONS[i]!)).toBeGreaterThan(at(SECTIONS[i - 1]!));
    expect(at('Machines')).toBeGreaterThan(at('Quillet project'));
    for (const [n, name] of ['Quillet project', ...SECTIONS].entries()) {
      await shell.execute(
        `const d = document.querySelector('[role="dialog"]');
         [...d.querySelectorAll('h3, .dialog-field-label')].find((e) => e.textContent === arguments[0]).scrollIntoView({ block: 'start' });`,
        [name],
      );
      await shot(shell, `section-${n}.png`);
    }
  });

  /** Every section is drawn. */
  function everySection(labels: string[]): boolean {
    return SECTIONS.every((s) => labels.includes(s)) && labels.includes('Quillet project');
  }
});
