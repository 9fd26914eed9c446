// What the machines benchmark reads inside the page, installed before the page boots: when each
// "state.changed" frame reached a control socket, the document's changes after it (the last one's
// end taken after a forced layout, so the sidebar is laid out), and which sidebar rows the frame
// drew again, by machine. Rows are found by their elements: a project head or session row
// (`data-member`, whose first part is the machine) and an Active row (`data-machine`); a row
// counts as drawn again when its element was given new props. Plain JavaScript text, so that the
// same probe runs in Chromium (an init script) and in the real shell (run before the page is
// booted again).

export interface ProbeFrame {
  /** From the frame's arrival to the end of the last change it caused, laid out. */
  ms: number;
  /**
   * Where that time went, in either engine: to the end of the socket's handling of the message
   * (with what it ran before returning), to the first change of the document, and to the last.
   */
  split: { handled: number | null; firstChange: number | null; lastChange: number | null };
  /** Rows drawn again by the frame, by machine id. */
  rows: Record<string, number>;
  /** The same rows by list: "active" or "tree". */
  lists: Record<string, number>;
  commits: number;
}

export interface ProbeReadout {
  frames: ProbeFrame[];
  /** Boot (navigation, or the reboot's start) to the sidebar drawn with every machine's tree. */
  startupMs: number | null;
}

/**
 * The probe's text: `(options) => void`, with `options.strip` true where a splice prefix
 * ("/s/<token>") is to be taken off socket URLs (Chromium, whose stand-in bridge answers the
 * daemons' own ports), `options.machines` the number of machines whose trees the start-up waits
 * for and `options.sessions` the sessions each holds.
 */
export const MACHINES_PROBE = String.raw`(options) => {
  /** Changes this long after a frame's arrival (and before the next one) count as its work. */
  const FRAME_WINDOW_MS = 1000;
  const probe = {
    frames: [],
    /** Frames that brought no commit within the window (nothing of the sidebar changed). */
    missed: 0,
    current: null,
    /** When each state frame reached its socket. */
    arrivals: [],
    bootAt: performance.now(),
    /** The arrival of the oldest frame no change outside the scrolled tree followed yet. */
    undrawnSince: null,
    /** From a frame's arrival to the first change of the page outside the scrolled tree. */
    lags: [],
    startupMs: null,
    /** Set while the tree is scrolled: frames are then not measured one by one. */
    scrolling: false,
    settle() {
      if (probe.current !== null && probe.current.end !== null) {
        const f = probe.current;
        countRows(f);
        const since = (t) => (t === null ? null : t - f.t0);
        probe.frames.push({
          ms: f.end - f.t0,
          split: { handled: since(f.handled), firstChange: since(f.firstChange), lastChange: since(f.lastChange) },
          rows: f.rows,
          lists: f.lists,
          commits: f.commits,
        });
      } else if (probe.current !== null) probe.missed += 1;
      probe.current = null;
    },
    take() {
      probe.settle();
      const out = { frames: probe.frames, startupMs: probe.startupMs };
      probe.frames = [];
      return out;
    },
  };
  window.__machinesProbe = probe;

  const Native = window.WebSocket;
  class Watched extends Native {
    constructor(url, protocols) {
      const text = String(url);
      super(options.strip ? text.replace(/\/s\/[0-9a-f]{32,128}(?=\/ws\/)/, '') : text, protocols);
      if (text.endsWith('/ws/control')) {
        // Told after the page's own handler: added once that handler is set (on the first
        // message), a listener runs after it, and after what it left to run before returning.
        let handledAfter = false;
        const handled = (event) => {
          const f = probe.current;
          if (f !== null && f.handled === null && event.data === f.data) f.handled = performance.now();
        };
        this.addEventListener('message', (event) => {
          if (!handledAfter) {
            handledAfter = true;
            this.addEventListener('message', handled);
          }
          if (typeof event.data !== 'string' || !event.data.includes('"state.changed"')) return;
          probe.settle();
          probe.arrivals.push(performance.now());
          if (probe.undrawnSince === null) probe.undrawnSince = performance.now();
          if (probe.arrivals.length > 10000) probe.arrivals.splice(0, 5000);
          // While the tree scrolls only arrivals and lags are read: the rows' snapshot and the
          // forced layout of each change would be the probe's own cost, counted as the page's.
          if (probe.scrolling) return;
          probe.current = {
            t0: performance.now(),
            data: event.data,
            end: null,
            handled: null,
            firstChange: null,
            lastChange: null,
            rows: {},
            lists: {},
            commits: 0,
            before: snapshot(),
          };
        });
      }
    }
  }
  window.WebSocket = Watched;

  /** The machine of a sidebar row element, or null for any other element. */
  const rowMachine = (element) => {
    const member = element.getAttribute('data-member');
    if (member !== null) {
      try {
        const parsed = JSON.parse(member);
        if (Array.isArray(parsed) && typeof parsed[0] === 'string') return parsed[0];
      } catch {
        return null;
      }
    }
    return element.getAttribute('data-machine');
  };
  // React keeps each element's latest props on it, under a key of its own: a row drawn again
  // gets a new props object, one left as it was keeps its own.
  const propsOf = (element) => {
    const key = Object.keys(element).find((k) => k.startsWith('__reactProps$'));
    return key === undefined ? undefined : element[key];
  };
  const sidebarRows = () => document.querySelectorAll('.sidebar li[data-member], .sidebar li.active-row[data-machine]');
  const snapshot = () => {
    const out = new Map();
    for (const row of sidebarRows()) out.set(row, propsOf(row));
    return out;
  };
  /** The frame's rows drawn again, by machine and list, counted once its drawing is over. */
  const countRows = (f) => {
    for (const row of sidebarRows()) {
      if (!f.before.has(row) || f.before.get(row) === propsOf(row)) continue;
      const machine = rowMachine(row);
      if (machine === null) continue;
      f.rows[machine] = (f.rows[machine] ?? 0) + 1;
      const list = row.closest('.sidebar-active') ? 'active' : 'tree';
      f.lists[list] = (f.lists[list] ?? 0) + 1;
    }
  };
  // Each change of the document after a frame is part of its drawing; its end is taken after a
  // forced layout.
  new MutationObserver((records) => {
    // A frame is drawn once the page changes outside the tree being scrolled (its Active rows):
    // how late that is tells whether the scroll holds frames back.
    const outsideTree = (r) => {
      const element = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      return element !== null && element.closest('.workspace-sections-list') === null;
    };
    if (probe.undrawnSince !== null && records.some(outsideTree)) {
      probe.lags.push(performance.now() - probe.undrawnSince);
      probe.undrawnSince = null;
    }
    const f = probe.current;
    if (f === null || performance.now() - f.t0 > FRAME_WINDOW_MS) return;
    f.lastChange = performance.now();
    if (f.firstChange === null) f.firstChange = f.lastChange;
    document.body.getBoundingClientRect();
    f.end = performance.now();
    f.commits += 1;
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });

  /** The start-up ends at the first drawing with every machine's mark carrying its whole tree. */
  const look = () => {
    const marks = [...document.querySelectorAll('[data-testid="machines-summary"] [data-testid$="-conn"]')];
    const full = marks.filter((m) => m.getAttribute('data-sessions') === String(options.sessions));
    if (full.length >= options.machines && document.querySelector('.workspace-sections-list li') !== null) {
      probe.startupMs = performance.now() - probe.bootAt;
      return;
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}`;

