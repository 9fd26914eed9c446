import { expect, test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import type { DevDaemonProcess } from '../lib/devDaemon';
import { shellAvailable } from '../lib/shellDriver';
import { REAL_SHELL } from '../lib/tags';
import { useTwoMachines } from '../lib/twoMachines';

// Sharing a workspace in the real shell, with the demo project on both machines under one origin:
// Review reads both machines and opens the review; Share mints on this computer and joins the
// other, which holds a newer stamp and stays out until Retry; then both trees carry one project.
test.describe('sharing a workspace in the real shell', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const startTwo = useTwoMachines();
  type Tree = { workspaces: { id: string; origin?: string; project?: { id: string } }[] };

  const withOrigin = async (daemon: DevDaemonProcess, extra: Record<string, unknown> = {}) => {
    const tree = (await daemon.get('tree')) as Tree;
    const workspaces = tree.workspaces.map((w) => (w.id === 'w_demo' ? { ...w, origin: 'github.com/tarvo-dev/demo', ...extra } : w));
    await daemon.post('state', { ...tree, workspaces });
  };
  const projectOf = async (daemon: DevDaemonProcess) =>
    ((await daemon.get('tree')) as Tree).workspaces.find((w) => w.id === 'w_demo')?.project?.id;

  test('Review, then Share, gives one project id in both trees; a held join waits for Retry', async () => {
    test.setTimeout(240_000);
    const two = await startTwo();
    await withOrigin(two.local);
    // The two differ in one setting, which the review asks about.
    await withOrigin(two.remote, { needs_gpu: true });
    await two.remote.post('script', { holdNewerStamp: true });
    await two.boot();
    await two.connected();
    const { shell } = two;
    const offer = `document.querySelector('.share-offer')`;
    await two.waitFor(`return (${offer}?.textContent ?? '').startsWith('Share this workspace across machines?')`);
    expect(await shell.execute<string>(`return ${offer}.querySelector('.share-offer-under').textContent`)).toBe('1 setting differs: Needs a GPU.');
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath('share-offer.png'), await shell.screenshot());
    await shell.execute(`[...${offer}.querySelectorAll('button')].find((b) => b.textContent === 'Review').click()`);
    const dialog = '[role="dialog"][aria-label="Share demo across machines"]';
    const button = (label: string) => `[...document.querySelectorAll('${dialog} button')].find((b) => b.textContent === '${label}')`;
    await two.waitFor(`return !!${button('Share')}`);
    expect(await shell.execute<string>(`return document.querySelector('${dialog} legend').textContent`)).toBe('Needs a GPU');
    await shell.framesDrawn();
    writeFileSync(test.info().outputPath('share-review.png'), await shell.screenshot());
    await shell.execute(`${button('Share')}.click()`);
    await two.waitFor(`return !!${button('Retry')} && !${button('Retry')}.disabled`);
    expect(await shell.execute<string>(`return document.querySelector('${dialog}').textContent`)).toContain('stayed out: it did not take');
    const minted = await projectOf(two.local);
    expect(minted).toMatch(/^p_[0-9a-f]{32}$/);
    expect(await projectOf(two.remote)).toBeUndefined();
    await shell.execute(`${button('Retry')}.click()`);
    await two.waitFor(`return !${button('Retry')} && !!${button('Close')}`);
    expect(await projectOf(two.remote)).toBe(minted);
    await shell.execute(`${button('Close')}.click()`);
    await two.waitFor(`return !document.querySelector('.share-offer')`);
  });
});
