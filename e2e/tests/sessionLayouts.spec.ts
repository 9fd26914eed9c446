import { expect, test } from '@playwright/test';
import { REAL_SHELL } from '../lib/tags';
import { shellAvailable } from '../lib/shellDriver';
import { useTwoMachines, type TwoMachines } from '../lib/twoMachines';
import { loggedRequests } from '../lib/devDaemon';

// Layouts are remembered per machine and tab: both daemons have a tab "t_agent", and a split
// chosen on one machine's comes back after a restart without touching the other's. The header's
// driver chip hands the taken-over terminal back to its agent on the daemon.
test.describe('remembered layouts and the driver chip in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  let two: TwoMachines;
  const startTwo = useTwoMachines();

  const row = (machine: string, tab: string) =>
    `[data-testid="session-row"][data-machine=${JSON.stringify(machine)}][data-tab="${tab}"]`;
  const shows = (machine: string, tab: string, layout: string | null) =>
    two.waitFor(
      `const view = document.querySelector('[data-testid="session-view"]');
       if (!view || view.dataset.machine !== arguments[0] || view.dataset.tab !== arguments[1]) return false;
       const grid = view.querySelector('.pane-grid');
       return arguments[2] === null ? grid === null : grid?.dataset.layout === arguments[2];`,
      [machine, tab, layout],
    );

  test('a split chosen on one machine survives a reload and leaves the same tab on the other alone', async () => {
    two = await startTwo();
    await two.boot();
    await two.connected();

    await two.click(row(two.remoteId, 't_agent'));
    await shows(two.remoteId, 't_agent', null);
    await two.click('[data-testid="session-view"] button[aria-label="Split horizontal"]');
    await shows(two.remoteId, 't_agent', 'split-h');
    await two.click(row('local', 't_agent'));
    await shows('local', 't_agent', null);

    await two.reload();
    await two.connected();
    await two.click(row(two.remoteId, 't_agent'));
    await shows(two.remoteId, 't_agent', 'split-h');
    await two.click(row('local', 't_agent'));
    await shows('local', 't_agent', null);
    const stored = await two.shell.execute<Record<string, string>>(
      `const out = {};
       for (let i = 0; i < localStorage.length; i++) {
         const key = localStorage.key(i);
         if (key.startsWith('tarvo.layout.')) out[key] = localStorage.getItem(key);
       }
       return out;`,
    );
    expect(stored).toEqual({ [`tarvo.layout.${JSON.stringify([two.remoteId, 't_agent'])}`]: 'split-h' });
  });

  test('Hand back on the header reaches the daemon, and the chip follows its tree', async () => {
    two = await startTwo();
    await two.boot({ [`tarvo.layout.${JSON.stringify(['local', 't_agent'])}`]: 'split-v' });
    await two.connected();
    await two.click(row('local', 't_agent'));
    await shows('local', 't_agent', 'split-v');
    await two.click('[data-pane="p_build"] .pane-card-title');
    const chip = '[data-testid="session-view"] [role="group"][aria-label="Terminal driver"]';
    await two.waitFor(`return document.querySelector(arguments[0])?.dataset.state === 'human'`, [chip]);
    await two.shell.execute(
      `const chip = document.querySelector(arguments[0]);
       const button = [...chip.querySelectorAll('button')].find((b) => b.textContent === 'Hand back');
       button.click(); button.click();`,
      [chip],
    );
    await two.waitFor(`return document.querySelector(arguments[0])?.dataset.state === 'agent'`, [chip]);
    expect(await loggedRequests(two.local, 'pane.handback')).toEqual([
      { type: 'pane.handback', params: { pane_id: 'p_build' } },
    ]);
    expect(await loggedRequests(two.remote, 'pane.handback')).toEqual([]);
  });
});
