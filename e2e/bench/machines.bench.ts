import { test, type Browser, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pollBounded } from '../lib/bounded';
import { startDevDaemon, type DevDaemonProcess } from '../lib/devDaemon';
import { bareLine, bareScrolls, type BareFigures } from '../lib/bareList';
import { MACHINES_PROBE, SCROLL_TREE, type ProbeReadout } from '../lib/machinesProbe';
import { serveBundle } from '../lib/benchPage';
import { STARTUP_MARKS, startupSummary, traceSummary, type StartupReadout } from '../lib/startupMarks';
import { summariseProfile } from '../lib/profileSummary';
import { rebootPage, startShell, type ShellSession } from '../lib/shellDriver';
import { startTlsFront, type TlsFront } from '../lib/tlsFront';
import { makePki, storeMachines } from '../lib/tlsPeer';

// Eight machines against one, in Chromium and in the real shell: eight development daemons of
// 250 sessions over 25 workspaces each (workspaces named apart, so every machine draws sections
// of its own), the first of them changing one pane every 100 ms. The same page lists the first
// alone, then all eight: the local one and seven paired ones, in the real shell through
// mutual-TLS fronts and its splices as the two-machine tests do, in Chromium through a stand-in
// of the shell's bridge that answers each daemon's own port. Figures, as ratios beside their
// goals: the page's work per state frame (arrival to the sidebar committed and laid out), the
// other machines' rows a frame draws again, the longest drawing while the sidebar scrolls its
// 2,000 rows (while the first machine's frames go on), and start-up to the sidebar drawn with
// every machine's tree; and where a frame's time went (the socket's handling, the first and the
// last change of the page, the layout), read alike in both engines; and where the start-up's
// time went, machine by machine (lib/startupMarks.ts), in the shell beside its own trace of each
// machine's connection. Beside the scroll, with eight machines, the floor: the same list copied
// into a static document, with no code of the application, scrolled alike (lib/bareList.ts).
// With TARVO_BENCH_DETAIL each run's figures are printed too.
const MACHINES = 8;
const SESSIONS = 250;
const WORKSPACES = 25;
const CHANGE_MS = 100;
/** State frames of the changing machine read per run. */
const FRAMES = Number(process.env.TARVO_BENCH_FRAMES ?? 60);
/** Page loads of each side, one after another in turn. */
const RUNS = Number(process.env.TARVO_BENCH_RUNS ?? 3);
const GOAL_FRAME = 1.5;
const GOAL_STARTUP = 1.5;
const GOAL_SCROLL_MS = 50;
/** How far the sidebar scrolls a drawing: about seven rows, a quick turn of a wheel. */
const SCROLL_STEP_PX = 240;
/** Rows the page's windowing draws past each edge of the list's view. */
const OVERSCAN_ROWS = 8;
/**
 * With it, Chromium's profile of each side's run is summed by function there, one file for each
 * phase: start-up, the state frames and the scroll (machines_<n>_<phase>.txt, and the profile
 * itself as machines_<n>_<phase>.cpuprofile).
 */
const PROFILE_DIR = process.env.TARVO_BENCH_PROFILE_DIR ?? '';
const ENGINES = (process.env.TARVO_BENCH_ENGINES ?? 'chromium,shell').split(',');

interface Daemon {
  process: DevDaemonProcess;
  /** The daemon machine id its hello states. */
  machineId: string;
  name: string;
}

/**
 * The generated tree with workspaces named after their machine, so that each machine draws
 * sections of its own; sorted by name, the machines' sections take turns down the tree.
 */
async function nameApart(daemon: DevDaemonProcess, index: number): Promise<void> {
  const tree = (await daemon.get('tree')) as { workspaces: { id: string; name: string; cwd: string }[]; machine?: object };
  for (const w of tree.workspaces) {
    w.name = `${w.name} m${index}`;
    w.cwd = `/home/dev/m${index}/${w.id}`;
  }
  tree.machine = { ...tree.machine, name: `bench ${index}` };
  await daemon.post('state', tree);
}

