import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { shellAvailable, waitFor, waitForTestId, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';
import type { DevDaemonProcess } from '../lib/devDaemon';

// The New session sheet in the real shell: with the local development daemon and a paired one,
// both holding a checkout of one repository, "Tarvo picks" on a sheet opened from the rail
// follows the machine where the Claude CLI is signed in, the sheet moves to that machine's
// checkout, and Start creates the session there and nowhere else; a machine without the project
// takes a folder of its own as the project; the workspace list sorts the Swedish way in the web
// view's own collation.
test.describe('the New session sheet in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  type Logged = { type: string; params: Record<string, unknown> };
  const RAIL_NEW = 'nav[aria-label="Destinations"] button[aria-label="New session"]';
  /** The rail's New session, once a workspace is there to start in. */
  const openFromRail = async (shell: ShellSession) => {
    await waitFor(
      'the rail ready to start',
      () => shell.execute<boolean>(`const b = document.querySelector('${RAIL_NEW}'); return !!b && b.getAttribute('aria-disabled') !== 'true' && !b.disabled;`),
      (ready) => ready,
    );
    await shell.execute(`document.querySelector('${RAIL_NEW}').click();`);
  };
  type Tree = { catalog: Record<string, Record<string, unknown>> };

  /** A daemon holding one checkout of the api repository, its Claude CLI signed in or not. */
  const machine = async (machineId: string, name: string, workspaceId: string, signedIn: boolean) => {
    const daemon = await rig.daemon({ machineId });
    const { catalog } = (await daemon.get('tree')) as Tree;
    await daemon.post('state', {
      workspaces: [
        {
          id: workspaceId,
          name: 'api',
          cwd: `/src/${name}/api`,
          origin: 'git.test/acme/api',
          tabs: [{ id: `t_${workspaceId}`, name: 'notes', panes: [] }],
        },
      ],
      machine: { name },
      catalog: { ...catalog, claude: { ...catalog.claude, auth: { signed_in: signedIn } } },
    });
    return daemon;
  };

  /** The shell on `local` with `remote` paired as the far box, once the far box's one workspace is held. */
  const shellOn = async (local: DevDaemonProcess, remote: DevDaemonProcess, homePrefix: string) => {
    const started = await rig.shell(local, [await rig.paired(remote, 'far box')], {
      homePrefix,
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    const shell: ShellSession = started.shell;
    const [remoteId] = started.ids as [string];
    await waitForTestId(shell, `${remoteId}-conn`, { state: 'connected' });
    await waitFor(
      "the far box's tree held",
      () => shell.execute<string | null>(`return document.querySelector('[data-testid="${remoteId}-conn"]')?.dataset.workspaces ?? null;`),
      (n) => n === '1',
    );
    return shell;
  };

  test('Tarvo picks the machine where the CLI is signed in, and the session starts there', async () => {
    test.setTimeout(240_000);
    const local = await machine(`m_${'a'.repeat(32)}`, 'workstation', 'w_here', false);
    const remote = await machine(`m_${'b'.repeat(32)}`, 'far box', 'w_far', true);
    const shell = await shellOn(local, remote, 'tarvo-start-machine-');

    await openFromRail(shell);
    const pickLine = () =>
      shell.execute<string | null>(`return document.querySelector('[data-testid="start-machine-pick"]')?.textContent ?? null;`);
    await waitFor('the pick line', pickLine, (line) => line === 'Tarvo picks: far box (Claude signed in)');
    // The sheet moved to the far box's own checkout of the project.
    await waitFor(
      'the far checkout in the sheet',
      () => shell.execute<string | null>(`return document.querySelector('.start-sheet .start-folder')?.textContent ?? null;`),
      (folder) => folder === '/src/far box/api',
    );
    await waitFor(
      'the far machine read',
      () => shell.execute<string | null>(`return document.querySelector('[data-testid="start-machine-resources"]')?.textContent ?? null;`),
      (line) => line !== null && /^\d+ CPU/.test(line),
    );
    writeFileSync(test.info().outputPath('start-machine.png'), await shell.screenshot());

    await shell.execute(`[...document.querySelectorAll('.start-sheet button')].find((b) => b.textContent === 'Start ⏎').click();`);
    const created = (daemon: DevDaemonProcess) => async () =>
      ((await daemon.get('requests')) as Logged[]).filter((r) => r.type === 'pane.create' || r.type === 'tab.create');
    await expect.poll(created(remote), { timeout: 20_000 }).toHaveLength(2);
    expect((await created(remote)())[0]).toMatchObject({ type: 'tab.create', params: { workspace_id: 'w_far' } });
    expect(await created(local)()).toEqual([]);
    // Both machines were asked what they have to offer.
    for (const daemon of [local, remote])
      expect(((await daemon.get('requests')) as Logged[]).some((r) => r.type === 'machine.resources')).toBe(true);
  });

  test('a connection dropped between the tab and the pane sends no pane.create, and the sheet comes back', async () => {
    test.setTimeout(240_000);
    const local = await machine(`m_${'c'.repeat(32)}`, 'workstation', 'w_here', false);
    const remote = await machine(`m_${'d'.repeat(32)}`, 'far box', 'w_far', true);
    const started = await rig.shell(local, [await rig.paired(remote, 'far box')], {
      homePrefix: 'tarvo-start-drop-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    const shell: ShellSession = started.shell;
    const [remoteId] = started.ids as [string];
    await waitForTestId(shell, `${remoteId}-conn`, { state: 'connected' });
    await openFromRail(shell);
    const pickLine = () =>
      shell.execute<string | null>(`return document.querySelector('[data-testid="start-machine-pick"]')?.textContent ?? null;`);
    await waitFor('the pick line', pickLine, (line) => line === 'Tarvo picks: far box (Claude signed in)');
    // The far box drops the connection the moment the tab's rename reaches it: after tab.create
    // and before pane.create.
    await remote.post('script', { closeOn: ['tab.rename'] });
    const nameField = `[...document.querySelectorAll('.start-sheet label')].find((l) => l.textContent.startsWith('Name')).querySelector('input')`;
    await shell.execute(
      `const el = ${nameField};
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'deploy notes');
       el.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await shell.execute(`[...document.querySelectorAll('.start-sheet button')].find((b) => b.textContent === 'Start ⏎').click();`);
    const logged = async (daemon: DevDaemonProcess) => ((await daemon.get('requests')) as Logged[]).map((r) => r.type);
    await expect.poll(() => logged(remote), { timeout: 20_000 }).toContain('tab.rename');
    // The sheet opens again with what was typed once the start has failed.
    await waitFor(
      'the sheet back with the typed name',
      () => shell.execute<string | null>(`const el = document.querySelector('.start-sheet') && ${nameField}; return el ? el.value : null;`),
      (value) => value === 'deploy notes',
    );
    // The far box answers again on a new connection, which never issued the tab.
    await waitForTestId(shell, `${remoteId}-conn`, { state: 'connected' });
    await expect
      .poll(async () => {
        const types = await logged(remote);
        return types.slice(types.indexOf('tab.rename') + 1).length;
      }, { timeout: 20_000 })
      .toBeGreaterThan(0);
    expect(await logged(remote)).not.toContain('pane.create');
    expect(await logged(local)).not.toContain('pane.create');
  });

  test("a machine without the project adds a folder of its own as the project, and the sheet lands there", async () => {
    test.setTimeout(240_000);
    const local = await machine(`m_${'e'.repeat(32)}`, 'workstation', 'w_here', true);
    const remote = await rig.daemon({ machineId: `m_${'f'.repeat(32)}` });
    const { catalog } = (await remote.get('tree')) as Tree;
    await remote.post('state', {
      workspaces: [{ id: 'w_notes', name: 'notes', cwd: '/src/notes', tabs: [] }],
      machine: { name: 'far box' },
      catalog: { ...catalog, claude: { ...catalog.claude, auth: { signed_in: true } } },
    });
    const shell = await shellOn(local, remote, 'tarvo-start-folder-');
    await openFromRail(shell);
    const text = (selector: string) =>
      shell.execute<string | null>(`return document.querySelector('${selector}')?.textContent ?? null;`);
    await waitFor('the sheet on this computer', () => text('.start-sheet .start-folder'), (f) => f === '/src/workstation/api');
    const message = `[...document.querySelectorAll('.start-sheet textarea')][0]`;
    const type = (field: string, value: string) =>
      shell.execute(
        `const el = ${field};
         const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
         Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, ${JSON.stringify(value)});
         el.dispatchEvent(new Event('input', { bubbles: true }));`,
      );
    await type(message, 'look at the logs');
    await shell.execute(`document.querySelector('.start-sheet button[role="combobox"][id$="-machine-select"]').click();`);
    await waitFor(
      'the machine list',
      () => shell.execute<boolean>(`return [...document.querySelectorAll('[role="option"]')].some((o) => o.textContent.startsWith('far box'));`),
      (ok) => ok,
    );
    await shell.execute(`[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.startsWith('far box')).click();`);
    await waitFor('the missing note', () => text('.start-sheet .start-machine-missing'), (t) => t === 'api is not on far box yet.Open a folder…');
    writeFileSync(test.info().outputPath('start-missing.png'), await shell.screenshot());
    await shell.execute(`[...document.querySelectorAll('.start-sheet button')].find((b) => b.textContent === 'Open a folder…').click();`);
    const dialog = '[role="dialog"][aria-label="Add workspace"]';
    await waitFor('the folder dialog', () => shell.execute<boolean>(`return !!document.querySelector('${dialog} input');`), (ok) => ok);
    await type(`document.querySelector('${dialog} input')`, '/src/far box/api');
    writeFileSync(test.info().outputPath('start-open-folder.png'), await shell.screenshot());
    await shell.execute(`[...document.querySelectorAll('${dialog} button')].find((b) => b.textContent === 'Add workspace').click();`);
    // The sheet lands on the far box's new workspace with what was typed.
    await waitFor('the far checkout in the sheet', () => text('.start-sheet .start-folder'), (f) => f === '/src/far box/api');
    expect(await shell.execute<string>(`return ${message}.value;`)).toBe('look at the logs');
    const creates = ((await remote.get('requests')) as Logged[]).filter((r) => r.type === 'workspace.create');
    expect(creates.map((r) => r.params)).toEqual([{ name: 'api', cwd: '/src/far box/api' }]);
    await shell.execute(`[...document.querySelectorAll('.start-sheet button')].find((b) => b.textContent === 'Start ⏎').click();`);
    const tabs = async () => ((await remote.get('requests')) as Logged[]).filter((r) => r.type === 'tab.create');
    await expect.poll(tabs, { timeout: 20_000 }).toHaveLength(1);
    const { workspaces } = (await remote.get('tree')) as { workspaces: { id: string; cwd: string }[] };
    const made = workspaces.find((w) => w.cwd === '/src/far box/api');
    expect((await tabs())[0]?.params.workspace_id).toBe(made?.id);
    expect(((await local.get('requests')) as Logged[]).some((r) => r.type === 'tab.create')).toBe(false);
  });

  test('"Clone there…" clones the project onto the machine that lacks it, and the sheet lands on the clone', async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon({ machineId: `m_${'7'.repeat(32)}` });
    await local.post('state', {
      workspaces: [
        {
          id: 'w_here',
          name: 'api',
          cwd: '/src/workstation/api',
          origin: 'git.test/acme/api',
          origin_url: 'git@git.test:acme/api.git',
          tabs: [{ id: 't_w_here', name: 'notes', panes: [] }],
        },
      ],
      machine: { name: 'workstation' },
    });
    const remote = await rig.daemon({ machineId: `m_${'8'.repeat(32)}` });
    await remote.post('state', {
      workspaces: [{ id: 'w_notes', name: 'notes', cwd: '/src/notes', tabs: [] }],
      machine: { name: 'far box', projects_root: '/src/far box' },
    });
    await remote.post('script', { clonePaceMs: 1500 });
    const shell = await shellOn(local, remote, 'tarvo-start-clone-');
    await openFromRail(shell);
    const text = (selector: string) =>
      shell.execute<string | null>(`return document.querySelector('${selector}')?.textContent ?? null;`);
    await waitFor('the sheet on this computer', () => text('.start-sheet .start-folder'), (f) => f === '/src/workstation/api');
    await shell.execute(`document.querySelector('.start-sheet button[role="combobox"][id$="-machine-select"]').click();`);
    await waitFor(
      'the machine list',
      () => shell.execute<boolean>(`return [...document.querySelectorAll('[role="option"]')].some((o) => o.textContent.startsWith('far box'));`),
      (ok) => ok,
    );
    await shell.execute(`[...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.startsWith('far box')).click();`);
    await waitFor('the missing note', () => text('.start-sheet .start-machine-missing'), (t) => t === 'api is not on far box yet.Clone there…Open a folder…');
    await shell.execute(`[...document.querySelectorAll('.start-sheet button')].find((b) => b.textContent === 'Clone there…').click();`);
    const dialog = '[role="dialog"][aria-label="Clone workspace"]';
    const field = (label: string) =>
      shell.execute<string | null>(
        `const l = [...document.querySelectorAll('${dialog} label')].find((x) => x.textContent === arguments[0]); return l ? document.getElementById(l.htmlFor)?.value ?? null : null;`,
        [label],
      );
    await waitFor('the repository prefilled', () => field('Repository'), (v) => v === 'git@git.test:acme/api.git');
    expect(await field('Folder')).toBe('/src/far box/api');
    await shell.execute(`[...document.querySelectorAll('${dialog} button')].find((b) => b.textContent === 'Clone').click();`);
    await waitFor('the clone running', () => text(`${dialog} [role="status"]`), (t) => t === 'Cloning into /src/far box/api…');
    writeFileSync(test.info().outputPath('clone-running.png'), await shell.screenshot());
    // The sheet lands on the far box's clone.
    await waitFor('the clone in the sheet', () => text('.start-sheet .start-folder'), (f) => f === '/src/far box/api');
    const creates = ((await remote.get('requests')) as Logged[]).filter((r) => r.type === 'workspace.create');
    expect(creates.map((r) => r.params)).toEqual([{ name: 'api', cwd: '/src/far box/api', clone: { url: 'git@git.test:acme/api.git' } }]);
    expect(((await local.get('requests')) as Logged[]).some((r) => r.type === 'workspace.create')).toBe(false);
  });

  test('the workspace list sorts Å, Ä and Ö after Z, its rows with their project icons', async () => {
    const daemon = await rig.daemon();
    const { catalog } = (await daemon.get('tree')) as Tree;
    const names = ['Örn', 'Zeta', 'Äpple', 'alpha', 'Åka', 'Project 10', 'Project 2'];
    // "alpha" sits in the demo's folder, whose icon the daemon finds.
    const cwd = (i: number) => (names[i] === 'alpha' ? '/home/dev/demo' : `/src/w${i}`);
    await daemon.post('state', {
      workspaces: names.map((name, i) => ({ id: `w${i}`, name, cwd: cwd(i), tabs: [] })),
      machine: { name: 'workstation' },
      catalog,
    });
    const { shell } = await rig.shell(daemon, [], {
      homePrefix: 'tarvo-start-sort-',
      storage: { 'tarvo.loginsGreeted': '["local"]' },
    });
    const input = '.start-sheet [data-testid="start-workspace"]';
    await openFromRail(shell);
    await waitFor('the workspace field', () => shell.execute<boolean>(`return !!document.querySelector('${input}');`), (ok) => ok);
    await shell.execute(
      `const el = document.querySelector('${input}');
       el.focus();
       el.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));`,
    );
    const listed = await waitFor(
      'the workspace rows',
      () => shell.execute<string[]>(`return [...document.querySelectorAll('[role="listbox"][aria-label="Workspaces"] .select-option-label')].map((el) => el.textContent);`),
      (rows) => rows.length === names.length,
    );
    expect(listed).toEqual(['alpha', 'Project 2', 'Project 10', 'Zeta', 'Åka', 'Äpple', 'Örn']);
    const iconed = await waitFor(
      'the project icon',
      () =>
        shell.execute<string[]>(
          `return [...document.querySelectorAll('[role="listbox"][aria-label="Workspaces"] [role="option"]')]
             .filter((row) => row.querySelector('img.project-icon')?.complete)
             .map((row) => row.querySelector('.select-option-label').textContent);`,
        ),
      (rows) => rows.length > 0,
    );
    expect(iconed).toEqual(['alpha']);
    writeFileSync(test.info().outputPath('start-workspaces.png'), await shell.screenshot());
  });
});
