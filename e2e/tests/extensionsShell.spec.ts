import { expect, test } from '@playwright/test';
import { shellAvailable, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';
import { clickStartingWith, shellShots } from '../lib/shellShots';

// Settings > Extensions in the real shell with two development daemons whose lists differ: the
// MCP tab says which servers are on both machines; a skill edited on the picked machine is
// written on that daemon only; a change made behind the editor's back is a conflict that Reload
// resolves; a copy to Codex is confirmed; a list read that fails is worded as a failure.
test.describe('the Extensions page across two machines', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const start = useTwoMachines();
  const shot = shellShots('TARVO_EXTENSIONS_SHOTS');

  const clickText = (two: TwoMachines, selector: string, text: string) =>
    clickStartingWith(two.shell, selector, text);
  const waitText = (two: TwoMachines, selector: string, text: string) =>
    two.waitFor(
      `return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]));`,
      [selector, text],
    );
  const writes = async (two: TwoMachines, which: 'local' | 'remote') =>
    ((await two[which].get('requests')) as { type: string }[]).filter((r) => r.type === 'extensions.write')
      .length;

  async function openExtensions(two: TwoMachines) {
    await two.click('[data-rail="settings"]');
    await two.waitFor(`return !!document.querySelector('.settings-nav-row');`);
    await clickText(two, '.settings-nav-row', 'Extensions');
    await two.waitFor(`return document.querySelector('[data-panel]')?.dataset.panel === 'extensions';`);
  }

  test('shows each entry with its machines, edits a skill on one, meets a conflict and copies', async () => {
    test.setTimeout(240_000);
    const two = await start();
    const { shell, remote } = two;
    await remote.post('script', { extensionsVariant: 'second' });
    await two.boot();
    await two.connected();
    await openExtensions(two);

    // The MCP tab: "docs" is on both machines, "events" only on the local one.
    const rowWord = (name: string) =>
      `return [...document.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.ext-option-label')?.textContent === arguments[0])?.querySelector('.ext-cells')?.title === arguments[1];`;
    await two.waitFor(rowWord('docs'), ['docs', 'on all 2 machines']);
    await two.waitFor(rowWord('events'), ['events', 'on 1 of 2 machines']);
    await shot(shell, 'extensions-mcp.png');

    // Skills: the second machine picked in the strip, "explain" edited and saved there only.
    await clickText(two, '[role="tab"]', 'Skills');
    await clickText(two, '[role="option"]', 'explain');
    await waitText(two, '[data-testid="skill-detail"]', 'Explains the code under the caret');
    const remoteName = await shell.execute<string>(
      `return [...document.querySelectorAll('[data-testid="skill-detail"] [role="radio"]')][1].textContent;`,
    );
    await clickText(two, '[data-testid="skill-detail"] [role="radio"]', remoteName);
    await two.waitFor(
      `return document.querySelector('[data-testid="skill-detail"] [role="radio"][aria-checked="true"]')?.textContent === arguments[0] && [...document.querySelectorAll('[data-testid="skill-detail"] button')].some((b) => b.textContent === 'Edit');`,
      [remoteName],
    );
    await shot(shell, 'extensions-skill.png');
    await clickText(two, '[data-testid="skill-detail"] button', 'Edit');
    await two.waitFor(`return document.activeElement?.classList.contains('skill-editor-area') === true;`);
    await shell.typeInto('.skill-editor-area', '\nA line typed on the second machine.');
    await shot(shell, 'extensions-skill-editor.png');
    await clickText(two, '.skill-editor button', 'Save');
    await two.waitFor(`return !document.querySelector('.skill-editor');`);
    await waitText(two, '[data-testid="skill-detail"]', 'A line typed on the second machine.');
    expect([await writes(two, 'remote'), await writes(two, 'local')]).toEqual([1, 0]);

    // A change made behind the editor's back: the save is refused, Reload brings the disk copy.
    await clickText(two, '[data-testid="skill-detail"] button', 'Edit');
    await remote.post('script', {
      extensionsVariant: 'second',
      skillFile: { scope: 'user', name: 'explain', content: 'Written elsewhere, and longer than it was.\n' },
    });
    await shell.typeInto('.skill-editor-area', ' mine');
    await clickText(two, '.skill-editor button', 'Save');
    await waitText(two, '.skill-editor-message', 'so it was not written.');
    await two.waitFor(
      `return /^This file changed on disk at \\d\\d:\\d\\d UTC and is now 43 bytes, so it was not written\\.$/.test(document.querySelector('.skill-editor-message').textContent);`,
    );
    await shot(shell, 'extensions-skill-conflict.png');
    await clickText(two, '.skill-editor button', 'Reload');
    await clickText(two, '[role="dialog"] button', 'Reload and lose the changes');
    await two.waitFor(
      `return document.querySelector('.skill-editor-area')?.value === 'Written elsewhere, and longer than it was.\\n';`,
    );
    await clickText(two, '.skill-editor button', 'Cancel');

    // The copy to Codex, on the picked machine.
    await clickText(two, '[data-testid="skill-detail"] button', 'Copy to Codex');
    await waitText(two, '.copy-skill-result', 'Copied explain to Codex.');

    // The other sections, for the record.
    for (const [tab, name] of [
      ['Plugins', 'extensions-plugins.png'],
      ['Hooks', 'extensions-hooks.png'],
      ['Settings', 'extensions-settings.png'],
    ] as const) {
      await clickText(two, '[role="tab"]', tab);
      await two.waitFor(`return document.querySelector('#ext-body')?.dataset.section === arguments[0];`, [
        tab.toLowerCase(),
      ]);
      if (tab === 'Plugins') await clickText(two, '[role="option"]', 'review-kit@market');
      await shot(shell, name);
    }
    await clickText(two, '[role="tab"]', 'Codex');
    await waitText(two, '#ext-body', 'search-mcp');
    await shot(shell, 'extensions-codex-mcp.png');
    await clickText(two, '[role="tab"]', 'Skills');
    await waitText(two, '#ext-body', 'Bundled');
    await shot(shell, 'extensions-codex-skills.png');

    // Without glass the details stand on the raised surface.
    await clickText(two, '.settings-nav-row', 'Appearance');
    await shell.execute(
      `[...document.querySelectorAll('[role="switch"]')].find((s) => s.textContent === 'Glass').click();`,
    );
    await two.waitFor(`return document.documentElement.dataset.glass === 'off';`);
    await clickText(two, '.settings-nav-row', 'Extensions');
    await waitText(two, '[data-testid="server-detail"]', 'docs');
    await shot(shell, 'extensions-glass-off.png');

    // A failed read on both machines is worded as a failure, not as loading.
    for (const daemon of [two.local, remote])
      await daemon.post('script', { refuse: { 'extensions.list': { code: 'internal', message: 'disk on fire' } } });
    await clickText(two, '.settings-nav-row', 'Providers');
    await clickText(two, '.settings-nav-row', 'Extensions');
    await waitText(two, '.ext-failed', 'could not be read: disk on fire');
    expect(await shell.execute<string>(`return document.querySelector('[data-panel="extensions"]').textContent;`)).not.toContain(
      'Reading this machine',
    );
  });
});