async function startDaemons(): Promise<Daemon[]> {
  const daemons: Daemon[] = [];
  try {
    for (let i = 0; i < MACHINES; i++) {
      const machineId = `m_${i.toString(16).padStart(2, '0').repeat(16)}`;
      const change = i === 0 ? `,change_ms=${CHANGE_MS}` : '';
      const process = await startDevDaemon(0, { machineId, generate: `sessions=${SESSIONS},workspaces=${WORKSPACES}${change}` });
      daemons.push({ process, machineId, name: `bench ${i}` });
      await nameApart(process, i);
    }
    return daemons;
  } catch (error) {
    await Promise.all(daemons.map((d) => d.process.stop()));
    throw error;
  }
}

interface RunFigures {
  /** Median of the frames' work, ms. */
  frameMs: number;
  /**
   * Medians, from a frame's arrival, of the end of the socket's handling, the first change of the
   * document and the last: where the frame's time went, read the same way in both engines.
   */
  handledMs: number;
  firstChangeMs: number;
  lastChangeMs: number;
  /** Rows of machines other than the changing one drawn again, over all frames. */
  foreignRows: number;
  /** Rows of the changing machine drawn again, median per frame. */
  ownRows: number;
  frames: number;
  startupMs: number;
  /** The longest drawing while scrolling, and the rows scrolled. */
  scrollMs: number;
  scrollRows: number;
  /** The longest drawing while scrolling that no state frame reached the page in, and their count. */
  quietScrollMs: number;
  quietSteps: number;
  /** From a state frame's arrival during the scroll to its drawing: the median and the longest. */
  lagMs: number;
  longestLagMs: number;
  /** Drawings while scrolling over the goal, of all drawings while scrolling. */
  overGoal: number;
  scrollSteps: number;
  /** With eight machines, the same list copied into a static document and scrolled alike. */
  bare?: BareFigures | undefined;
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? 0 : sorted[Math.floor(sorted.length / 2)]!;
};

interface ScrollReadout {
  rows: number;
  frames: number[];
  quiet: number[];
  /** From each state frame's arrival during the scroll to its drawing. */
  lags: number[];
  /** Chromium's long animation frames while scrolling: their time, drawing, and scripts. */
  long?: { ms: number; render: number; styleLayout: number; scripts: { invoker: string; ms: number; forced: number }[] }[];
}

/** The long animation frames of a scroll summed: their time, the drawing's, and scripts by what ran them. */
function longFramesOf(long: NonNullable<ScrollReadout['long']>): string {
  const by = new Map<string, number>();
  let render = 0;
  let styleLayout = 0;
  let forced = 0;
  for (const f of long) {
    render += f.render;
    styleLayout += f.styleLayout;
    for (const s of f.scripts) {
      const key = s.invoker.replace(/[?#].*$/, '').replace(/^https?:\/\/[^/]+/, '');
      by.set(key, (by.get(key) ?? 0) + s.ms);
      forced += s.forced;
    }
  }
  const top = [...by].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, ms]) => `${k} ${ms.toFixed(0)}`).join(', ');
  const total = long.reduce((n, f) => n + f.ms, 0);
  return `${long.length} long frames, ${total.toFixed(0)} ms: drawing ${render.toFixed(0)} (style and layout ${styleLayout.toFixed(0)}), forced layout in scripts ${forced.toFixed(0)}; scripts ${top}`;
}

function figuresOf(readout: ProbeReadout, changing: string, scroll: ScrollReadout): RunFigures {
  // The first frames come while the page is still drawing its trees.
  const frames = readout.frames.slice(5);
  return {
    frameMs: median(frames.map((f) => f.ms)),
    handledMs: median(frames.flatMap((f) => (f.split.handled === null ? [] : [f.split.handled]))),
    firstChangeMs: median(frames.flatMap((f) => (f.split.firstChange === null ? [] : [f.split.firstChange]))),
    lastChangeMs: median(frames.flatMap((f) => (f.split.lastChange === null ? [] : [f.split.lastChange]))),
    foreignRows: frames.reduce((n, f) => n + Object.entries(f.rows).reduce((m, [id, rows]) => m + (id === changing ? 0 : rows), 0), 0),
    ownRows: median(frames.map((f) => f.rows[changing] ?? 0)),
    frames: frames.length,
    startupMs: readout.startupMs ?? NaN,
    scrollMs: Math.max(0, ...scroll.frames.slice(1)),
    scrollRows: scroll.rows,
    quietScrollMs: Math.max(0, ...scroll.quiet.slice(1)),
    quietSteps: scroll.quiet.length,
    overGoal: scroll.frames.slice(1).filter((ms) => ms > GOAL_SCROLL_MS).length,
    scrollSteps: scroll.frames.length - 1,
    lagMs: median(scroll.lags),
    longestLagMs: Math.max(0, ...scroll.lags),
  };
}

