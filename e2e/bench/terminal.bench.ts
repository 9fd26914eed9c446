import { test } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import type { Server } from 'node:http';
import { join, resolve } from 'node:path';
import { WebSocket } from 'ws';
import { CHROMIUM_LAUNCH } from '../playwright.config';
import { serveBenchPage } from '../lib/benchPage';
import { startDevDaemon, startListening, type DevDaemonProcess } from '../lib/devDaemon';
import { bounded, pollBounded } from '../lib/bounded';
import { CHURN, memoryOf, mib, programPid, settled } from '../lib/processMemory';
import { startShell, type ShellSession } from '../lib/shellDriver';

// The terminal pane against a bare terminal widget: throughput of a flood from the development
// daemon, and keystroke-to-echo latency, in Chromium (on a DevTools connection of its own that
// leaves the network unwatched, see openChromium), in the WebKitGTK web view the shell runs on
// (the bare window of the start-up benchmark), and in the shell's own web view on its own page,
// origin and policy, both driven by WebKitWebDriver. The page (bench/terminal) mounts the real
// terminal pane on the daemon's pane stream and, beside it, the same widget with nothing around
// it. Runs alternate so that both sides see the same machine state.
const OUT = process.env.TARVO_BENCH_OUT ?? '';
// Five: a run's figures swing by a tenth or more on this machine, from one run to the next.
const RUNS = Number(process.env.TARVO_BENCH_RUNS ?? 5);
const FLOOD_BYTES = Number(process.env.TARVO_BENCH_FLOOD_MIB ?? 50) * 1024 * 1024;
const FRAME_BYTES = Number(process.env.TARVO_BENCH_FRAME_BYTES ?? 16 * 1024);
const WARM_UP_BYTES = 8 * 1024 * 1024;
const KEYS = Number(process.env.TARVO_BENCH_KEYS ?? 200);
/** "echo", "throughput" or both (the default), to run one part alone. */
const PARTS = (process.env.TARVO_BENCH_PARTS ?? 'echo,throughput').split(',');
/**
 * The pane's sockets: "app" (the default) as the application picks them, "plain" WebSockets, or
 * "worker": through the socket worker whatever the engine.
 */
const PANE_SOCKETS = (process.env.TARVO_BENCH_PANE_SOCKETS ?? 'app') as 'app' | 'plain' | 'worker';
const PANE_ID = 'p_shell';
/** Another terminal pane of the daemon's tree, for the transport alone. */
const SOCKET_PANE_ID = 'p_notes';
/**
 * Chromium here has no GPU: the WebGL renderer would draw in software, about ten frames a second
 * that block the page, and measure the emulation. The DOM renderer draws unless this is set.
 */
const WEBGL = process.env.TARVO_BENCH_WEBGL === '1';
const ECHO_SERVER = resolve(import.meta.dirname, '../../bench/terminal/echo_server.mjs');
/**
 * A folder outside the repository: with it, Chromium's page thread is sampled during one pane
 * flood and one bare flood after the warm-up (untimed), written there as pane.cpuprofile and
 * bare.cpuprofile.
 */
const PROFILE_DIR = process.env.TARVO_BENCH_PROFILE_DIR ?? '';
/** With the profile folder: a timeline trace of the same floods rather than samples. */
const PROFILE_TRACE = process.env.TARVO_BENCH_PROFILE_TRACE === '1';
/** The trace's categories, comma-separated; "toplevel" gives every task its thread time. */
const TRACE_CATEGORIES = (process.env.TARVO_BENCH_TRACE_CATEGORIES ?? 'devtools.timeline,toplevel').split(',');
const BUILD = process.env.TARVO_BENCH_BUILD ?? resolve(import.meta.dirname, '../../build-release');
/** How often the WebKitGTK side looks whether a call into its page has finished. */
const POLL_MS = 50;

interface FloodResult {
  ms: number;
  marks: number;
  outOfOrder: number;
}

interface PaneFloodResult extends FloodResult {
  /** Dials of the pane's stream during the flood: one ends every hold. */
  dials: number;
}

interface Mounted {
  cols: number;
  rows: number;
  renderer: string;
  /** How the pane's stream reads its sockets. */
  sockets: string;
}

