import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';

// The graceful pause in the real shell: the strip over the window and the sheet once every
// session is held, and the compact strip above the phone screen.
test.describe('the graceful pause in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');

  let daemon: DevDaemonProcess | undefined;
  let shell: ShellSession | undefined;
  test.afterEach(async () => {
    await shell?.close();
    await daemon?.stop();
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
    await s.keys([['down', '\uE009'], ['down', 'k'], ['up', 'k'], ['up', '\uE009']]);
    await waitFor('the palette', () => s.execute<boolean>(`return !!document.querySelector('[role="dialog"][aria-label="Command palette"]');`), (x) => x);
    const field = '[role="dialog"][aria-label="Command palette"] [role="combobox"]';
    await s.typeInto(field, 'Pause all sessions gracefully');
    await waitFor('the pause row', () => s.execute<string>(`return document.querySelector('[role="option"][aria-selected="true"]')?.textContent ?? '';`), (t) => t.includes('Pause all sessions gracefully'));
    await s.typeInto(field, '\uE007');
    await waitFor('the paused sheet', () => s.execute<string>(`return document.querySelector('[data-testid="pause-sheet"]')?.getAttribute('data-phase') ?? '';`), (p) => p === 'paused');
    expect(await strip()).toContain('paused on');
    await s.framesDrawn();
    writeFileSync(testInfo.outputPath('pause-sheet.png'), await s.screenshot());
    writeFileSync('/tmp/pause-shell-sheet.png', await s.screenshot());
  });
});
