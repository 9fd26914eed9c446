import { test } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startShell } from '../lib/shellDriver';

// A finished reply of 24,000 characters parsed and drawn as the transcript draws it, in Chromium
// and in the WebKitGTK web view the shell runs on (the start-up benchmark's bare window): prose
// holding 4,000 backticks that no later run closes, and one run of 4,000, each beside prose of the
// same length without any, as a ratio. The page is bench/markdown, built by bench/markdown.sh.
const OUT = process.env.TARVO_BENCH_OUT ?? '';
const BUILD = process.env.TARVO_BENCH_BUILD ?? resolve(import.meta.dirname, '../../build-release');

interface Figure {
  name: string;
  chars: number;
  ms: number;
}

function report(engine: string, figures: Figure[]): void {
  const by = Object.fromEntries(figures.map((f) => [f.name, f]));
  const plain = by.plain!;
  const line = (f: Figure) => `${f.ms.toFixed(2)} ms, ratio ${(f.ms / plain.ms).toFixed(2)}`;
  console.log(
    `${engine}: markdown reply of ${plain.chars} characters parsed and drawn (medians): plain ${plain.ms.toFixed(2)} ms; ` +
      `4,000 unclosed backticks ${line(by.unclosed!)}; one run of 4,000 ${line(by.oneRun!)} (goal: ratios near 1)`,
  );
}

/** The page both engines load: the bundle, and a root the shell driver sees drawn. */
function writePage(): void {
  writeFileSync(
    join(OUT, 'index.html'),
    '<!doctype html><meta charset="utf-8"><title>markdown bench</title>' +
      '<link rel="stylesheet" href="markdown_bench.css"><div id="root"><p>markdown bench</p></div>' +
      '<script src="markdown_bench.js"></script>',
  );
}

test('a reply with unclosed backticks beside plain text in Chromium', async ({ page }) => {
  test.skip(OUT === '', 'bench/markdown.sh builds the page and sets TARVO_BENCH_OUT');
  writePage();
  await page.goto(`file://${join(OUT, 'index.html')}`);
  report('Chromium', await page.evaluate(() => (window as unknown as { markdownBench: () => Figure[] }).markdownBench()));
});

test('a reply with unclosed backticks beside plain text in WebKitGTK', async () => {
  test.skip(OUT === '', 'bench/markdown.sh builds the page and sets TARVO_BENCH_OUT');
  writePage();
  const session = await startShell({ binary: resolve(BUILD, 'bench/bare_webview'), env: { BARE_WEB_ROOT: OUT } });
  try {
    report('WebKitGTK', await session.execute<Figure[]>('return window.markdownBench();'));
  } finally {
    await session.close();
  }
});
