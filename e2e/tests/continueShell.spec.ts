import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests, type DevDaemonProcess } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';

// Continue on another machine in the real shell, with the demo project on both machines under one
// origin: an older daemon's plain handoff starts nothing on the other machine; then, with
// uncommitted work, Push and continue pushes a WIP branch, reads the portable handoff naming it,
// starts the session on the other machine with it, settles the old one, and opens the new one.
test.describe('continue on another machine in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();
  type Tree = { workspaces: { id: string; origin?: string; origin_url?: string; tabs: { id: string; name: string }[] }[] };

  /** The demo workspace carries the one origin on this daemon. */
  const withOrigin = async (daemon: DevDaemonProcess) => {
    const tree = (await daemon.get('tree')) as Tree;
    const workspaces = tree.workspaces.map((w) =>
      w.id === 'w_demo' ? { ...w, origin: 'github.com/tarvo-dev/demo', origin_url: 'git@github.com:tarvo-dev/demo.git' } : w,
    );
    await daemon.post('state', { ...tree, workspaces });
  };

  test('a plain handoff starts nothing there; Push and continue carries the session with its branch', async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    await withOrigin(two.local);
    await withOrigin(two.remote);
    await two.local.post('script', {
      plainHandoff: true,
      paneChanges: { branch: 'main', upstream: 'origin/main', changed: ['src/login.ts'], untracked: ['notes.md'], stays: [] },
    });
    await two.boot();
    await two.connected();
    const { shell } = two;
    const row = '[data-testid="active-row"][data-machine="local"][data-tab="t_agent"]';
    // The other machine's tree is read: it is a place the session can go.
    const remoteRow = `[data-testid="active-row"][data-machine=${JSON.stringify(two.remoteId)}][data-tab="t_agent"]`;
    await two.waitFor('return !!document.querySelector(arguments[0]) && !!document.querySelector(arguments[1])', [row, remoteRow]);
    await shell.execute(
      `const el = document.querySelector(arguments[0]);
       const box = el.getBoundingClientRect();
       el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));`,
      [row],
    );
    const entry = `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Continue on another machine…')`;
    await two.waitFor(`return !!${entry}`);
    await shell.execute(`${entry}.click()`);
    const dialog = '[role="dialog"][aria-label="Continue “agent” on another machine"]';
    const button = `[...document.querySelectorAll('${dialog} button')].find((b) => b.textContent === 'Push and continue')`;
    await two.waitFor(`const b = ${button}; return !!b && !b.disabled`).catch(async (e: unknown) => {
      writeFileSync(test.info().outputPath('continue-stuck.png'), await shell.screenshot());
      throw new Error(`${String(e)}: ${await shell.execute<string>(`return document.querySelector('[role="dialog"]')?.innerText ?? 'no dialog'`)}`);
    });
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath('continue-dialog.png'), await shell.screenshot());

    // The older daemon's plain handoff points at this machine's files: nothing starts there.
    await shell.execute(`${button}.click()`);
    const alert = `document.querySelector('${dialog} .dialog-field-error[role="alert"]')?.textContent ?? ''`;
    await two.waitFor(`return (${alert}).includes('needs updating before a session can continue on another machine.')`);
    expect((await loggedRequests(two.remote, 'tab.create')).map((r) => r.params)).toEqual([]);
    const settles = async () => (await loggedRequests(two.local, 'pane.settle')).filter((r) => r.params.settled === true);
    expect(await settles()).toEqual([]);

    await two.local.post('script', {
      paneChanges: { branch: 'main', upstream: 'origin/main', changed: ['src/login.ts'], untracked: ['notes.md'], stays: [] },
    });
    await shell.execute(`${button}.click()`);
    await two.waitFor(`return !document.querySelector('${dialog}')`);
    const pushed = await loggedRequests(two.local, 'pane.wip.push');
    expect(pushed.map((r) => r.params)).toEqual([
      { pane_id: 'p_agent', branch: 'wip/agent' },
      { pane_id: 'p_agent', branch: 'wip/agent' },
    ]);
    const gets = await loggedRequests(two.local, 'pane.handoff.get');
    expect(gets.at(-1)?.params).toEqual({ pane_id: 'p_agent', portable: true, branch: 'wip/agent' });
    expect((await loggedRequests(two.local, 'pane.handoff.ensure')).length).toBe(2);
    const started = await loggedRequests(two.remote, 'tab.create');
    expect(started.map((r) => r.params.workspace_id)).toEqual(['w_demo']);
    const panes = await loggedRequests(two.remote, 'pane.create');
    expect(String(panes[0]?.params.first_message)).toContain('wip/agent');
    expect((await settles()).map((r) => r.params)).toContainEqual({ pane_id: 'p_agent', settled: true });
    // The new session opens on the other machine.
    const tree = (await two.remote.get('tree')) as Tree;
    const made = tree.workspaces.flatMap((w) => w.tabs).find((t) => t.name === 'agent (continued)');
    expect(made).toBeDefined();
    const newRow = `[data-testid="active-row"][data-machine=${JSON.stringify(two.remoteId)}][data-tab="${made?.id}"]`;
    await two.waitFor(`return document.querySelector(arguments[0])?.getAttribute('aria-current') === 'true'`, [newRow]);
  });
});