function report(engine: string, one: RunFigures[], eight: RunFigures[]): void {
  const m = (runs: RunFigures[], pick: (r: RunFigures) => number) => median(runs.map(pick));
  const ratio = (pick: (r: RunFigures) => number, goal: number) => {
    const r = m(eight, pick) / m(one, pick);
    return `${r.toFixed(2)}x (goal: at most ${goal}x, ${r <= goal ? 'met' : 'missed'})`;
  };
  const each = (runs: RunFigures[], pick: (r: RunFigures) => number) => runs.map((r) => pick(r).toFixed(1)).join(' ');
  console.log(
    `${engine}: eight machines of ${SESSIONS} sessions against one, page work per state frame (arrival to the ` +
      `sidebar laid out, medians of ${RUNS} runs): one ${m(one, (r) => r.frameMs).toFixed(2)} ms (${each(one, (r) => r.frameMs)}), ` +
      `eight ${m(eight, (r) => r.frameMs).toFixed(2)} ms (${each(eight, (r) => r.frameMs)}): ${ratio((r) => r.frameMs, GOAL_FRAME)}`,
  );
  const split = (runs: RunFigures[]) =>
    `handled by the socket ${m(runs, (r) => r.handledMs).toFixed(1)} ms, first change of the page ` +
    `${m(runs, (r) => r.firstChangeMs).toFixed(1)} ms, last change ${m(runs, (r) => r.lastChangeMs).toFixed(1)} ms, ` +
    `laid out ${m(runs, (r) => r.frameMs).toFixed(1)} ms`;
  console.log(`${engine}: where a state frame's time went, from its arrival (medians): one machine ${split(one)}; eight ${split(eight)}`);
  const foreign = eight.reduce((n, r) => n + r.foreignRows, 0);
  const frames = eight.reduce((n, r) => n + r.frames, 0);
  console.log(
    `${engine}: eight machines, rows of the other seven machines drawn again by the changing machine's frames: ` +
      `${foreign} over ${frames} frames (goal: none, ${foreign === 0 ? 'met' : 'missed'}); its own rows drawn again ` +
      `per frame, median ${m(eight, (r) => r.ownRows)}`,
  );
  const longest = Math.max(...eight.map((r) => r.scrollMs));
  console.log(
    `${engine}: eight machines, the sidebar scrolled through its ${eight[0]?.scrollRows ?? 0} rows, ${SCROLL_STEP_PX} px a drawing: ` +
      `longest drawing ${longest.toFixed(1)} ms (each run ${each(eight, (r) => r.scrollMs)}; one machine ` +
      `${each(one, (r) => r.scrollMs)}) (goal: none over ${GOAL_SCROLL_MS} ms, ${longest <= GOAL_SCROLL_MS ? 'met' : 'missed'}); ` +
      `of the drawings no state frame came in, longest ${each(eight, (r) => r.quietScrollMs)} ms ` +
      `(${each(eight, (r) => r.quietSteps)} drawings; one machine ${each(one, (r) => r.quietScrollMs)} ms)`,
  );
  console.log(
    `${engine}: eight machines, while the sidebar scrolled: drawings over ${GOAL_SCROLL_MS} ms ` +
      `${each(eight, (r) => r.overGoal)} of ${each(eight, (r) => r.scrollSteps)} (one machine ${each(one, (r) => r.overGoal)} of ` +
      `${each(one, (r) => r.scrollSteps)}); a state frame drawn after its arrival, median ${each(eight, (r) => r.lagMs)} ms, ` +
      `longest ${each(eight, (r) => r.longestLagMs)} ms (one machine ${each(one, (r) => r.lagMs)}, longest ${each(one, (r) => r.longestLagMs)} ms)`,
  );
  const bare = eight.flatMap((r) => r.bare ?? []);
  if (bare.length > 0) console.log(bareLine(engine, bare, GOAL_SCROLL_MS));
  console.log(
    `${engine}: start-up to the sidebar drawn with every tree: one ${m(one, (r) => r.startupMs).toFixed(0)} ms ` +
      `(${each(one, (r) => r.startupMs)}), eight ${m(eight, (r) => r.startupMs).toFixed(0)} ms (${each(eight, (r) => r.startupMs)}): ` +
      `${ratio((r) => r.startupMs, GOAL_STARTUP)}`,
  );
}

