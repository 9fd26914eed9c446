import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { shellAvailable, waitFor, type ShellSession } from '../lib/shellDriver';
import { useShellRig } from '../lib/shellRig';
import { REAL_SHELL } from '../lib/tags';

// About in the real shell against the development daemon: the client's version, the daemon's
// build, the protocol they agreed and the machine; an update feed this machine cannot reach says
// so; Copy diagnostics writes the report to the clipboard.
test.describe('About in the shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const rig = useShellRig();
  const shots = process.env.TARVO_ABOUT_SHOTS;

  async function shot(shell: ShellSession, name: string): Promise<void> {
    await shell.framesDrawn();
    const picture = await shell.screenshot();
    writeFileSync(test.info().outputPath(name), picture);
    if (shots !== undefined) writeFileSync(join(shots, name), picture);
  }

  const fact = (shell: ShellSession, label: string) =>
    shell.execute<string | null>(
      `const row = [...document.querySelectorAll('.about-fact')].find((r) => r.querySelector('dt')?.textContent === arguments[0]);
       return row?.querySelector('dd')?.textContent ?? null;`,
      [label],
    );
  const statusText = (shell: ShellSession, name: string) =>
    shell.execute<string | null>(
      `return document.querySelector('[role="status"][aria-label="' + arguments[0] + '"]')?.textContent ?? null;`,
      [name],
    );

  test('shows the versions, the unreachable feed, and copies the diagnostics', async () => {
    test.setTimeout(240_000);
    const local = await rig.daemon();
    const { shell } = await rig.shell(local, [], { homePrefix: 'tarvo-about-', privateDisplay: true });
    await shell.click('[data-rail="settings"]');
    await shell.executeAsync<void>(
      `const done = arguments[arguments.length - 1];
       [...document.querySelectorAll('.settings-nav-row')].find((b) => b.textContent.startsWith('About')).click();
       done();`,
    );
    await waitFor(
      'the About panel',
      () => shell.execute<string | null>("return document.querySelector('[data-panel]')?.getAttribute('data-panel') ?? null;"),
      (p) => p === 'about',
    );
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
});
