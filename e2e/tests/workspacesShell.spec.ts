import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { shellAvailable, waitFor, waitForTestId, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// Workspaces in the real shell's web view against a development daemon with a fixture home: Add
// workspace walked by the keyboard through the machine's real folders, and a workspace's
// settings opened from its section's gear, and the rail's Workspaces list across two machines that
// both hand out the id w1.
test.describe('workspaces in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const ENTER = '\uE007';
  const DOWN = '\uE015';
  const press = (shell: ShellSession, key: string) => shell.keys([['down', key], ['up', key]]);
  const shot = async (shell: ShellSession, name: string) => {
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath(name), await shell.screenshot());
  };
  const clickLabelled = (shell: ShellSession, label: string) =>
    shell.execute(`document.querySelector('button[aria-label="' + arguments[0] + '"]').click();`, [label]);
  const folderValue = (shell: ShellSession) =>
    shell.execute<string | null>(
      `const d = document.querySelector('[role="dialog"][aria-label="Add workspace"]');
       return d ? d.querySelector('input[placeholder="/home/you/projects/thing"]').value : null;`,
    );

  test('the folder browser walks by the keyboard; the gear opens the settings', async () => {
    test.slow();
    const daemon = await rig.daemon({ fixtureHome: true });
    const home = daemon.home!;
    const { shell } = await rig.shell(daemon, [], {
      homePrefix: 'tarvo-workspaces-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    await waitFor('the sidebar', () => shell.execute<boolean>(`return !!document.querySelector('.workspace-head');`), (v) => v);
    await shell.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Add workspace' || b.getAttribute('aria-label') === 'Add workspace').click();`,
    );
    const rowNames = () =>
      shell.execute<string[]>(
        `return [...document.querySelectorAll('.folder-browser-row .folder-browser-row-name')].map((n) => n.textContent);`,
      );
    await waitFor('the home folder', rowNames, (names) => names.join() === 'Documents,projects');
    // Into the list, down to "projects", and in with Enter; the focus follows into its rows.
    await shell.execute(`document.querySelector('.folder-browser-row[tabindex="0"]').focus();`);
    await press(shell, DOWN);
    await press(shell, ENTER);
    await waitFor('the projects folder', rowNames, (names) => names.join() === 'api,notes,site');
    expect(await folderValue(shell)).toBe(`${home}/projects`);
    await press(shell, DOWN);
    await press(shell, DOWN);
    await press(shell, ENTER);
    await waitFor('site taken as the folder', () => folderValue(shell), (v) => v === `${home}/projects/site`);
    await shot(shell, 'folder-browser.png');
    await shell.execute(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'Cancel').click();`);

    await waitFor(
      'the gear of demo',
      () =>
        shell.execute<string[]>(
          `return [...document.querySelectorAll('.workspace-head button')].map((b) => b.getAttribute('aria-label') ?? b.textContent);`,
        ),
      (labels) => labels.includes('Workspace settings demo'),
    );
    await clickLabelled(shell, 'Workspace settings demo');
    await waitFor(
      'the settings sheet',
      () => shell.execute<boolean>(`return !!document.querySelector('[role="dialog"][aria-label="Workspace settings demo"]');`),
      (v) => v,
    );
    await shot(shell, 'workspace-settings.png');
  });

  test("the rail's Workspaces list opens the right machine's w1", async () => {
    test.setTimeout(240_000);
    const tree = (name: string, workspace: string) => ({
      workspaces: [{ id: 'w1', name: workspace, cwd: `/src/${workspace}`, tabs: [{ id: `t_${workspace}`, name: workspace, panes: [] }] }],
      machine: { name },
    });
    const local = await rig.daemon({ machineId: `m_${'a'.repeat(32)}` }, tree('workstation', 'api'));
    const remote = await rig.daemon({ machineId: `m_${'b'.repeat(32)}` }, tree('far box', 'web'));
    const started = await rig.shell(local, [await rig.paired(remote, 'far')], {
      homePrefix: 'tarvo-workspaces-two-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    const { shell } = started;
    const [remoteClient] = started.ids as [string];
    await waitForTestId(shell, `${remoteClient}-conn`, { state: 'connected' });
    await shell.execute(`document.querySelector('nav[aria-label="Destinations"] button[aria-label="Workspaces"]').click();`);
    const options = () =>
      shell.execute<string[]>(`return [...document.querySelectorAll('[role="dialog"][aria-label="Workspaces"] [role="option"]')].map((o) => o.getAttribute('aria-label'));`);
    await waitFor('both machines\' w1', options, (o) => o.length === 2);
    await shell.typeInto('[role="dialog"][aria-label="Workspaces"] input', 'web');
    await waitFor('the far machine\'s row alone', options, (o) => o.length === 1 && o[0]!.startsWith('web'));
    await shot(shell, 'workspaces-popover.png');
    await press(shell, ENTER);
    await waitFor(
      "the far machine's settings",
      () => shell.execute<boolean>(`return !!document.querySelector('[role="dialog"][aria-label="Workspace settings web"]');`),
      (v) => v,
    );
  });
});
