import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { FAR_TREE, startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import { shellAvailable, waitForTestId, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { until, waitFor } from '../lib/waits';
import { shellShots } from '../lib/shellShots';
import { openSettingsMachines } from '../lib/settingsMachines';

// Settings > Machines in the real shell, with the local development daemon and a second one
// paired over mutual TLS: a page write for the paired machine reaches only it, the pairing panel
// shows on the loopback machine and not on the paired one, and a changed identity of the paired
// machine raises the alert on its row until Trust confirms it.
test.describe('machine settings in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let machines: PairedMachines | undefined;
  test.afterEach(async () => {
    await machines?.close();
  });
  const shot = shellShots('TARVO_MACHINE_SHOTS');
  const has = (shell: ShellSession, selector: string) =>
    shell.execute<boolean>('return !!document.querySelector(arguments[0]);', [selector]);
  const press = (shell: ShellSession, selector: string) =>
    until(
      () => shell.execute<boolean>(
        `const el = document.querySelector(arguments[0]);
         if (!el || el.disabled) return false;
         el.click(); return true;`,
        [selector],
      ),
      undefined,
      `pressing ${selector}`,
    );
  const scrollTo = (shell: ShellSession, selector: string) =>
    shell.execute<void>('document.querySelector(arguments[0])?.scrollIntoView({ block: "start" });', [selector]);

  test('a page write reaches only its machine; pairing is offered over loopback only; Trust confirms a changed identity', async () => {
    test.setTimeout(240_000);
    machines = await startPairedMachines({
      homePrefix: 'tarvo-machine-settings-',
      remoteState: { ...FAR_TREE, machine: { ...FAR_TREE.machine, panes: { used: 1, max: 32 } } },
    });
    const { shell, local, remote, id } = machines;
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });
    await openSettingsMachines(shell);
    await until(() => has(shell, `[aria-label="Settings for far box"]`), undefined, 'the paired machine has a page');
    await shot(shell, 'machines-list.png');

    // The loopback machine's page offers pairing; the code comes with its QR.
    await press(shell, '[aria-label="Settings for devdaemon"]');
    await until(() => has(shell, '[data-testid="pair-panel"]'), undefined, 'the pairing panel');
    await shot(shell, 'machine-page-top.png');
    await scrollTo(shell, '#chrome-profile');
    await shot(shell, 'machine-page-chrome-cache.png');
    await scrollTo(shell, '[data-testid="babysit"]');
    await shot(shell, 'machine-page-babysit.png');
    await scrollTo(shell, '[aria-label="Saved Codex conversations"]');
    await shot(shell, 'machine-page-saved-codex.png');
    await scrollTo(shell, '[data-testid="pair-panel"]');
    await shell.execute(
      `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Mint a pairing code')?.click();`,
    );
    await until(() => has(shell, '[data-testid="pair-qr"]'), undefined, 'the pairing QR');
    await shot(shell, 'pairing-panel.png');
    await scrollTo(shell, '.device-row');
    await shot(shell, 'paired-devices.png');

    // The paired machine's page: no pairing panel, and its pane limit goes to it alone.
    await openSettingsMachines(shell);
    await press(shell, '[aria-label="Settings for far box"]');
    await until(() => has(shell, '.machine-page #pane-limit'), undefined, 'the paired machine page');
    await until(
      async () => (await loggedRequests(remote, 'machine.info')).length > 0,
      undefined,
      'the paired machine asked for its transport',
    );
    expect(await has(shell, '[data-testid="pair-panel"]')).toBe(false);
    await shell.execute(
      `const field = document.querySelector('#pane-limit');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
       set.call(field, '20');
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await shell.typeInto('#pane-limit', '\uE007');
    await waitFor(
      'the pane limit on the paired daemon',
      async () => ((await remote.get('tree')) as { machine: { panes: { max: number } } }).machine.panes.max,
      (max) => max === 20,
    );
    expect(await loggedRequests(local, 'settings.update').then((l) => l.filter((r) => 'max_panes' in r.params))).toEqual([]);

    // The paired daemon comes back as another machine: its row asks, and Trust settles it.
    await openSettingsMachines(shell);
    await remote.post('restart', { machine_id: `m_${'e'.repeat(32)}` });
    await until(() => has(shell, '.machine-identity'), undefined, 'the identity alert');
    await shot(shell, 'identity-changed.png');
    await shell.execute(
      `[...document.querySelectorAll('.machine-identity button')].find((b) => b.textContent === 'Trust')?.click();`,
    );
    await until(async () => !(await has(shell, '.machine-identity')), undefined, 'the alert cleared by Trust');
    // Trusted again, the machine has its page back.
    await until(() => has(shell, `[aria-label="Settings for far box"]`), undefined, 'the page of the trusted machine');
  });
});
