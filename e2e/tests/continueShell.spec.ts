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
// Where the other machine lacks the project, Add a machine… clones it there first.
const CONTINUE_ENTRY = `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Continue on another machine…')`;

/**
 * Opens the row's menu and presses "Continue on another machine…". A menu lists what holds when
 * it opens (here, the other machine's tree), so it is opened again until the entry is there.
 */
async function openContinue(two: { waitFor(script: string, args?: unknown[]): Promise<void>; shell: { execute(script: string): Promise<unknown> } }, row: string): Promise<void> {
  await two.waitFor(
    `if (${CONTINUE_ENTRY}) return true;
     document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
     const el = document.querySelector(arguments[0]);
     const box = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));
     return !!${CONTINUE_ENTRY};`,
    [row],
  );
  await two.shell.execute(`${CONTINUE_ENTRY}.click()`);
}

test.describe('continue on another machine in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();
  type Tree = { workspaces: { id: string; cwd?: string; origin?: string; origin_url?: string; tabs: { id: string; name: string }[] }[] };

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
    await openContinue(two, row);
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

  test('Add a machine… puts the project on the other machine, and the session continues there', async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    await withOrigin(two.local);
    const remoteTree = (await two.remote.get('tree')) as Tree;
    await two.remote.post('state', { ...remoteTree, workspaces: remoteTree.workspaces.filter((w) => w.id !== 'w_demo') });
    await two.boot();
    await two.connected();
    const { shell } = two;
    const row = '[data-testid="active-row"][data-machine="local"][data-tab="t_agent"]';
    await two.waitFor('return !!document.querySelector(arguments[0])', [row]);
    // The paired machine's identity holds once the window reports it to the local machine.
    await expect
      .poll(async () => ((await two.local.get('reports')) as { machines: unknown[] }[]).at(-1)?.machines.length ?? 0, { timeout: 30_000 })
      .toBe(1);
    await openContinue(two, row);
    const dialog = '[role="dialog"][aria-label="Continue “agent” on another machine"]';
    const note = `document.querySelector('${dialog} .start-machine-missing')?.textContent ?? ''`;
    await two.waitFor(`return (${note}).endsWith('yet.Add a machine…')`);
    await shell.execute(`[...document.querySelectorAll('${dialog} .start-machine-missing button')][0].click()`);
    const add = '[role="dialog"][aria-label="Add a machine to demo"]';
    await two.waitFor('return !!document.querySelector(arguments[0])', [add]);
    const FOLDER = '/home/dev/projects/demo';
    await shell.execute(
      `const input = document.querySelector(arguments[0] + ' input[id$="-folder"]');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(input, arguments[1]);
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      [add, FOLDER],
    );
    const addPrimary = `[...document.querySelectorAll('${add} .dialog-actions button')].at(-1)`;
    await two.waitFor(`const b = ${addPrimary}; return !!b && b.textContent.startsWith('Add ') && !b.disabled`);
    await shell.execute(`${addPrimary}.click()`);
    await two.waitFor(`return (document.querySelector(arguments[0])?.textContent ?? '').includes('is in this workspace now')`, [add], 30_000);
    await shell.execute(`${addPrimary}.click()`);
    await two.waitFor('return !document.querySelector(arguments[0])', [add]);
    await two.waitFor(`return (document.querySelector(arguments[0])?.textContent ?? '').includes('demo is on ')`, [dialog]);
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath('continue-added.png'), await shell.screenshot());

    const made = ((await two.remote.get('tree')) as Tree).workspaces.find((w) => w.cwd === FOLDER);
    expect(made).toBeDefined();
    const button = `[...document.querySelectorAll('${dialog} button')].find((b) => b.textContent === 'Continue')`;
    await two.waitFor(`const b = ${button}; return !!b && !b.disabled`);
    await shell.execute(`${button}.click()`);
    await two.waitFor(`return !document.querySelector('${dialog}')`, [], 30_000);
    const started = await loggedRequests(two.remote, 'tab.create');
    expect(started.map((r) => r.params.workspace_id)).toEqual([made?.id]);
  });
});
