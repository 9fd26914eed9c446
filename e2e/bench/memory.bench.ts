import { test, type Page } from '@playwright/test';
import { resolve } from 'node:path';
import { serveBundle } from '../lib/benchPage';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { CHURN, memoryOf, mib, programPid, settled, type Memory } from '../lib/processMemory';
import { startShell, waitFor } from '../lib/shellDriver';

// Resident memory of the client (the shell's process and every process it started: its web and
// network processes and their sandbox helpers) against a bare WebKitGTK window showing the same
// bundle, both on the development daemon as this computer's daemon: idle after start-up with the
// demo tree, then with four terminal panes that were each written 10,000 lines, then while a pane
// is opened and closed ten times. The same cycles in Chromium, with the garbage collected before
// every reading, say what the page itself keeps; and in Chromium, twenty agent panes of 500 items
// each visited in turn and the first again, with the pane streams the daemon holds open and the
// page's live timers at each reading. bench/memory.sh runs this in a network of its own,
// where the daemon can take this computer's daemon port.
const BUILD = process.env.TARVO_BENCH_BUILD ?? resolve(import.meta.dirname, '../../build-release');
const WEB = resolve(import.meta.dirname, '../../web/dist');
const LOCAL_PORT = Number(process.env.TARVO_BENCH_LOCAL_PORT ?? 9700);
const CYCLES = Number(process.env.TARVO_BENCH_CYCLES ?? 10);
const LINES = 10_000;
const MACHINE_ID = `m_${'5e'.repeat(16)}`;
const FOUR_TAB = 't_four';
const FOUR_PANES = ['p_four1', 'p_four2', 'p_four3', 'p_four4'];

/** Runs a script in whichever page drives the side. */
type Run = <T>(script: string, args?: unknown[]) => Promise<T>;

const ROW = (tab: string) => `[data-testid="session-row"][data-tab="${tab}"]`;
const VIEW = '[data-testid="session-view"]';

/** The terminal panes in the session view that show `connected`. */
const CONNECTED_PANES = `return [...document.querySelectorAll('${VIEW} .terminal-conn-pill')].filter((p) => p.textContent === 'connected').length`;

async function click(run: Run, selector: string): Promise<void> {
  await waitFor(`${selector} drawn`, () => run<boolean>('return !!document.querySelector(arguments[0])', [selector]), (x) => x);
  await run('document.querySelector(arguments[0]).click()', [selector]);
}

/** Shows the session of `tab` and waits until `panes` terminal panes of it are connected. */
async function show(run: Run, tab: string, panes: number): Promise<void> {
  await click(run, ROW(tab));
  await waitFor(
    `the session of ${tab} on screen`,
    () => run<string>(`return document.querySelector('${VIEW}')?.dataset.tab ?? ''`),
    (t) => t === tab,
  );
  if (panes > 0) await waitFor(`${panes} connected terminal panes`, () => run<number>(CONNECTED_PANES), (n) => n >= panes);
}

/** One open/close cycle: a terminal session shown (its pane opens), then an agent session (it closes). */
async function cycle(run: Run): Promise<void> {
  await show(run, 't_notes', 1);
  await show(run, 't_review', 0);
}

/** The default tree with a tab of four terminal panes in the notes workspace. */
async function addFourPanes(daemon: DevDaemonProcess): Promise<void> {
  const tree = (await daemon.get('tree')) as { workspaces: { id: string; tabs: unknown[] }[] };
  const notes = tree.workspaces.find((w) => w.id === 'w_notes')!;
  if (!notes.tabs.some((t) => (t as { id: string }).id === FOUR_TAB)) {
    notes.tabs.push({
      id: FOUR_TAB,
      name: 'four',
      panes: FOUR_PANES.map((id, i) => ({
        id,
        kind: 'terminal',
        title: `bash ${i + 1}`,
        status: 'running',
        cwd: '/home/dev/notes',
        command: ['bash'],
        settled: false,
        snoozed_until: 0,
      })),
    });
    await daemon.post('state', tree);
  }
}

