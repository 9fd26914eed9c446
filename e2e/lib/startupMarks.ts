// Where the machines benchmark's start-up goes, machine by machine, read alike in Chromium and in
// the real shell: installed after the machines probe (lib/machinesProbe.ts), before the page
// boots. For each machine it marks (as the page's `performance` marks, and in its readout) the
// shell command that handed out its socket base, its control socket made, open, the hello's
// answer, the first state answer and its tree drawn in the sidebar. Plain JavaScript text, as the
// probe is.

/** One machine's start-up, each mark in ms from the boot; null for a mark not reached. */
export interface MachineStartup {
  /** The socket's key: the daemon's host and port (a splice's, in the shell). */
  key: string;
  /** The shell's connect_machine asked and answered (null for the local machine). */
  asked: number | null;
  answered: number | null;
  /** The control socket made, open, its first message (the hello's answer) and its state answer. */
  made: number | null;
  open: number | null;
  hello: number | null;
  state: number | null;
  /** The state answer's size, in characters. */
  stateChars: number;
}

export interface StartupReadout {
  machines: MachineStartup[];
  /** The machine list asked and answered (list_machines). */
  listed: { asked: number | null; answered: number | null };
  /** Each machine's mark in the sidebar first carrying its whole tree, by the mark's test id. */
  drawn: Record<string, number>;
  /**
   * The page's thread held by tasks of 50 ms or more until the sidebar was drawn: their sum and
   * the longest, ms (read as how late a 10 ms timer ran).
   */
  busy: { heldMs: number; longestMs: number; tasks: number };
}

/**
 * The marks' text: `(options) => void`, `options.sessions` the sessions of a whole tree. The
 * readout is `window.__startupMarks.read()`, relative to the machines probe's boot time.
 */
export const STARTUP_MARKS = String.raw`(options) => {
  const boot = () => window.__machinesProbe?.bootAt ?? 0;
  const at = () => performance.now() - boot();
  const sockets = [];
  const asked = new Map();
  const listed = { asked: null, answered: null };
  const drawn = {};
  const mark = (what) => {
    try {
      performance.mark('startup ' + what);
    } catch {}
  };
  const busy = { heldMs: 0, longestMs: 0, tasks: 0 };
  window.__startupMarks = {
    read: () => ({ machines: sockets.map((s) => ({ ...s.marks })), listed, drawn, busy }),
  };
  // A timer asked for every 10 ms runs late by what held the thread meanwhile: lateness of 50 ms
  // or more is a task that held it that long.
  const TICK_MS = 10;
  let tickAsked = performance.now();
  const tick = () => {
    const late = performance.now() - tickAsked - TICK_MS;
    if (late >= 50) {
      busy.heldMs += late;
      busy.tasks += 1;
      busy.longestMs = Math.max(busy.longestMs, late);
    }
    if (window.__machinesProbe?.startupMs != null) return;
    tickAsked = performance.now();
    setTimeout(tick, TICK_MS);
  };
  setTimeout(tick, TICK_MS);

  // The shell's commands, seen as the page's bindings carry them (document events), so that the
  // frozen bindings themselves stay as they are. Absent in Chromium's stand-in bridge.
  document.addEventListener('tarvo-ipc:request', (event) => {
    let m;
    try { m = JSON.parse(event.detail); } catch { return; }
    if (m?.command === 'list_machines') {
      listed.asked ??= at();
      asked.set(m.id, { command: 'list' });
    } else if (m?.command === 'connect_machine') {
      asked.set(m.id, { command: 'connect', at: at(), machine: m.args?.id });
      mark('asked ' + m.args?.id);
    }
  });
  document.addEventListener('tarvo-ipc:message', (event) => {
    let m;
    try { m = JSON.parse(event.detail); } catch { return; }
    if (m?.t !== 'reply' || !asked.has(m.id)) return;
    const call = asked.get(m.id);
    asked.delete(m.id);
    if (call.command === 'list') {
      listed.answered ??= at();
      return;
    }
    if (!m.ok || typeof m.value?.proxyPort !== 'number') return;
    pendingBases.set(String(m.value.proxyPort), { asked: call.at, answered: at() });
    mark('answered ' + call.machine);
  });
  const pendingBases = new Map();

  const Outer = window.WebSocket;
  class Marked extends Outer {
    constructor(url, protocols) {
      super(url, protocols);
      const text = String(url);
      if (!text.endsWith('/ws/control')) return;
      let key = text;
      try {
        key = new URL(text).host;
      } catch {}
      const port = key.split(':').pop();
      const base = pendingBases.get(port) ?? null;
      const marks = { key, asked: base?.asked ?? null, answered: base?.answered ?? null,
        made: at(), open: null, hello: null, state: null, stateChars: 0 };
      sockets.push({ marks });
      mark('made ' + key);
      this.addEventListener('open', () => {
        marks.open ??= at();
        mark('open ' + key);
      });
      this.addEventListener('message', (event) => {
        if (typeof event.data !== 'string') return;
        if (marks.hello === null) {
          marks.hello = at();
          mark('hello ' + key);
        } else if (marks.state === null && event.data.includes('"state"') && event.data.length > 10000) {
          marks.state = at();
          marks.stateChars = event.data.length;
          mark('state ' + key);
        }
      });
    }
  }
  window.WebSocket = Marked;

  const look = () => {
    for (const m of document.querySelectorAll('[data-testid="machines-summary"] [data-testid$="-conn"]')) {
      const id = m.getAttribute('data-testid');
      if (drawn[id] === undefined && m.getAttribute('data-sessions') === String(options.sessions)) {
        drawn[id] = at();
        mark('drawn ' + id);
      }
    }
    if (window.__machinesProbe?.startupMs == null) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}`;

