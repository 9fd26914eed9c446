import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests } from '../lib/devDaemon';
import { startPairedMachines, type PairedMachines } from '../lib/pairedMachines';
import { shellAvailable, waitFor, waitForTestId, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The artifact browser in the real shell over the local development daemon and a second one
// paired through a TLS front, both holding the report artifact: the rail opens the browser,
// which names both machines; Open starts the artifact as its own session, whose pane loads the
// page and opens its Data and Comments panels beside it.
test.describe('the artifact browser in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let machines: PairedMachines | undefined;
  test.afterEach(async () => {
    await machines?.close();
    machines = undefined;
  });

  const shot = async (shell: ShellSession, name: string) => {
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath(name), await shell.screenshot());
  };
  const text = (shell: ShellSession, selector: string) =>
    shell.execute<string>(`return document.querySelector(arguments[0])?.textContent ?? '';`, [selector]);
  const press = (shell: ShellSession, selector: string) =>
    shell.execute(`document.querySelector(arguments[0]).click();`, [selector]);

  test('rail, browser naming both machines, Open, and the pane with both panels', async () => {
    test.setTimeout(180_000);
    machines = await startPairedMachines({ homePrefix: 'tarvo-artifacts-', remoteState: null });
    const { shell, id, local, remote } = machines;
    await waitForTestId(shell, 'local-conn', { state: 'connected' });
    await waitForTestId(shell, `${id}-conn`, { state: 'connected' });

    await press(shell, '[data-rail="artifacts"]');
    await waitFor(
      'two artifact rows',
      () => shell.execute<number>(`return document.querySelectorAll('.artifact-browser-row').length;`),
      (n) => n === 2,
    );
    const head = await text(shell, '.artifact-browser-head');
    expect(head).toContain('Every artifact on your connected machines, from every workspace and session.');
    const rows = await shell.execute<string[]>(
      `return [...document.querySelectorAll('.artifact-browser-row')].map((r) => r.textContent);`,
    );
    // Both daemons call themselves "devdaemon": the rows name each machine apart.
    expect(rows.filter((r) => r.includes('Weekly report') && r.includes('demo · devdaemon'))).toHaveLength(2);
    expect(rows[0]).not.toBe(rows[1]);
    expect(await text(shell, '.artifact-group-row')).toMatch(/\/home\/dev\/demo · /);
    await shot(shell, 'browser-two-machines.png');

    // Open the first: its machine makes a session holding the pane, which loads the page.
    await press(shell, '.artifact-browser-row button[aria-label="Open Weekly report"]');
    const opens = async () =>
      [(await loggedRequests(local, 'artifacts.open')).length, (await loggedRequests(remote, 'artifacts.open')).length];
    const [onLocal] = await waitFor('the open request', opens, ([a, b]) => a! + b! === 1);
    const holder = onLocal === 1 ? local : remote;
    await waitFor(
      'the artifact frame',
      () =>
        shell.execute<string>(
          `return document.querySelector('.artifact-layer iframe.pane-frame')?.getAttribute('src') ?? '';`,
        ),
      (src) => src.startsWith('tarvo-plugin://localhost/'),
    );
    expect(await shell.execute<boolean>(`return !document.querySelector('.artifact-browser');`)).toBe(true);

    await holder.post('artifact', { comment: { kind: 'viewer', name: 'Sam', body: 'Can the chart start at zero?' } });
    await holder.post('artifact', {
      web_rows: { collection: 'answers', by: { kind: 'viewer', name: 'Sam' }, docs: [{ pick: 'blue' }] },
    });
    await press(shell, '.artifact-panel-button:nth-of-type(1)');
    await press(shell, '.artifact-panel-button:nth-of-type(2)');
    await waitFor(
      'both panels',
      () =>
        shell.execute<string[]>(
          `return [...document.querySelectorAll('.artifact-panel')].map((p) => p.getAttribute('aria-label'));`,
        ),
      (labels) => labels.length === 2 && labels.includes('Data') && labels.includes('Comments'),
    );
    await waitFor('the web comment', () => text(shell, '.artifact-panel[aria-label="Comments"]'), (t) =>
      t.includes('Can the chart start at zero?'),
    );
    // The page keeps its own "loads" collection; the web rows are in "answers".
    await waitFor(
      'the answers choice',
      () =>
        shell.execute<boolean>(
          `const choice = [...document.querySelectorAll('.artifact-panel[aria-label="Data"] [role="radio"]')]
             .find((r) => r.textContent.startsWith('answers'));
           choice?.click();
           return choice?.getAttribute('aria-checked') === 'true';`,
        ),
      (picked) => picked,
    );
    await waitFor('the held row', () => text(shell, '.artifact-panel[aria-label="Data"]'), (t) =>
      t.includes('From the web · 1 not sent'),
    );
    // The kept frame follows the slot, narrowed by the panels.
    const fits = await shell.execute<boolean>(
      `const slot = document.querySelector('[data-testid="artifact-slot"]').getBoundingClientRect();
       const box = document.querySelector('.artifact-kept').getBoundingClientRect();
       return Math.abs(slot.width - box.width) < 2 && Math.abs(slot.left - box.left) < 2;`,
    );
    expect(fits).toBe(true);
    await shot(shell, 'pane-both-panels.png');

    await shell.execute(
      `document.querySelector('.artifact-panel[aria-label="Data"] .artifact-data-row[data-held] .artifact-comment-foot button').click();`,
    );
    await waitFor('the send confirmation', () => text(shell, '.dialog-panel'), (t) => t.includes('pick: "blue"'));
    await shot(shell, 'data-send-confirmation.png');
    await press(shell, '.dialog-panel .dialog-actions .button:not(.button-primary)');

    // A share made with the install key, nobody approving it in the app, is told at once.
    await holder.post('artifact', { share: { kind: 'key', unasked: true } });
    await waitFor('the share notice', () => text(shell, '.toast'), (t) =>
      t.includes(`Unasked share with this machine's key: "Weekly report"`),
    );
    await shot(shell, 'share-notice.png');

  });
});