/** Flood lines of the development daemon: about 70 bytes a line. */
const FLOOD_LINE_BYTES = 72;

/** The scrollback readings under the terminal panes on screen, in lines. */
const SCROLLBACKS = `return [...document.querySelectorAll('${VIEW} .terminal-conn-pill')].map((pill) =>
  Number([...pill.parentElement.children].map((e) => e.textContent).find((t) => t.startsWith('scrollback '))?.replace(/\\D/g, '') ?? 0))`;

/**
 * Writes `LINES` lines into each of the four panes; answers once every pane's scrollback reading
 * (taken a moment after its last write) shows the widget's full depth.
 */
async function fillFourPanes(run: Run, daemon: DevDaemonProcess): Promise<void> {
  for (const pane of FOUR_PANES) {
    await daemon.post('flood', { pane_id: pane, bytes: LINES * FLOOD_LINE_BYTES, frame_bytes: 16 * 1024 });
  }
  await waitFor('four full scrollbacks', () => run<number[]>(SCROLLBACKS), (n) => n.length === 4 && n.every((x) => x >= 5000), 120_000);
}

interface SideFigures {
  idle: Memory;
  four: Memory;
  cycles: Memory[];
}

/** One side in WebKitGTK: start, idle, four panes, cycles. */
async function webKitSide(binary: string, daemon: DevDaemonProcess, env: Record<string, string>): Promise<SideFigures> {
  const session = await startShell({ binary, env });
  try {
    const run: Run = (script, args = []) => session.execute(script, args);
    const pid = programPid(binary, session);
    await waitFor('the demo tree', () => run<number>(`return document.querySelectorAll('[data-testid="session-row"]').length`), (n) => n >= 5, 60_000);
    await waitFor('a connected terminal pane', () => run<number>(CONNECTED_PANES), (n) => n >= 1, 60_000);
    // The engine collects when its own heap has grown enough, which a page that mostly builds
    // and drops elements seldom makes it do: some garbage of the script's own makes it collect
    // before a reading, so that a reading tells what the page keeps.
    const reading = async () => {
      await run(CHURN);
      return settled(() => memoryOf(pid));
    };
    const idle = await reading();

    await addFourPanes(daemon);
    await show(run, FOUR_TAB, 0);
    await click(run, `${VIEW} [aria-label="Grid of four"]`);
    await waitFor('four connected terminal panes', () => run<number>(CONNECTED_PANES), (n) => n >= 4, 60_000);
    await fillFourPanes(run, daemon);
    const four = await reading();

    const cycles: Memory[] = [];
    for (let i = 0; i < CYCLES; i++) {
      await cycle(run);
      cycles.push(await reading());
    }
    if (process.env.TARVO_BENCH_DETAIL) {
      for (const m of [idle, four, ...cycles]) console.log(`detail ${binary}: ${mib(m.rssKiB)} ${m.each.join(', ')}`);
    }
    return { idle, four, cycles };
  } finally {
    await session.close();
  }
}

/** The bundle at `url` opened on `daemon` as this computer's daemon; answers how to run scripts in it. */
async function openOn(page: Page, url: string, daemon: DevDaemonProcess): Promise<Run> {
  await page.addInitScript((base) => {
    (window as unknown as { __TARVO_TEST_LOCAL_BASE__: string }).__TARVO_TEST_LOCAL_BASE__ = base;
  }, daemon.base);
  await page.goto(url);
  return (script, args = []) =>
    page.evaluate(([s, a]) => new Function(s as string)(...(a as unknown[])), [script, args] as const) as never;
}

/** What the page holds after a full collection: the script heap and the document's nodes and listeners. */
async function pageHeap(page: Page): Promise<{ heapKiB: number; nodes: number; listeners: number }> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
    const counters = (await cdp.send('Memory.getDOMCounters')) as { nodes: number; jsEventListeners: number };
    return { heapKiB: heap.usedSize / 1024, nodes: counters.nodes, listeners: counters.jsEventListeners };
  } finally {
    await cdp.detach();
  }
}