const PHASES = ['asked', 'answered', 'made', 'open', 'hello', 'state'] as const;

/**
 * One line of a run's marks: for each phase the earliest and the latest machine (ms from the
 * boot), then the sidebar drawn per machine, earliest and latest.
 */
export function startupSummary(readout: StartupReadout): string {
  const span = (values: (number | null)[]) => {
    const seen = values.filter((v): v is number => v !== null);
    if (seen.length === 0) return '-';
    return `${Math.min(...seen).toFixed(0)}..${Math.max(...seen).toFixed(0)}`;
  };
  const phases = PHASES.map((p) => `${p} ${span(readout.machines.map((m) => m[p]))}`);
  const chars = readout.machines.reduce((n, m) => n + m.stateChars, 0);
  return (
    `listed ${span([readout.listed.asked])}/${span([readout.listed.answered])}, ${phases.join(', ')}, ` +
    `drawn ${span(Object.values(readout.drawn))} (${readout.machines.length} sockets, ${chars} state characters); ` +
    `the page's thread held by ${readout.busy.tasks} tasks of 50 ms or more, ${readout.busy.heldMs.toFixed(0)} ms ` +
    `in all, the longest ${readout.busy.longestMs.toFixed(0)} ms`
  );
}

/**
 * The shell's trace lines ("tarvo: <s> s: machine <what>") as one line: the first boot's count,
 * then each step of the reboot's, in ms from its first line, earliest and latest machine per step.
 */
export function traceSummary(firstBoot: string[], reboot: string[]): string {
  const parsed = reboot.flatMap((line) => {
    const m = /^tarvo: ([0-9.]+) s: machine (.*)$/.exec(line);
    return m === null ? [] : [{ at: Number(m[1]) * 1000, what: m[2]! }];
  });
  if (parsed.length === 0) return `${firstBoot.length} lines at the first boot, none after`;
  const t0 = parsed[0]!.at;
  // A step is its words without the machine's id or address.
  const step = (what: string) => what.replace(/^(connect|disconnect) \S+/, '$1').replace(/^splice to \S+/, 'splice').replace(/, port \d+$/, '');
  const steps = new Map<string, number[]>();
  for (const p of parsed) {
    const key = step(p.what);
    steps.set(key, [...(steps.get(key) ?? []), p.at - t0]);
  }
  const spans = [...steps].map(([k, v]) => `${k} ${v.length}x ${Math.min(...v).toFixed(0)}..${Math.max(...v).toFixed(0)}`);
  return `${firstBoot.length} lines at the first boot; after the reboot: ${spans.join(', ')}`;
}
