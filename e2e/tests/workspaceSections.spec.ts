import { expect, test } from '@playwright/test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loggedRequests, startDevDaemon } from '../lib/devDaemon';
import { REAL_SHELL } from '../lib/tags';
import { shellAvailable, startShell, until, type ShellSession } from '../lib/shellDriver';
import { startTlsFront } from '../lib/tlsFront';
import { makePki, storeMachine } from '../lib/tlsPeer';
import { EVENT_WAIT_MS } from '../lib/waits';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';

// Every machine's workspaces as sections in the real shell, each row acting on its own machine:
// both daemons have the same tab ids, so a request that reached the wrong one would show in its
// request log. Archives wait out their undo window; a newly added machine is greeted once.
test.describe('workspace sections and session actions in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  let two: TwoMachines;
  const startTwo = useTwoMachines();

  const logged = async (daemon: 'local' | 'remote', type: string) =>
    loggedRequests(two[daemon], type);
  const row = (machine: string, tab: string) =>
    `[data-testid="session-row"][data-machine=${JSON.stringify(machine)}][data-tab="${tab}"]`;
  const present = (selector: string, wanted: boolean) =>
    two.waitFor('return !!document.querySelector(arguments[0]) === arguments[1]', [selector, wanted]);
  const rowButton = (machine: string, tab: string, label: string) =>
    two.shell.execute(
      `const item = document.querySelector(arguments[0]).closest('li');
       [...item.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === arguments[1]).click();`,
      [row(machine, tab), label],
    );

  test('a rename on the paired machine reaches only that machine', async () => {
    two = await startTwo();
    await two.boot();
    await two.connected();
    await present(row(two.remoteId, 't_shell'), true);
    await rowButton(two.remoteId, 't_shell', 'Rename session shell');
    await two.shell.typeInto('.session-row input[placeholder="Session name"]', 'far shell\uE007');
    // Both machines hold the project "demo", so its rows name their machine beside the session.
    await two.waitFor('return document.querySelector(arguments[0] + " .session-row-name")?.textContent === "far shell"', [
      row(two.remoteId, 't_shell'),
    ]);
    expect(await logged('remote', 'tab.rename')).toEqual([
      { type: 'tab.rename', params: { tab_id: 't_shell', name: 'far shell' } },
    ]);
    expect(await logged('local', 'tab.rename')).toEqual([]);
    expect(await two.shell.execute('return document.querySelector(arguments[0] + " .session-row-name").textContent', [row('local', 't_shell')])).toBe(
      'shell',
    );
  });

  test('an archive undone inside its window sends nothing; one left alone goes out after it', async () => {
    two = await startTwo();
    await two.boot();
    await two.connected();
    // The tree is a windowed list: only rows in view are drawn, so a row scrolled out of it would
    // read as archived. The Projects view in a tall window holds every row of both machines.
    await two.shell.setWindowSize(1280, 1000);
    await two.shell.execute(
      `[...document.querySelectorAll('button[aria-pressed]')].find((b) => b.textContent === 'Projects').click();`,
      [],
    );
    await two.waitFor(
      `const rows = document.querySelectorAll('[data-testid="session-row"]');
       const item = rows[0]?.closest('li');
       const size = Number(item?.getAttribute('aria-setsize') ?? 0);
       return size > 0 && item.parentElement.querySelectorAll(':scope > [aria-setsize]').length >= size;`,
    );
    const review = row(two.remoteId, 't_review');
    await present(review, true);

    await rowButton(two.remoteId, 't_review', 'Archive session review');
    await present(review, false);
    const undo = '.toast-host .toast-action';
    await two.waitFor(
      'const b = document.querySelector(arguments[0]); return !!b && b.closest(".toast").textContent.includes("Archived review")',
      [undo],
    );
    await two.click(undo);
    await present(review, true);
    // The window's toast is gone by itself once the window ended: nothing went out meanwhile.
    await present('.toast-host', false);
    expect(await logged('remote', 'tab.delete')).toEqual([]);

    await rowButton(two.remoteId, 't_review', 'Archive session review');
    await present(review, false);
    await expect
      .poll(() => logged('remote', 'tab.delete'), { timeout: 30_000 })
      .toEqual([{ type: 'tab.delete', params: { tab_id: 't_review' } }]);
    await present('.toast-host', false);
    expect(await two.shell.execute('return !!document.querySelector(arguments[0])', [review])).toBe(false);
    expect(await logged('local', 'tab.delete')).toEqual([]);
    await present(row('local', 't_review'), true);
  });

  test('a machine added after the first start with Claude signed out is greeted once, not after a reload', async () => {
    // One page instance throughout (no reboot onto a local daemon): the greeting is about the
    // paired machine, and a second instance would greet it as well.
    const remote = await startDevDaemon();
    const pki = makePki();
    const front = await startTlsFront(pki, remote.port);
    const home = mkdtempSync(join(tmpdir(), 'tarvo-logins-'));
    let shell: ShellSession | null = null;
    const waitFor = (script: string, args: unknown[] = []) =>
      until(() => shell!.execute<boolean>(script, args).catch(() => false), EVENT_WAIT_MS, script);
    try {
      await remote.post('state', {
        workspaces: [{ id: 'w_far', name: 'far', cwd: '/srv/far', tabs: [] }],
        // The machine is listed under the name its daemon reports.
        machine: { name: 'far box', home: '/srv' },
        catalog: {
          claude: { command: { missing: false, resolved: '/usr/bin/claude' }, auth: { signed_in: false } },
          codex: { command: { missing: true } },
        },
      });
      // The first start knows no paired machine; it stores whom it knows (a local daemon, if one
      // answers on this computer's fixed port) as greeted.
      shell = await startShell({ home });
      await waitFor("return localStorage.getItem('tarvo.loginsGreeted') !== null");
      await shell.close();
      shell = null;

      const id = storeMachine(home, pki, front.port);
      shell = await startShell({ home });
      const dialog = '[role="dialog"][aria-label="Get the agent CLIs ready on far box"]';
      await waitFor('return document.querySelectorAll(arguments[0]).length === 1', [dialog]);
      const words = await shell.execute<string[]>(
        `return [...document.querySelectorAll(arguments[0] + ' .logins-row')].map((r) => r.textContent)`,
        [dialog],
      );
      // The signed-out CLI offers its sign-in, the missing one its install.
      expect(words).toEqual([
        'Claude CodeInstalled · signed outSign in',
        'Codex CLINot installed · sign in after installingInstall',
      ]);
      await shell.execute(
        `[...document.querySelector(arguments[0]).querySelectorAll('button')].find((b) => b.textContent === 'Later').click()`,
        [dialog],
      );
      await waitFor('return !document.querySelector(arguments[0])', [dialog]);
      const greeted = await shell.execute<string>("return localStorage.getItem('tarvo.loginsGreeted')");
      expect(JSON.parse(greeted)).toContain(id);

      await shell.execute('location.reload()');
      await waitFor(
        `const el = document.querySelector('[data-testid="' + arguments[0] + '-conn"]');
         return !!el && el.dataset.workspaces === '1' && el.dataset.sessions === '0';`,
        [id],
      );
      expect(await shell.execute('return !!document.querySelector(arguments[0])', [dialog])).toBe(false);
    } finally {
      await shell?.close();
      await front.close();
      await remote.stop();
    }
  });
});