/**
 * Counts the page's live timers: every interval not cleared and every timeout neither fired nor
 * cleared. Installed before the page's own scripts (the socket worker's timers are its own).
 */
function countTimers(): void {
  const live = { intervals: new Set<unknown>(), timeouts: new Set<unknown>() };
  (window as unknown as { __benchTimers: typeof live }).__benchTimers = live;
  const { setInterval: si, clearInterval: ci, setTimeout: st, clearTimeout: ct } = window;
  window.setInterval = ((handler: TimerHandler, ms?: number, ...rest: unknown[]) => {
    const id = si(handler, ms, ...rest);
    live.intervals.add(id);
    return id;
  }) as typeof window.setInterval;
  window.clearInterval = ((id?: number) => {
    live.intervals.delete(id);
    live.timeouts.delete(id);
    ci(id);
  }) as typeof window.clearInterval;
  window.setTimeout = ((handler: TimerHandler, ms?: number, ...rest: unknown[]) => {
    const fire = typeof handler === 'function' ? handler : () => new Function(String(handler))();
    const id = st(
      (...args: unknown[]) => {
        live.timeouts.delete(id);
        (fire as (...a: unknown[]) => void)(...args);
      },
      ms,
      ...rest,
    );
    live.timeouts.add(id);
    return id;
  }) as typeof window.setTimeout;
  window.clearTimeout = ((id?: number) => {
    live.timeouts.delete(id);
    live.intervals.delete(id);
    ct(id);
  }) as typeof window.clearTimeout;
}

const LIVE_TIMERS = `const t = window.__benchTimers; return t ? t.intervals.size + '/' + t.timeouts.size : 'not counted'`;

/** The pane streams the daemon holds open now, summed over its panes. */
async function openStreams(daemon: DevDaemonProcess): Promise<number> {
  const status = (await daemon.get('status')) as { pane_streams?: Record<string, number> };
  return Object.values(status.pane_streams ?? {}).reduce((sum, n) => sum + n, 0);
}

/** One side on a development daemon of its own, on this computer's daemon port. */
async function withLocalDaemon<T>(run: (daemon: DevDaemonProcess) => Promise<T>): Promise<T> {
  const daemon = await startDevDaemon(LOCAL_PORT, { machineId: MACHINE_ID });
  try {
    return await run(daemon);
  } finally {
    await daemon.stop();
  }
}

test('resident memory of the client against a bare WebKitGTK window', async () => {
  test.setTimeout(20 * 60_000);
  const sides = (process.env.TARVO_BENCH_SIDES ?? 'bare,client').split(',');
  const bare = sides.includes('bare')
    ? await withLocalDaemon((daemon) => webKitSide(resolve(BUILD, 'bench/bare_webview'), daemon, { BARE_WEB_ROOT: WEB }))
    : null;
  const shell = sides.includes('client')
    ? await withLocalDaemon((daemon) => webKitSide(resolve(BUILD, 'shell/tarvo'), daemon, {}))
    : null;
  if (!bare || !shell) return;
  const line = (name: string, s: Memory, b: Memory) =>
    `  ${name}: client ${mib(s.rssKiB)} MiB (PSS ${mib(s.pssKiB)} MiB, ${s.processes} processes), ` +
    `bare WebKitGTK window ${mib(b.rssKiB)} MiB (PSS ${mib(b.pssKiB)} MiB, ${b.processes} processes), ` +
    `ratio ${(s.rssKiB / b.rssKiB).toFixed(2)} (PSS ${(s.pssKiB / b.pssKiB).toFixed(2)})`;
  console.log('resident memory, the process and every process it started:');
  console.log(`${line('idle with the demo tree', shell.idle, bare.idle)} (goal at most 1.3)`);
  console.log(line(`four terminal panes written ${LINES} lines each`, shell.four, bare.four));
  const growth = (side: SideFigures) => {
    const first = side.cycles[0]!.rssKiB;
    const last = side.cycles.at(-1)!.rssKiB;
    return (
      `${mib(first)} MiB after the first, ${mib(last)} MiB after the last ` +
      `(${last >= first ? '+' : ''}${mib(last - first)} MiB; each: ${side.cycles.map((m) => (m.rssKiB / 1024).toFixed(0)).join(' ')})`
    );
  };
  console.log(
    `  ${CYCLES} open/close cycles of a pane, each reading after a collection: client ${growth(shell)}; ` +
      `bare window ${growth(bare)} (goal: no growth; what the page itself keeps is the Chromium line)`,
  );
});


