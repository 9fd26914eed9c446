import { expect, test } from '@playwright/test';
import { dialogReleases, dialogText, openAbout, pressButton as press, statusText } from '../lib/aboutShellPage';
import { releaseServerAvailable, startReleaseServer } from '../lib/releaseServer';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';
import { shellShots } from '../lib/shellShots';

// About in the real shell against the development daemon: the client's version, the daemon's
// build, the protocol they agreed and the machine; an update feed this machine cannot reach says
// so; Copy diagnostics writes the report to the clipboard. Pointed at the test release server (as
// the release demo of `make run` is), About offers its client build with the change notes the
// shell reads there for the page.
test.describe('About in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shot = shellShots('TARVO_ABOUT_SHOTS');

  const fact = (shell: ShellSession, label: string) =>
    shell.execute<string | null>(
      `const row = [...document.querySelectorAll('.about-fact')].find((r) => r.querySelector('dt')?.textContent === arguments[0]);
       return row?.querySelector('dd')?.textContent ?? null;`,
      [label],
    );

  test('shows the versions, the unreachable feed, and copies the diagnostics', async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon();
    const { shell } = await rig.shell(local, [], { homePrefix: 'tarvo-about-', privateDisplay: true });
    await openAbout(shell);
    const client = await waitFor('the client version', () => fact(shell, 'Client'), (v) => v !== null && v !== 'reading');
    expect(client).toMatch(/^\d+\.\d+\.\d+/);
    const daemon = await waitFor('the daemon version', () => fact(shell, 'Daemon'), (v) => v !== null && v !== 'Not connected');
    expect(daemon).toMatch(/^\d+\.\d+\.\d+/);
    expect(await fact(shell, 'Protocol')).toMatch(/^\d+ \(client supports 2, 1\)$/);
    expect(await fact(shell, 'Machine')).toMatch(/\(127\.0\.0\.1:\d+\)$/);
    await waitFor('the feed verdict', () => statusText(shell, 'Client status'), (s) => s === 'Could not reach the update feed');
    expect(await statusText(shell, 'Daemon status')).toBe('feed not read');
    await shell.executeAsync<void>(
      `const done = arguments[arguments.length - 1];
       [...document.querySelectorAll('.about-buttons button')].find((b) => b.textContent === 'Copy diagnostics').click();
       done();`,
    );
    await waitFor(
      'the copy status',
      () => shell.execute<string | null>("return document.querySelector('.about-copy-status')?.textContent ?? null;"),
      (s) => s === 'Diagnostics copied',
    );
    const report = await shell.execute<string>("return document.querySelector('.about-report')?.textContent ?? '';");
    expect(JSON.parse(report)).toMatchObject({ client, platform: 'Linux', daemon: (daemon ?? '').split(' ')[0] });
    await shot(shell, 'about.png');
  });

  test('offers the release server\'s client build with its change notes, read through the shell', async () => {
    test.skip(!releaseServerAvailable(), 'needs the release server');
    test.setTimeout(240_000);
    const release = await startReleaseServer();
    try {
      const local = await rig.daemon({ buildVersion: '0.805.0' });
      const { shell } = await rig.shell(local, [], { homePrefix: 'tarvo-about-feed-', privateDisplay: true, env: release.env });
      await openAbout(shell);
      // The page's own view trusts only the system's certificates: what it shows came through the shell.
      await waitFor('the client verdict', () => statusText(shell, 'Client status'), (v) => v === '0.900.0 available');
      await waitFor('the daemon verdict', () => statusText(shell, 'Daemon status'), (v) => v === '0.900.0 available');
      expect(await fact(shell, 'Client')).toBe('0.805.1');

      await waitFor("What's new", () => press(shell, "What's new"), (hit) => hit);
      const sheet = await waitFor("the What's new sheet", () => dialogText(shell, "What's new in Tarvo"), (t) => t !== null);
      expect(sheet).toContain('Tarvo 0.900.0 is available (installed 0.805.1)');
      expect(sheet).toContain('In this client update');
      expect(sheet).toContain('Waiting for a daemon update');
      // The daemon runs 0.805.0, so the "both" note waits for its update with the daemon's own.
      expect(await dialogReleases(shell, "What's new in Tarvo")).toEqual([
        {
          version: '0.900.0',
          mark: null,
          notes: [
            'Client: Settings > About offers this build with its change notes, read through the app.',
            'Client: "What\'s new" installs the new client with its progress and restarts into it.',
          ],
        },
        {
          version: '0.900.0',
          mark: null,
          notes: [
            'Daemon: Maintenance records of daemon and provider updates survive a restart.',
            'Client + daemon: A graceful pause waits for every agent to finish its step before an update.',
          ],
        },
      ]);
      await shot(shell, 'about-whats-new.png');
      await press(shell, 'Close', '[role="dialog"]');

      await waitFor('the change notes', () => press(shell, 'Change notes', '.about-buttons'), (hit) => hit);
      const notes = await waitFor(
        'the change notes read',
        () => dialogReleases(shell, 'Change notes'),
        (list) => list !== null && list.length > 0,
      );
      expect(notes!.map((n) => [n.version, n.mark])).toEqual([
        ['0.900.0', 'Update available'],
        ['0.805.1', 'installed'],
        ['0.800.0', null],
      ]);
      expect(notes![1]!.notes).toEqual(['Client: The first run shows the client version and offers a newer one.', '-: Smaller fixes.']);
      await shot(shell, 'about-change-notes.png');
      await press(shell, 'Close', '[role="dialog"]');
      await waitFor('the sheet closed', () => dialogText(shell, 'Change notes'), (t) => t === null);
      await shot(shell, 'about-feed.png');

      // The server's newest release becomes the running one: the next check reads it afresh.
      await release.publishClient('0.805.1');
      await waitFor('a check', () => press(shell, 'Check for updates'), (hit) => hit);
      await waitFor('the client current', () => statusText(shell, 'Client status'), (v) => v === 'Up to date');
      // A server that refuses its files reads as unreachable, as the page's own read would.
      await release.setMode('feed-404');
      await waitFor('another check', () => press(shell, 'Check for updates'), (hit) => hit);
      await waitFor('the unreachable feed', () => statusText(shell, 'Client status'), (v) => v === 'Could not reach the update feed');
    } finally {
      await release.stop();
    }
  });
});