/**
 * Scrolls the sidebar's project tree from its top to its end a step a drawing, then answers the
 * rows it holds, each drawing's time, in ms, and of those the drawings no state frame reached
 * the page in (the scroll's own cost), and how late each state frame was drawn meanwhile. Run with the step in pixels as its argument; asynchronous
 * (its answer is a promise).
 */
export const SCROLL_TREE = String.raw`(step) => new Promise((resolve, reject) => {
  const list = document.querySelector('.workspace-sections-list');
  if (list === null) return reject(new Error('no project tree'));
  const rows = Number(list.querySelector('li[aria-setsize]')?.getAttribute('aria-setsize') ?? 0);
  list.scrollTop = 0;
  const probe = window.__machinesProbe;
  if (probe !== undefined) {
    probe.settle();
    probe.lags = [];
    probe.scrolling = true;
  }
  // Where the engine reports its long animation frames (Chromium), each one's parts are kept.
  const long = [];
  let watch = null;
  const reported = typeof PerformanceObserver !== 'undefined' && (PerformanceObserver.supportedEntryTypes ?? []).includes('long-animation-frame');
  if (reported) {
    watch = new PerformanceObserver((entries) => {
      for (const e of entries.getEntries()) {
        long.push({
          ms: e.duration,
          render: e.renderStart > 0 ? e.startTime + e.duration - e.renderStart : 0,
          styleLayout: e.styleAndLayoutStart > 0 ? e.startTime + e.duration - e.styleAndLayoutStart : 0,
          scripts: e.scripts.map((x) => ({ invoker: x.invoker, ms: x.duration, forced: x.forcedStyleAndLayoutDuration })),
        });
      }
    });
    watch.observe({ type: 'long-animation-frame' });
  }
  const done = (value) => {
    if (probe !== undefined) probe.scrolling = false;
    watch?.disconnect();
    resolve(reported ? { ...value, long } : value);
  };
  const fail = (error) => {
    if (probe !== undefined) probe.scrolling = false;
    watch?.disconnect();
    reject(error);
  };
  const frames = [];
  const quiet = [];
  const arrivals = probe?.arrivals ?? [];
  let last = null;
  const turn = (at) => {
    if (last !== null) {
      frames.push(at - last);
      if (!arrivals.some((t) => t > last && t <= at)) quiet.push(at - last);
    }
    last = at;
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return done({ rows, frames, quiet, lags: probe?.lags ?? [], height: list.clientHeight });
    const before = list.scrollTop;
    list.scrollTop += step;
    if (list.scrollTop === before) return fail(new Error('the project tree does not scroll: ' + before + ' of ' + list.scrollHeight + ', ' + list.clientHeight + ' shown'));
    requestAnimationFrame(turn);
  };
  requestAnimationFrame(turn);
})`;