type Phase = 'startup' | 'frames' | 'scroll';

/**
 * Waits for start-up and FRAMES frames of the changing machine, then scrolls; `run` runs a script,
 * `phase` is told as each phase ends (the start-up, the frames, the scroll).
 */
async function measure(
  side: string,
  run: <T>(script: string, args?: unknown[]) => Promise<T>,
  changing: string,
  phase: (ended: Phase) => Promise<void> = async () => {},
): Promise<RunFigures> {
  await pollBounded(
    `${side}: the sidebar drawn with every tree`,
    () => run<number | null>('return window.__machinesProbe.startupMs').then((v) => v ?? undefined),
    100,
  ).catch(async (error: unknown) => {
    const marks = await run<string>(
      `return [...document.querySelectorAll('[data-testid="machines-summary"] [data-testid$="-conn"]')]
        .map((m) => m.getAttribute('data-testid') + ' ' + m.getAttribute('data-state') + ' ' + m.getAttribute('data-sessions')).join(', ')`,
    ).catch((e: unknown) => String(e));
    throw new Error(`${String(error)}; machines seen: ${marks || 'none'}`);
  });
  const marks = JSON.parse(await run<string>('return JSON.stringify(window.__startupMarks.read())')) as StartupReadout;
  console.log(`${side}: where start-up's time went, ms from the boot: ${startupSummary(marks)}`);
  if (process.env.TARVO_BENCH_DETAIL) console.log(`detail ${side}: start-up marks ${JSON.stringify(marks)}`);
  // Frames from here on: the page has drawn its trees.
  await run('window.__machinesProbe.take()');
  await phase('startup');
  await pollBounded(
    `${side}: ${FRAMES} state frames`,
    () => run<number>('return window.__machinesProbe.frames.length').then((n) => (n >= FRAMES ? n : undefined)),
    200,
  ).catch(async (error: unknown) => {
    const seen = await run<string>('const p = window.__machinesProbe; return JSON.stringify({ frames: p.frames.length, missed: p.missed, current: p.current })');
    throw new Error(`${String(error)}; the probe saw ${seen}`);
  });
  const readout = await run<ProbeReadout>('return window.__machinesProbe.take()');
  const startupMs = await run<number>('return window.__machinesProbe.startupMs');
  await phase('frames');
  // Started by one script and picked up by later ones, so that no scroll outlives a script limit.
  await run(
    `window.__machinesScroll = null;
     (${SCROLL_TREE})(${SCROLL_STEP_PX}).then(
       (value) => (window.__machinesScroll = { value }),
       (error) => (window.__machinesScroll = { error: String(error) }));`,
  );
  // Handed over as JSON text: the shell's driver could not read the readout as a value.
  const scrolled = await pollBounded(
    `${side}: the sidebar scrolled`,
    () =>
      run<string>('return JSON.stringify(window.__machinesScroll)').then((text) => {
        const v = JSON.parse(text) as { value?: ScrollReadout; error?: string } | null;
        return v ?? undefined;
      }),
    200,
  );
  await phase('scroll');
  if (scrolled.error !== undefined || scrolled.value === undefined) throw new Error(`${side}: ${scrolled.error}`);
  const scroll = scrolled.value;
  const figures = figuresOf({ ...readout, startupMs }, changing, scroll);
  if (process.env.TARVO_BENCH_DETAIL) console.log(`detail ${side}: ${JSON.stringify(figures)} ${JSON.stringify(readout.frames.slice(-3))}`);
  if (process.env.TARVO_BENCH_DETAIL && scroll.long !== undefined) console.log(`detail ${side}, the scroll's ${longFramesOf(scroll.long)}`);
  return figures;
}

