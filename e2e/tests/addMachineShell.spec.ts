import { expect, test } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loggedRequests } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';
import { EVENT_WAIT_MS, waitFor } from '../lib/waits';

// The real shell with two development daemons: the demo workspace, on the local machine only, is
// given to the paired machine from its menu by a clone there, and both end as members of one
// project; a clone that fails there leaves the workspace unshared on both.
test.describe('adding a machine to a workspace', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();
  const ORIGIN = 'git@github.com:dev/demo.git';
  const FOLDER = '/home/dev/projects/demo';
  const DIALOG = '[role="dialog"][aria-label="Add a machine to demo"]';

  type Report = { machines: { machine_id: string }[] };
  type Tree = { workspaces: { id: string; cwd: string; project?: { id: string } }[] };

  /** Boots with demo on the local machine only, with an origin to clone. */
  async function ready(two: TwoMachines, open?: { folder: string; remoteWorkspace: Record<string, unknown> }) {
    const { local, remote } = two;
    const localTree = (await local.get('tree')) as Tree;
    await local.post('state', {
      ...localTree,
      workspaces: localTree.workspaces.map((w) =>
        w.id === 'w_demo' ? { ...w, origin: 'github.com/dev/demo', origin_url: ORIGIN } : w,
      ),
    });
    const remoteTree = (await remote.get('tree')) as Tree;
    const others = remoteTree.workspaces.filter((w) => w.id !== 'w_demo');
    await remote.post('state', { ...remoteTree, workspaces: open ? [...others, open.remoteWorkspace] : others });
    await two.boot();
    await two.connected();
    // The paired machine's identity holds once the window reports it to the local machine.
    await expect
      .poll(async () => ((await local.get('reports')) as Report[]).at(-1)?.machines.length ?? 0, { timeout: EVENT_WAIT_MS })
      .toBe(1);
    const s = two.shell;
    const MORE = 'button[aria-label="Workspace actions demo"]';
    await two.waitFor('return !!document.querySelector(arguments[0]);', [MORE]);
    const ITEM = `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent.startsWith('Add a machine'))`;
    // The menu lists what holds when it opens: the entry comes once the paired machine's hello
    // and tree are in, which can be after a first opening on a busy machine, so it opens again.
    await waitFor(
      'the Add a machine entry',
      () =>
        s.execute<string[]>(
          `const open = [...document.querySelectorAll('[role="menuitem"]')];
           if (open.some((el) => el.textContent.startsWith('Add a machine'))) return open.map((el) => el.textContent);
           if (open.length > 0) document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
           else document.querySelector(arguments[0]).click();
           return open.map((el) => el.textContent);`,
          [MORE],
        ),
      (items) => items.some((t) => t.startsWith('Add a machine')),
    );
    await s.execute(`${ITEM}.click();`);
    await two.waitFor('return !!document.querySelector(arguments[0]);', [DIALOG]);
    if (open) {
      const RADIO = `[...document.querySelectorAll('${DIALOG} [role="radio"]')].find((r) => r.textContent.startsWith('Open a folder on'))`;
      await two.waitFor(`return !!${RADIO};`);
      await s.execute(`${RADIO}.click();`);
    }
    const typedFolder = open?.folder ?? FOLDER;
    await s.execute(
      `const input = document.querySelector(arguments[0] + ' input[id$="-folder"]');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(input, arguments[1]);
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      [DIALOG, typedFolder],
    );
    await two.waitFor(`return document.querySelector(arguments[0] + ' input[id$="-folder"]')?.value === arguments[1];`, [
      DIALOG,
      typedFolder,
    ]);
  }

  const shots = (name: string) => {
    const dir = process.env.TARVO_SHOTS_DIR;
    return async (two: TwoMachines) => {
      await two.shell.framesDrawn();
      const png = await two.shell.screenshot();
      writeFileSync(test.info().outputPath(name), png);
      if (dir) {
        mkdirSync(dir, { recursive: true });
        writeFileSync(join(dir, name), png);
      }
    };
  };
  const primary = `[...document.querySelectorAll('${DIALOG} .dialog-actions button')].at(-1)`;
  const statusText = (two: TwoMachines) =>
    two.shell.execute<string>(
      `return [...document.querySelectorAll('${DIALOG} [role="status"], ${DIALOG} [role="alert"]')].map((e) => e.textContent).join(' | ');`,
    );

  test('"Add a machine…" clones the workspace there, and both are one project', async () => {
    const two = await startTwo();
    await two.remote.post('script', { clonePaceMs: 1500 });
    await ready(two);
    await shots('add-machine-picking.png')(two);
    const label = await two.shell.execute<string>(`return ${primary}.textContent;`);
    expect(label).toMatch(/^Add /);
    await two.shell.execute(`${primary}.click();`);
    await two.waitFor(`return document.querySelector(arguments[0])?.textContent.includes('Cloning into') === true;`, [DIALOG]);
    await shots('add-machine-running.png')(two);
    await waitFor('the done line', () => statusText(two), (t) => t.includes('is in this workspace now'), 30_000);
    await shots('add-machine-done.png')(two);

    const local = (await two.local.get('tree')) as Tree;
    const project = local.workspaces.find((w) => w.id === 'w_demo')?.project?.id;
    expect(project).toMatch(/^p_[0-9a-f]{32}$/);
    const remote = (await two.remote.get('tree')) as Tree;
    expect(remote.workspaces.find((w) => w.cwd === FOLDER)?.project?.id).toBe(project);
    const creates = await loggedRequests<{ clone?: { url: string }; project?: { id: string } }>(two.remote, 'workspace.create');
    expect(creates.map((r) => [r.params.clone?.url, r.params.project?.id])).toEqual([[ORIGIN, project]]);

    // Workspace settings list both members in sync; once the new member's folder is gone there,
    // its row offers to put it back.
    await two.shell.execute(`${primary}.click();`);
    await two.waitFor('return !document.querySelector(arguments[0]);', [DIALOG]);
    await two.remote.post('state', {
      ...remote,
      workspaces: remote.workspaces.map((w) => (w.cwd === FOLDER ? { ...w, folder_missing: true } : w)),
    });
    const s = two.shell;
    const MORE = 'button[aria-label="Workspace actions demo"]';
    await s.execute('document.querySelector(arguments[0]).click();', [MORE]);
    const SETTINGS = `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Workspace settings')`;
    await two.waitFor(`return !!${SETTINGS};`);
    await s.execute(`${SETTINGS}.click();`);
    const MEMBERS = '[aria-label="Machines of this workspace"]';
    await waitFor(
      'both members and the recovery',
      () =>
        s.execute<string[]>(
          `return [...document.querySelectorAll(arguments[0] + ' .workspace-member')].map((row) => row.querySelector('.workspace-member-state')?.textContent + ' | ' + [...row.querySelectorAll('button')].map((b) => b.textContent).join(', '));`,
          [MEMBERS],
        ),
      (rows) => rows.length === 2 && rows.every((r) => r.startsWith('In sync')) && rows[1]!.includes('Open a folder on'),
      30_000,
    );
    await s.execute(`document.querySelector(arguments[0]).scrollIntoView();`, [MEMBERS]);
    await shots('add-machine-recovery.png')(two);
  });

  test('a clone that fails there leaves the workspace unshared on both', async () => {
    const two = await startTwo();
    await two.remote.post('script', { cloneFailure: 'git clone failed: repository not found' });
    await ready(two);
    await two.shell.execute(`${primary}.click();`);
    await waitFor('the failure', () => statusText(two), (t) => t.includes('not shared, as before.'), 30_000);
    expect(await statusText(two)).toBe('git clone failed: repository not found. demo is not shared, as before.');
    await shots('add-machine-failed.png')(two);
    const local = (await two.local.get('tree')) as Tree;
    expect(local.workspaces.find((w) => w.id === 'w_demo')?.project).toBeUndefined();
    const remote = (await two.remote.get('tree')) as Tree;
    expect(remote.workspaces.some((w) => w.cwd === FOLDER)).toBe(false);
  });

  test('a folder there with another origin is asked about, then its join reviewed', async () => {
    const two = await startTwo();
    const FORK = '/home/dev/projects/fork';
    await two.remote.post('script', { folders: { [FORK]: { git: { remote: 'https://github.com/dev/fork.git' } } } });
    await ready(two, { folder: FORK, remoteWorkspace: { id: 'w_fork', name: 'fork', cwd: FORK, tabs: [] } });
    await shots('add-machine-folder.png')(two);
    await two.shell.execute(`${primary}.click();`);
    await waitFor('the origin question', () => statusText(two), (t) => t.includes('Join anyway?'));
    expect(await statusText(two)).toContain(`This folder's origin is https://github.com/dev/fork.git, the workspace's is ${ORIGIN}. Join anyway?`);
    await shots('add-machine-question.png')(two);
    const button = (label: string) => `[...document.querySelectorAll('${DIALOG} button')].find((b) => b.textContent === '${label}')`;
    await two.shell.execute(`${button('Join anyway')}.click();`);
    await two.waitFor(`return !!${button('Join as fork')};`);
    expect(await two.shell.execute<string>(`return document.querySelector(arguments[0]).textContent;`, [DIALOG])).toContain(
      'Name: fork becomes demo',
    );
    await shots('add-machine-review.png')(two);
    await two.shell.execute(`${button('Join as fork')}.click();`);
    await waitFor('the done line', () => statusText(two), (t) => t.includes('is in this workspace now'), 30_000);
    const project = ((await two.local.get('tree')) as Tree).workspaces.find((w) => w.id === 'w_demo')?.project?.id;
    expect(project).toMatch(/^p_[0-9a-f]{32}$/);
    const remote = (await two.remote.get('tree')) as Tree;
    expect(remote.workspaces.find((w) => w.id === 'w_fork')?.project?.id).toBe(project);
    expect(await loggedRequests(two.remote, 'workspace.create')).toEqual([]);
  });
});
