import { test } from '@playwright/test';
import type { ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join, resolve } from 'node:path';
import { startDevDaemon, startListening, type DevDaemonProcess } from '../lib/devDaemon';

// The terminal pane against a bare terminal widget, in Chromium: throughput of a flood from the
// development daemon, and keystroke-to-echo latency. The page (bench/terminal) mounts the real
// terminal pane on the daemon's pane stream and, beside it, the same widget with nothing around
// it. Runs alternate so that both sides see the same machine state.
const OUT = process.env.TARVO_BENCH_OUT ?? '';
const RUNS = Number(process.env.TARVO_BENCH_RUNS ?? 3);
const FLOOD_BYTES = Number(process.env.TARVO_BENCH_FLOOD_MIB ?? 50) * 1024 * 1024;
const FRAME_BYTES = Number(process.env.TARVO_BENCH_FRAME_BYTES ?? 16 * 1024);
const WARM_UP_BYTES = 8 * 1024 * 1024;
const KEYS = Number(process.env.TARVO_BENCH_KEYS ?? 200);
/** "echo", "throughput" or both (the default), to run one part alone. */
const PARTS = (process.env.TARVO_BENCH_PARTS ?? 'echo,throughput').split(',');
const PANE_ID = 'p_shell';
/** Another terminal pane of the daemon's tree, for the transport alone. */
const SOCKET_PANE_ID = 'p_notes';
/**
 * Chromium here has no GPU: the WebGL renderer would draw in software, about ten frames a second
 * that block the page, and measure the emulation. The DOM renderer draws unless this is set.
 */
const WEBGL = process.env.TARVO_BENCH_WEBGL === '1';
const ECHO_SERVER = resolve(import.meta.dirname, '../../bench/terminal/echo_server.mjs');

interface FloodResult {
  ms: number;
  marks: number;
  outOfOrder: number;
}

interface Mounted {
  cols: number;
  rows: number;
  renderer: string;
}

/** The bench page's driver, `window.__terminalBench` (web/src/dev/terminalBench.tsx). */
interface BenchApi {
  mountPane(wsBase: string, paneId: string): Promise<Mounted>;
  mountBare(): Mounted;
  floodPane(httpBase: string, paneId: string, bytes: number, frameBytes: number): Promise<FloodResult>;
  floodBare(bytes: number, frameBytes: number): Promise<FloodResult>;
  floodSocket(wsBase: string, httpBase: string, paneId: string, bytes: number, frameBytes: number): Promise<{ ms: number }>;
  connectEcho(url: string): Promise<void>;
  echo(which: 'pane' | 'bare', keys: number): Promise<number[]>;
  close(): void;
}

declare global {
  interface Window {
    __terminalBench: BenchApi;
  }
}

/** Serves the bundle from a loopback origin of its own, as the shell serves the front end. */
function servePage(): Promise<{ server: Server; url: string }> {
  const files: Record<string, [string, string]> = {
    '/terminal_bench.js': ['terminal_bench.js', 'text/javascript'],
    '/terminal_bench.css': ['terminal_bench.css', 'text/css'],
  };
  const page =
    '<!doctype html><meta charset="utf-8"><title>terminal bench</title>' +
    '<link rel="stylesheet" href="/terminal_bench.css"><body><script src="/terminal_bench.js"></script>';
  const server = createServer((req, res) => {
    const file = files[req.url ?? ''];
    if (req.url === '/') {
      // Cross-origin isolated, for the finer clock (microseconds rather than a tenth of a
      // millisecond); "credentialless" still lets the page reach the daemon's scripting interface.
      res.writeHead(200, {
        'content-type': 'text/html',
        'cross-origin-opener-policy': 'same-origin',
        'cross-origin-embedder-policy': 'credentialless',
      });
      res.end(page);
    } else if (file) {
      res.writeHead(200, { 'content-type': file[1] });
      res.end(readFileSync(join(OUT, file[0])));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolveServer) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolveServer({ server, url: `http://127.0.0.1:${port}/` });
    }),
  );
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)] ?? NaN;
}

function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))] ?? NaN;
}