test('what the page keeps over pane cycles in Chromium', async ({ page }) => {
  test.setTimeout(10 * 60_000);
  const served = await serveBundle();
  const daemon = await startDevDaemon(0, { machineId: MACHINE_ID });
  try {
    const run = await openOn(page, served.url, daemon);
    await waitFor('the demo tree', () => run<number>(`return document.querySelectorAll('[data-testid="session-row"]').length`), (n) => n >= 5, 60_000);
    const readings: { heapKiB: number; nodes: number; listeners: number }[] = [];
    for (let i = 0; i < CYCLES; i++) {
      await cycle(run);
      readings.push(await pageHeap(page));
    }
    if (process.env.TARVO_BENCH_DETAIL) {
      console.log(`detail Chromium: ${readings.map((r) => `${mib(r.heapKiB)}/${r.nodes}/${r.listeners}`).join(' ')}`);
    }
    const first = readings[0]!;
    const last = readings.at(-1)!;
    console.log(
      `  Chromium, ${CYCLES} open/close cycles of a pane, after a full collection: script heap ` +
        `${mib(first.heapKiB)} MiB after the first, ${mib(last.heapKiB)} MiB after the last ` +
        `(${last.heapKiB >= first.heapKiB ? '+' : ''}${mib(last.heapKiB - first.heapKiB)} MiB); ` +
        `document nodes ${first.nodes} to ${last.nodes}; listeners ${first.listeners} to ${last.listeners}`,
    );
  } finally {
    await daemon.stop();
    served.server.close();
  }
});

test('twenty agent panes of 500 items visited in turn in Chromium', async ({ page }) => {
  test.setTimeout(10 * 60_000);
  const served = await serveBundle();
  const PANES = 20;
  const daemon = await startDevDaemon(0, { machineId: MACHINE_ID, generate: `sessions=${PANES},workspaces=2,items=500` });
  // A window tall enough for the sidebar to draw every session's row.
  await page.setViewportSize({ width: 1280, height: 2400 });
  try {
    await page.addInitScript(countTimers);
    const run = await openOn(page, served.url, daemon);
    await waitFor('the generated tree', () => run<number>(`return document.querySelectorAll('[data-testid="session-row"]').length`), (n) => n >= PANES, 60_000);
    /** Shows the agent session of tab `t<i>` and waits for its conversation's last answer. */
    const visit = async (i: number) => {
      await click(run, ROW(`t${i}`));
      await waitFor(
        `the last answer of session ${i}`,
        () => run<boolean>(`return [...document.querySelectorAll('[data-testid="agent-pane"] li[data-feed-id]')].some((li) => li.textContent.includes('Answer 249:'))`),
        (x) => x,
        60_000,
      );
    };
    await visit(0);
    const first = await pageHeap(page);
    const timers = [await run<string>(LIVE_TIMERS)];
    const streams = [await openStreams(daemon)];
    for (let i = 1; i < PANES; i++) {
      await visit(i);
      streams.push(await openStreams(daemon));
    }
    const twenty = await pageHeap(page);
    timers.push(await run<string>(LIVE_TIMERS));
    await visit(0);
    const back = await pageHeap(page);
    timers.push(await run<string>(LIVE_TIMERS));
    const heap = twenty.heapKiB / first.heapKiB;
    console.log(
      `  Chromium, ${PANES} agent panes of 500 items visited in turn, after a full collection: script heap ` +
        `${mib(first.heapKiB)} MiB after the first, ${mib(twenty.heapKiB)} MiB after the twentieth, ` +
        `${mib(back.heapKiB)} MiB back at the first: ${heap.toFixed(2)}x (goal: at most 1.3x, ${heap <= 1.3 ? 'met' : 'missed'}); ` +
        `document nodes ${first.nodes}, ${twenty.nodes}, ${back.nodes}; listeners ${first.listeners}, ${twenty.listeners}, ` +
        `${back.listeners} (goal: no growth with visits); ${streamsAndTimers(streams, timers)}`,
    );
  } finally {
    await daemon.stop();
    served.server.close();
  }
});

