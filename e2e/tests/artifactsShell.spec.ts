import { expect, test } from '@playwright/test';
import { loggedRequests } from '../lib/devDaemon';
import { startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import { shellAvailable, waitForTestId, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { until } from '../lib/waits';
import { shellShots } from '../lib/shellShots';

// Settings > Artifacts in the real shell, with the local development daemon and a second one
// paired over mutual TLS: this computer's daemon is linked with a code and confirmed, and a link
// started for the paired machine goes to that machine alone.
test.describe('the artifact account in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let machines: PairedMachines | undefined;
  test.afterEach(async () => {
    await machines?.close();
  });
  const shot = shellShots('TARVO_ARTIFACT_SHOTS');
  const text = (shell: ShellSession, selector: string) =>
    shell.execute<string | null>('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
  /** Clicks the first enabled element matching the selector whose text is `label`. */
  const press = (shell: ShellSession, selector: string, label: string) =>
    until(
      () => shell.execute<boolean>(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent === arguments[1]);
         if (!el || el.disabled || (arguments[2] && el.dataset.armed !== 'true')) return false;
         el.click(); return true;`,
        [selector, label, label.startsWith('Link to ')],
      ),
      undefined,
      `pressing ${label}`,
    );
  const pill = (shell: ShellSession, want: string) =>
    until(async () => (await text(shell, '.artifact-pill')) === want, undefined, `the pill saying ${want}`);

  test('this computer links with a code and confirms; a link for the paired machine goes to it alone', async () => {
    test.setTimeout(240_000);
    machines = await startPairedMachines({ homePrefix: 'tarvo-artifacts-' });
    const { shell, local, remote, id } = machines;
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });
    await shell.execute(`document.querySelector('[data-rail="settings"]')?.click();`);
    await press(shell, '.settings-nav-row', 'Artifacts');
    await pill(shell, 'Not linked');
    await shot(shell, 'artifacts-not-linked.png');

    await press(shell, '.artifacts-panel button', 'Use a code instead');
    await until(async () => /^[A-Z]{4}-[A-Z]{4}$/.test((await text(shell, '.artifact-code')) ?? ''), undefined, 'the code card');
    await shot(shell, 'artifacts-linking.png');
    await local.post('artifact', { account: { approve: 'Ada Lovelace' } });
    await until(async () => (await text(shell, '[role="dialog"] [data-armed="true"]')) === 'Link to Ada Lovelace', undefined, 'the armed confirmation');
    await shot(shell, 'artifacts-confirm.png');
    await press(shell, '[role="dialog"] button', 'Link to Ada Lovelace');
    await pill(shell, 'Linked to Ada Lovelace');
    await shot(shell, 'artifacts-linked.png');

    // The strip picks the paired machine: its own account, and a link press sent to it only.
    await press(shell, '.machine-strip button', 'far box');
    await pill(shell, 'Not linked');
    await press(shell, '.artifacts-panel button', 'Link account');
    await until(async () => (await loggedRequests(remote, 'artifacts.account.link')).length === 1, undefined, 'the link on the paired daemon');
    expect((await loggedRequests(remote, 'artifacts.account.link')).map((r) => r.params)).toEqual([{ mode: 'device_code' }]);
    expect((await loggedRequests(local, 'artifacts.account.link')).map((r) => r.params)).toEqual([{ mode: 'device_code' }]);
    await until(async () => (await text(shell, '.artifact-code-title')) === 'Your code for linking far box', undefined, 'the paired machine\'s code card');
  });
});