test('terminal throughput and echo latency', async ({ page }) => {
  test.skip(OUT === '', 'bench/terminal.sh builds the page and sets TARVO_BENCH_OUT');
  // A loaded machine draws slowly: room for fifty-megabyte floods at a few megabytes a second.
  test.setTimeout(30 * 60_000);
  const served = await servePage();
  let daemon: DevDaemonProcess | null = null;
  let echo: { port: number; child: ChildProcess } | null = null;
  try {
    daemon = await startDevDaemon();
    // The plain echo server is a process of its own, as the daemon is.
    echo = await startListening(ECHO_SERVER);
    page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
    if (!WEBGL) {
      await page.addInitScript(() => {
        delete (window as { WebGL2RenderingContext?: unknown }).WebGL2RenderingContext;
      });
    }
    await page.goto(served.url);
    const pane = await page.evaluate(
      ([base, id]) => window.__terminalBench.mountPane(base, id),
      [daemon.base, PANE_ID] as const,
    );
    // The bare widget takes the pane's size.
    await page.evaluate(() => window.__terminalBench.mountBare());
    await page.evaluate((url) => window.__terminalBench.connectEcho(url), `ws://127.0.0.1:${echo.port}`);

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
          into.push(
            ...(await page.evaluate(([w, n]) => window.__terminalBench.echo(w, n), [which, KEYS / rounds] as const)),
          );
        }
      }
      const pm = median(paneEcho);
      const bm = median(bareEcho);
      console.log(
        `terminal echo latency, keydown to echo parsed, ${paneEcho.length} keys a side: ` +
          `pane through the devdaemon's pty median ${f(pm)} ms, p90 ${f(quantile(paneEcho, 0.9))} ms; ` +
          `bare widget on a plain WebSocket echo server median ${f(bm)} ms, p90 ${f(quantile(bareEcho, 0.9))} ms; ` +
          `added at the median ${f(pm - bm)} ms (goal at most 2 ms)`,
      );
    }

    if (PARTS.includes('throughput')) {
      // One warm-up flood per side, then alternating timed runs.
      const http = `http://127.0.0.1:${daemon.port}`;
      const wsBase = daemon.base;
      const floodPane = (bytes: number) =>
        page.evaluate(
          ([h, id, b, fb]) => window.__terminalBench.floodPane(h, id, b, fb),
          [http, PANE_ID, bytes, FRAME_BYTES] as const,
        );
      const floodBare = (bytes: number) =>
        page.evaluate(([b, fb]) => window.__terminalBench.floodBare(b, fb), [bytes, FRAME_BYTES] as const);
      const floodSocket = (bytes: number) =>
        page.evaluate(
          ([w, h, id, b, fb]) => window.__terminalBench.floodSocket(w, h, id, b, fb),
          [wsBase, http, SOCKET_PANE_ID, bytes, FRAME_BYTES] as const,
        );
      await floodPane(WARM_UP_BYTES);
      await floodBare(WARM_UP_BYTES);
      await floodSocket(WARM_UP_BYTES);
      const paneRuns: FloodResult[] = [];
      const bareRuns: FloodResult[] = [];
      const socketMs: number[] = [];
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
        `terminal throughput, ${mib} MiB in ${FRAME_BYTES / 1024} KiB frames until the last byte is parsed, ` +
          `medians of ${RUNS} runs, ${pane.cols}x${pane.rows}, ${pane.renderer} renderer: ` +
          `pane fed by the devdaemon's flood route (generated output pushed as pane frames, no pty) ` +
          `${p.toFixed(0)} ms (${rate(p)}), bare widget written the same frames from memory ` +
          `${b.toFixed(0)} ms (${rate(b)}), ratio ${(b / p).toFixed(2)} (goal at least 0.9); ` +
          `the flood over a plain WebSocket, counted and not drawn, ${w.toFixed(0)} ms (${rate(w)}); ` +
          `pane runs with a block lost or out of order: ${faults}`,
      );
    }
  } finally {
    await page.evaluate(() => window.__terminalBench?.close()).catch(() => {});
    echo?.child.kill('SIGTERM');
    await daemon?.stop();
    served.server.close();
  }
});
