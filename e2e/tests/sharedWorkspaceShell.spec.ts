import { expect, test } from '@playwright/test';
import { loggedRequests, type DevDaemonProcess } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';

// The real shell with two development daemons whose default trees share the "notes" project: its
// settings list both machines in sync, a start-on pick is written to one member and the other
// follows, the paired member's machine-local approval is listed under its name and removed there,
// and Stop sharing reaches only the machine it names, each by the daemons' request logs.
test.describe('a workspace shared by two machines', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  const startTwo = useTwoMachines({ buildVersion: '0.600.0' });
  const MEMBERS = '[aria-label="Machines of this workspace"] > li';

  /** Clicks the first button whose accessible name (label or text) is `name`, inside `within`. */
  const press = (two: TwoMachines, name: string, within = 'body') =>
    two
      .waitFor(
        `const b = [...document.querySelectorAll(arguments[0] + ' button, ' + arguments[0] + ' [role=option]')]
           .find((x) => (x.getAttribute('aria-label') ?? x.textContent.trim()) === arguments[1] && !x.disabled);
         if (!b) return false; b.click(); return true;`,
        [within, name],
      );
  const fixedOn = async (daemon: DevDaemonProcess) =>
    ((await daemon.get('tree')) as { workspaces: { id: string; fixed_machine?: string }[] }).workspaces.find(
      (w) => w.id === 'w_notes',
    )?.fixed_machine;

  test('members in sync, a start-on pick, a member approval and Stop sharing each reach their machine', async () => {
    const two = await startTwo();
    const { local, remote } = two;
    await two.boot();
    await two.connected();
    await press(two, 'Workspace settings notes');
    await two.waitFor(
      `const rows = [...document.querySelectorAll(arguments[0])];
       return rows.length === 2 && rows.every((r) => r.textContent.includes('In sync'));`,
      [MEMBERS],
    );
    const names = await two.shell.execute<string[]>(
      `return [...document.querySelectorAll(arguments[0] + ' .workspace-member-name')].map((e) => e.textContent)`,
      [MEMBERS],
    );
    expect(names).toHaveLength(2);
    const far = names[1]!;

    // Start sessions on the paired machine: one member takes the write, the other follows.
    await two.waitFor(
      `const label = [...document.querySelectorAll('label')].find((l) => l.textContent === 'Start sessions on');
       const select = label && document.getElementById(label.htmlFor);
       if (!select || select.getAttribute('aria-disabled') === 'true' || select.disabled) return false;
       select.click(); return true;`,
    );
    await press(two, far, '[role="listbox"]');
    const both = async () => [await fixedOn(local), await fixedOn(remote)];
    await expect.poll(async () => (await both()).some((f) => f !== undefined), { timeout: 20_000 }).toBe(true);
    const pinned = (await both()).find((f) => f !== undefined);
    expect(pinned).toMatch(/^m_[0-9a-f]{32}$/);
    await expect
      .poll(both, { timeout: 20_000 })
      .toEqual([pinned, pinned])
      .catch(async (error: unknown) => {
        const log = async (d: DevDaemonProcess) =>
          (await loggedRequests(d)).filter((r) => r.type.startsWith('workspace.project')).map((r) => `${r.type} ${JSON.stringify(r.params).slice(0, 300)}`);
        const rows = await two.shell.execute<string[]>(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`, [MEMBERS]);
        throw new Error(`${String(error)}\nlocal: ${(await log(local)).join('\n')}\nremote: ${(await log(remote)).join('\n')}\nrows: ${rows.join(' | ')}`);
      });
    type Set = { project: { fields: { fixed_machine?: { machine_id?: string } } } };
    const picks = [...(await loggedRequests<Set>(local, 'workspace.project.set')), ...(await loggedRequests<Set>(remote, 'workspace.project.set'))]
      .map((r) => r.params.project.fields.fixed_machine)
      // The sheet's own write carries no machine id; the reconciler's carries keep theirs.
      .filter((f) => f !== undefined && f.machine_id === undefined);
    expect(picks).toHaveLength(1);

    // The paired member's machine-local approval reads "on" its name and is removed there.
    const approvals = '[aria-label="Tools always allowed"]';
    await two.waitFor(
      `return [...document.querySelectorAll(arguments[0] + ' li')].some((li) => li.textContent.includes('on ' + arguments[1]))`,
      [approvals, far],
    );
    await two.shell.execute(
      `const li = [...document.querySelectorAll(arguments[0] + ' li')].find((x) => x.textContent.includes('ssh_trust_host_key') && x.textContent.includes('on ' + arguments[1]));
       li.querySelector('button').click();`,
      [approvals, far],
    );
    await expect
      .poll(async () => (await loggedRequests(remote, 'plugins.settings')).map((r) => r.params), { timeout: 20_000 })
      .toEqual([{ plugin: 'ssh', clear_override: { tool: 'ssh_trust_host_key', workspace_id: 'w_notes' } }]);
    expect(await loggedRequests(local, 'plugins.settings')).toEqual([]);

    // Stop sharing on the paired machine reaches it alone.
    await press(two, `Stop sharing on ${far}`, MEMBERS.replace(' > li', ''));
    await two.waitFor(
      `const ask = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector('h2')?.textContent === arguments[0] + '?');
       const yes = ask && [...ask.querySelectorAll('button')].find((b) => b.textContent === arguments[0]);
       if (!yes) return false; yes.click(); return true;`,
      [`Stop sharing on ${far}`],
    );
    await expect
      .poll(async () => (await loggedRequests(remote, 'workspace.project.detach')).map((r) => r.params), { timeout: 20_000 })
      .toEqual([{ workspace_id: 'w_notes' }]);
    expect(await loggedRequests(local, 'workspace.project.detach')).toEqual([]);
  });
});
