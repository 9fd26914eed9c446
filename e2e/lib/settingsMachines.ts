// Opens Settings > Machines in the real shell from the rail, unless Settings is open already.
import type { ShellSession } from './shellDriver';
import { until } from './waits';

export async function openSettingsMachines(shell: ShellSession): Promise<void> {
  await shell.execute(
    `if (!document.querySelector('.settings-screen')) document.querySelector('[data-rail="settings"]')?.click();`,
  );
  await until(
    () =>
      shell.execute<boolean>(
        `const row = [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith('Machines'));
         row?.click(); return !!document.querySelector('.machines-panel');`,
      ),
    undefined,
    'the machines list',
  );
}