/** The stand-in of the shell's bridge: lists the paired daemons and answers each one's own port. */
const BRIDGE = String.raw`(machines) => {
  const token = 'a'.repeat(64);
  const handlers = new Map();
  let next = 1;
  const emit = (event, payload) => {
    for (const h of handlers.values()) if (h.event === event) h.handler(payload);
  };
  window.__TARVO_IPC__ = {
    invoke(command, args) {
      if (command === 'list_machines')
        return Promise.resolve(machines.map((m) => ({ id: m.id, name: m.name, host: '127.0.0.1', port: m.port, caFingerprint: 'sha256:' + '0'.repeat(64) })));
      if (command === 'connect_machine') {
        const m = machines.find((x) => x.id === args?.id);
        if (m === undefined) return Promise.reject('no such machine: ' + args?.id);
        setTimeout(() => emit('machine-state', { id: m.id, state: 'connected' }), 0);
        return Promise.resolve({ proxyPort: m.port, proxyToken: token });
      }
      if (command === 'disconnect_machine') return Promise.resolve(null);
      return Promise.reject(command + ' is not served by the bench');
    },
    invokeRaw: () => Promise.reject('not served by the bench'),
    listen(event, handler) {
      const id = next++;
      handlers.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      handlers.delete(id);
    },
  };
}`;

/** Runs a script's body in `page` with its arguments. */
const runIn =
  (page: Page) =>
  <T,>(script: string, args: unknown[] = []) =>
    page.evaluate(([s, a]) => new Function(s as string)(...(a as unknown[])), [script, args] as const) as Promise<T>;

async function chromiumRun(browser: Browser, url: string, daemons: Daemon[], count: number): Promise<RunFigures> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    const [local, ...rest] = daemons.slice(0, count);
    const paired = rest.map((d, i) => ({ id: `bench-${i + 1}`, name: d.name, port: d.process.port }));
    await page.addInitScript(
      ({ bridge, probe, marks, base, machines, options }) => {
        (window as unknown as { __TARVO_TEST_LOCAL_BASE__: string }).__TARVO_TEST_LOCAL_BASE__ = base;
        (new Function(`return ${bridge}`)() as (m: unknown) => void)(machines);
        (new Function(`return ${probe}`)() as (o: unknown) => void)(options);
        (new Function(`return ${marks}`)() as (o: unknown) => void)(options);
      },
      {
        bridge: BRIDGE,
        probe: MACHINES_PROBE,
        marks: STARTUP_MARKS,
        base: local!.process.base,
        machines: paired,
        options: { strip: true, machines: count, sessions: SESSIONS },
      },
    );
    // Where the page's thread went in each phase, by kind, from the engine's own counters, and
    // with PROFILE_DIR by function.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const split = async () => {
      const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
      return new Map(metrics.map((m) => [m.name, m.value]));
    };
    const profiling = PROFILE_DIR !== '';
    if (profiling) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    let before = await split();
    const phase = async (ended: Phase) => {
      const after = await split();
      const spent = ['TaskDuration', 'ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration']
        .map((name) => `${name.replace('Duration', '')} ${(((after.get(name) ?? 0) - (before.get(name) ?? 0)) * 1000).toFixed(0)} ms`)
        .join(', ');
      if (process.env.TARVO_BENCH_DETAIL) console.log(`detail Chromium, ${count} machines, the page's thread in the ${ended}: ${spent}`);
      before = after;
      if (!profiling) return;
      const { profile } = (await cdp.send('Profiler.stop')) as { profile: Parameters<typeof summariseProfile>[0] };
      mkdirSync(PROFILE_DIR, { recursive: true });
      const name = join(PROFILE_DIR, `machines_${count}_${ended}`);
      writeFileSync(`${name}.txt`, summariseProfile(profile, 60).join('\n') + '\n');
      writeFileSync(`${name}.cpuprofile`, JSON.stringify(profile));
      if (ended !== 'scroll') await cdp.send('Profiler.start');
    };
    await page.goto(url);
    const run = runIn(page);
    const figures = await measure(`Chromium, ${count} machines`, run, 'local', phase);
    // The floor: the same list in a static page of its own, where none of the bench's scripts run.
    if (count === MACHINES)
      figures.bare = await bareScrolls(
        run,
        async (bareUrl) => {
          const bare = await context.newPage();
          await bare.goto(bareUrl);
          return runIn(bare);
        },
        SCROLL_STEP_PX,
        OVERSCAN_ROWS,
      );
    return figures;
  } finally {
    await context.close();
  }
}

