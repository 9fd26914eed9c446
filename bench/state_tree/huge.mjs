// The line both engines print for the huge frame, from the runs of web/src/dev/stateTreePageBench.tsx.

/** Workspaces of the huge frame: the tree keeps the first 10,000 of them. */
export const HUGE_WORKSPACES = 56_000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;

/** @param {string} engine @param {{workspaces: number, frameBytes: number, shownWorkspaces: number, busyMs: number, longestMs: number, parseMs: number}[]} runs */
export function hugeLine(engine, runs) {
  const [first] = runs;
  const busy = median(runs.map((r) => r.busyMs));
  const parse = median(runs.map((r) => r.parseMs));
  const longest = Math.max(...runs.map((r) => r.longestMs));
  return (
    `${engine}: a state.changed frame of ${first.workspaces.toLocaleString('en')} workspaces ` +
    `(${(first.frameBytes / (1024 * 1024)).toFixed(1)} MiB; the tree keeps ${first.shownWorkspaces.toLocaleString('en')}) ` +
    `in the whole application, from its delivery until the page is quiet, medians of ${runs.length} pages: ` +
    `main thread busy ${busy.toFixed(0)} ms against JSON.parse of the same frame ${parse.toFixed(1)} ms, ` +
    `ratio ${(busy / parse).toFixed(1)} (goal: a few times, at most 5); ` +
    `longest stretch of work ${longest.toFixed(0)} ms (goal: under 1000 ms)`
  );
}