/** The bench page's driver, `window.__terminalBench` (web/src/dev/terminalBench.tsx). */
interface BenchApi {
  mountPane(wsBase: string, paneId: string, sockets: 'app' | 'plain' | 'worker'): Promise<Mounted>;
  mountBare(): Mounted;
  connectFlood(url: string): Promise<void>;
  floodPane(paneId: string, bytes: number, frameBytes: number): Promise<PaneFloodResult>;
  floodBare(bytes: number, frameBytes: number): Promise<FloodResult>;
  floodSocket(wsBase: string, paneId: string, bytes: number, frameBytes: number): Promise<{ ms: number }>;
  floodSocketBare(wsBase: string, paneId: string, bytes: number, frameBytes: number): Promise<FloodResult>;
  connectEcho(url: string): Promise<void>;
  echo(which: 'pane' | 'bare', keys: number): Promise<number[]>;
  keepWidget(bytes: number, keep: boolean): Promise<number>;
  close(): void;
}

declare global {
  interface Window {
    __terminalBench: BenchApi;
    __terminalBenchCall?: { value?: unknown; error?: string } | null;
  }
}

/**
 * Samples the page's thread while `run` runs and writes the profile as `<label>.cpuprofile` (or
 * traces it into `<label>.trace.json`).
 */
type Profile = <T>(label: string, run: () => Promise<T>) => Promise<T>;

/** Calls one method of the page's driver and answers what its promise resolves with. */
type CallBench = <K extends keyof BenchApi>(
  method: K,
  ...args: Parameters<BenchApi[K]>
) => Promise<Awaited<ReturnType<BenchApi[K]>>>;

/**
 * The driver's calls in a WebKitGTK page: a call is started by one script and its answer picked
 * up by later ones, so no flood outlives a script time limit. The figures are timed in the page.
 */
function webKitCalls(session: ShellSession): CallBench {
  return async (method, ...args) => {
    await session.execute(
      `window.__terminalBenchCall = null;
       Promise.resolve()
         .then(() => window.__terminalBench[arguments[0]](...arguments[1]))
         .then((value) => (window.__terminalBenchCall = { value }),
               (error) => (window.__terminalBenchCall = { error: String(error) }));`,
      [method, args],
    );
    const done = await pollBounded(
      `${method} in WebKitGTK`,
      async () => {
        const done = await session.execute<{ value?: unknown; error?: string } | null>(
          'return window.__terminalBenchCall',
        );
        if (done?.error !== undefined) throw new Error(`${method}: ${done.error}`);
        return done ? { value: done.value } : undefined;
      },
      POLL_MS,
    );
    return done.value as never;
  };
}

/**
 * Chromium on `url`, driven over a DevTools connection that uses the page and script domains
 * only. Playwright's own connection watches the network, and Chromium then copies and encodes
 * every WebSocket frame for it: a cost of the driver, not of the page, that a browser nobody
 * drives never pays and that falls on the pane's socket alone (the bare widget reads none).
 */
