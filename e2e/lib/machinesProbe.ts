// What the machines benchmark reads inside the page, installed before the application's first
// script: when each "state.changed" frame reached a control socket, each commit of the page's
// React tree after it (its end taken after a forced layout, so the sidebar is laid out), and which
// sidebar rows the commit drew again, by machine. Rows are found by their elements: a project
// head or session row (`data-member`, whose first part is the machine) and an Active row
// (`data-machine`). A row counts as drawn again when the component whose first element it is ran.
// Plain JavaScript text, so that the same probe runs in Chromium (an init script) and in the real
// shell (run before the page is booted again).

export interface ProbeFrame {
  /** From the frame's arrival to the end of the last commit it caused, laid out. */
  ms: number;
  /** Rows drawn again by the frame's commits, by machine id. */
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
  const PERFORMED_WORK = 1;
  // Function, class, forward-ref, memo and simple-memo components.
  const COMPONENT_TAGS = new Set([0, 1, 11, 14, 15]);
  /** Commits this long after a frame's arrival (and before the next one) count as its work. */
  const FRAME_WINDOW_MS = 1000;
  const probe = {
    frames: [],
    /** Frames that brought no commit within the window (nothing of the sidebar changed). */
    missed: 0,
    current: null,
    bootAt: performance.now(),
    startupMs: null,
    settle() {
      if (probe.current !== null && probe.current.end !== null) {
        const f = probe.current;
        probe.frames.push({ ms: f.end - f.t0, rows: f.rows, lists: f.lists, commits: f.commits });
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
      if (text.endsWith('/ws/control'))
        this.addEventListener('message', (event) => {
          if (typeof event.data !== 'string' || !event.data.includes('"state.changed"')) return;
          probe.settle();
          probe.current = { t0: performance.now(), end: null, rows: {}, lists: {}, commits: 0 };
        });
    }
  }
  window.WebSocket = Watched;

  /** The first element a fiber draws. */
  const firstElement = (fiber) => {
    let f = fiber;
    while (f !== null && !(f.stateNode instanceof Element)) f = f.child;
    return f === null ? null : f.stateNode;
  };
  /** The machine of a sidebar row element, or null for any other element. */
  const rowMachine = (element) => {
    if (!element.closest('.sidebar')) return null;
    const member = element.getAttribute('data-member');
    if (member !== null && element.tagName === 'LI') {
      try {
        const parsed = JSON.parse(member);
        if (Array.isArray(parsed) && typeof parsed[0] === 'string') return parsed[0];
      } catch {
        return null;
      }
    }
    return element.tagName === 'LI' ? element.getAttribute('data-machine') : null;
  };
  const visit = (fiber, drawn) => {
    if (COMPONENT_TAGS.has(fiber.tag) && (fiber.alternate === null || (fiber.flags & PERFORMED_WORK) !== 0)) {
      const element = firstElement(fiber);
      const machine = element === null ? null : rowMachine(element);
      if (machine !== null) drawn.set(element, machine);
    }
  };
  /** Every fiber the commit rendered: a subtree whose children are the ones of before was not. */
  const walk = (fiber, drawn) => {
    for (let child = fiber.child; child !== null; child = child.sibling) {
      visit(child, drawn);
      const before = child.alternate;
      if (before === null || child.child !== before.child) walk(child, drawn);
    }
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject(renderer) {
      const id = this.renderers.size + 1;
      this.renderers.set(id, renderer);
      return id;
    },
    checkDCE() {},
    onScheduleFiberRoot() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      const f = probe.current;
      const now = performance.now();
      if (f === null || now - f.t0 > FRAME_WINDOW_MS) return;
      const drawn = new Map();
      walk(root.current, drawn);
      document.body.getBoundingClientRect();
      f.end = performance.now();
      f.commits += 1;
      for (const [element, machine] of drawn) {
        f.rows[machine] = (f.rows[machine] ?? 0) + 1;
        const list = element.closest('.sidebar-active') ? 'active' : 'tree';
        f.lists[list] = (f.lists[list] ?? 0) + 1;
      }
    },
  };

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
 * rows it holds and each drawing's time, in ms. Run with the step in pixels as its argument;
 * asynchronous (its answer is a promise).
 */
export const SCROLL_TREE = String.raw`(step) => new Promise((resolve, reject) => {
  const list = document.querySelector('.workspace-sections-list');
  if (list === null) return reject(new Error('no project tree'));
  const rows = Number(list.querySelector('li[aria-setsize]')?.getAttribute('aria-setsize') ?? 0);
  list.scrollTop = 0;
  const frames = [];
  let last = null;
  const turn = (at) => {
    if (last !== null) frames.push(at - last);
    last = at;
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return resolve({ rows, frames, height: list.clientHeight });
    const before = list.scrollTop;
    list.scrollTop += step;
    if (list.scrollTop === before) return reject(new Error('the project tree does not scroll: ' + before + ' of ' + list.scrollHeight + ', ' + list.clientHeight + ' shown'));
    requestAnimationFrame(turn);
  };
  requestAnimationFrame(turn);
})`;
