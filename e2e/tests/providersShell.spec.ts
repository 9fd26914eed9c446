import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { clickStartingWith, shellShots } from '../lib/shellShots';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';

// Settings > Providers in the real shell with two development daemons, Claude signed out on the
// second and a newer Claude CLI published for it: the Logins grid offers "Sign in to Claude on
// <machine>" for that one; the CLI's details open on it, a command set there reaches that daemon
// only, a refused flag line stays unsaved, and Update CLI runs to "Updated to <version>.".
test.describe('the Providers page across two machines', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  // A daemon of a build that keeps the "Machine tasks" workspace the sign-in terminal opens in.
  const start = useTwoMachines({ buildVersion: '0.600.0' });
  const shot = shellShots('TARVO_PROVIDERS_SHOTS');
  const DIALOG = '[role="dialog"][aria-label="Claude"]';
  const clickText = (two: TwoMachines, selector: string, text: string) =>
    clickStartingWith(two.shell, selector, text);
  const commandsSent = async (two: TwoMachines, which: 'local' | 'remote') =>
    (
      await loggedRequests<{
        providers?: Record<string, { command?: string }>;
      }>(two[which], 'settings.update')
    )
      .map((r) => r.params.providers)
      .filter((p) => p !== undefined);

  test('signs in where signed out, sets a command on one machine and updates its CLI', async () => {
    test.setTimeout(240_000);
    const two = await start();
    const { shell, remote, local } = two;
    const tree = (await remote.get('tree')) as Record<string, any>;
    tree.catalog.claude.auth = { signed_in: false };
    tree.cli_latest.claude = { version: '2.2.0', checked_at: 1765800000 };
    // Its Claude sessions wait for the person, so the update stops them and brings them back.
    let idle = 0;
    for (const w of tree.workspaces)
      for (const t of w.tabs)
        for (const p of t.panes)
          if (p.kind === 'agent' && p.status === 'running' && p.agent?.vendor === 'claude') {
            p.agent.turn = 'idle';
            idle += 1;
          }
    await remote.post('state', tree);
    await two.boot();
    await two.connected();
    await two.click('[data-rail="settings"]');
    await two.waitFor(`return !!document.querySelector('.settings-nav-row');`);
    await clickText(two, '.settings-nav-row', 'Providers');
    await two.waitFor(
      `return document.querySelector('[data-panel]')?.dataset.panel === 'providers';`,
    );

    // The signed-out machine is the one the grid offers a sign-in for.
    await two.waitFor(
      `return !!document.querySelector('.logins-table [aria-label^="Sign in to Claude on "]');`,
    );
    const signIn = await shell.execute<string[]>(
      `return [...document.querySelectorAll('.logins-table [aria-label^="Sign in to "]')].map((b) => b.getAttribute('aria-label'));`,
    );
    expect(signIn).toHaveLength(1);
    const remoteName = signIn[0]!.slice('Sign in to Claude on '.length);
    expect(
      await shell.execute<string>(`return document.querySelector('.logins-summary').textContent;`),
    ).toBe(`1 login needs you: Claude on ${remoteName}`);
    await shot(shell, 'providers-logins.png');

    // Its Sign in opens the CLI's own sign-in on that machine, in a dialog over Settings.
    await shell.execute(`document.querySelector(arguments[0]).click();`, [
      `.logins-table [aria-label="Sign in to Claude on ${remoteName}"]`,
    ]);
    const signInDialog = `[role="dialog"][aria-label^="Sign in to "][aria-label$=" on ${remoteName}"]`;
    await two.waitFor(`return !!document.querySelector(arguments[0]);`, [signInDialog]);
    expect(
      await shell.execute<string>(
        `return document.querySelector('.settings-screen') ? 'settings' : 'gone';`,
      ),
    ).toBe('settings');
    await shot(shell, 'providers-sign-in.png');
    await clickText(two, `${signInDialog} button`, 'Cancel sign-in');
    await two.waitFor(`return !document.querySelector(arguments[0]);`, [signInDialog]);

    // The details open on the machine that needs attention.
    await clickText(two, '.provider-row', 'Claude');
    await two.waitFor(`return !!document.querySelector(arguments[0]);`, [DIALOG]);
    expect(
      await shell.execute<string>(
        `return document.querySelector(arguments[0] + ' [role="radio"][aria-checked="true"]').textContent;`,
        [DIALOG],
      ),
    ).toBe(remoteName);
    const command = `${DIALOG} input[name="command"]`;
    await two.click(command);
    await shell.typeInto(command, '/opt/claude/bin/claude\uE007');
    await two.waitFor(
      `return document.querySelector(arguments[0]).value === '/opt/claude/bin/claude';`,
      [command],
    );
    await expect
      .poll(() => commandsSent(two, 'remote'))
      .toEqual([{ claude: { command: '/opt/claude/bin/claude' } }]);
    expect(await commandsSent(two, 'local')).toEqual([]);
    const settings = ((await remote.get('tree')) as Record<string, any>).settings;
    expect(settings.providers.claude.command).toBe('/opt/claude/bin/claude');

    // A flag the card sets itself is kept in the box, unsaved, with the reason.
    const flags = `${DIALOG} input[name="extra_flags"]`;
    await two.click(flags);
    await shell.typeInto(flags, '--add-dir /srv/app --model=x');
    await two.waitFor(
      `return document.querySelector(arguments[0] + ' [data-row="Extra flags"] [role="alert"]')?.textContent.startsWith('Not saved');`,
      [DIALOG],
    );
    await shell.execute(
      `document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`,
      [flags],
    );
    await shot(shell, 'cli-details.png');

    // Update CLI runs on that machine to the version it now reports.
    await shell.execute(
      `document.querySelector(arguments[0] + ' [data-row="Update CLI"]').scrollIntoView({ block: 'center' });`,
      [DIALOG],
    );
    await clickText(
      two,
      `${DIALOG} [data-row="Update CLI"] button`,
      idle > 0 ? 'Stop and update' : 'Update CLI',
    );
    await two.waitFor(
      `return document.querySelector(arguments[0] + ' [data-row="Update CLI"] [role="status"]')?.textContent.startsWith('Updated to 2.2.0.');`,
      [DIALOG],
    );
    expect((await loggedRequests(remote, 'provider.update')).map((r) => r.params)).toEqual([
      idle > 0 ? { vendor: 'claude', restart_sessions: true } : { vendor: 'claude' },
    ]);
    expect(await loggedRequests(local, 'provider.update')).toEqual([]);
    await shot(shell, 'cli-details-updated.png');

    // Without glass the CLI rows stand on the raised surface.
    await shell.execute(`document.querySelector(arguments[0] + ' .dialog-close').click();`, [
      DIALOG,
    ]);
    await two.waitFor(`return !document.querySelector(arguments[0]);`, [DIALOG]);
    await clickText(two, '.settings-nav-row', 'Appearance');
    const glass = `[...document.querySelectorAll('[role="switch"]')].find((s) => s.querySelector('.switch-label')?.textContent === 'Glass')`;
    await two.waitFor(`return !!${glass};`);
    if (await shell.execute<boolean>(`return ${glass}.getAttribute('aria-checked') === 'true';`))
      await shell.execute(`${glass}.click();`);
    await two.waitFor(`return document.documentElement.dataset.glass === 'off';`);
    await clickText(two, '.settings-nav-row', 'Providers');
    await two.waitFor(`return !!document.querySelector('.provider-row');`);
    expect(
      await shell.execute<string>(
        `return getComputedStyle(document.querySelector('.provider-row')).backdropFilter;`,
      ),
    ).toBe('none');
    await shot(shell, 'providers-glass-off.png');
  });
});