async function openChromium(
  url: string,
  onPageError: (message: string) => void,
): Promise<{ call: CallBench; profile: Profile; close(): Promise<void> }> {
  // In the bench's output folder, which bench/terminal.sh removes at the end.
  const profile = join(OUT, 'chromium-profile');
  const child = spawn(
    CHROMIUM_LAUNCH.executablePath,
    [
      ...CHROMIUM_LAUNCH.args,
      '--headless',
      '--remote-debugging-port=0',
      `--user-data-dir=${profile}`,
      '--disable-background-timer-throttling',
      '--disable-renderer-backgrounding',
      // The size of Playwright's page, which the figures were first taken at.
      '--window-size=1280,720',
      'about:blank',
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    }
  };
  try {
    const browserUrl = await bounded('Chromium opening its DevTools port', new Promise<string>((resolveUrl, reject) => {
      let text = '';
      child.stderr.on('data', (chunk: Buffer) => {
        text += chunk.toString();
        const found = /DevTools listening on (ws:\/\/\S+)/.exec(text);
        if (found) resolveUrl(found[1]!);
      });
      child.once('exit', (code) => reject(new Error(`Chromium ended (${code}): ${text.slice(-500)}`)));
    }), 60_000);
    const listUrl = `${new URL(browserUrl).origin.replace('ws:', 'http:')}/json/list`;
    const targets = (await (await fetch(listUrl)).json()) as {
      type: string;
      webSocketDebuggerUrl: string;
    }[];
    const target = targets.find((t) => t.type === 'page');
    if (!target) throw new Error('Chromium opened no page');
    const socket = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
    await bounded('the DevTools connection to Chromium', new Promise((resolveOpen, reject) => {
      socket.once('open', resolveOpen);
      socket.once('error', reject);
    }), 60_000);
    let nextId = 1;
    const waiting = new Map<number, { resolve: (r: unknown) => void; reject: (e: Error) => void }>();
    const events = new Map<string, (params: unknown) => void>();
    socket.on('message', (data) => {
      const m = JSON.parse(data.toString()) as {
        id?: number;
        method?: string;
        params?: { exceptionDetails?: { exception?: { description?: string }; text?: string } };
        result?: unknown;
        error?: { message: string };
      };
      if (m.id !== undefined) {
        const w = waiting.get(m.id);
        waiting.delete(m.id);
        if (m.error) w?.reject(new Error(m.error.message));
        else w?.resolve(m.result);
      } else if (m.method === 'Runtime.exceptionThrown') {
        const details = m.params?.exceptionDetails;
        onPageError(details?.exception?.description ?? details?.text ?? 'unknown');
      } else if (m.method) {
        events.get(m.method)?.(m.params);
      }
    });
    // A browser that ends fails what it was asked, rather than leaving it to the time-out.
    socket.on('close', () => {
      for (const w of waiting.values()) w.reject(new Error('the DevTools connection to Chromium closed'));
      waiting.clear();
    });
    const send = (method: string, params: Record<string, unknown> = {}, step = `DevTools ${method}`) =>
      bounded(
        `${step} in Chromium`,
        new Promise<unknown>((resolveSent, reject) => {
          const id = nextId++;
          waiting.set(id, { resolve: resolveSent, reject });
          socket.send(JSON.stringify({ id, method, params }));
        }),
      );
    await send('Page.enable');
    await send('Runtime.enable');
    if (!WEBGL) {
      await send('Page.addScriptToEvaluateOnNewDocument', { source: 'delete window.WebGL2RenderingContext' });
    }
    const loaded = new Promise<void>((r) => events.set('Page.loadEventFired', () => r()));
    await send('Page.navigate', { url });
    await bounded('the bench page loading in Chromium', loaded, 60_000);
    const call: CallBench = async (method, ...args) => {
      const result = (await send(
        'Runtime.evaluate',
        {
          expression: `window.__terminalBench[${JSON.stringify(method)}](...${JSON.stringify(args)})`,
          awaitPromise: true,
          returnByValue: true,
        },
        method,
      )) as { result: { value?: unknown }; exceptionDetails?: { exception?: { description?: string } } };
      if (result.exceptionDetails) {
        throw new Error(`${method}: ${result.exceptionDetails.exception?.description ?? 'failed'}`);
      }
      return result.result.value as never;
    };
    const profile: Profile = async (label, run) => {
      if (PROFILE_TRACE) {
        // A timeline trace instead: it tells apart what the sampler shows as "(program)".
        await send('Tracing.start', {
          traceConfig: { includedCategories: TRACE_CATEGORIES },
          transferMode: 'ReturnAsStream',
        });
        const value = await run();
        const complete = new Promise<string>((r) =>
          events.set('Tracing.tracingComplete', (params) => r((params as { stream: string }).stream)),
        );
        await send('Tracing.end');
        const stream = await complete;
        let text = '';
        for (;;) {
          const chunk = (await send('IO.read', { handle: stream, size: 1 << 20 })) as {
            data: string;
            eof: boolean;
          };
          text += chunk.data;
          if (chunk.eof) break;
        }
        await send('IO.close', { handle: stream });
        mkdirSync(PROFILE_DIR, { recursive: true });
        writeFileSync(join(PROFILE_DIR, `${label}.trace.json`), text);
        return value;
      }
      await send('Profiler.enable');
      await send('Profiler.setSamplingInterval', { interval: 200 });
      await send('Profiler.start');
      const value = await run();
      const { profile: taken } = (await send('Profiler.stop')) as { profile: unknown };
      await send('Profiler.disable');
      mkdirSync(PROFILE_DIR, { recursive: true });
      writeFileSync(join(PROFILE_DIR, `${label}.cpuprofile`), JSON.stringify(taken));
      return value;
    };
    return {
      call,
      profile,
      close: async () => {
        socket.close();
        await close();
      },
    };
  } catch (error) {
    await close();
    throw error;
  }
}

