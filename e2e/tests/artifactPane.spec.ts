import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The development daemon's report artifact in the real shell: its page loads in a frame
// sandboxed to scripts from the plugin origin, its data calls reach the daemon bound to the
// pane's own artifact, a publish swaps in place, a switch away and back keeps the page loaded,
// a page that navigates its frame is stopped, and a load whose bytes were bent is refused.
const ARTIFACT = 'art_5e1f0c0a7d6b4c2e9a3f8b1d2c4e6a80';
const OTHER = 'art_ffffffffffffffffffffffffffffffff';
const FRAME = '.artifact-layer iframe.pane-frame';

test.describe('an artifact pane in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let daemon: DevDaemonProcess | undefined;
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await daemon?.stop();
  });

  const open = async (s: ShellSession, tab: string) => {
    await waitFor(
      `the ${tab} row`,
      () => s.execute<boolean>(`return !!document.querySelector('[data-testid="session-row"][data-tab="${tab}"]');`),
      (found) => found,
    );
    await s.execute(`document.querySelector('[data-testid="session-row"][data-tab="${tab}"]').click();`);
  };
  const text = (s: ShellSession, selector: string) =>
    s.execute<string>(`return document.querySelector(arguments[0])?.textContent ?? '';`, [selector]);

  test('the page, its data calls, a swap, a switch away and back, leaving and a bent load', async ({}, testInfo) => {
    daemon = await startDevDaemon(0);
    shell = await startShell();
    const s = shell;
    const d = daemon;
    await rebootPage(s, d.base);
    await open(s, 't_report');
    const frameSrc = () => s.execute<string>(`return document.querySelector(arguments[0])?.getAttribute('src') ?? '';`, [FRAME]);
    const firstUrl = await waitFor('the artifact frame', frameSrc, (src) => src.startsWith('tarvo-plugin://localhost/'));
    expect(await s.execute<string>(`return document.querySelector(arguments[0]).getAttribute('sandbox');`, [FRAME])).toBe('allow-scripts');
    await waitFor('the header chrome', () => text(s, '.pane-header'), (t) => t.includes('Artifact made by an agent') && t.includes('v2'));

    // Inside the page: it counted its own load, then asks for another artifact's rows.
    await s.switchToFrame(FRAME);
    await waitFor('the load count', () => text(s, '#loads'), (t) => t === '1');
    await s.click('#other');
    await s.click('#vote');
    await waitFor('the vote', () => s.execute<number>(`return document.querySelectorAll('#votes li').length;`), (n) => n === 1);
    await s.switchToFrame(null);
    const dataCalls = (await loggedRequests(d)).filter((r) => r.type.startsWith('artifacts.data.'));
    expect(dataCalls.length).toBeGreaterThanOrEqual(4);
    for (const call of dataCalls) expect(call.params).toMatchObject({ workspace_id: 'w_demo', artifact_id: ARTIFACT });
    expect(dataCalls.some((c) => JSON.stringify(c.params).includes(OTHER))).toBe(true);
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('artifact-header.png'), await s.screenshot());

    // Away and back: the same frame, still loaded once.
    await s.execute(`document.querySelector(arguments[0]).dataset.mark = 'first';`, [FRAME]);
    await open(s, 't_shell');
    await waitFor('the frame hidden', () => s.execute<string>(`return document.querySelector('.artifact-kept')?.style.visibility ?? '';`), (v) => v === 'hidden');
    await open(s, 't_report');
    await waitFor('the frame shown', () => s.execute<string>(`return document.querySelector('.artifact-kept')?.style.visibility ?? 'none';`), (v) => v === '');
    expect(await frameSrc()).toBe(firstUrl);
    expect(await s.execute<string>(`return document.querySelector(arguments[0]).dataset.mark ?? '';`, [FRAME])).toBe('first');
    const loads = (await loggedRequests(d, 'artifacts.data.write')).filter((r) => JSON.stringify(r.params.ops).includes('"loads"'));
    expect(loads).toHaveLength(1);

    // A publish swaps the page in place and says so.
    await d.post('artifact', {
      workspace_id: 'w_demo',
      title: 'Weekly report',
      files: [{ path: 'index.html', text: '<!doctype html><title>v3</title><h1 id="v3">Version three</h1>' }],
      document: 'index.html',
    });
    await waitFor('the swap note', () => text(s, '.artifact-swap-note'), (t) => t.startsWith('Version 3 published') && t.includes('Back to v2'));
    await waitFor('the new mount', frameSrc, (src) => src !== '' && src !== firstUrl);
    // The swapped frame may be mounted again while it loads: each read looks it up afresh.
    await waitFor(
      'the new page',
      () => s.inFrame<string>(FRAME, `return document.querySelector('#v3')?.textContent ?? '';`),
      (t) => t === 'Version three',
    );

    // Back to version 2: the old-version bar.
    await s.click('.artifact-swap-back');
    await waitFor('the old-version bar', () => text(s, '[aria-label="Old version"]'), (t) =>
      t.includes('Version 3 is out. You are on version 2.') && t.includes('Restore as version 4'),
    );
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('artifact-old-version.png'), await s.screenshot());

    // A page that navigates its own frame is stopped.
    await s.switchToFrame(FRAME);
    await waitFor('the page ready', () => text(s, '#loads'), (t) => t !== '0' && t !== '');
    await s.click('#leave');
    await s.switchToFrame(null);
    await waitFor('the page left', () => text(s, '.artifact-pane .pane-note'), (t) =>
      t === 'This page tried to leave its frame, so Tarvo stopped it. Reopen the artifact to show it again.',
    );
    // A bent load is refused whole and names its file.
    await d.post('artifact', { fault: 'corrupt' });
    await s.execute(`[...document.querySelectorAll('.artifact-bar button')].find((b) => b.textContent === 'Go to current').click();`);
    await waitFor('the refusal', () => text(s, '.artifact-pane .pane-note'), (t) =>
      t === 'The file index.html did not arrive intact. Open the artifact again.',
    );

    // Delete, after the confirmation: the pane stays and says so.
    await s.execute(`document.querySelector('.pane-header [aria-label="Artifact actions"]').click();`);
    await waitFor('the delete item', () => s.execute<string[]>(`return [...document.querySelectorAll('[role^="menuitem"]')].map((i) => i.textContent);`), (t) => t.includes('Delete artifact'));
    await s.execute(`[...document.querySelectorAll('[role^="menuitem"]')].find((i) => i.textContent === 'Delete artifact').click();`);
    await waitFor('the confirmation', () => text(s, '[role="dialog"]'), (t) => t.includes('Every kept version of "Weekly report" is removed from this machine.'));
    await s.execute(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'Delete').click();`);
    await waitFor('the deleted note', () => text(s, '.pane-note'), (t) => t === 'This artifact was deleted.');
    expect(await loggedRequests(d, 'artifacts.delete')).toHaveLength(1);
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('artifact-deleted.png'), await s.screenshot());
  });
});
