// The sidebar's project tree as the engine alone scrolls it: the page's own markup and styles as
// drawn, copied into a static document of their own (no script of the application, no sockets,
// no observers), its list made to hold as many rows as the real one, and scrolled the way the
// real one was. Two lists: every row in the document (no windowing), and rows in view kept by
// plain DOM code on each scroll (what the page's windowing does, without React).

import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { serveBenchPage } from './benchPage';
import { pollBounded } from './bounded';
import { SCROLL_TREE } from './machinesProbe';

const WEB = resolve(import.meta.dirname, '../../web/dist');

/**
 * Run in the application's page: its document as drawn, as a static one (JSON text of
 * `{ html }`): the root element's attributes, every style sheet's rules in one style element, and
 * the body without its scripts.
 */
const CAPTURE = String.raw`(() => {
  const root = document.documentElement.cloneNode(false);
  const head = document.createElement('head');
  const meta = document.createElement('meta');
  meta.setAttribute('charset', 'utf-8');
  const mark = document.createElement('meta');
  mark.setAttribute('name', 'bare-copy');
  const style = document.createElement('style');
  const sheets = [...document.styleSheets, ...(document.adoptedStyleSheets ?? [])];
  style.textContent = sheets
    .map((sheet) => {
      try {
        return [...sheet.cssRules].map((rule) => rule.cssText).join('\n');
      } catch {
        return '';
      }
    })
    .join('\n');
  head.append(meta, mark, style);
  const body = document.body.cloneNode(true);
  for (const script of body.querySelectorAll('script')) script.remove();
  root.append(head, body);
  return JSON.stringify({ html: '<!doctype html>' + root.outerHTML });
})()`;

/**
 * Run in the static document with the mode ("full" or "windowed") and the step: fills the tree's
 * list with as many rows as the real one held (the drawn rows cloned in turn, at their heights)
 * and scrolls it. Asynchronous (its answer is a promise).
 */
const BARE_SCROLL = String.raw`(mode, step, overscan) => {
  const list = document.querySelector('.workspace-sections-list');
  const rowsBox = list?.querySelector('ul');
  if (!list || !rowsBox) return Promise.reject(new Error('no project tree in the copy'));
  if (list.__templates === undefined) {
    const drawn = [...rowsBox.children].filter((li) => li.tagName === 'LI');
    if (drawn.length === 0) return Promise.reject(new Error('no drawn rows in the copy'));
    list.__count = Number(drawn[0].getAttribute('aria-setsize') ?? drawn.length);
    list.__templates = drawn.map((li) => ({ li: li.cloneNode(true), height: parseFloat(li.style.height) || li.offsetHeight }));
  }
  const templates = list.__templates;
  const count = list.__count;
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + templates[i % templates.length].height;
  const rowFor = (i) => {
    const li = templates[i % templates.length].li.cloneNode(true);
    li.style.top = offsets[i] + 'px';
    li.setAttribute('aria-posinset', String(i + 1));
    return li;
  };
  list.onscroll = null;
  rowsBox.replaceChildren();
  rowsBox.style.height = offsets[count] + 'px';
  list.scrollTop = 0;
  if (mode === 'full') {
    const all = document.createDocumentFragment();
    for (let i = 0; i < count; i++) all.append(rowFor(i));
    rowsBox.append(all);
  } else {
    // Rows in view and a few past each edge; rows that stay in view are left as they are.
    const shown = new Map();
    const at = (y) => {
      let low = 0;
      let high = count;
      while (low < high) {
        const mid = (low + high) >>> 1;
        if (offsets[mid + 1] <= y) low = mid + 1;
        else high = mid;
      }
      return low;
    };
    const place = () => {
      const first = Math.max(0, at(list.scrollTop) - overscan);
      const last = Math.min(count, at(list.scrollTop + list.clientHeight) + 1 + overscan);
      for (const [i, li] of shown) {
        if (i < first || i >= last) {
          li.remove();
          shown.delete(i);
        }
      }
      for (let i = first; i < last; i++) {
        if (shown.has(i)) continue;
        const li = rowFor(i);
        rowsBox.append(li);
        shown.set(i, li);
      }
    };
    place();
    list.onscroll = place;
  }
  const height = offsets[count];
  return new Promise((done) => requestAnimationFrame(() => done())).then(() =>
    (${SCROLL_TREE})(step).then((scrolled) => ({ ...scrolled, totalHeight: height })),
  );
}`;

