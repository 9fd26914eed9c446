// @ts-check
// Pane streams at "/ws/panes/<pane id>": a terminal pane runs a real terminal (the person's shell,
// or bash) and sends binary frames of a 9-byte header (kind, 64-bit big-endian sequence) and the
// bytes; an agent pane replays a recorded list of agent events as JSON text frames. A dial with
// "?since=N" gets exactly the frames after N while they are still held, a snapshot otherwise.

import { readFileSync } from 'node:fs';
import { homedir } from 'node:os';
import pty from 'node-pty';
import { RequestError } from './control.js';
import { floodFrames } from './flood.js';

export const KIND_SNAPSHOT = 0x01;
export const KIND_OUTPUT = 0x02;
export const HEADER_BYTES = 9;
/**
 * Output held for replay; older frames are evicted and a "since" before them gets a snapshot.
 * More than a reader can have in flight when it drops or holds back: the loopback socket's
 * buffers alone grow to tens of megabytes under a flood.
 */
export const RETAIN_BYTES = 64 * 1024 * 1024;
export const RETAIN_FRAMES = 200_000;
/**
 * A socket that falls this far behind is dropped; its redial asks "since" and catches up. Room
 * for the replay of everything held, which goes out at once.
 */
export const MAX_BUFFERED = RETAIN_BYTES + 16 * 1024 * 1024;
/** A snapshot is at most this much of the held output, from the start of a line. */
export const SNAPSHOT_BYTES = 1024 * 1024;
/** The largest input or control frame a pane stream reads. */
const MAX_FRAME = 1024 * 1024;
/** A flood sends on while every socket of its pane has less than this waiting to go out. */
export const FLOOD_BUFFERED = 1024 * 1024;
export const FLOOD_MAX_BYTES = 1024 * 1024 * 1024;
export const FLOOD_MAX_FRAME = 1024 * 1024;
export const FLOOD_DEFAULT_FRAME = 16 * 1024;

const AGENT_EVENTS = JSON.parse(readFileSync(new URL('./fixtures/agent-events.json', import.meta.url), 'utf8'));

/** @param {number} kind @param {number} seq @param {Buffer} payload */
export function encodeFrame(kind, seq, payload) {
  const frame = Buffer.allocUnsafe(HEADER_BYTES + payload.length);
  frame[0] = kind;
  frame.writeBigUInt64BE(BigInt(seq), 1);
  payload.copy(frame, HEADER_BYTES);
  return frame;
}

/** The "since" of a dial: a whole number from 0 up, or null when absent or malformed. */
export function parseSince(/** @type {string | null} */ text) {
  if (text === null || !/^\d{1,15}$/.test(text)) return null;
  return Number(text);
}

/** @param {import('ws').WebSocket} socket @param {string | Buffer} frame */
function sendTo(socket, frame) {
  if (socket.readyState !== socket.OPEN) return;
  if (socket.bufferedAmount > MAX_BUFFERED) {
    socket.terminate();
    return;
  }
  socket.send(frame);
}

/**
 * A ping text frame answered with a pong; other text frames go to `other`.
 * @param {import('ws').WebSocket} socket @param {Buffer} data @param {(frame: Record<string, unknown>) => void} [other]
 */
function readText(socket, data, other) {
  let frame;
  try {
    frame = JSON.parse(data.toString('utf8'));
  } catch {
    return;
  }
  if (typeof frame !== 'object' || frame === null || Array.isArray(frame)) return;
  if (frame.type === 'ping' && typeof frame.t === 'number') sendTo(socket, JSON.stringify({ type: 'pong', t: frame.t }));
  else other?.(frame);
}