/** The pane streams open at each visit and the page's live timers at the three readings. */
function streamsAndTimers(streams: number[], timers?: string[]): string {
  const most = Math.max(...streams);
  const line =
    `pane streams open at each visit: ${Math.min(...streams)} to ${most} ` +
    `(goal: 1, the pane on screen, ${most <= 1 ? 'met' : 'missed'})`;
  return timers === undefined
    ? line
    : `${line}; live timers (intervals/timeouts) after the first, the twentieth and back: ${timers.join(', ')} (goal: no growth with visits)`;
}

/** Terminal sessions visited in turn: twenty, each written LINES lines while on screen. */
const VISITED = 20;
const visitedTab = (i: number) => `t_visit${i}`;

/** The default tree with a workspace of VISITED terminal sessions. */
async function addVisitedTerminals(daemon: DevDaemonProcess): Promise<void> {
  const tree = (await daemon.get('tree')) as { workspaces: { id: string }[] };
  if (tree.workspaces.some((w) => w.id === 'w_visits')) return;
  tree.workspaces.push({
    id: 'w_visits',
    name: 'visits',
    cwd: '/home/dev/visits',
    tabs: Array.from({ length: VISITED }, (_, i) => ({
      id: visitedTab(i),
      name: `visit ${i}`,
      panes: [
        {
          id: `p_visit${i}`,
          kind: 'terminal',
          title: `sh ${i}`,
          status: 'running',
          cwd: '/home/dev/visits',
          command: ['sh'],
          settled: false,
          snoozed_until: 0,
        },
      ],
    })),
  } as never);
  await daemon.post('state', tree);
}

/** What a page holds of terminal widgets, and their scrollback: the panes left behind keep none. */
const TERMINALS_HELD = `return document.querySelectorAll('.xterm').length`;

/**
 * Shows terminal session `i`, waits for its pane's connection, and on the first visit writes
 * LINES lines into it and waits until its scrollback reading has them.
 */
async function visitTerminal(run: Run, daemon: DevDaemonProcess, i: number, fill: boolean): Promise<void> {
  // The tree draws only the rows in its view: scrolled down to the row first.
  await waitFor(
    `the row of terminal ${i}`,
    () =>
      run<boolean>(
        `const list = document.querySelector('.workspace-sections-list');
         if (document.querySelector(arguments[0])) return true;
         if (list) list.scrollTop += list.clientHeight / 2;
         return false;`,
        [ROW(visitedTab(i))],
      ),
    (drawn) => drawn,
    60_000,
  );
  await show(run, visitedTab(i), 1);
  if (!fill) return;
  await daemon.post('flood', { pane_id: `p_visit${i}`, bytes: LINES * FLOOD_LINE_BYTES, frame_bytes: 16 * 1024 });
  await waitFor(`the scrollback of terminal ${i}`, () => run<number[]>(SCROLLBACKS), (n) => n.length === 1 && n[0]! >= 5000, 120_000);
}

