import { test } from '@playwright/test';
import { resolve } from 'node:path';
import { startShell, until } from '../lib/shellDriver';

// Start-up: from the request to start the program to the first contentful paint of the
// front end, for the shell (embedded assets) and for a bare WebKitGTK window that reads the
// same files from disk. Runs alternate so that both see the same machine state.
const RUNS = Number(process.env.TARVO_BENCH_RUNS ?? 5);
const BUILD = process.env.TARVO_BENCH_BUILD ?? resolve(import.meta.dirname, '../../build-release');

async function firstPaintMs(binary: string | undefined, env: Record<string, string> = {}): Promise<number> {
  const session = await startShell({ binary, env });
  try {
    await until(async () => (await session.execute<number>("return performance.getEntriesByName('first-contentful-paint').length")) > 0, 20_000);
    const fcp = await session.execute<number>(
      "return performance.timeOrigin + performance.getEntriesByName('first-contentful-paint')[0].startTime",
    );
    return fcp - session.launchedAt;
  } finally {
    await session.close();
  }
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)] ?? NaN;
}

test('start-up to first paint', async () => {
  const shell: number[] = [];
  const bare: number[] = [];
  const web = resolve(import.meta.dirname, '../../web/dist');
  for (let i = 0; i < RUNS; i++) {
    shell.push(await firstPaintMs(resolve(BUILD, 'shell/tarvo')));
    bare.push(await firstPaintMs(resolve(BUILD, 'bench/bare_webview'), { BARE_WEB_ROOT: web }));
  }
  const s = median(shell);
  const b = median(bare);
  console.log(`start-up to first paint: shell ${s.toFixed(0)} ms, bare WebKitGTK ${b.toFixed(0)} ms, ratio ${(s / b).toFixed(2)} (goal at most 1.2)`);
});