class Terminal {
  /** @param {{ shell?: string, cwd?: string }} options */
  constructor(options) {
    this.seq = 0;
    /** @type {{ seq: number, data: Buffer }[]} */
    this.frames = [];
    this.heldBytes = 0;
    /** @type {number | null} */
    this.exitCode = null;
    /** @type {Set<import('ws').WebSocket>} */
    this.sockets = new Set();
    /** @type {ReturnType<typeof setTimeout> | null} */
    this.floodTimer = null;
    this.flooding = false;
    const shell = options.shell ?? (process.env.SHELL || 'bash');
    this.pty = pty.spawn(shell, [], {
      name: 'xterm-256color',
      cols: 80,
      rows: 24,
      cwd: options.cwd ?? homedir(),
      env: { ...process.env, TERM: 'xterm-256color' },
      encoding: null,
    });
    this.pty.onData((chunk) => this.output(Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, 'utf8')));
    this.pty.onExit(({ exitCode }) => {
      this.exitCode = exitCode;
      if (this.floodTimer !== null) clearTimeout(this.floodTimer);
      this.floodTimer = null;
      this.flooding = false;
      const frame = JSON.stringify({ type: 'exit', code: exitCode });
      for (const socket of this.sockets) sendTo(socket, frame);
    });
  }

  /** @param {Buffer} data */
  output(data) {
    this.seq += 1;
    this.frames.push({ seq: this.seq, data });
    this.heldBytes += data.length;
    while (this.frames.length > RETAIN_FRAMES || (this.heldBytes > RETAIN_BYTES && this.frames.length > 1)) {
      const old = /** @type {{ seq: number, data: Buffer }} */ (this.frames.shift());
      this.heldBytes -= old.data.length;
    }
    const frame = encodeFrame(KIND_OUTPUT, this.seq, data);
    for (const socket of this.sockets) sendTo(socket, frame);
  }

  /**
   * Pushes generated output as fast as the pane's sockets take it, as output frames of the pane
   * (held for replay like the terminal's own). Frames go out while every socket has less than
   * FLOOD_BUFFERED bytes waiting, and none while no socket is attached: a client that stopped
   * reading resumes "since" and gets the rest, so a slow reader slows the flood rather than
   * losing it. `end` goes out as one last frame. False while a flood runs or after the exit.
   * @param {number} bytes @param {number} frameBytes @param {string} end
   */
  flood(bytes, frameBytes, end) {
    if (this.flooding || this.exitCode !== null) return false;
    this.flooding = true;
    const frames = floodFrames(bytes, frameBytes);
    const wanted = () => {
      if (this.sockets.size === 0) return false;
      for (const socket of this.sockets) if (socket.bufferedAmount >= FLOOD_BUFFERED) return false;
      return true;
    };
    const step = () => {
      this.floodTimer = null;
      while (wanted()) {
        const next = frames.next();
        if (next.done) {
          if (end !== '') this.output(Buffer.from(end, 'utf8'));
          this.flooding = false;
          return;
        }
        this.output(Buffer.from(next.value.buffer, next.value.byteOffset, next.value.byteLength));
      }
      this.floodTimer = setTimeout(step, 1);
    };
    step();
    return true;
  }

  /** No screen model here: the snapshot is the tail of the held output, which redraws the screen. */
  snapshot() {
    let size = 0;
    let from = this.frames.length;
    while (from > 0 && size < SNAPSHOT_BYTES) size += this.frames[--from].data.length;
    const tail = Buffer.concat(this.frames.slice(from).map((f) => f.data));
    if (tail.length <= SNAPSHOT_BYTES) return tail;
    const cut = tail.subarray(tail.length - SNAPSHOT_BYTES);
    const line = cut.indexOf(0x0a);
    return line < 0 ? cut : cut.subarray(line + 1);
  }

  /** @param {import('ws').WebSocket} socket @param {number | null} since */
  attach(socket, since) {
    const first = this.frames.length > 0 ? this.frames[0].seq : this.seq + 1;
    // Replay is exact only when every frame after "since" is still held.
    if (since !== null && since <= this.seq && since >= first - 1) {
      for (const f of this.frames) if (f.seq > since) sendTo(socket, encodeFrame(KIND_OUTPUT, f.seq, f.data));
    } else {
      sendTo(socket, encodeFrame(KIND_SNAPSHOT, this.seq, this.snapshot()));
    }
    if (this.exitCode !== null) sendTo(socket, JSON.stringify({ type: 'exit', code: this.exitCode }));
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('message', (data, isBinary) => {
      const bytes = Array.isArray(data) ? Buffer.concat(data) : Buffer.from(/** @type {Buffer} */ (data));
      if (bytes.length > MAX_FRAME) return;
      if (isBinary) {
        if (this.exitCode === null) this.pty.write(bytes);
      } else readText(socket, bytes);
    });
  }

  /** @param {number} cols @param {number} rows */
  resize(cols, rows) {
    if (this.exitCode === null) this.pty.resize(cols, rows);
  }

  kill() {
    if (this.floodTimer !== null) clearTimeout(this.floodTimer);
    this.floodTimer = null;
    if (this.exitCode === null) this.pty.kill();
  }
}

/** An agent pane: the recorded events, one sequence number each. */
class AgentReplay {
  constructor() {
    /** @type {Set<import('ws').WebSocket>} */
    this.sockets = new Set();
  }

  /** @param {import('ws').WebSocket} socket @param {number | null} since */
  attach(socket, since) {
    const seq = AGENT_EVENTS.length;
    if (since !== null && since <= seq) {
      for (let i = since; i < seq; i++) sendTo(socket, JSON.stringify({ type: 'event', seq: i + 1, event: AGENT_EVENTS[i] }));
    } else {
      sendTo(socket, JSON.stringify({ type: 'snapshot', seq, events: AGENT_EVENTS }));
    }
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('message', (data, isBinary) => {
      if (!isBinary) readText(socket, Buffer.from(/** @type {Buffer} */ (data)));
    });
  }
}

/**
 * The pane streams of one development daemon. Terminals start on their first dial and live
 * until the daemon closes, so a redial finds the same shell.
 * @param {{ findPane: (id: string) => Record<string, any> | null, shell?: string, cwd?: string }} options
 */
