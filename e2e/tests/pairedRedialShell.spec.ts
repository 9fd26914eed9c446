import { expect, test } from '@playwright/test';
import { REAL_SHELL } from '../lib/tags';
import { shellAvailable } from '../lib/shellDriver';
import { useTwoMachines } from '../lib/twoMachines';
import { until } from '../lib/waits';

// The paired machine's loopback splice can be stopped under a page that still holds its port:
// another page of the same shell let the machine go (a page booted again, while the one before it
// closes its connections), or the shell found the splice dead and built a new one. The page's
// redial then has to ask the shell again, or it dials the closed port for ever.
test.describe('a paired machine whose splice is stopped under the page', { tag: REAL_SHELL }, () => {
  test.skip(!shellAvailable(), 'needs build/shell/tarvo, WebKitWebDriver and a display');
  const start = useTwoMachines();

  test('the redial after a drop reaches the machine through a new splice', async () => {
    const two = await start();
    await two.boot();
    await two.connected();
    const controls = () => two.front.seen.filter((s) => s.path === '/ws/control').length;
    const before = controls();
    // As another page of this shell would when it lets the machine go.
    const stopped = await two.shell.executeAsync<unknown>(
      `const [id, done] = [arguments[0], arguments[arguments.length - 1]];
       window.__TARVO_IPC__.invoke('disconnect_machine', { id }).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
      [two.remoteId],
    );
    expect(stopped).toEqual({ ok: null });
    // The connection made before goes on through its own thread until the machine drops it.
    await two.remote.post('drop');
    await until(async () => controls() > before, 30_000, 'a control connection through a new splice');
    await two.connected();
  });
});
