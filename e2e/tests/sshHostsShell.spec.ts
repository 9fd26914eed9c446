import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loggedRequests } from '../lib/devDaemon';
import {
  pressRail,
  rebootPage,
  shellAvailable,
  startShell,
  typeWhenEditable,
  waitFor,
  waitForTestId,
  type ShellSession,
} from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// The SSH hosts window in the real shell against the development daemon: the rail's SSH entry
// asks for the vault first, opens the window and turns to " - unlocked"; the editor refuses a
// bad forward before any request; Share asks first. With TARVO_SSH_SHOTS set, each step's
// picture is also written there.
test.describe('the SSH hosts window in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo and a display');

  const rig = useShellRig();
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    shell = undefined;
  });

  const shots = process.env.TARVO_SSH_SHOTS;
  async function shot(s: ShellSession, name: string): Promise<void> {
    await s.framesDrawn();
    const picture = await s.screenshot();
    writeFileSync(test.info().outputPath(name), picture);
    if (shots !== undefined) writeFileSync(join(shots, name), picture);
  }
  const dialogText = (s: ShellSession, name: string) =>
    s.execute<string | null>(
      `return document.querySelector('[role="dialog"][aria-label="' + arguments[0] + '"]')?.textContent ?? null;`,
      [name],
    );
  /** Clicks the button of that text (or accessible name) in the named dialog; false when none. */
  const press = (s: ShellSession, dialog: string, name: string) =>
    s.execute<boolean>(
      `const d = document.querySelector('[role="dialog"][aria-label="' + arguments[0] + '"]');
       const b = d && [...d.querySelectorAll('button, [role="radio"]')].find(
         (x) => x.getAttribute('aria-label') === arguments[1] || x.textContent === arguments[1]);
       const ready = !!b && !b.disabled;
       if (ready) b.click();
       return ready;`,
      [dialog, name],
    );
  const railLabel = (s: ShellSession) =>
    s.execute<string | null>(`return document.querySelector('[data-rail="ssh"]')?.getAttribute('aria-label') ?? null;`);

  test('the rail opens the window through the unlock sheet, and the editor and Share answer', async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon();
    shell = await startShell();
    await rebootPage(shell, local.base);
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    expect(await railLabel(shell)).toBe('SSH');

    await pressRail(shell, 'ssh');
    await waitFor('the unlock sheet', () => dialogText(shell!, 'Unlock the SSH vault'), (t) => t?.includes('Vault passphrase') === true);
    await shot(shell, 'ssh-unlock.png');
    await typeWhenEditable(shell, '[role="dialog"][aria-label="Unlock the SSH vault"] input[type="password"]', 'blue lantern\uE007');
    await waitFor('the hosts window', () => dialogText(shell!, 'SSH hosts'), (t) => t?.includes('unlocked') === true);
    await waitFor('the rail turned unlocked', () => railLabel(shell!), (label) => label === 'SSH - unlocked');

    // The team vault too, so the window shows its three sections.
    await waitFor('the shared unlock button', () => press(shell!, 'SSH hosts', 'Unlock shared vault'), (ok) => ok);
    await waitFor('the team sheet', () => dialogText(shell!, 'Unlock the shared SSH vault'), (t) => t?.includes('Team passphrase') === true);
    await typeWhenEditable(shell, '[role="dialog"][aria-label="Unlock the shared SSH vault"] input[type="password"]', 'team lantern\uE007');
    await waitFor('the team host', () => dialogText(shell!, 'SSH hosts'), (t) => t?.includes('team-db') === true);
    await shot(shell, 'ssh-window.png');

    await waitFor('the build row', () => press(shell!, 'SSH hosts', 'build'), (ok) => ok);
    await waitFor('the editor', () => dialogText(shell!, 'SSH hosts'), (t) => t?.includes('Linked credentials') === true);
    await shot(shell, 'ssh-editor.png');

    // A forward that ssh would read as an option is refused before any request.
    await waitFor('Add forward', () => press(shell!, 'SSH hosts', 'Add forward'), (ok) => ok);
    await shell.typeInto('input[aria-label="Forward 1 spec"]', '-oProxyCommand');
    await waitFor('Save', () => press(shell!, 'SSH hosts', 'Save'), (ok) => ok);
    await waitFor(
      'the forward refusal',
      () => dialogText(shell!, 'SSH hosts'),
      (t) => t?.includes('forward 1 cannot start with a hyphen') === true,
    );
    expect(await loggedRequests(local, 'ssh.hosts.save')).toEqual([]);
    await shot(shell, 'ssh-error.png');
    await waitFor('Discard', () => press(shell!, 'SSH hosts', 'Discard'), (ok) => ok);
    await waitFor('the draft discarded', () => dialogText(shell!, 'SSH hosts'), (t) => t?.includes('Save or discard') === false);

    await waitFor('Share host', () => press(shell!, 'SSH hosts', 'Share host'), (ok) => ok);
    await waitFor('the share question', () => dialogText(shell!, 'Share host build?'), (t) => t !== null);
    await shot(shell, 'ssh-share.png');
    await waitFor('Share', () => press(shell!, 'Share host build?', 'Share'), (ok) => ok);
    await waitFor('the shared copy', () => dialogText(shell!, 'SSH hosts'), (t) => t?.includes("The team's copy already matches yours.") === true);
    // build jumps through bastion, which the team vault did not hold: the offer brought it along.
    const [share] = await loggedRequests<{ inputs?: Record<string, string> }>(local, 'plugins.run');
    expect(share?.params.inputs).toEqual({ with_jump: 'bastion' });
  });
});
