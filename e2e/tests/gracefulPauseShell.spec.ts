import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';

// The graceful pause in the real shell: the strip over the window and the sheet once every
// session is held, and the compact strip above the phone screen; a second machine whose daemon
// cannot pause is named in its own box and never counted as paused.
async function pauseFromPalette(s: ShellSession): Promise<void> {
  await s.keys([['down', '\uE009'], ['down', 'k'], ['up', 'k'], ['up', '\uE009']]);
  await waitFor('the palette', () => s.execute<boolean>(`return !!document.querySelector('[role="dialog"][aria-label="Command palette"]');`), (x) => x);
  const field = '[role="dialog"][aria-label="Command palette"] [role="combobox"]';
  await s.typeInto(field, 'Pause all sessions gracefully');
  await waitFor('the pause row', () => s.execute<string>(`return document.querySelector('[role="option"][aria-selected="true"]')?.textContent ?? '';`), (t) => t.includes('Pause all sessions gracefully'));
  await s.typeInto(field, '\uE007');
}

test.describe('the graceful pause in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let daemon: DevDaemonProcess | undefined;
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await daemon?.stop();
    shell = undefined;
    daemon = undefined;
  });

  test('the sheet and the strip while paused', async ({}, testInfo) => {
    daemon = await startDevDaemon(0);
    const started = (await daemon.post('pause', {})) as { pause: unknown };
    expect(started.pause).toBeNull();
    shell = await startShell();
    const s = shell;
    await rebootPage(s, daemon.base);
    const strip = () => s.execute<string>(`return document.querySelector('.pause-banner')?.textContent ?? '';`);
    // The pause starts from the palette once the machine has answered.
    await waitFor('the local machine', () => s.execute<boolean>(`return !!document.querySelector('[data-testid="session-row"]');`), (x) => x);
    await pauseFromPalette(s);
    await waitFor('the paused sheet', () => s.execute<string>(`return document.querySelector('[data-testid="pause-sheet"]')?.getAttribute('data-phase') ?? '';`), (p) => p === 'paused');
    expect(await strip()).toContain('paused on');
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('pause-sheet.png'), await s.screenshot());
    writeFileSync('/tmp/pause-shell-sheet.png', await s.screenshot());
  });

  const twoMachines = useTwoMachines();
  test('a second machine without the feature keeps its older box', async ({}, testInfo) => {
    test.setTimeout(240_000);
    const two = await twoMachines();
    await two.boot();
    await two.connected();
    // The paired daemon says it cannot pause from its next hello on.
    await two.remote.post('script', { helloResult: { features: ['devdaemon'] } });
    await two.remote.post('restart', {});
    await two.connected();
    const s = two.shell;
    await pauseFromPalette(s);
    await waitFor('the paused sheet', () => s.execute<string>(`return document.querySelector('[data-testid="pause-sheet"]')?.getAttribute('data-phase') ?? '';`), (p) => p === 'paused');
    const boxes = await waitFor(
      'the older box',
      () => s.execute<string[]>(`return [...document.querySelectorAll('[data-testid="pause-sheet"] .pause-box')].map((b) => b.textContent);`),
      (list) => list.some((t) => t.endsWith(' runs an older daemon that cannot pause; its sessions keep running.')),
    );
    expect(boxes.filter((t) => t.includes('older daemon'))).toHaveLength(1);
    expect(await loggedRequests(two.remote, 'pause.start')).toHaveLength(0);
    expect(await loggedRequests(two.local, 'pause.start')).toHaveLength(1);
    // The local machine's sessions go by their tabs, marked as this computer, each with a way to it.
    const rows = await s.execute<string>(`return document.querySelector('[data-testid="pause-sheet"]')?.textContent ?? '';`);
    expect(rows).toContain('this computer · ');
    expect(await s.execute<number>(`return document.querySelectorAll('[data-testid="pause-sheet"] button[aria-label^="Go to "]').length;`)).toBeGreaterThan(0);
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('pause-older-box.png'), await s.screenshot());
  });
});
