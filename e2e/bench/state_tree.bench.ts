import { test } from '@playwright/test';
import type { Server } from 'node:http';
import { resolve } from 'node:path';
import { HUGE_WORKSPACES, hugeLine } from '../../bench/state_tree/huge.mjs';
import { serveBenchPage } from '../lib/benchPage';
import { startShell, type ShellSession } from '../lib/shellDriver';

// The huge frame of the state-tree bench (bench/state_tree) in the WebKitGTK web view the shell
// runs on: the bare window of the start-up benchmark, driven by WebKitWebDriver, on a page that
// serves the bench's bundle. The page times itself (web/src/dev/stateTreePageBench.tsx); the
// Chromium side runs in bench/state_tree/run.mjs.
const OUT = process.env.TARVO_BENCH_OUT ?? '';
const BUILD = process.env.TARVO_BENCH_BUILD ?? resolve(import.meta.dirname, '../../build-release');
/** Pages the huge frame is timed in, one after another in the same window. */
const HUGE_RUNS = Number(process.env.TARVO_BENCH_RUNS ?? 5);
/** How often the driver looks whether the page's run has finished. */
const POLL_MS = 100;

/** One page's figures, as web/src/dev/stateTreePageBench.tsx answers them. */
type PageResult = Parameters<typeof hugeLine>[1][number];

function servePage(): Promise<{ server: Server; url: string }> {
  return serveBenchPage({
    page:
      '<!doctype html><meta charset="utf-8"><title>state tree page bench</title>' +
      '<link rel="stylesheet" href="/state_tree.css"><body><script src="/state_tree.js"></script>',
    folder: OUT,
    files: {
      '/state_tree.js': ['state_tree.js', 'text/javascript'],
      '/state_tree.css': ['state_tree.css', 'text/css'],
    },
  });
}

/**
 * The page's run, started by one script and picked up by later ones, so that no run outlives a
 * script time limit.
 */
async function runInPage(session: ShellSession): Promise<PageResult> {
  await session.execute(
    `window.__stateTreeRun = null;
     window.stateTreePageBench(arguments[0]).then(
       (value) => (window.__stateTreeRun = { value }),
       (error) => (window.__stateTreeRun = { error: String(error) }));`,
    [HUGE_WORKSPACES],
  );
  for (;;) {
    const done = await session.execute<{ value?: PageResult; error?: string } | null>(
      'return window.__stateTreeRun',
    );
    if (done?.error !== undefined) throw new Error(done.error);
    if (done?.value) return done.value;
    await new Promise((r) => setTimeout(r, POLL_MS));
  }
}

test('a huge state frame in WebKitGTK', async () => {
  test.skip(OUT === '', 'bench/state_tree.sh builds the page and sets TARVO_BENCH_OUT');
  test.setTimeout(5 * 60_000);
  const served = await servePage();
  const web = resolve(import.meta.dirname, '../../web/dist');
  const session = await startShell({ binary: resolve(BUILD, 'bench/bare_webview'), env: { BARE_WEB_ROOT: web } });
  try {
    const runs: PageResult[] = [];
    for (let i = 0; i < HUGE_RUNS; i++) {
      // A fresh page each time: the application is mounted once per page.
      await session.navigate(served.url);
      runs.push(await runInPage(session));
    }
    console.log(hugeLine('WebKitGTK', runs));
  } finally {
    await session.close();
    served.server.close();
  }
});
