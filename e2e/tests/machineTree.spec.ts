import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import {
  openMachinesList,
  shellAvailable,
  waitFor,
  waitForTestId,
  type ShellSession,
} from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The real shell with the local development daemon and two paired ones behind mutual-TLS fronts:
// every machine's sessions in one list of projects, a project spanning machines naming them, a
// second machine claiming an id already claimed shown nothing, a click selecting on the row's own
// machine, Ctrl+Tab walking the recent sessions across machines, and a machine back under another
// id dropping out of the list and the view.
test.describe('every machine in one tree', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const LOCAL_ID = `m_${'a'.repeat(32)}`;
  const REMOTE_ID = `m_${'b'.repeat(32)}`;
  const REINSTALLED_ID = `m_${'c'.repeat(32)}`;
  const REDIAL_MS = 60_000;

  const rig = useShellRig();
  let shell: ShellSession;

  const tree = (name: string, workspaces: { id: string; name: string; origin?: string; tabs: string[] }[]) => ({
    workspaces: workspaces.map((w) => ({
      id: w.id,
      name: w.name,
      cwd: `/src/${w.name}`,
      ...(w.origin !== undefined ? { origin: w.origin } : {}),
      tabs: w.tabs.map((t) => ({ id: t, name: t, panes: [] })),
    })),
    machine: { name },
  });

  type Row = { machine: string; tab: string; current: boolean; group: string; chip: string | null };
  // The tree is flat and windowed: a section head, then its members' session rows, in order;
  // a row names its machine where the project spans machines.
  const rows = () =>
    shell.execute<Row[]>(
      `const out = [];
       let group = null;
       const items = [...document.querySelectorAll('[aria-label="Projects"] > li')].sort(
         (a, b) => Number(a.getAttribute('aria-posinset')) - Number(b.getAttribute('aria-posinset')),
       );
       for (const li of items) {
         if (li.classList.contains('workspace-head')) {
           group = li.querySelector('.workspace-name').textContent;
           continue;
         }
         const b = li.querySelector('[data-testid="session-row"]');
         if (!b) continue;
         out.push({
           machine: b.dataset.machine,
           tab: b.dataset.tab,
           current: b.getAttribute('aria-current') === 'true',
           group,
           chip: b.querySelector('.session-row-chip')?.textContent ?? null,
         });
       }
       return out;`,
    );

  test('projects across machines, one machine per id, a click on its own machine, a changed identity', async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon(
      { machineId: LOCAL_ID },
      tree('workstation', [{ id: 'w1', name: 'api', origin: 'git.test/acme/api', tabs: ['t_local'] }]),
    );
    const remote = await rig.daemon(
      { machineId: REMOTE_ID },
      tree('far box', [
        { id: 'w1', name: 'api-checkout', origin: 'git.test/acme/api', tabs: ['t_far'] },
        { id: 'w2', name: 'Notes', tabs: ['t_notes'] },
      ]),
    );
    const twin = await rig.daemon({ machineId: REMOTE_ID }, tree('twin box', [{ id: 'w1', name: 'twin', tabs: ['t_twin'] }]));
    const machines = [await rig.paired(remote, 'far'), await rig.paired(twin, 'twin')];
    // Ctrl+Tab lives while the window keeps the focus, and a shell starting beside it on the run's
    // shared display would take it: this shell gets a display of its own.
    const started = await rig.shell(local, machines, { homePrefix: 'tarvo-tree-', privateDisplay: true });
    shell = started.shell;
    const [remoteClient, twinClient] = started.ids as [string, string];

    // Both paired machines are up and have sent their trees; only the first to claim an id shows.
    await waitForTestId(shell, `${remoteClient}-conn`, { state: 'connected' });
    await waitForTestId(shell, `${twinClient}-conn`, { state: 'connected' });
    await waitFor(
      "the twin's tree held",
      () => shell.execute<string | null>(`return document.querySelector('[data-testid="${twinClient}-conn"]')?.dataset.workspaces ?? null;`),
      (n) => n === '1',
    );
    const listed = await waitFor('rows of both named machines', rows, (r) =>
      r.some((x) => x.machine === remoteClient) && r.some((x) => x.machine === 'local'),
    );
    expect(listed.filter((r) => r.machine === twinClient)).toEqual([]);
    // One project spans the two machines and names each on its rows; the rest are plain.
    expect(listed).toEqual([
      { machine: 'local', tab: 't_local', current: true, group: 'api', chip: 'workstation' },
      { machine: remoteClient, tab: 't_far', current: false, group: 'api', chip: 'far box' },
      { machine: remoteClient, tab: 't_notes', current: false, group: 'Notes', chip: null },
    ]);
    writeFileSync(test.info().outputPath('tree-connected.png'), await shell.screenshot());

    const inView = () =>
      shell.execute<string[]>(`const v = document.querySelector('[data-testid="session-view"]'); return v ? [v.dataset.machine, v.dataset.tab] : [];`);
    const press = async (tab: string, machine: string) => {
      await shell.execute(`document.querySelector('[data-testid="session-row"][data-tab="${tab}"]').click();`);
      await waitFor(`${tab} in view`, inView, (v) => v[0] === machine && v[1] === tab);
    };
    await press('t_notes', remoteClient);
    await press('t_local', 'local');
    // A click selects on the row's own machine, though both machines use the id "w1".
    await press('t_far', remoteClient);

    // Ctrl+Tab walks the sessions shown most recently, across machines: a tap flips back to this
    // computer's session and again to the far one, drawing nothing.
    const CONTROL = '\uE009';
    const TAB = '\uE004';
    const switcherRows = () =>
      shell.execute<{ tab: string; selected: boolean }[]>(
        `return [...document.querySelectorAll('[data-testid="switcher-row"]')].map((r) => ({ tab: r.dataset.tab, selected: r.getAttribute('aria-current') === 'true' }));`,
      );
    const tap = [['down', CONTROL], ['down', TAB], ['up', TAB], ['up', CONTROL]] as const;
    await shell.keys(tap);
    await waitFor('the local session back in view', inView, (v) => v[0] === 'local' && v[1] === 't_local');
    expect(await switcherRows()).toEqual([]);
    await shell.keys(tap);
    await waitFor('the far session in view again', inView, (v) => v[0] === remoteClient && v[1] === 't_far');
    // Tab twice while holding Control draws the switcher on the third entry; letting go opens it.
    await shell.keys([
      ['down', CONTROL],
      ['down', TAB],
      ['up', TAB],
      ['down', TAB],
      ['up', TAB],
    ]);
    expect(await switcherRows()).toEqual([
      { tab: 't_far', selected: false },
      { tab: 't_local', selected: false },
      { tab: 't_notes', selected: true },
    ]);
    writeFileSync(test.info().outputPath('tree-switcher.png'), await shell.screenshot());
    await shell.keys([['up', CONTROL]]);
    await waitFor('the third session in view', inView, (v) => v[0] === remoteClient && v[1] === 't_notes');
    expect(await switcherRows()).toEqual([]);

    // Back under another id, the machine shows nothing and the view returns to this computer; the
    // id it held until now is the twin's alone, so the twin's sessions are listed.
    await remote.post('restart', { machine_id: REINSTALLED_ID });
    await openMachinesList(shell);
    await waitForTestId(shell, `${remoteClient}-unconfirmed`, {}, REDIAL_MS);
    const after = await waitFor(
      'the far rows gone',
      rows,
      (r) => !r.some((x) => x.machine === remoteClient) && r.some((x) => x.machine === twinClient),
    );
    expect(after.map((r) => [r.machine, r.tab, r.chip])).toEqual([
      ['local', 't_local', null],
      [twinClient, 't_twin', null],
    ]);
    await waitFor(
      'the view back on this computer',
      () => shell.execute<string | null>(`return document.querySelector('[data-testid="session-view"]')?.dataset.machine ?? null;`),
      (m) => m === 'local',
    );
    writeFileSync(test.info().outputPath('tree-changed-identity.png'), await shell.screenshot());
  });
});
