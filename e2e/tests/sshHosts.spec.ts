import { expect, test, type Page } from '@playwright/test';
import { loggedRequests, pointLocalAt, useDevDaemon } from '../lib/devDaemon';

// The SSH hosts window in Chromium against the development daemon's ssh plugin: the vault asked
// first and opened with its passphrase, a host added with a jump host and a forward, renamed,
// copied and removed; a vault changed on disk refused with the Reload banner; Connect opening a
// terminal that shows the ssh command line; and no typed secret in the daemon's request log.
const PASSPHRASE = 'blue lantern';
const TYPED_PASSWORD = 'lab password 42';

test.describe('the SSH hosts window', () => {
  const daemon = useDevDaemon();

  async function openWindow(page: Page) {
    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await page.getByRole('button', { name: 'SSH', exact: true }).click();
    const sheet = page.getByRole('dialog', { name: 'Unlock the SSH vault' });
    await expect(sheet).toBeVisible();
    await sheet.getByLabel('Vault passphrase').fill(PASSPHRASE);
    await sheet.getByRole('button', { name: 'Unlock', exact: true }).click();
    const hosts = page.getByRole('dialog', { name: 'SSH hosts' });
    await expect(hosts.getByText('unlocked', { exact: true })).toBeVisible();
    return hosts;
  }

  test('unlocks, adds a host with a jump host and a forward, renames, copies and removes it', async ({ page }) => {
    const hosts = await openWindow(page);
    await expect(page.getByRole('button', { name: 'SSH - unlocked' })).toBeVisible();
    await expect(hosts.getByRole('region', { name: '~/.ssh/config' }).getByRole('button', { name: /prod-db/ })).toBeVisible();

    await hosts.getByRole('button', { name: 'Add host' }).click();
    const pane = hosts.getByRole('region', { name: 'New host' });
    await pane.getByLabel('Name').fill('lab');
    await pane.getByLabel('Host', { exact: true }).fill('lab.example.net');
    await pane.getByLabel('User', { exact: true }).fill('ann');
    await pane.getByRole('button', { name: 'Set password' }).click();
    await pane.getByLabel('Password', { exact: true }).fill(TYPED_PASSWORD);
    await pane.getByRole('combobox', { name: 'Jump host' }).click();
    await page.getByRole('option', { name: 'bastion' }).click();
    await pane.getByRole('button', { name: 'Add forward' }).click();
    await pane.getByLabel('Forward 1 spec').fill('8080:localhost:80');
    await expect(pane.getByText('local 8080 to localhost:80')).toBeVisible();
    await pane.getByRole('button', { name: 'Save' }).click();

    const saved = hosts.getByRole('region', { name: 'lab', exact: true });
    await expect(saved.getByText('This host lives in the vault on this machine.')).toBeVisible();
    const [add] = await loggedRequests<{ profile: Record<string, unknown> }>(daemon, 'ssh.hosts.save');
    expect(add?.params.profile).toMatchObject({ name: 'lab', jump_host: 'bastion', forwards: ['L:8080:localhost:80'] });
    expect(String(add?.params.profile.secret)).toMatch(/^sha256:/);

    await saved.getByLabel('Name').fill('lab2');
    await saved.getByRole('button', { name: 'Save' }).click();
    const renamed = hosts.getByRole('region', { name: 'lab2' });
    await expect(renamed.getByRole('button', { name: 'Duplicate' })).toBeEnabled();
    const rename = (await loggedRequests<{ name?: string; profile: { name: string } }>(daemon, 'ssh.hosts.save'))[1];
    expect([rename?.params.name, rename?.params.profile.name]).toEqual(['lab', 'lab2']);

    await renamed.getByRole('button', { name: 'Duplicate' }).click();
    await expect(renamed.getByLabel('Name of the copy')).toHaveValue('lab2-copy');
    await renamed.getByRole('button', { name: 'Create' }).click();
    const copy = hosts.getByRole('region', { name: 'lab2-copy' });
    await expect(copy.getByRole('button', { name: 'Remove', exact: true })).toBeEnabled();

    await copy.getByRole('button', { name: 'Remove', exact: true }).click();
    const ask = page.getByRole('dialog', { name: 'Remove host lab2-copy?' });
    await expect(ask).toContainText('This deletes it from the vault on this machine. It cannot be undone.');
    await ask.getByRole('button', { name: 'Remove' }).click();
    await expect(hosts.getByText('Pick a host to see it.')).toBeVisible();
    await expect(hosts.getByRole('button', { name: /lab2-copy/ })).toHaveCount(0);
    await expect(hosts.getByRole('button', { name: /^lab2/ })).toHaveCount(1);

    const log = JSON.stringify(await loggedRequests(daemon));
    expect(log).not.toContain(TYPED_PASSWORD);
    expect(log).not.toContain(PASSPHRASE);
  });

  test('a forward refused before any request, then discarded, leaves Share open', async ({ page }) => {
    const hosts = await openWindow(page);
    await hosts.getByRole('button', { name: /^build/ }).click();
    const pane = hosts.getByRole('region', { name: 'build' });
    await pane.getByRole('button', { name: 'Add forward' }).click();
    await pane.getByLabel('Forward 1 spec').fill('-oProxyCommand');
    await pane.getByRole('button', { name: 'Save' }).click();
    await expect(pane.getByText(/forward 1 cannot start with a hyphen/).first()).toBeVisible();
    await pane.getByRole('button', { name: 'Discard' }).click();
    await expect(pane.getByRole('button', { name: 'Share host' })).toBeEnabled();
    expect(await loggedRequests(daemon, 'ssh.hosts.save')).toEqual([]);
  });

  test('a vault changed on disk refuses the save until Reload', async ({ page }) => {
    const hosts = await openWindow(page);
    await hosts.getByRole('button', { name: /^build/ }).click();
    const pane = hosts.getByRole('region', { name: 'build' });
    await pane.getByLabel('Directory').fill('/srv/build');
    await daemon.post('ssh', { touch: 'personal' });
    await pane.getByRole('button', { name: 'Save' }).click();
    await expect(pane.getByRole('alert').filter({ hasText: 'The vault changed on disk. Reload to see the new version.' })).toBeVisible();
    await pane.getByRole('button', { name: 'Reload' }).click();
    const question = page.getByRole('dialog', { name: 'Reload and lose your changes?' });
    await question.getByRole('button', { name: 'Reload' }).click();
    await expect(pane.getByLabel('Directory')).toHaveValue('');
    await expect(pane.getByText('The vault changed on disk. Reload to see the new version.')).toHaveCount(0);
  });

  test('Connect opens a terminal showing the ssh command line', async ({ page }) => {
    const hosts = await openWindow(page);
    await hosts.getByRole('button', { name: /^build/ }).click();
    await hosts.getByRole('region', { name: 'build' }).getByRole('button', { name: 'Connect' }).click();
    await expect(hosts).toBeHidden();
    await expect(page.locator('.xterm-rows')).toContainText('ssh -J ann@bastion.example.net ci@10.1.0.5');
    const [run] = await loggedRequests<{ option_id: string; tab_id: string }>(daemon, 'plugins.run');
    expect(run?.params.option_id).toBe('build');
    expect(run?.params.tab_id).toEqual(expect.any(String));
  });

  test("links a host's address to a KeePass entry through the picker, and Connect dials the entry's host", async ({ page }) => {
    const hosts = await openWindow(page);
    await hosts.getByRole('button', { name: /^build/ }).click();
    const pane = hosts.getByRole('region', { name: 'build' });
    await pane.getByRole('button', { name: 'Take Host from KeePass' }).click();
    const picker = page.getByRole('dialog', { name: 'Take Host from KeePass' });
    await expect(picker.getByText('KeePass is locked on this machine. Unlock it to pick an entry.')).toBeVisible();
    await picker.getByRole('button', { name: 'Unlock KeePass' }).click();
    const sheet = page.getByRole('dialog', { name: 'Unlock KeePass' });
    await sheet.getByLabel('Master password').fill('correct horse');
    await sheet.getByRole('button', { name: 'Unlock', exact: true }).click();
    await picker.getByRole('treeitem', { name: /^Build server/ }).click();
    await expect(picker.getByText('Which field of Build server?')).toBeVisible();
    await picker.getByRole('button', { name: 'URL host' }).click();
    await expect(picker).toBeHidden();
    await expect(pane.getByText('Build server / URL host')).toBeVisible();
    await expect(pane.getByLabel('Host', { exact: true })).toHaveCount(0);
    await pane.getByRole('button', { name: 'Save' }).click();
    await expect(pane.getByRole('button', { name: 'Save' })).toBeDisabled();
    const [save] = await loggedRequests<{ profile: { keepass_refs?: unknown } }>(daemon, 'ssh.hosts.save');
    expect(save?.params.profile.keepass_refs).toEqual({
      host: { keepass: { field: 'url_host', path: 'Personal/Servers/Build server', title: 'Build server' } },
    });
    // The stored link comes back by the entry's id, and the chip stays after the re-read.
    await expect(pane.getByText('Build server / URL host')).toBeVisible();
    await pane.getByRole('button', { name: 'Connect' }).click();
    await expect(hosts).toBeHidden();
    await expect(page.locator('.xterm-rows')).toContainText('ssh -J ann@bastion.example.net ci@build.example.net');
  });

  test('shares over a differing team copy under a new name, sending resolve and new_name', async ({ page }) => {
    const hosts = await openWindow(page);
    await hosts.getByRole('button', { name: 'Unlock shared vault' }).click();
    const sheet = page.getByRole('dialog', { name: 'Unlock the shared SSH vault' });
    await sheet.getByLabel('Team passphrase').fill('team lantern');
    await sheet.getByRole('button', { name: 'Unlock', exact: true }).click();
    await expect(hosts.getByRole('region', { name: 'Shared vault' }).getByRole('button', { name: /team-db/ })).toBeVisible();

    await hosts.getByRole('button', { name: /^bastion/ }).click();
    const pane = hosts.getByRole('region', { name: 'bastion' });
    await pane.getByRole('button', { name: 'Share host' }).click();
    const confirm = page.getByRole('dialog', { name: 'Share host bastion?' });
    await confirm.getByRole('button', { name: 'Share', exact: true }).click();
    await expect(page.getByText('bastion is in the team vault.')).toBeVisible();
    await expect(pane.getByText("The team's copy already matches yours.")).toBeVisible();

    await pane.getByLabel('Directory').fill('/home/ann');
    await pane.getByRole('button', { name: 'Save' }).click();
    await expect(pane.getByText("Your copy and the team's differ.")).toBeVisible();
    await pane.getByRole('button', { name: 'Update shared copy' }).click();
    const conflict = page.getByRole('dialog', { name: 'bastion is in both vaults' });
    await expect(conflict.getByRole('rowheader', { name: 'Working folder, differs' })).toBeVisible();
    await conflict.getByRole('radio', { name: 'Keep both: share mine under a new name' }).check();
    await expect(conflict.getByLabel('New name', { exact: true })).toHaveValue('bastion-mine');
    await conflict.getByLabel('New name', { exact: true }).fill('bastion-2');
    await conflict.getByRole('button', { name: 'Share copy' }).click();
    await expect(conflict).toBeHidden();
    await expect(hosts.getByRole('region', { name: 'Shared vault' }).getByRole('button', { name: /bastion-2/ })).toBeVisible();
    const shares = await loggedRequests<{ command: string; inputs?: Record<string, string> }>(daemon, 'plugins.run');
    expect(shares.filter((r) => r.params.command === 'share').map((r) => r.params.inputs ?? null)).toEqual([
      null,
      { resolve: 'copy_as', new_name: 'bastion-2' },
    ]);
  });

  test('creates, renames and removes a group, its hosts staying in the vault', async ({ page }) => {
    const hosts = await openWindow(page);
    await hosts.getByRole('button', { name: 'New group', exact: true }).click();
    await hosts.getByLabel('Name of the new group').fill('Lab');
    await hosts.getByRole('button', { name: 'Create' }).click();
    await expect(hosts.getByRole('button', { name: 'Collapse group Lab' })).toBeVisible();
    await hosts.getByRole('button', { name: 'Rename group Office' }).click();
    await hosts.getByLabel('New name for group Office').fill('HQ');
    await hosts.getByRole('button', { name: 'Save', exact: true }).click();
    await expect(hosts.getByRole('button', { name: 'Collapse group HQ' })).toBeVisible();
    await hosts.getByRole('button', { name: 'Remove group HQ' }).click();
    const ask = page.getByRole('dialog', { name: 'Remove group HQ?' });
    await expect(ask).toContainText('Its 1 host stays in the vault, ungrouped.');
    await ask.getByRole('button', { name: 'Remove group' }).click();
    await expect(hosts.getByRole('button', { name: /group HQ/ })).toHaveCount(0);
    await expect(hosts.getByRole('button', { name: /^build/ })).toBeVisible();
    const writes = await loggedRequests<{ vault: string; name?: string; group_id?: string }>(daemon);
    expect(writes.filter((r) => r.type.startsWith('ssh.groups.')).map((r) => [r.type, r.params.vault, r.params.name ?? null])).toEqual([
      ['ssh.groups.save', 'personal', 'Lab'],
      ['ssh.groups.save', 'personal', 'HQ'],
      ['ssh.groups.remove', 'personal', null],
    ]);
  });

  test('marks a host local to this machine and saves the machine’s route', async ({ page }) => {
    const hosts = await openWindow(page);
    await hosts.getByRole('button', { name: /^build/ }).click();
    const pane = hosts.getByRole('region', { name: 'build' });
    await pane.getByRole('checkbox', { name: "Only reachable from one machine's network" }).check();
    await expect(pane.getByRole('combobox', { name: 'Machine' })).toContainText('(this machine)');
    await pane.getByRole('button', { name: 'Set...' }).click();
    const form = pane.getByRole('group', { name: /^SSH host for / });
    await form.getByRole('combobox', { name: 'SSH host' }).click();
    await page.getByRole('option', { name: 'bastion' }).click();
    await form.getByRole('button', { name: 'Save' }).click();
    await expect(pane.getByText(/Other machines jump through .*'s SSH host, bastion\./)).toBeVisible();
    await pane.getByRole('button', { name: 'Save', exact: true }).click();
    await expect(pane.getByRole('button', { name: 'Save', exact: true })).toBeDisabled();
    const [route] = await loggedRequests<{ machine_id: string; ssh_host: string }>(daemon, 'ssh.machines.save');
    const [save] = await loggedRequests<{ profile: { local_to: string } }>(daemon, 'ssh.hosts.save');
    expect(route?.params.ssh_host).toBe('bastion');
    expect(save?.params.profile.local_to).toBe(route?.params.machine_id);
  });

  test("a card asking because of a host's Confirm links to that host in the window", async ({ page }) => {
    await pointLocalAt(page, daemon.base, { domRenderer: true });
    await page.goto('/');
    await page.locator('[data-testid="session-row"][data-tab="t_agent"]').click();
    const pane = page.getByTestId('agent-pane');
    await expect(pane.getByTestId('agent-conn')).toHaveAttribute('data-state', 'connected');
    await daemon.post('agent/ask', {
      pane_id: 'p_agent',
      asks: [
        {
          kind: 'plugin_call',
          plugin: 'ssh',
          tool: 'ssh_run',
          decisions: ['allow_once', 'deny'],
          always_ask_reason: 'build asks before every agent run',
          ask_control: { kind: 'host', host: 'build' },
        },
      ],
    });
    const box = pane.getByRole('textbox', { name: 'Message' });
    await box.fill('run the tests on build');
    await box.press('Enter');
    await pane.getByRole('button', { name: "Change this host's settings" }).click();
    const sheet = page.getByRole('dialog', { name: 'Unlock the SSH vault' });
    await sheet.getByLabel('Vault passphrase').fill(PASSPHRASE);
    await sheet.getByRole('button', { name: 'Unlock', exact: true }).click();
    const hosts = page.getByRole('dialog', { name: 'SSH hosts' });
    await expect(hosts.getByRole('region', { name: 'build' })).toBeVisible();
    await expect(hosts.getByRole('region', { name: 'build' }).getByRole('textbox', { name: 'Host' })).toHaveValue('10.1.0.5');
  });

  test('the palette’s Manage hosts opens the same window', async ({ page }) => {
    await pointLocalAt(page, daemon.base);
    await page.goto('/');
    await expect(page.getByTestId('local-conn')).toHaveAttribute('data-state', 'connected');
    await page.keyboard.press('Control+K');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await palette.getByRole('combobox').fill('manage hosts');
    await expect(palette.getByRole('option', { name: /Manage hosts/ })).toHaveAttribute('aria-selected', 'true');
    await page.keyboard.press('Enter');
    await expect(page.getByRole('dialog', { name: 'Unlock the SSH vault' })).toBeVisible();
  });
});
