import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { loggedRequests, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The development daemon's plugin pane in the real shell: its page loads in a frame sandboxed to
// scripts, takes the app's theme, and its calls reach the daemon and come back; what it may not
// do (reach the network, leave its frame) never leaves the web view; a remount loads it under a
// fresh address, and the top document never becomes a plugin page.
test.describe('a plugin pane in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let daemon: DevDaemonProcess | undefined;
  let shell: ShellSession | undefined;
  let away: Server | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await daemon?.stop();
    await new Promise((resolve) => (away ? away.close(resolve) : resolve(undefined)));
  });

  const FRAME = '[data-testid="session-view"] iframe.pane-frame';

  test('the page, its calls, its theme, what it may not do, a remount and the top document', async ({}, testInfo) => {
    // A server where the pane's fetch and navigation would land: nothing may reach it.
    const reached: string[] = [];
    away = createServer((req, res) => {
      reached.push(req.url ?? '');
      res.end('reached');
    });
    await new Promise<void>((resolve) => away!.listen(0, '127.0.0.2', resolve));
    const address = away.address();
    const awayOrigin = `http://127.0.0.2:${typeof address === 'object' && address ? address.port : 0}`;

    daemon = await startDevDaemon(0, { away: awayOrigin });
    shell = await startShell();
    const s = shell;
    await rebootPage(s, daemon.base);
    await waitFor(
      'the board session in the list',
      () => s.execute<boolean>(`return !!document.querySelector('[data-testid="session-row"][data-tab="t_board"]');`),
      (found) => found,
    );
    await s.execute(`document.querySelector('[data-testid="session-row"][data-tab="t_board"]').click();`);
    const frameSrc = () => s.execute<string>(`return document.querySelector(arguments[0])?.getAttribute('src') ?? '';`, [FRAME]);
    const firstUrl = await waitFor('the pane frame', frameSrc, (src) => src.startsWith('tarvo-plugin://localhost/'));
    expect(firstUrl).toMatch(/^tarvo-plugin:\/\/localhost\/[0-9a-f]{32}\/index\.html\?n=[0-9a-f]{32}$/);
    expect(await s.execute<string | null>(`return document.querySelector(arguments[0]).getAttribute('sandbox');`, [FRAME])).toBe(
      'allow-scripts',
    );
    const appToken = (name: string) =>
      s.execute<string>(`return document.documentElement.style.getPropertyValue(arguments[0]).trim();`, [name]);
    const surface = await appToken('--color-surface-base');
    expect(surface).not.toBe('');

    // Inside the frame: the app's tokens, then every button and its answer.
    await s.switchToFrame(FRAME);
    const token = (name: string) =>
      s.execute<string>(`return document.querySelector('[data-token="' + arguments[0] + '"]')?.textContent ?? '';`, [name]);
    const answers = () => s.execute<string[]>(`return [...document.querySelectorAll('#answers li')].map((li) => li.textContent);`);
    await waitFor('the app surface colour in the page', () => token('--color-surface-base'), (t) => t === surface);
    await s.click('#echo');
    await waitFor('the echo', answers, (a) =>
      a.includes('board.echo: {"method":"board.echo","params":{"note":"hello from the pane"}}'),
    );
    await s.click('#audit');
    await waitFor('the audited echo', answers, (a) => a.some((t) => t.startsWith('board.audit: ')));
    // The audit warning is a toast of the app; read it while it shows, since it goes after a while.
    await s.switchToFrame(null);
    await waitFor(
      'the audit warning',
      () => s.execute<string>(`return document.querySelector('[aria-label="Notifications"]')?.textContent ?? '';`),
      (t) => t.includes('The board could not write its audit log'),
    );
    await s.switchToFrame(FRAME);
    await s.click('#bad');
    await waitFor('the refusal', answers, (a) =>
      a.includes('board.missing refused: the board has no method "board.missing"'),
    );
    await s.click('#fetch');
    await waitFor('the fetch', answers, (a) => a.some((t) => t.startsWith('fetch ')));
    expect((await answers()).find((t) => t.startsWith('fetch '))).toMatch(/^fetch refused: /);
    await s.click('#leave');
    await waitFor('the attempt to leave', answers, (a) => a.includes(`leaving for ${awayOrigin}/`));
    // The same document is still in the frame and still answered.
    await s.click('#echo');
    await waitFor('the echo after the attempt', answers, (a) => a.filter((t) => t.startsWith('board.echo: ')).length === 2);

    // A theme change on the app reaches the page.
    await s.switchToFrame(null);
    await s.execute(`document.documentElement.style.setProperty('--color-accent-primary', '#2e9f6b');`);
    await s.switchToFrame(FRAME);
    await waitFor('the new accent in the page', () => token('--color-accent-primary'), (t) => t === '#2e9f6b');
    await s.switchToFrame(null);
    // A picture for a person to look at, kept with the run's output.
    writeFileSync(testInfo.outputPath('plugin-pane.png'), await s.screenshot());

    const requests = await loggedRequests(daemon);
    expect(requests).toContainEqual({
      type: 'plugins.pane.call',
      params: { pane_id: 'p_board', method: 'board.echo', params: { note: 'hello from the pane' } },
    });
    expect(reached).toEqual([]);

    // Another session and back: the pane mounts again under a fresh address.
    await s.execute(`document.querySelector('[data-testid="session-row"][data-tab="t_shell"]').click();`);
    await waitFor('the pane gone', frameSrc, (src) => src === '');
    await s.execute(`document.querySelector('[data-testid="session-row"][data-tab="t_board"]').click();`);
    const secondUrl = await waitFor('the pane again', frameSrc, (src) => src !== '' && src !== firstUrl);
    expect(secondUrl.startsWith('tarvo-plugin://localhost/')).toBe(true);
    const bundles = await loggedRequests(daemon, 'plugins.pane.bundle');
    expect(bundles.length).toBeGreaterThanOrEqual(2);

    // The top document may not become a plugin page: it stays on the app, and the trace says so.
    const trace = () =>
      s.executeAsync<{ event: string; destination: string }[]>(
        `const done = arguments[arguments.length - 1];
         window.__TARVO_IPC__.invoke('native_admin_document_trace').then(done, (e) => done([{ event: 'error', destination: String(e) }]));`,
      );
    const before = (await trace()).length;
    await s.execute(`setTimeout(() => { location.href = arguments[0]; });`, [secondUrl]);
    const entries = await waitFor('the plugin load in the trace', trace, (t) =>
      t.some((e, i) => e.event === 'started' && e.destination === 'plugin' && t.slice(i + 1).some((f) => f.event === 'finished')),
    );
    expect(entries.length).toBeGreaterThan(Math.min(before, 48));
    expect(entries.map((e) => e.event)).toEqual(expect.arrayContaining(['started', 'finished']));
    expect(await s.url()).toMatch(/^tarvo:\/\/localhost\//);
    expect(await s.execute<boolean>(`return !!document.querySelector('[data-testid="session-view"]');`)).toBe(true);
    expect(reached).toEqual([]);
  });
});
