// Opens Settings > Machines in the real shell from the rail, unless Settings is open already.
import type { ShellSession } from './shellDriver';
import { until } from './waits';

/**
 * Opens Settings > Machines and waits until `ready` is drawn; `then` runs on each try after the
 * Machines row is pressed (a tab or a machine's page to open, say).
 */
export function openMachines(shell: ShellSession, ready: string, what: string, then = '', limitMs?: number): Promise<unknown> {
  return until(
    () =>
      shell.execute<boolean>(
        `if (!document.querySelector('.settings-screen')) document.querySelector('[data-rail="settings"]')?.click();
         const row = [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith('Machines'));
         row?.click(); ${then}
         return !!document.querySelector(arguments[0]);`,
        [ready],
      ),
    limitMs,
    what,
  );
}

/** Opens Settings > Machines and waits for the machines list. */
export async function openSettingsMachines(shell: ShellSession): Promise<void> {
  await openMachines(shell, '.machines-panel', 'the machines list');
}