/** Serves the bundle from a loopback origin of its own, as the shell serves the front end. */
function servePage(): Promise<{ server: Server; url: string }> {
  return serveBenchPage({
    page:
      '<!doctype html><meta charset="utf-8"><title>terminal bench</title>' +
      '<link rel="stylesheet" href="/terminal_bench.css"><body><script src="/terminal_bench.js"></script>',
    folder: OUT,
    files: {
      '/terminal_bench.js': ['terminal_bench.js', 'text/javascript'],
      '/terminal_bench.css': ['terminal_bench.css', 'text/css'],
      // The pane's socket worker, which the bundle loads beside itself.
      '/assets/paneSocket.worker.js': ['assets/paneSocket.worker.js', 'text/javascript'],
    },
    // Cross-origin isolated, for the finer clock (microseconds rather than a tenth of a
    // millisecond); "credentialless" still lets the page reach the daemon's scripting interface.
    // A worker of an isolated page must be isolated alike, or it does not load.
    headers: {
      'cross-origin-opener-policy': 'same-origin',
      'cross-origin-embedder-policy': 'credentialless',
    },
  });
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)] ?? NaN;
}

function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] ?? NaN;
}

/** Both figures on a page that `call` drives, printed with `engine` in front. */
async function measure(
  engine: string,
  call: CallBench,
  daemon: DevDaemonProcess,
  echoPort: number,
  profile?: Profile,
): Promise<void> {
  const pane = await call('mountPane', daemon.base, PANE_ID, PANE_SOCKETS);
  // The bare widget takes the pane's size.
  await call('mountBare');
  await call('connectEcho', `ws://127.0.0.1:${echoPort}`);
  await call('connectFlood', `ws://127.0.0.1:${echoPort}/flood`);

  const f = (ms: number) => ms.toFixed(2);
  if (PARTS.includes('echo')) {
    // On a quiet screen, rounds alternating between the sides. The page types: a keydown on the
    // widget's input element, as the keyboard delivers it, so no driver sits in the timed path.
    const paneEcho: number[] = [];
    const bareEcho: number[] = [];
    const rounds = 4;
    for (let round = 0; round < rounds; round++) {
      for (const [which, into] of [
        ['pane', paneEcho],
        ['bare', bareEcho],
      ] as const) {
        into.push(...(await call('echo', which, KEYS / rounds)));
      }
    }
    const pm = median(paneEcho);
    const bm = median(bareEcho);
    console.log(
      `${engine}: terminal echo latency, keydown to echo parsed, ${paneEcho.length} keys a side: ` +
        `pane through the devdaemon's pty median ${f(pm)} ms, p90 ${f(quantile(paneEcho, 0.9))} ms; ` +
        `bare widget on a plain WebSocket echo server median ${f(bm)} ms, p90 ${f(quantile(bareEcho, 0.9))} ms; ` +
        `added at the median ${f(pm - bm)} ms (goal at most 2 ms)`,
    );
  }

  if (PARTS.includes('throughput')) {
    // One warm-up flood per side, then alternating timed runs.
    const floodPane = (bytes: number) => call('floodPane', PANE_ID, bytes, FRAME_BYTES);
    const floodBare = (bytes: number) => call('floodBare', bytes, FRAME_BYTES);
    const floodSocket = (bytes: number) => call('floodSocket', daemon.base, SOCKET_PANE_ID, bytes, FRAME_BYTES);
    const floodSocketBare = (bytes: number) =>
      call('floodSocketBare', daemon.base, SOCKET_PANE_ID, bytes, FRAME_BYTES);
    await floodPane(WARM_UP_BYTES);
    await floodBare(WARM_UP_BYTES);
    await floodSocket(WARM_UP_BYTES);
    if (profile && PROFILE_DIR !== '') {
      await profile('pane', () => floodPane(FLOOD_BYTES));
      await profile('bare', () => floodBare(FLOOD_BYTES));
    }
    const paneRuns: PaneFloodResult[] = [];
    const bareRuns: FloodResult[] = [];
    const socketMs: number[] = [];
    const socketBareRuns: FloodResult[] = [];
    for (let i = 0; i < RUNS; i++) {
      paneRuns.push(await floodPane(FLOOD_BYTES));
      bareRuns.push(await floodBare(FLOOD_BYTES));
      socketMs.push((await floodSocket(FLOOD_BYTES)).ms);
    }
    const mib = FLOOD_BYTES / (1024 * 1024);
    const p = median(paneRuns.map((r) => r.ms));
    const b = median(bareRuns.map((r) => r.ms));
    const w = median(socketMs);
    const rate = (ms: number) => `${(mib / (ms / 1000)).toFixed(1)} MiB/s`;
    const faults = paneRuns.filter((r) => r.outOfOrder > 0 || r.marks !== bareRuns[0]!.marks).length;
    console.log(
      `${engine}: terminal throughput, ${mib} MiB in ${FRAME_BYTES / 1024} KiB frames until the last byte is parsed, ` +
        `medians of ${RUNS} runs, ${pane.cols}x${pane.rows}, ${pane.renderer} renderer: ` +
        `pane fed by the devdaemon's flood route (generated output pushed as pane frames, no pty, ` +
        `${pane.sockets}) ` +
        `${p.toFixed(0)} ms (${rate(p)}), bare widget written the same frames from memory ` +
        `${b.toFixed(0)} ms (${rate(b)}), ratio ${(b / p).toFixed(2)} (goal at least 0.95); ` +
        `the flood over a plain WebSocket, counted and not drawn, ${w.toFixed(0)} ms (${rate(w)}), ` +
        `pane runs with a block lost or out of order: ${faults}; ` +
        `holds of the pane's reading (redials) a run, median ${median(paneRuns.map((r) => r.dials))}`,
    );
    // The reference case last and apart: the bare widget written straight from a plain socket
    // is slow in some engines, and its runs must not keep the line above from being printed.
    await floodSocketBare(WARM_UP_BYTES);
    for (let i = 0; i < RUNS; i++) socketBareRuns.push(await floodSocketBare(FLOOD_BYTES));
    const sb = median(socketBareRuns.map((r) => r.ms));
    console.log(
      `${engine}: terminal throughput, reference: the flood written straight into the bare widget from a plain WebSocket ` +
        `${sb.toFixed(0)} ms (${rate(sb)}, ratio ${(b / sb).toFixed(2)} against the bare widget written from memory, ` +
        `runs with a block lost: ${socketBareRuns.filter((r) => r.marks !== bareRuns[0]!.marks).length})`,
    );
  }
  await call('close');
}

