import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loggedRequests } from '../lib/devDaemon';
import { pressRail, shellAvailable, typeWhenEditable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';
import { waitFor } from '../lib/waits';

// The SSH hosts window in the real shell with two machines: the strip moves it to the paired
// machine, where Connect runs only on the machine in front; a host marked local to the paired
// machine shows the offline note once that machine stops. With TARVO_SSH_SHOTS set, each step's
// picture is also written there.
test.describe('the SSH hosts window across two machines in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();
  const shots = process.env.TARVO_SSH_SHOTS;

  test('the strip moves the window; a host local to a stopped machine shows the offline note', async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    await two.boot();
    await two.connected();
    const s = two.shell;
    const shot = async (name: string) => {
      await s.framesDrawn();
      const picture = await s.screenshot();
      writeFileSync(test.info().outputPath(name), picture);
      if (shots !== undefined) writeFileSync(join(shots, name), picture);
    };
    const WINDOW = '[role="dialog"][aria-label="SSH hosts"]';
    const windowText = () =>
      s.execute<string | null>(`return document.querySelector(arguments[0])?.textContent ?? null;`, [WINDOW]);
    /** Clicks the enabled control of that text or accessible name inside `within`; false when none. */
    const press = (name: string, within = WINDOW) =>
      s.execute<boolean>(
        `const d = document.querySelector(arguments[0]);
         const b = d && [...d.querySelectorAll('button, [role="radio"], [role="option"]')].find(
           (x) => x.getAttribute('aria-label') === arguments[1] || x.textContent === arguments[1] || x.textContent.startsWith(arguments[1] + ' '));
         const ready = !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';
         if (ready) b.click();
         return ready;`,
        [within, name],
      );
    const unlock = async () => {
      await waitFor('the unlock sheet', () => s.execute<boolean>(`return !!document.querySelector('[role="dialog"][aria-label="Unlock the SSH vault"] input[type="password"]');`), (ok) => ok);
      await typeWhenEditable(s, '[role="dialog"][aria-label="Unlock the SSH vault"] input[type="password"]', 'blue lantern\uE007');
    };
    /** The strip's choices: their names and which one is picked. */
    const strip = () =>
      s.execute<{ name: string; on: boolean }[]>(
        `return [...document.querySelectorAll(arguments[0] + ' .machine-strip [role="radio"]')].map((b) => ({ name: b.textContent, on: b.getAttribute('aria-checked') === 'true' }));`,
        [WINDOW],
      );

    await pressRail(two.shell, 'ssh');
    await unlock();
    await waitFor('the hosts window', windowText, (t) => t?.includes('unlocked') === true);
    const choices = await waitFor('the strip of both machines', strip, (c) => c.length === 2);
    const here = choices.find((c) => c.on)!.name;
    const there = choices.find((c) => !c.on)!.name;

    // On the paired machine: its own vault, and Connect only where the session runs.
    await waitFor('the other machine', () => press(there), (ok) => ok);
    await unlock();
    await waitFor('the other vault', windowText, (t) => t?.includes('unlocked') === true && t.includes('build'));
    await waitFor('the build row', () => press('build'), (ok) => ok);
    await waitFor('Connect runs on the machine in front', windowText, (t) => t?.includes(`Connect runs on ${here}. Switch to it to connect.`) === true);
    await shot('ssh-two-strip.png');
    expect((await loggedRequests(two.remote, 'ssh.hosts.get')).length).toBeGreaterThan(0);

    // Back on this machine: build marked local to the paired machine and saved.
    await waitFor('this machine', () => press(here), (ok) => ok);
    await waitFor('this vault', windowText, (t) => t?.includes('unlocked') === true && t.includes('build'));
    await waitFor('the build row', () => press('build'), (ok) => ok);
    await waitFor(
      'the local checkbox',
      () =>
        s.execute<boolean>(
          `const box = [...document.querySelectorAll(arguments[0] + ' .host-local-check')].find((l) => l.textContent.includes("Only reachable from one machine's network"))?.querySelector('input');
           if (box && !box.checked) box.click();
           return !!box && box.checked;`,
          [WINDOW],
        ),
      (ok) => ok,
    );
    await waitFor('the machine choice', () => s.execute<boolean>(`const b = document.querySelector(arguments[0] + ' .host-local [role="combobox"]'); if (b) b.click(); return !!b;`, [WINDOW]), (ok) => ok);
    // Both daemons call themselves "devdaemon": the choice marks this machine's.
    await waitFor(
      'the paired machine option',
      () =>
        s.execute<boolean>(
          `const o = [...document.querySelectorAll('[role="listbox"] [role="option"]')].find((x) => !x.textContent.includes('(this machine)'));
           if (o) o.click();
           return !!o;`,
        ),
      (ok) => ok,
    );
    await waitFor('Save', () => press('Save'), (ok) => ok);
    const saved = await waitFor(
      'the save',
      () => loggedRequests<{ profile: { local_to?: string } }>(two.local, 'ssh.hosts.save'),
      (list) => list.length === 1,
    );
    expect(saved[0]?.params.profile.local_to).not.toBe('');

    await two.remote.stop();
    await waitFor('the offline note', windowText, (t) => /Local to devdaemon[^,]*, which is not reachable now\./.test(t ?? ''));
    await shot('ssh-two-offline.png');
  });
});
