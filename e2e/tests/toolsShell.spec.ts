import { expect, test } from '@playwright/test';
import { shellAvailable, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';
import { clickStartingWith, shellShots } from '../lib/shellShots';

// Settings > Tools in the real shell with two development daemons, the second lacking one
// plugin: a plugin switch for one machine reaches that daemon only, and a value the daemon
// refuses shows the daemon's own words under its row.
test.describe('the Tools page across two machines', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const start = useTwoMachines();
  const shot = shellShots('TARVO_TOOLS_SHOTS');

  const clickText = (two: TwoMachines, selector: string, text: string) =>
    clickStartingWith(two.shell, selector, text);
  const settingsSent = async (two: TwoMachines, which: 'local' | 'remote') =>
    (
      (await two[which].get('requests')) as {
        type: string;
        params?: Record<string, unknown>;
      }[]
    )
      .filter((r) => r.type === 'plugins.settings')
      .map((r) => r.params);

  test('a switch reaches only its machine and a refused value shows the daemon words', async () => {
    test.setTimeout(240_000);
    const two = await start();
    const { shell, remote } = two;
    await remote.post('script', { lacksPlugin: 'formatter' });
    await two.boot();
    await two.connected();
    await two.click('[data-rail="settings"]');
    await two.waitFor(`return !!document.querySelector('.settings-nav-row');`);
    await clickText(two, '.settings-nav-row', 'Tools');
    await two.waitFor(`return document.querySelector('[data-panel]')?.dataset.panel === 'tools';`);

    // The formatter is only on the local machine, which names the other one.
    await two.waitFor(
      `return [...document.querySelectorAll('.tools-cell-absent')].some((c) => c.textContent.startsWith('not on '));`,
    );
    const remoteName = await shell.execute<string>(
      `return document.querySelector('.tools-cell-absent').textContent.slice('not on '.length);`,
    );
    const label = `Task runner on ${remoteName}`;
    const switchNamed = `[...document.querySelectorAll('[role="switch"]')].find((s) => s.querySelector('.switch-label')?.textContent === arguments[0])`;
    await two.waitFor(`return !!${switchNamed};`, [label]);
    await shell.execute(`${switchNamed}.click();`, [label]);
    await two.waitFor(`return ${switchNamed}?.getAttribute('aria-checked') === 'false';`, [label]);
    expect(await settingsSent(two, 'remote')).toEqual([{ plugin: 'tasks', enabled: false }]);
    expect(await settingsSent(two, 'local')).toEqual([]);

    // The task runner in full on the local machine, its form drawn from the manifest.
    await clickText(two, '.tools-row-select', 'Task runner');
    await two.waitFor(`return !!document.querySelector('.tools-detail [role="group"]');`);
    await shot(shell, 'tools-detail.png');

    // A file setting the daemon refuses: its words go under the row and the text stays.
    const box = '.tools-detail [data-row="Config file"] input';
    await two.click(box);
    await shell.typeInto(box, '/home/dev/tasks.json\uE007');
    await two.waitFor(
      `return document.querySelector('.tools-detail [data-row="Config file"] [role="alert"]')?.textContent === arguments[0];`,
      ['"config" must be a .toml file'],
    );
    expect(
      await shell.execute<string>(`return document.querySelector(arguments[0]).value;`, [box]),
    ).toBe('/home/dev/tasks.json');
    await shell.execute(
      `document.querySelector('.tools-detail [data-row="Config file"]').scrollIntoView();`,
    );
    await shot(shell, 'tools-form-refused.png');
    expect((await settingsSent(two, 'local')).at(-1)).toEqual({
      plugin: 'tasks',
      values: { config: '/home/dev/tasks.json' },
    });
    expect(await settingsSent(two, 'remote')).toHaveLength(1);
  });
});