/** The page and the two servers it talks to, for `run`; everything ends when it returns. */
async function withServers(
  run: (url: string, daemon: DevDaemonProcess, echoPort: number) => Promise<void>,
): Promise<void> {
  const served = await servePage();
  let daemon: DevDaemonProcess | null = null;
  let echo: { port: number; child: ChildProcess } | null = null;
  try {
    daemon = await startDevDaemon();
    // The plain echo server is a process of its own, as the daemon is; it also relays floods.
    echo = await startListening(ECHO_SERVER, [`http://127.0.0.1:${daemon.port}`]);
    await run(served.url, daemon, echo.port);
  } finally {
    echo?.child.kill('SIGTERM');
    await daemon?.stop();
    served.server.close();
  }
}

test('terminal throughput and echo latency in Chromium', async () => {
  test.skip(OUT === '', 'bench/terminal.sh builds the page and sets TARVO_BENCH_OUT');
  // A loaded machine draws slowly: room for fifty-megabyte floods at a few megabytes a second.
  test.setTimeout(30 * 60_000);
  await withServers(async (url, daemon, echoPort) => {
    const chromium = await openChromium(url, (message) => console.log(`page error: ${message}`));
    try {
      await measure('Chromium', chromium.call, daemon, echoPort, chromium.profile);
    } finally {
      await chromium.call('close').catch(() => {});
      await chromium.close();
    }
  });
});