export function createPanes(options) {
  /** @type {Map<string, Terminal | AgentReplay>} */
  const panes = new Map();

  /** @param {string} id */
  const open = (id) => {
    const known = panes.get(id);
    if (known) return known;
    const pane = options.findPane(id);
    if (!pane) return null;
    const made = pane.kind === 'agent' ? new AgentReplay() : new Terminal(options);
    panes.set(id, made);
    return made;
  };

  return {
    /**
     * @param {import('ws').WebSocket} socket
     * @param {string} id the decoded pane id
     * @param {string | null} sinceText the "since" query, when present
     */
    serve(socket, id, sinceText) {
      const pane = open(id);
      if (!pane) {
        socket.close(4404, 'no such pane');
        return;
      }
      pane.attach(socket, parseSince(sinceText));
    },
    /** @param {string} id */
    isPane: (id) => options.findPane(id) !== null,
    /** "pane.resize": false when the pane is no running terminal. */
    resize(/** @type {string} */ id, /** @type {number} */ cols, /** @type {number} */ rows) {
      const pane = panes.get(id) ?? open(id);
      if (!(pane instanceof Terminal)) return false;
      pane.resize(cols, rows);
      return true;
    },
    /**
     * Starts a flood of generated output on a terminal pane (see `Terminal.flood`).
     * @param {string} id @param {{ bytes: number, frameBytes: number, end: string }} flood
     * @returns {'started' | 'busy' | 'not_found'}
     */
    flood(id, flood) {
      const pane = panes.get(id) ?? open(id);
      if (!(pane instanceof Terminal)) return 'not_found';
      return pane.flood(flood.bytes, flood.frameBytes, flood.end) ? 'started' : 'busy';
    },
    /** Drops every pane socket; the terminals keep running. */
    dropSockets() {
      for (const pane of panes.values()) for (const socket of pane.sockets) socket.terminate();
    },
    socketCount() {
      let n = 0;
      for (const pane of panes.values()) n += pane.sockets.size;
      return n;
    },
    close() {
      for (const pane of panes.values()) {
        for (const socket of pane.sockets) socket.terminate();
        if (pane instanceof Terminal) pane.kill();
      }
      panes.clear();
    },
  };
}

/**
 * The body of a flood request: `pane_id`, `bytes` (1 to FLOOD_MAX_BYTES), `frame_bytes` (1 to
 * FLOOD_MAX_FRAME, default FLOOD_DEFAULT_FRAME) and `end` (text sent last, up to 4,096 characters).
 * @param {unknown} body
 * @returns {{ id: string, bytes: number, frameBytes: number, end: string } | string} the request, or what is wrong with it
 */
export function readFloodRequest(body) {
  const b = /** @type {Record<string, unknown>} */ (typeof body === 'object' && body !== null ? body : {});
  const whole = (/** @type {unknown} */ n, /** @type {number} */ max) => Number.isSafeInteger(n) && /** @type {number} */ (n) >= 1 && /** @type {number} */ (n) <= max;
  if (typeof b.pane_id !== 'string' || b.pane_id === '') return 'flood needs a pane_id';
  if (!whole(b.bytes, FLOOD_MAX_BYTES)) return `flood needs whole bytes from 1 to ${FLOOD_MAX_BYTES}`;
  const frameBytes = b.frame_bytes ?? FLOOD_DEFAULT_FRAME;
  if (!whole(frameBytes, FLOOD_MAX_FRAME)) return `flood frame_bytes must be whole, from 1 to ${FLOOD_MAX_FRAME}`;
  const end = b.end ?? '';
  if (typeof end !== 'string' || end.length > 4096) return 'flood end must be text of at most 4,096 characters';
  return { id: b.pane_id, bytes: /** @type {number} */ (b.bytes), frameBytes: /** @type {number} */ (frameBytes), end };
}

/** The pane of `id` in a machine tree, or null. @param {Record<string, any>} tree @param {string} id */
export function findPaneInTree(tree, id) {
  for (const workspace of Array.isArray(tree.workspaces) ? tree.workspaces : []) {
    for (const tab of Array.isArray(workspace.tabs) ? workspace.tabs : []) {
      for (const pane of Array.isArray(tab.panes) ? tab.panes : []) {
        if (pane && pane.id === id) return pane;
      }
    }
  }
  return null;
}

/**
 * "pane.resize" {pane_id, cols, rows} on the control channel.
 * @param {Record<string, any>} params
 * @param {{ panes?: ReturnType<typeof createPanes> }} ctx
 */
export function paneResize(params, ctx) {
  const { pane_id: id, cols, rows } = params;
  const size = (/** @type {unknown} */ n) => Number.isInteger(n) && /** @type {number} */ (n) >= 1 && /** @type {number} */ (n) <= 1000;
  if (typeof id !== 'string' || !size(cols) || !size(rows)) {
    throw new RequestError('bad_request', 'pane.resize needs pane_id and whole cols and rows from 1 to 1000');
  }
  if (!ctx.panes?.resize(id, cols, rows)) throw new RequestError('not_found', `no terminal pane ${JSON.stringify(id)}`);
  return {};
}