/** The real shell on the first daemon, with the next `count - 1` paired through TLS fronts. */
async function shellRun(daemons: Daemon[], count: number, fronts: TlsFront[], pkis: ReturnType<typeof makePki>[]): Promise<RunFigures> {
  const home = mkdtempSync(join(tmpdir(), 'tarvo-machines-bench-'));
  storeMachines(
    home,
    fronts.slice(0, count - 1).map((front, i) => ({ pki: pkis[i]!, port: front.port, name: daemons[i + 1]!.name })),
  );
  // The page the shell boots first dials every paired machine, and the reboot below replaces it.
  // Left to reach them, it pulled and drew seven trees on the page's thread inside the booted
  // page's start-up (with one machine it has nothing to dial), which a person's start of the
  // shell, one page, never does. So the fronts refuse this device from before the shell starts
  // until the reboot has taken the first page down (each of its dials refused and closed by
  // then), and the booted page starts as cold as the one of a single machine.
  const paired = fronts.slice(0, count - 1);
  for (const front of paired) await front.refuseDevice(true);
  // The shell's own trace of each machine's connection, printed beside the page's marks.
  const shell: ShellSession = await startShell({ home, env: { TARVO_TRACE_MACHINES: '1' } });
  try {
    const run = <T,>(script: string, args: unknown[] = []) => shell.execute<T>(script, args);
    const before: string[] = [];
    await pollBounded(
      `the shell, ${count} machines: the first page's dials refused`,
      async () => {
        before.push(...shell.takeMachineLines());
        const dialled = new Set(before.flatMap((l) => /machine splice to (\S+) closed/.exec(l)?.[1] ?? []));
        return dialled.size >= paired.length ? dialled.size : undefined;
      },
      50,
    );
    await run(`(${MACHINES_PROBE})(arguments[0]); (${STARTUP_MARKS})(arguments[0])`, [{ strip: false, machines: count, sessions: SESSIONS }]);
    before.push(...shell.takeMachineLines());
    await rebootPage(shell, daemons[0]!.process.base);
    // The first page is down now, and the booted one has yet to list its machines.
    for (const front of paired) await front.refuseDevice(false);
    const side = `the shell, ${count} machines`;
    const figures = await measure(side, run, 'local', async (ended) => {
      if (ended === 'startup') console.log(`${side}: the shell's trace: ${traceSummary(before, shell.takeMachineLines())}`);
    });
    // The shell's window goes only to its own pages and a blank one: the copy is written into a
    // blank page, its fonts asked for from the copy's origin.
    if (count === MACHINES)
      figures.bare = await bareScrolls(
        run,
        async (bareUrl, html) => {
          await run("setTimeout(() => location.assign('about:blank'), 0)");
          await pollBounded(
            `${side}: the blank page`,
            () => run<string>('return location.href').then((href) => (href === 'about:blank' ? href : undefined), () => undefined),
            100,
            60_000,
          );
          const based = html.replace('<head>', `<head><base href="${bareUrl}">`);
          await run('document.open(); document.write(arguments[0]); document.close()', [based]);
          return run;
        },
        SCROLL_STEP_PX,
        OVERSCAN_ROWS,
      ).catch((error: unknown) => {
        console.log(`${side}: the bare list not measured: ${String(error)}`);
        return undefined;
      });
    return figures;
  } finally {
    for (const front of paired) await front.refuseDevice(false);
    await shell.close();
  }
}

test('eight machines against one', async ({ browser }) => {
  test.setTimeout(40 * 60_000);
  const daemons = await startDaemons();
  const served = await serveBundle();
  const pkis = daemons.slice(1).map(() => makePki());
  const fronts: TlsFront[] = [];
  try {
    for (const [i, pki] of pkis.entries()) fronts.push(await startTlsFront(pki, daemons[i + 1]!.process.port));
    if (ENGINES.includes('chromium')) {
      const one: RunFigures[] = [];
      const eight: RunFigures[] = [];
      for (let r = 0; r < RUNS; r++) {
        one.push(await chromiumRun(browser, served.url, daemons, 1));
        eight.push(await chromiumRun(browser, served.url, daemons, MACHINES));
      }
      report('Chromium', one, eight);
    }
    if (ENGINES.includes('shell')) {
      const one: RunFigures[] = [];
      const eight: RunFigures[] = [];
      for (let r = 0; r < RUNS; r++) {
        one.push(await shellRun(daemons, 1, fronts, pkis));
        eight.push(await shellRun(daemons, MACHINES, fronts, pkis));
      }
      report('the shell', one, eight);
    }
  } finally {
    for (const front of fronts) await front.close();
    served.server.close();
    await Promise.all(daemons.map((d) => d.process.stop()));
  }
});