test('terminal throughput and echo latency in WebKitGTK', async () => {
  test.skip(OUT === '', 'bench/terminal.sh builds the page and sets TARVO_BENCH_OUT');
  test.setTimeout(30 * 60_000);
  const web = resolve(import.meta.dirname, '../../web/dist');
  await withServers(async (url, daemon, echoPort) => {
    const session = await startShell({ binary: resolve(BUILD, 'bench/bare_webview'), env: { BARE_WEB_ROOT: web } });
    try {
      await session.navigate(url);
      if (!WEBGL) await session.execute('delete window.WebGL2RenderingContext');
      await measure('WebKitGTK', webKitCalls(session), daemon, echoPort);
    } finally {
      await session.close();
    }
  });
});

test('terminal throughput and echo latency in the shell', async () => {
  test.skip(OUT === '', 'bench/terminal.sh builds the page and sets TARVO_BENCH_OUT');
  test.setTimeout(30 * 60_000);
  const script = readFileSync(join(OUT, 'terminal_bench.js'), 'utf8');
  const style = readFileSync(join(OUT, 'terminal_bench.css'), 'utf8');
  await withServers(async (_url, daemon, echoPort) => {
    const session = await startShell({ binary: resolve(BUILD, 'shell/tarvo') });
    try {
      // The shell's page, under its own origin and policy, with the application's root taken
      // out so that the bench draws alone and in view (an emptied root still fills the window
      // and pushes the bench below it, where the engine need not paint); the bench's script and
      // styles are put into that page.
      await session.execute(
        `document.getElementById('root').remove();
         const style = document.createElement('style');
         style.textContent = arguments[0];
         document.head.append(style);
         if (!arguments[1]) delete window.WebGL2RenderingContext;`,
        [style, WEBGL],
      );
      await session.execute(script);
      await measure('Shell', webKitCalls(session), daemon, echoPort);
    } finally {
      await session.close();
    }
  });
});

/** Widgets kept, and the flood lines written into each: the memory bench's twenty visits. */
const KEPT = 20;
const KEPT_BYTES = 10_000 * 72;

test('twenty terminal widgets kept, and twenty let go, in the bare WebKitGTK window', async () => {
  test.skip(OUT === '', 'bench/terminal.sh builds the page and sets TARVO_BENCH_OUT');
  test.setTimeout(20 * 60_000);
  const binary = resolve(BUILD, 'bench/bare_webview');
  const web = resolve(import.meta.dirname, '../../web/dist');
  const served = await servePage();
  try {
    for (const keep of [true, false]) {
      const session = await startShell({ binary, env: { BARE_WEB_ROOT: web } });
      try {
        await session.navigate(served.url);
        if (!WEBGL) await session.execute('delete window.WebGL2RenderingContext');
        const call = webKitCalls(session);
        const pid = programPid(binary, session);
        const reading = async () => {
          await session.execute(CHURN);
          return settled(() => memoryOf(pid));
        };
        await call('keepWidget', KEPT_BYTES, keep);
        const first = await reading();
        let held = 0;
        for (let i = 1; i < KEPT; i++) held = await call('keepWidget', KEPT_BYTES, keep);
        const twenty = await reading();
        const grown = (twenty.rssKiB - first.rssKiB) / (KEPT - 1);
        console.log(
          `kept terminal widgets, WebKitGTK bare window, ${KEPT} widgets of 10000 lines each ` +
            `${keep ? 'kept' : 'made in turn, each disposed before the next'} (${held} held at the end): resident memory ` +
            `of the process and every process it started ${mib(first.rssKiB)} MiB (PSS ${mib(first.pssKiB)}) with the ` +
            `first, ${mib(twenty.rssKiB)} MiB (PSS ${mib(twenty.pssKiB)}) with the twentieth: ` +
            `${(twenty.rssKiB / first.rssKiB).toFixed(2)}x, ${mib(grown)} MiB a widget (beside the memory bench's ` +
            `twenty visits in the shell, goal 1.3x)`,
        );
      } finally {
        await session.close();
      }
    }
  } finally {
    served.server.close();
  }
});