export interface BareScroll {
  rows: number;
  /** Each drawing's time while scrolling, ms. */
  frames: number[];
  totalHeight: number;
}

export interface BareFigures {
  full: BareScroll;
  windowed: BareScroll;
}

type Run = <T>(script: string, args?: unknown[]) => Promise<T>;

/**
 * Copies the page `run` reaches into a static document served from a loopback origin of its
 * own (the bundle's assets beside it, for its fonts); `open` loads that address where the
 * static document is to run, and answers the script runner there. Closes its server after.
 */
export async function bareScrolls(run: Run, open: (url: string, html: string) => Promise<Run>, step: number, overscan: number): Promise<BareFigures> {
  const { html } = JSON.parse(await run<string>(`return ${CAPTURE}`)) as { html: string };
  const files: Record<string, [string, string]> = {};
  for (const name of readdirSync(resolve(WEB, 'assets'))) {
    if (name.endsWith('.woff2')) files[`/assets/${name}`] = [`assets/${name}`, 'font/woff2'];
    if (name.endsWith('.svg')) files[`/assets/${name}`] = [`assets/${name}`, 'image/svg+xml'];
  }
  // Its fonts may be asked for from a page of another origin.
  const served = await serveBenchPage({ page: html, folder: WEB, files, headers: { 'access-control-allow-origin': '*' } });
  try {
    const bare = await open(served.url, html);
    await pollBounded(
      'the bare copy loaded',
      () =>
        bare<boolean>(
          "return document.readyState === 'complete' && document.querySelector('meta[name=\"bare-copy\"]') !== null && document.querySelector('.workspace-sections-list li') !== null",
        ).then(
          (ready) => ready || undefined,
          // Asked while the page is going away.
          () => undefined,
        ),
      100,
      60_000,
    );
    const scroll = async (mode: 'full' | 'windowed'): Promise<BareScroll> => {
      await bare(
        `window.__bareScroll = null;
         (${BARE_SCROLL})(arguments[0], arguments[1], arguments[2]).then(
           (value) => (window.__bareScroll = { value }),
           (error) => (window.__bareScroll = { error: String(error) }));`,
        [mode, step, overscan],
      );
      const got = await pollBounded(
        `the bare list scrolled (${mode})`,
        () =>
          bare<string>('return JSON.stringify(window.__bareScroll)').then(
            (text) => (JSON.parse(text) as { value?: BareScroll; error?: string } | null) ?? undefined,
          ),
        200,
      );
      if (got.error !== undefined || got.value === undefined) throw new Error(`the bare list (${mode}): ${got.error}`);
      return got.value;
    };
    return { full: await scroll('full'), windowed: await scroll('windowed') };
  } finally {
    served.server.close();
  }
}

/** The line of one engine's bare lists: longest drawing and drawings over `goalMs`, each run. */
export function bareLine(engine: string, runs: BareFigures[], goalMs: number): string {
  const one = (pick: (f: BareFigures) => BareScroll) =>
    runs
      .map((f) => {
        const frames = pick(f).frames.slice(1);
        return `longest drawing ${Math.max(0, ...frames).toFixed(1)} ms, over ${goalMs} ms ${frames.filter((ms) => ms > goalMs).length} of ${frames.length}`;
      })
      .join('; ');
  const rows = runs[0]?.full.rows ?? 0;
  return (
    `${engine}: the bare list scrolled the same way (no application code, ${rows} rows, ` +
    `${(runs[0]?.full.totalHeight ?? 0).toFixed(0)} px): all rows in the document: ${one((f) => f.full)}; ` +
    `windowed by plain DOM code: ${one((f) => f.windowed)}`
  );
}
