// Benchmark page for the transcript's Markdown (bench/markdown.sh): a finished reply parsed and
// drawn as the transcript draws it, timed for prose that holds 4,000 backticks no later run
// closes, and for one run of 4,000, beside prose of the same length without any. A parser that
// looked for a closer from every run would take quadratic time on those; this one takes about as
// long for all three. Driven through `window.markdownBench`.

import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { MarkdownText } from '../agent/markdownView';
import { median } from './median';

export interface Figure {
  name: string;
  chars: number;
  /** Milliseconds to parse and draw, the median of the runs. */
  ms: number;
}

const OTHER_CHARS = 20_000;
const BACKTICKS = 4_000;

const WORDS = ['agent', 'reply', 'folder', 'parse', 'build', 'notes', 'table', 'draw'];

/** 20,000 characters of words, one paragraph. */
function words(): string[] {
  const out: string[] = [];
  for (let chars = 0; chars < OTHER_CHARS;) {
    const word = `${WORDS[out.length % WORDS.length]!} `.slice(0, OTHER_CHARS - chars);
    out.push(word);
    chars += word.length;
  }
  return out;
}

/** The words with `count` copies of `insert` spread between them, never before the first. */
function spread(insert: string, count: number): string {
  const list = words();
  let text = '';
  let placed = 0;
  for (const [i, word] of list.entries()) {
    text += word;
    while (placed < count && (placed + 1) * list.length <= (i + 1) * (count + 1)) {
      text += insert;
      placed += 1;
    }
  }
  return text;
}

export const TEXTS = {
  // The same length in words alone.
  plain: spread('word ', BACKTICKS / 5),
  // 4,000 backticks as runs of four through the words: a run longer than three opens no span and
  // closes none (one at a line's start would open a fenced block instead).
  unclosed: spread('````', BACKTICKS / 4),
  // One run of 4,000 after the first word.
  oneRun: words()[0]! + '`'.repeat(BACKTICKS) + words().slice(1).join(''),
};

function drawOnce(host: HTMLElement, text: string): number {
  const root = createRoot(host);
  const t0 = performance.now();
  flushSync(() => root.render(<MarkdownText text={text} matcher={null} />));
  // Laid out too, as the person sees it.
  void host.offsetHeight;
  const ms = performance.now() - t0;
  root.unmount();
  return ms;
}

function run(runs = 9): Figure[] {
  const host = document.createElement('div');
  document.body.append(host);
  // Warm the optimising compiler first.
  for (let i = 0; i < 3; i++) for (const text of Object.values(TEXTS)) drawOnce(host, text);
  const figures = Object.entries(TEXTS).map(([name, text]) => {
    const times: number[] = [];
    for (let r = 0; r < runs; r++) times.push(drawOnce(host, text));
    return { name, chars: text.length, ms: median(times) };
  });
  host.remove();
  return figures;
}

/** Puts the benchmark on the page as `window.markdownBench`. */
export function installMarkdownBench(): void {
  (window as unknown as { markdownBench: typeof run }).markdownBench = run;
}
