import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests, type DevDaemonProcess } from '../lib/devDaemon';
import { openMachinesList, shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The inbox in the real shell with this computer's daemon and a paired one behind mutual TLS:
// the session that needs the person leads the Active list whichever machine it is on, a reply
// marks its row unread until it is read in a focused window, and closing the paired machine's
// terminal asks first, refuses once the session changed and sends nothing to either daemon.

type Tree = { workspaces: { tabs: { id: string; panes: Record<string, unknown>[] }[] }[] };

async function editPanes(daemon: DevDaemonProcess, edit: (pane: Record<string, unknown>) => Record<string, unknown>) {
  const tree = (await daemon.get('tree')) as Tree;
  for (const w of tree.workspaces) for (const t of w.tabs) t.panes = t.panes.map(edit);
  await daemon.post('state', tree);
}

test.describe('the inbox in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();

  test('who needs the person leads, a reply is unread until read, and a changed close sends nothing', async ({}, testInfo) => {
    // Two daemons, a TLS front and a shell on its own display: room on a loaded machine.
    test.slow();
    const local = await rig.daemon();
    const remote = await rig.daemon();
    const {
      shell: s,
      ids: [remoteId = ''],
    } = await rig.shell(local, [await rig.paired(remote)], { homePrefix: 'tarvo-inbox-', privateDisplay: true });
    const has = (selector: string) => s.execute<boolean>('return !!document.querySelector(arguments[0]);', [selector]);
    const active = (machine: string, tab: string) =>
      `[data-testid="active-row"][data-machine=${JSON.stringify(machine)}][data-tab="${tab}"]`;
    const treeRow = (machine: string, tab: string) =>
      `[data-testid="session-row"][data-machine=${JSON.stringify(machine)}][data-tab="${tab}"]`;
    const order = () =>
      s.execute<string[]>(
        `return [...document.querySelectorAll('[data-testid="active-row"]')].map((r) => r.dataset.machine + ' ' + r.dataset.tab);`,
      );
    await waitFor('both machines in the Active list', order, (rows) => rows.length === 4);

    // The paired machine's review asks for a permission: it goes first.
    await editPanes(remote, (p) => (p.id === 'p_review' ? { ...p, agent: { ...(p.agent as object), turn: 'awaiting_permission' } } : p));
    await waitFor('the waiting session first', order, (rows) => rows[0] === `${remoteId} t_review`);

    // A reply on this computer's agent session, seen from another session: unread.
    await s.click(treeRow('local', 't_shell'));
    await local.post('agent/play', { pane_id: 'p_agent', steps: 1, interval_ms: 0 });
    const unread = `${active('local', 't_agent')} .pill-unread`;
    await waitFor('the reply unread', () => has(unread), (shown) => shown);
    writeFileSync(testInfo.outputPath('inbox-unread.png'), await s.screenshot());
    // Opened, its agent pane focused at the end of the feed in a focused window: read.
    await s.click(active('local', 't_agent'));
    await waitFor('the reply read', () => has(unread), (shown) => !shown);

    // Closing the paired machine's terminal session asks first.
    await s.execute(
      `const el = document.querySelector(arguments[0]);
       const box = el.getBoundingClientRect();
       el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 10 }));`,
      [treeRow(remoteId, 't_shell')],
    );
    const entry = `[...document.querySelectorAll('[role="menuitem"]')].find((el) => el.textContent === 'Close session')`;
    await waitFor('the row menu', () => s.execute<boolean>(`return !!${entry};`), (found) => found);
    await s.execute(`${entry}.click();`);
    const ask = '[role="dialog"][aria-label="Close session shell?"]';
    await waitFor('the close asked', () => has(ask), (shown) => shown);
    writeFileSync(testInfo.outputPath('inbox-close-asked.png'), await s.screenshot());
    // While the person decides, a pane joins the session on that machine.
    const tree = (await remote.get('tree')) as Tree;
    const shellTab = tree.workspaces.flatMap((w) => w.tabs).find((t) => t.id === 't_shell');
    shellTab?.panes.unshift({ ...shellTab.panes[0], id: 'p_more', title: 'more', status: 'exited', exit_code: 1 });
    await remote.post('state', tree);
    await waitFor('the session changed on screen', () => has(`${treeRow(remoteId, 't_shell')} .session-row-stopped`), (shown) => shown);
    await s.execute(`[...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent === 'Close session').click();`, [ask]);
    // The refusal is that machine's last error, on its card in the machines list.
    await openMachinesList(s);
    await s.execute(`document.querySelector('[data-testid="machine-' + arguments[0] + '"] .machines-list-open').click();`, [remoteId]);
    await waitFor(
      'the refusal on its machine',
      () => s.execute<string>(`return document.querySelector('[data-testid="${remoteId}-error"]')?.textContent ?? '';`),
      (text) => text === 'The session changed while you were deciding, so nothing was closed.',
    );
    expect(await loggedRequests(remote, 'tab.delete')).toEqual([]);
    expect(await loggedRequests(local, 'tab.delete')).toEqual([]);
    expect(await has(treeRow(remoteId, 't_shell'))).toBe(true);
  });
});
