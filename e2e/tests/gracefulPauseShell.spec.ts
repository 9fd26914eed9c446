import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { loggedRequests, startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { rebootPage, shellAvailable, startShell, waitFor, type ShellSession } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';

// The graceful pause in the real shell: the sheet while a running agent finishes its step and once
// every session is held, and the strip over the window; a second machine whose daemon cannot pause
// is named in its own box and never counted as paused. (The desktop window is never narrow enough
// for the phone's compact strip; the browser test draws that one.)
type Tree = { workspaces: { tabs: { panes: { id: string; agent?: Record<string, unknown> }[] }[] }[] };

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

  test('the sheet preparing, then paused, and the strip once it is closed', async ({}, testInfo) => {
    daemon = await startDevDaemon(0);
    const started = (await daemon.post('pause', {})) as { pause: unknown };
    expect(started.pause).toBeNull();
    // The agent is mid-turn, so the pause first waits for it to finish its step.
    const setTurn = async (turn: string) => {
      const tree = (await daemon!.get('tree')) as Tree;
      for (const p of tree.workspaces.flatMap((w) => w.tabs).flatMap((t) => t.panes))
        if (p.id === 'p_agent' && p.agent) p.agent.turn = turn;
      await daemon!.post('state', tree);
    };
    await setTurn('running');
    shell = await startShell();
    const s = shell;
    await rebootPage(s, daemon.base);
    const strip = () => s.execute<string>(`return document.querySelector('.pause-banner')?.textContent ?? '';`);
    const phase = () => s.execute<string>(`return document.querySelector('[data-testid="pause-sheet"]')?.getAttribute('data-phase') ?? '';`);
    const shot = async (name: string) => {
      await s.framesDrawn();
      writeFileSync(testInfo.outputPath(name), await s.screenshot());
    };
    // The pause starts from the palette once the machine has answered.
    await waitFor('the local machine', () => s.execute<boolean>(`return !!document.querySelector('[data-testid="session-row"]');`), (x) => x);
    await pauseFromPalette(s);
    await waitFor('the preparing sheet', phase, (p) => p === 'preparing');
    await waitFor('the finishing member', () => s.execute<string>(`return document.querySelector('[data-testid="pause-sheet"]')?.textContent ?? '';`), (t) => t.includes('Finishing its step'));
    await shot('pause-sheet-preparing.png');
    await setTurn('idle');
    await waitFor('the paused sheet', phase, (p) => p === 'paused');
    expect(await strip()).toContain('paused on');
    await shot('pause-sheet.png');
    await s.click('[role="dialog"][aria-label="Graceful pause"] .dialog-close');
    await waitFor('the sheet closed', phase, (p) => p === '');
    expect(await strip()).toContain('paused on');
    await shot('pause-banner.png');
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