function visitsLine(engine: string, what: string, first: number, twenty: number, back: number, extra: string): string {
  const ratio = twenty / first;
  return (
    `  ${engine}, ${VISITED} terminal panes of ${LINES} lines visited in turn, ${what}: ${mib(first)} MiB after the first, ` +
    `${mib(twenty)} MiB after the twentieth, ${mib(back)} MiB back at the first: ${ratio.toFixed(2)}x ` +
    `(goal: at most 1.3x, ${ratio <= 1.3 ? 'met' : 'missed'})${extra}`
  );
}

test('twenty terminal panes visited in turn in Chromium', async ({ page }) => {
  test.setTimeout(15 * 60_000);
  const served = await serveBundle();
  const daemon = await startDevDaemon(0, { machineId: MACHINE_ID });
  await page.setViewportSize({ width: 1280, height: 2400 });
  try {
    await addVisitedTerminals(daemon);
    await page.addInitScript(countTimers);
    const run = await openOn(page, served.url, daemon);
    await waitFor('the visits', () => run<number>(`return document.querySelectorAll('${ROW(visitedTab(VISITED - 1))}').length`), (n) => n === 1, 60_000);
    await visitTerminal(run, daemon, 0, true);
    const first = await pageHeap(page);
    const timers = [await run<string>(LIVE_TIMERS)];
    const streams = [await openStreams(daemon)];
    const widgets: number[] = [];
    for (let i = 1; i < VISITED; i++) {
      await visitTerminal(run, daemon, i, true);
      widgets.push(await run<number>(TERMINALS_HELD));
      streams.push(await openStreams(daemon));
    }
    const twenty = await pageHeap(page);
    timers.push(await run<string>(LIVE_TIMERS));
    await visitTerminal(run, daemon, 0, false);
    const back = await pageHeap(page);
    timers.push(await run<string>(LIVE_TIMERS));
    console.log(
      visitsLine(
        'Chromium',
        'script heap after a full collection',
        first.heapKiB,
        twenty.heapKiB,
        back.heapKiB,
        `; terminal widgets held at each visit: at most ${Math.max(...widgets)}; document nodes ${first.nodes}, ` +
          `${twenty.nodes}, ${back.nodes}; listeners ${first.listeners}, ${twenty.listeners}, ${back.listeners} (goal: no growth with visits); ` +
          streamsAndTimers(streams, timers),
      ),
    );
  } finally {
    await daemon.stop();
    served.server.close();
  }
});

test('twenty terminal panes visited in turn in the real shell', async () => {
  test.setTimeout(20 * 60_000);
  const binary = resolve(BUILD, 'shell/tarvo');
  await withLocalDaemon(async (daemon) => {
    await addVisitedTerminals(daemon);
    const session = await startShell({ binary });
    try {
      const run: Run = (script, args = []) => session.execute(script, args);
      const pid = programPid(binary, session);
      const reading = async () => {
        await run(CHURN);
        return settled(() => memoryOf(pid));
      };
      await waitFor('the demo tree', () => run<number>(`return document.querySelectorAll('[data-testid="session-row"]').length`), (n) => n >= 5, 60_000);
      await visitTerminal(run, daemon, 0, true);
      const first = await reading();
      let widgets = 0;
      const streams = [await openStreams(daemon)];
      for (let i = 1; i < VISITED; i++) {
        await visitTerminal(run, daemon, i, true);
        widgets = Math.max(widgets, await run<number>(TERMINALS_HELD));
        streams.push(await openStreams(daemon));
      }
      const twenty = await reading();
      await visitTerminal(run, daemon, 0, false);
      const back = await reading();
      console.log(
        visitsLine(
          'the shell',
          'resident memory of the process and every process it started',
          first.rssKiB,
          twenty.rssKiB,
          back.rssKiB,
          `; terminal widgets held at each visit: at most ${widgets}; ${streamsAndTimers(streams)}`,
        ),
      );
    } finally {
      await session.close();
    }
  });
});
