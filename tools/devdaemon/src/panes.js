// @ts-check
// Pane streams at "/ws/panes/<pane id>": a terminal pane runs a real terminal (the person's shell,
// or bash) and sends binary frames of a 9-byte header (kind, 64-bit big-endian sequence) and the
// bytes; an agent pane replays a recorded list of agent events as JSON text frames. A dial with
// "?since=N" gets exactly the frames after N while they are still held, a snapshot otherwise.

import { profileSwitch } from './limits.js';
import { PINNED_PANE_ID, pinnedEvents } from './pins.js';
import { LANES_PANE_ID, LANES_SCRIPT_ID, SCRIPT_EXIT_CODE, SCRIPT_RUN_MS, lanesEvents, rememberScript, stopLaneEvents } from './lanes.js';
import { readFileSync } from 'node:fs';
import { homedir } from 'node:os';
import pty from 'node-pty';
import { idParam, pushEdit, RequestError } from './control.js';
import { floodFrames } from './flood.js';
import { hueOf, makePng, mediaChunk, MEDIA_MODES } from './media.js';
import { findPaneInTree, withPane } from './tree.js';
import { advertise, AgentSessionState, freshCacheReading, turnUsage } from './agentSession.js';
import { AgentAsks, PAUSE } from './agentAsks.js';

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

/** The lanes session's log from now; its background script exits once its run is over. @param {string} id */
function lanesLog(id) {
  const now = Date.now();
  rememberScript(id, LANES_SCRIPT_ID, now);
  return lanesEvents(now);
}

/** @param {Record<string, unknown>[] | undefined} events */
const limitsLogOf = (events) => (events === undefined ? {} : { events });

const AGENT_EVENTS = JSON.parse(readFileSync(new URL('./fixtures/agent-events.json', import.meta.url), 'utf8'));

/** @param {number} kind @param {number} seq @param {Buffer} payload */
export function encodeFrame(kind, seq, payload) {
  return writeHeader(withHeaderRoom(payload), kind, seq);
}

/** A copy of `payload` after room for a frame header. @param {Buffer} payload */
function withHeaderRoom(payload) {
  const frame = Buffer.allocUnsafe(HEADER_BYTES + payload.length);
  payload.copy(frame, HEADER_BYTES);
  return frame;
}

/** Fills in the header of a frame whose payload is already in place. @param {Buffer} frame @param {number} kind @param {number} seq */
function writeHeader(frame, kind, seq) {
  frame[0] = kind;
  frame.writeBigUInt64BE(BigInt(seq), 1);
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
  /**
   * @param {{ shell?: string, cwd?: string, command?: string[], cols?: number, rows?: number, env?: Record<string, string> }} options
   *   `command`: the argv to run instead of the shell; `env`: what its environment adds
   * @param {(code: number) => void} onExit
   */
  constructor(options, onExit) {
    this.seq = 0;
    /** Held output frames as they went out; `data` is the payload within `frame`. @type {{ seq: number, frame: Buffer, data: Buffer }[]} */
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
    const [file, ...args] = options.command ?? [shell];
    const env = { ...process.env, ...options.env, TERM: 'xterm-256color' };
    this.pty = pty.spawn(/** @type {string} */ (file), args, {
      name: 'xterm-256color',
      cols: options.cols ?? 80,
      rows: options.rows ?? 24,
      cwd: options.cwd ?? homedir(),
      env,
      encoding: null,
    });
    this.pty.onData((chunk) => this.output(Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, 'utf8')));
    /** Set once the pane was restarted or closed: its end is no longer the pane's. */
    this.retired = false;
    this.pty.onExit(({ exitCode }) => {
      this.exitCode = exitCode;
      if (this.floodTimer !== null) clearTimeout(this.floodTimer);
      this.floodTimer = null;
      this.flooding = false;
      if (this.retired) return;
      const frame = JSON.stringify({ type: 'exit', code: exitCode });
      for (const socket of this.sockets) sendTo(socket, frame);
      onExit(exitCode);
    });
  }

  /** @param {Buffer} data */
  output(data) {
    this.outputFrame(withHeaderRoom(data));
  }

  /**
   * Numbers an output frame whose payload is in place after the header room, holds it and sends
   * it; held frames are replayed as they are.
   * @param {Buffer} frame
   */
  outputFrame(frame) {
    this.seq += 1;
    writeHeader(frame, KIND_OUTPUT, this.seq);
    const data = frame.subarray(HEADER_BYTES);
    this.frames.push({ seq: this.seq, frame, data });
    this.heldBytes += data.length;
    while (this.frames.length > RETAIN_FRAMES || (this.heldBytes > RETAIN_BYTES && this.frames.length > 1)) {
      const old = /** @type {{ data: Buffer }} */ (this.frames.shift());
      this.heldBytes -= old.data.length;
    }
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
    // Generated straight into frames with room for the header: no copy between them.
    const frames = floodFrames(bytes, frameBytes, HEADER_BYTES);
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
        const frame = Buffer.from(next.value.buffer, next.value.byteOffset, next.value.byteLength);
        this.outputFrame(frame);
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
      for (const f of this.frames) if (f.seq > since) sendTo(socket, f.frame);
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

  /** Ends this terminal for good: its sockets close and its exit reports nothing. */
  retire() {
    this.retired = true;
    for (const socket of this.sockets) socket.terminate();
    this.kill();
  }
}

/** The newest events a snapshot carries; older ones are paged in with "history" frames. */
export const SNAPSHOT_EVENTS = 200;
/** The most events one "history" page carries. */
export const HISTORY_PAGE = 200;
/** The longest `ref` echoed on a user message, as the protocol caps it. */
const MAX_REF = 64;
/** What a played turn may ask for: how many steps, how long between two. */
const MAX_PLAY_STEPS = 10_000;
const MAX_PLAY_INTERVAL_MS = 1000;
const MAX_DIALS_KEPT = 1000;

/** A "history" cursor: the sequence number of the oldest event the client holds. */
const cursorOf = (/** @type {number} */ seq) => `before:${seq}`;
function readCursor(/** @type {unknown} */ cursor) {
  const match = typeof cursor === 'string' ? /^before:(\d{1,15})$/.exec(cursor) : null;
  return match ? Number(match[1]) : null;
}

/** The images of a steer as the user message names them: media type and byte size, no data. */
function imageRefs(/** @type {unknown} */ images) {
  if (!Array.isArray(images)) return [];
  return images
    .filter((i) => i && typeof i.media_type === 'string' && typeof i.data === 'string')
    .map((i) => ({ media_type: i.media_type, bytes: Buffer.from(i.data, 'base64').length }));
}

/** The gap between the events of a reply turn. */
export const REPLY_STEP_MS = 25;
/** How many characters each streamed delta of a reply adds. */
export const REPLY_CHUNK_CHARS = 24;
const MAX_APPEND_EVENTS = 10_000;

/** The Markdown a reply turn answers with after "You said: …". */
export const REPLY_BODY = [
  'Here is what I found, with a snippet and a table:',
  '',
  '```js',
  'function greet(name) {',
  '  return `Hello, ${name}!`;',
  '}',
  '```',
  '',
  '| File | Lines |',
  '| --- | ---: |',
  '| README.md | 2 |',
  '| src/main.js | 14 |',
].join('\n');

/**
 * @typedef {{
 *   truncated?: 'current' | 'earlier',
 *   history_error?: { code: 'busy' | 'failed', message: string },
 *   history_warnings?: string[],
 *   media?: import('./media.js').MediaMode,
 *   next_reply?: 'reply' | 'retry' | 'silent',
 *   context_delay_ms?: { summary?: number, full?: number },
 * }} AgentScript
 */

/**
 * An agent pane: a log of agent events that starts with the recorded conversation and grows with
 * messages, played turns and appended events, one sequence number per event. Every event
 * appended goes to every attached socket; a dial "since" N gets exactly the events after N, a
 * fresh dial a snapshot. A turn is a list of steps played one at a time; a message sent inside a
 * turn joins it, its answer waiting until the turn's own reply is complete.
 */
class AgentLog {
  /**
   * @param {{
   *   hue?: number,
   *   onTurn?: (running: boolean) => void,
   *   onMessage?: (text: string) => void,
   *   onAgent?: (patch: Record<string, unknown>) => void,
   *   onExit?: (exited: { code: number } | null) => void,
   *   events?: Record<string, unknown>[],
   *   cliVersion?: string,
   *   held?: () => boolean,
   * }} [options]
   *   `held`: new turns wait behind a pause while it answers true;
   *   `events`: the log it starts with (default: the fixture's recording); `cliVersion`: the CLI
   *   version its newest start reports
   */
  constructor(options = {}) {
    /** @type {Record<string, unknown>[]} */
    this.events = freshCacheReading(advertise((options.events ?? AGENT_EVENTS).map((/** @type {Record<string, unknown>} */ e) => ({ ...e }))));
    const started = this.events.findLastIndex((e) => e.type === 'session.started');
    if (options.cliVersion !== undefined && started !== -1) this.events[started] = { ...this.events[started], cli_version: options.cliVersion };
    /** @type {Set<import('ws').WebSocket>} */
    this.sockets = new Set();
    this.turn = this.events.filter((e) => e.type === 'turn.started').length;
    /** A turn is under way: a message joins it instead of starting its own. */
    this.running = false;
    this.turnStartedAt = 0;
    /** @type {number | null} */
    this.firstOutputAt = null;
    /** @type {NodeJS.Timeout | null} */
    this.timer = null;
    /** @type {(() => Record<string, unknown> | null)[]} the rest of the turn, the last step ending it */
    this.steps = [];
    this.intervalMs = REPLY_STEP_MS;
    this.hue = options.hue ?? 210;
    this.onTurn = options.onTurn ?? (() => {});
    this.onMessage = options.onMessage ?? (() => {});
    this.held = options.held ?? (() => false);
    /** @type {Map<string, { media_type: string, data: Buffer }>} */
    this.media = new Map();
    this.mediaCount = 0;
    /** @type {AgentScript} */
    this.script = {};
    this.session = new AgentSessionState(this, options.onAgent ?? (() => {}), options.onExit ?? (() => {}));
    this.asks = new AgentAsks(this);
    /** @type {(() => void) | null} goes on with a turn held by an open ask */
    this.resume = null;
  }

  /** The events a fresh dial's snapshot carries. */
  snapshotEvents() {
    return this.events.slice(Math.max(0, this.seq - SNAPSHOT_EVENTS));
  }

  get seq() {
    return this.events.length;
  }

  /** @param {Record<string, unknown>} event */
  append(event) {
    if (this.running && this.firstOutputAt === null && (event.type === 'message.assistant' || event.type === 'tool.call')) {
      this.firstOutputAt = Date.now();
    }
    this.events.push(event);
    this.asks.observe(event);
    const frame = JSON.stringify({ type: 'event', seq: this.seq, event });
    for (const socket of this.sockets) sendTo(socket, frame);
  }

  retire() {
    this.stop();
    this.running = false;
    for (const socket of this.sockets) socket.terminate();
  }

  /** @param {import('ws').WebSocket} socket @param {number | null} since */
  attach(socket, since) {
    if (since !== null && since <= this.seq) {
      for (let i = since; i < this.seq; i++) sendTo(socket, JSON.stringify({ type: 'event', seq: i + 1, event: this.events[i] }));
    } else {
      // A fresh dial, or a "since" this log never reached (the daemon restarted since).
      const from = Math.max(0, this.seq - SNAPSHOT_EVENTS);
      /** @type {Record<string, unknown>} */
      const frame = { type: 'snapshot', seq: this.seq, events: this.events.slice(from) };
      if (from > 0) frame.older = { cursor: cursorOf(from + 1) };
      if (this.script.truncated !== undefined) {
        frame.truncated = true;
        frame.truncated_in = this.script.truncated;
      }
      sendTo(socket, JSON.stringify(frame));
    }
    if (this.session.exitCode !== null) sendTo(socket, JSON.stringify({ type: 'exit', code: this.session.exitCode }));
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('message', (data, isBinary) => {
      const bytes = Array.isArray(data) ? Buffer.concat(data) : Buffer.from(/** @type {Buffer} */ (data));
      if (isBinary || bytes.length > MAX_FRAME) return;
      readText(socket, bytes, (frame) => this.command(socket, frame));
    });
  }

  /** @param {import('ws').WebSocket} socket @param {Record<string, unknown>} frame */
  command(socket, frame) {
    if (frame.type === 'steer' || frame.type === 'send') {
      if (typeof frame.text !== 'string') return;
      // A message to an exited pane resumes its CLI first; a send during a turn waits its turn.
      this.session.resumeIfExited();
      if (!this.session.holdDuringTurn(frame)) this.steer(frame);
    } else if (frame.type === 'history') this.history(socket, frame.cursor);
    else if (frame.type === 'stop_subagent') for (const event of stopLaneEvents(this.events, frame.task_id, Date.now())) this.append(event);
    else if (!this.asks.command(frame)) this.session.command(socket, frame);
  }

  /**
   * A message inside a turn joins it (a steer is marked steered) and is answered "You said: …"
   * once the turn's own reply is complete; one between turns starts a reply turn: thinking, three
   * tool calls (one failing, one returning a picture), and a reply streamed in deltas.
   * @param {Record<string, unknown>} frame
   */
  steer(frame) {
    if (typeof frame.text !== 'string') return;
    const inTurn = this.running;
    if (!inTurn) this.startTurn();
    const images = imageRefs(frame.images);
    this.append({
      type: 'message.user',
      at: Date.now(),
      text: frame.text,
      ...(images.length > 0 ? { images } : {}),
      ...(typeof frame.ref === 'string' && frame.ref.length <= MAX_REF ? { ref: frame.ref } : {}),
      steered: inTurn && frame.type === 'steer',
      // Its place in the log names it, so the person can rewind to before it.
      message_id: `u-dev-s${this.seq + 1}`,
    });
    this.onMessage(frame.text);
    const said = `You said: ${frame.text}`;
    if (inTurn) {
      // Before the step that ends the turn.
      this.steps.splice(Math.max(0, this.steps.length - 1), 0, () => assistantText(said));
      return;
    }
    const shape = this.script.next_reply ?? 'reply';
    delete this.script.next_reply;
    const steps = shape === 'silent' ? [silentStep()] : this.replySteps(said);
    if (shape === 'retry') steps.splice(1, 0, ...retrySteps(this.turn));
    this.runTurn(steps, REPLY_STEP_MS);
  }

  /** The steps of a reply turn whose answer opens with `said`. @param {string} said */
  replySteps(said) {
    const id = this.keepImage();
    const file = /** @type {{ data: Buffer }} */ (this.media.get(id));
    const n = this.turn;
    const call = (/** @type {string} */ callId, /** @type {string} */ name, /** @type {string} */ summary, /** @type {Record<string, unknown>} */ input) =>
      () => ({ type: 'tool.call', at: Date.now(), call_id: callId, name, summary, input });
    const result = (/** @type {string} */ callId, /** @type {boolean} */ ok, /** @type {string} */ output, /** @type {Record<string, unknown>} */ extra = {}) =>
      () => ({ type: 'tool.result', at: Date.now(), call_id: callId, ok, output, truncated: false, interrupted: false, ...extra });
    /** @type {(() => Record<string, unknown> | null)[]} */
    const steps = [
      () => ({ type: 'message.assistant', at: Date.now(), blocks: [{ kind: 'thinking', tokens: 18, text: 'Look at the project, then answer.' }], streaming: false }),
      ...this.asks.takeSteps(),
      call(`t${n}-read`, 'Read', 'README.md', { file_path: 'README.md' }),
      result(`t${n}-read`, true, '# Demo\nA small project for the development daemon.\n'),
      call(`t${n}-notes`, 'Bash', 'cat NOTES.md', { command: 'cat NOTES.md' }),
      result(`t${n}-notes`, false, 'cat: NOTES.md: No such file or directory\n'),
      call(`t${n}-shot`, 'Screenshot', 'http://localhost:5173/', { url: 'http://localhost:5173/' }),
      result(`t${n}-shot`, true, 'Captured the page at 240 x 160.', {
        images: [{ id, media_type: 'image/png', bytes: file.data.length, width: 240, height: 160, name: 'screenshot.png' }],
      }),
      ...streamedSteps(`${said}\n\n${REPLY_BODY}`, `a-dev-${n}`),
      () => turnUsage(n),
    ];
    return steps;
  }

  /** Draws a picture and keeps it; answers its media id. */
  keepImage() {
    this.mediaCount += 1;
    const id = `media-${this.mediaCount}`;
    this.media.set(id, { media_type: 'image/png', data: makePng(240, 160, (this.hue + this.mediaCount * 40) % 360) });
    return id;
  }

  /** "pane.media.get": one chunk of a kept file. @param {unknown} mediaId @param {unknown} offset */
  mediaGet(mediaId, offset) {
    const file = typeof mediaId === 'string' ? this.media.get(mediaId) : undefined;
    if (file === undefined) throw new RequestError('not_found', `no media ${JSON.stringify(mediaId)}`);
    if (!Number.isSafeInteger(offset) || /** @type {number} */ (offset) < 0 || /** @type {number} */ (offset) > file.data.length) {
      throw new RequestError('bad_request', `offset must be a whole number from 0 to ${file.data.length}`);
    }
    return mediaChunk(file, /** @type {number} */ (offset), this.script.media ?? 'whole');
  }

  /** @param {import('ws').WebSocket} socket @param {unknown} cursor */
  history(socket, cursor) {
    if (typeof cursor !== 'string') return;
    const scripted = this.script.history_error;
    if (scripted !== undefined) {
      sendTo(socket, JSON.stringify({ type: 'history', cursor, error: scripted }));
      return;
    }
    const before = readCursor(cursor);
    if (before === null || before < 1 || before > this.seq + 1) {
      sendTo(socket, JSON.stringify({ type: 'history', cursor, error: { code: 'stale', message: 'This history cursor is not known.' } }));
      return;
    }
    const from = Math.max(0, before - 1 - HISTORY_PAGE);
    /** @type {Record<string, unknown>} */
    const page = { type: 'history', cursor, events: this.events.slice(from, before - 1) };
    if (from > 0) page.older = { cursor: cursorOf(from + 1) };
    if (this.script.history_warnings !== undefined) page.warnings = this.script.history_warnings;
    sendTo(socket, JSON.stringify(page));
  }

  /** Tells every socket the daemon let go of the older events (a "truncated" frame). */
  truncate() {
    /** @type {Record<string, unknown>} */
    const frame = { type: 'truncated', truncated_in: this.script.truncated ?? 'current' };
    const from = Math.max(0, this.seq - SNAPSHOT_EVENTS);
    if (from > 0) frame.older = { cursor: cursorOf(from + 1) };
    for (const socket of this.sockets) sendTo(socket, JSON.stringify(frame));
    return { sockets: this.sockets.size };
  }

  startTurn() {
    this.turn += 1;
    this.running = true;
    this.turnStartedAt = Date.now();
    /** @type {number | null} when the turn first answered: a reply, a thought or a tool call */
    this.firstOutputAt = null;
    this.append({ type: 'turn.started', at: this.turnStartedAt, turn: this.turn });
    this.onTurn(true);
  }

  /** Ends the turn; the oldest prompt held meanwhile starts the next. @param {Record<string, unknown>} [extra] */
  finishTurn(extra = {}) {
    this.running = false;
    const timing = { started_at: this.turnStartedAt, ...(this.firstOutputAt !== null ? { first_output_ms: this.firstOutputAt - this.turnStartedAt } : {}) };
    this.append({ type: 'turn.finished', at: Date.now(), turn: this.turn, stop_reason: 'end_turn', ...timing, ...extra });
    this.onTurn(false);
    this.session.nextQueued();
  }

  /**
   * Plays `steps` one every `intervalMs`, then ends the turn.
   * @param {(() => Record<string, unknown> | null)[]} steps @param {number} intervalMs
   */
  runTurn(steps, intervalMs) {
    this.steps = [...steps, () => null];
    this.intervalMs = intervalMs;
    const next = () => {
      const step = this.steps.shift();
      if (step === undefined) return;
      const event = step();
      if (event === PAUSE) {
        this.timer = null;
        this.resume = () => {
          this.resume = null;
          this.timer = setTimeout(next, this.intervalMs);
        };
        return;
      }
      if (event !== null) this.append(event);
      if (this.steps.length > 0) {
        this.timer = setTimeout(next, this.intervalMs);
        return;
      }
      this.timer = null;
      this.finishTurn();
    };
    this.timer = setTimeout(next, intervalMs);
  }

  /**
   * Plays a turn of `steps` assistant messages ("Step i of n"), one every `intervalMs`; with
   * `streaming`, one message that grows by a paragraph a step and completes after the last.
   * @param {number} steps @param {number} intervalMs @param {boolean} [streaming]
   * @returns {{ first_seq: number, last_seq: number }} the sequence numbers the turn will span
   */
  play(steps, intervalMs, streaming = false) {
    if (this.running) throw new RequestError('busy', 'a turn is already playing on this pane');
    this.startTurn();
    const first = this.seq;
    const step = (/** @type {number} */ i) => `Step ${i} of ${steps}`;
    /** @type {(() => Record<string, unknown>)[]} */
    let list;
    if (streaming) {
      // Each delta adds a paragraph; the completion restates the whole message.
      list = Array.from({ length: steps }, (_, i) => () => assistantText(`${i > 0 ? '\n\n' : ''}${step(i + 1)}`, true));
      const whole = Array.from({ length: steps }, (_, i) => step(i + 1)).join('\n\n');
      list.push(() => ({ ...assistantText(whole), message_id: `a-play-${this.turn}` }));
    } else {
      list = Array.from({ length: steps }, (_, i) => () => assistantText(step(i + 1)));
    }
    this.runTurn(list, intervalMs);
    return { first_seq: first, last_seq: first + list.length + 1 };
  }

  /** Events of any kind into the log, in order (scripting). @param {unknown} events */
  appendEvents(events) {
    if (!Array.isArray(events) || events.length === 0 || events.length > MAX_APPEND_EVENTS) {
      throw new RequestError('bad_request', `events must be a list of 1 to ${MAX_APPEND_EVENTS} objects`);
    }
    if (!events.every((e) => typeof e === 'object' && e !== null && !Array.isArray(e) && typeof e.type === 'string')) {
      throw new RequestError('bad_request', 'every event must be an object with a type');
    }
    const first = this.seq + 1;
    for (const event of events) this.append({ at: Date.now(), ...event });
    return { first_seq: first, last_seq: this.seq };
  }

  /**
   * Events a test plays as the CLI would: appended in order, with the tree's agent record
   * following them (the turn, what the agent waits for, the usage it reported), and a request
   * among them answerable from the stream or the control channel. @param {unknown} events
   */
  scriptEvents(events) {
    const answer = this.appendEvents(events);
    for (const event of /** @type {Record<string, any>[]} */ (events)) {
      if (event.type === 'turn.started') this.onTurn(true);
      else if (event.type === 'turn.finished') this.onTurn(false);
      else if (event.type === 'usage') this.session.onAgent(usagePatch(event));
      this.asks.adopt(event);
    }
    return answer;
  }

  /** Drops every socket of the pane; the log and a playing turn go on. */
  dropSockets() {
    const n = this.sockets.size;
    for (const socket of this.sockets) socket.terminate();
    return n;
  }

  /** Goes on with a turn an ask held, after `events`, what the answer made the agent do. @param {Record<string, unknown>[]} events */
  resumeTurn(events) {
    for (const event of events) this.append(event);
    this.resume?.();
  }

  stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.steps = [];
    this.resume = null;
    this.asks.abandon();
  }
}

/**
 * A reply streamed in deltas of REPLY_CHUNK_CHARS (each event carries the next part, as a CLI
 * streams), then completed with the whole text and its message id.
 * @param {string} text @param {string} messageId
 */
function streamedSteps(text, messageId) {
  /** @type {(() => Record<string, unknown>)[]} */
  const steps = [];
  for (let at = 0; at < text.length; at += REPLY_CHUNK_CHARS) {
    const part = text.slice(at, at + REPLY_CHUNK_CHARS);
    steps.push(() => assistantText(part, true));
  }
  steps.push(() => ({ ...assistantText(text), message_id: messageId }));
  return steps;
}

/** How the next reply turn goes: a normal reply, one the vendor retries first, or no answer. */
export const REPLY_SHAPES = ['reply', 'retry', 'silent'];
/** How long the scripted vendor retry says it waits. */
const RETRY_WAIT_MS = 2000;

/**
 * A vendor retry inside a reply turn: waiting for its second attempt, then reconnected.
 * @param {number} turn
 */
function retrySteps(turn) {
  const firstSeen = Date.now();
  const base = { type: 'retry.changed', retry_id: `retry-${turn}`, retry_turn_id: `turn-${turn}`, retry_first_seen_at: firstSeen };
  return [
    () => ({ ...base, at: Date.now(), retry_revision: 1, retry_status: 'waiting', message: 'The API is overloaded; trying again.', retry_attempt: 1, retry_max: 5, retry_first_attempt_at: firstSeen, retry_next_at: Date.now() + RETRY_WAIT_MS }),
    () => ({ type: 'session.error', at: Date.now(), message: 'Attempt 1 failed: 529 overloaded', fatal: false, reason: 'retrying', retry_id: `retry-${turn}` }),
    () => ({ ...base, at: Date.now(), retry_revision: 2, retry_status: 'recovered', message: 'Reconnected on attempt 2.', retry_attempt: 2, retry_max: 5, retry_first_attempt_at: firstSeen }),
  ];
}

/** A CLI that wrote nothing after the prompt, as one that never finished its set-up does. */
function silentStep() {
  return () => ({
    type: 'session.error',
    at: Date.now(),
    message: 'The CLI wrote nothing after your message. It may still be waiting for its set-up or sign-in.',
    fatal: false,
    reason: 'cli_silent',
  });
}

/** What a usage event tells the tree's agent record: its context and cache fields. @param {Record<string, any>} event */
function usagePatch(event) {
  /** @type {Record<string, unknown>} */
  const patch = {};
  for (const key of ['context_used', 'context_size', 'cache_expires_at', 'cost_usd']) {
    if (typeof event[key] === 'number' && Number.isFinite(event[key])) patch[key] = event[key];
  }
  if (typeof event.cache_source === 'string') patch.cache_source = event.cache_source;
  return patch;
}

/** @param {string} text @param {boolean} [streaming] */
function assistantText(text, streaming = false) {
  return { type: 'message.assistant', at: Date.now(), blocks: [{ kind: 'text', text }], streaming };
}

/** Terminal and agent panes have streams; a plugin or artifact pane has none. @param {any} pane */
function streams(pane) {
  return pane !== null && pane !== undefined && (pane.kind === 'terminal' || pane.kind === 'agent');
}

/**
 * The pane streams of one development daemon. Terminals start on their first dial and live
 * until the pane is restarted or closed, so a redial finds the same shell.
 * @param {{
 *   findPane: (id: string) => Record<string, any> | null,
 *   onExit?: (id: string, code: number, commanded: boolean) => void,
 *   onTurn?: (id: string, running: boolean) => void,
 *   onMessage?: (id: string, text: string) => void,
 *   onAgent?: (id: string, patch: Record<string, unknown>) => void,
 *   onAgentExit?: (id: string, exited: { code: number } | null) => void,
 *   imageHue?: number,
 *   shell?: string,
 *   cwd?: string,
 *   env?: Record<string, string>,
 *   cliVersion?: (vendor: string) => string | undefined,
 *   limitsLog?: (id: string) => Record<string, unknown>[] | undefined,
 *   held?: (id: string) => boolean,
 * }} options
 *   `cliVersion`: the CLI version installed for a vendor, which an agent's log reports at its start
 */
export function createPanes(options) {
  /** @type {Map<string, Terminal | AgentLog>} */
  const panes = new Map();
  /** Every dial, newest last, so a test can tell a resume "since" from a fresh dial. */
  /** @type {{ pane: string, since: number | null }[]} */
  const dials = [];

  /** The earlier conversation a rewound agent pane's next log starts with, closed by its note. */
  /** @type {Map<string, Record<string, unknown>[]>} */
  const carried = new Map();
  /** The first message of a pane's next conversation after a fresh start. */
  /** @type {Map<string, { text: string, images?: unknown[] }>} */
  const seeds = new Map();

  /** How panes made by `pane.create` start: an agent's own log, a terminal's command and size. */
  /** @type {Map<string, Record<string, any>>} */
  const launched = new Map();

  /** @param {string} id */
  const open = (id) => {
    const known = panes.get(id);
    if (known) return known;
    const pane = options.findPane(id);
    if (!streams(pane)) return null;
    const spec = launched.get(id);
    const earlier = carried.get(id);
    carried.delete(id);
    const cliVersion = pane.kind === 'agent' ? options.cliVersion?.(String(pane.agent?.vendor ?? '')) : undefined;
    const made =
      pane.kind === 'agent'
        ? new AgentLog({
            ...(options.imageHue === undefined ? {} : { hue: options.imageHue }),
            onTurn: (running) => options.onTurn?.(id, running),
            onMessage: (text) => options.onMessage?.(id, text),
            onAgent: (patch) => options.onAgent?.(id, patch),
            onExit: (exited) => options.onAgentExit?.(id, exited),
            held: () => options.held?.(id) ?? false,
            ...(cliVersion !== undefined ? { cliVersion } : {}),
            ...(spec ? { events: [{ type: 'session.started', at: Date.now(), session_id: spec.sessionId, model: spec.model, cwd: spec.cwd, cli_version: '0.0.0-dev', commands: [], warnings: [], ...(spec.resumed ? { resumed: true } : {}) }] } : {}),
            ...(earlier ? { events: earlier } : {}),
            ...(id === LANES_PANE_ID && !spec && !earlier ? { events: lanesLog(id) } : {}),
            ...(!spec && !earlier ? limitsLogOf(options.limitsLog?.(id)) : {}),
            ...(id === PINNED_PANE_ID && !spec && !earlier ? { events: pinnedEvents(Date.now()) } : {}),
          })
        : new Terminal(
            {
              ...options,
              ...(spec?.command ? { command: spec.command } : {}),
              ...(spec?.cols ? { cols: spec.cols, rows: spec.rows } : {}),
            },
            (code) => options.onExit?.(id, code, spec?.command !== undefined),
          );
    panes.set(id, made);
    if (id === LANES_PANE_ID && made instanceof AgentLog && made.events.some((e) => e.task_id === LANES_SCRIPT_ID)) {
      const startedAt = Date.now();
      setTimeout(() => made.append({ type: 'process.finished', at: Date.now(), task_id: LANES_SCRIPT_ID, status: 'failed', exit_code: SCRIPT_EXIT_CODE, duration_ms: Date.now() - startedAt }), SCRIPT_RUN_MS).unref();
    }
    const seed = seeds.get(id);
    seeds.delete(id);
    if (seed !== undefined && made instanceof AgentLog) made.steer({ type: 'send', text: seed.text, ...(seed.images ? { images: seed.images } : {}) });
    return made;
  };

  /** Agent panes whose stream dials are refused until released (scripting). @type {Set<string>} */
  const heldStreams = new Set();

  /** The log of an agent pane of the tree, made on first use. @param {unknown} id */
  const agentPane = (id) => {
    const log = typeof id === 'string' ? open(id) : null;
    if (!(log instanceof AgentLog)) throw new RequestError('not_found', `no agent pane ${JSON.stringify(id)}`);
    return log;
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
      const since = parseSince(sinceText);
      dials.push({ pane: id, since });
      if (dials.length > MAX_DIALS_KEPT) dials.shift();
      pane.attach(socket, since);
    },
    dials: () => dials.slice(),
    /** The pane streams open now, each pane's count by its id; panes with none are left out. */
    openStreams() {
      /** @type {Record<string, number>} */
      const out = {};
      for (const [id, pane] of panes) if (pane.sockets.size > 0) out[id] = pane.sockets.size;
      return out;
    },
    /** A pause let the pane go: the oldest prompt it held starts its turn. @param {string} id */
    release(id) {
      const pane = panes.get(id);
      if (pane instanceof AgentLog && !pane.running) pane.session.nextQueued();
    },
    /** The pane's turn is under way. @param {string} id */
    running: (id) => {
      const pane = panes.get(id);
      return pane instanceof AgentLog && pane.running;
    },
    /**
     * Notes how a pane `pane.create` made starts; a terminal with a command starts at once, so
     * the program runs whether or not anybody dials it.
     * @param {string} id @param {Record<string, any>} spec
     */
    launch(id, spec) {
      launched.set(id, spec);
      if (spec.kind === 'terminal' && spec.command) open(id);
    },
    /** A first message handed over with the pane, sent as a person would. @param {string} id @param {string} text */
    firstMessage(id, text) {
      agentPane(id).steer({ type: 'send', text });
    },
    /** @param {string} id */
    isPane: (id) => streams(options.findPane(id)),
    /** "pane.resize": false when the pane is no running terminal. */
    resize(/** @type {string} */ id, /** @type {number} */ cols, /** @type {number} */ rows) {
      const pane = panes.get(id) ?? open(id);
      if (!(pane instanceof Terminal)) return false;
      pane.resize(cols, rows);
      return true;
    },
    /**
     * Before a restart to before one of the person's messages: the pane's next log keeps the
     * whole conversation so far as an earlier one, closed by the "new_conversation" note. The
     * message must be one the conversation holds.
     * @param {string} id @param {string} messageId
     */
    rewind(id, messageId) {
      const log = agentPane(id);
      const at = log.events.findIndex((e) => e.type === 'message.user' && e.message_id === messageId);
      if (at < 0) throw new RequestError('not_found', `no message ${JSON.stringify(messageId)} in this conversation`);
      const text = /** @type {string} */ (log.events[at]?.text ?? '');
      const quoted = text.length > 40 ? `${text.slice(0, 40)}…` : text;
      carried.set(id, [
        ...log.events,
        {
          type: 'session.error',
          at: Date.now(),
          message: `Rewound to before “${quoted}”. The conversation above is kept for reading only.`,
          fatal: false,
          reason: 'new_conversation',
        },
      ]);
    },
    /**
     * Before a restart into a new conversation from a reviewed seed: the next log keeps the
     * conversation so far as an earlier one, closed by the "new_conversation" note, and the seed
     * goes in as the person's first message.
     * @param {string} id @param {{ text: string, images?: unknown[] }} seed
     */
    freshStart(id, seed) {
      const log = agentPane(id);
      carried.set(id, [
        ...log.events,
        {
          type: 'session.error',
          at: Date.now(),
          message: 'A new conversation starts from the latest message. The conversation above is kept for reading only.',
          fatal: false,
          reason: 'new_conversation',
        },
      ]);
      seeds.set(id, seed);
    },
    /** Ends the pane's terminal or replay; a later dial starts a fresh one. */
    end(/** @type {string} */ id) {
      panes.get(id)?.retire();
      panes.delete(id);
      launched.delete(id);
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
    /**
     * Plays a turn on an agent pane (scripting): `steps` assistant messages, one every `interval_ms`.
     * @param {Record<string, unknown>} body {pane_id, steps, interval_ms}
     */
    playAgent(body) {
      const { steps, interval_ms: interval = 10, streaming = false } = body;
      if (typeof streaming !== 'boolean') throw new RequestError('bad_request', 'streaming must be true or false');
      if (!Number.isInteger(steps) || Number(steps) < 1 || Number(steps) > MAX_PLAY_STEPS) {
        throw new RequestError('bad_request', `steps must be a whole number from 1 to ${MAX_PLAY_STEPS}`);
      }
      if (!Number.isInteger(interval) || Number(interval) < 0 || Number(interval) > MAX_PLAY_INTERVAL_MS) {
        throw new RequestError('bad_request', `interval_ms must be a whole number from 0 to ${MAX_PLAY_INTERVAL_MS}`);
      }
      return agentPane(body.pane_id).play(Number(steps), Number(interval), streaming);
    },
    /** Asks the next reply turn of an agent pane raises (scripting). @param {Record<string, unknown>} body {pane_id, asks} */
    askAgent(body) {
      return agentPane(body.pane_id).asks.script(body.asks);
    },
    /** The answer frames an agent pane's stream brought (scripting). @param {Record<string, unknown>} body {pane_id} */
    agentAnswers(body) {
      const asks = agentPane(body.pane_id).asks;
      return { frames: asks.frames.slice(), supplied: asks.supplied.map((s) => ({ ...s })) };
    },
    /** The open plugin call of an agent pane is let go of, unresolved (scripting). @param {Record<string, unknown>} body {pane_id} */
    forgetAgentCall(body) {
      return agentPane(body.pane_id).asks.forget();
    },
    /** The newest usage event an agent pane's log holds, or null. @param {string} id */
    latestUsage(id) {
      const log = open(id);
      if (!(log instanceof AgentLog)) return null;
      for (let i = log.events.length - 1; i >= 0; i--) if (log.events[i]?.type === 'usage') return log.events[i];
      return null;
    },
    /** How long "pane.context" of one detail waits on an agent pane (scripting). @param {string} id @param {string} detail */
    contextDelay(id, detail) {
      const log = open(id);
      return log instanceof AgentLog ? (log.script.context_delay_ms?.[/** @type {'summary' | 'full'} */ (detail)] ?? 0) : 0;
    },
    /** The asks of an agent pane of the tree. @param {unknown} id */
    agentAsks(id) {
      return agentPane(id).asks;
    },
    /**
     * An agent brought back on a new CLI after an update: its conversation goes on in the same
     * log, which reports the CLI's start again with the new version.
     * @param {string} id @param {string} version
     */
    resumeOnCli(id, version) {
      const log = agentPane(id);
      const last = log.events.findLast((e) => e.type === 'session.started');
      log.append({ ...(last ?? { type: 'session.started', commands: [], warnings: [] }), at: Date.now(), cli_version: version, resumed: true });
    },
    /** Any events into an agent pane's log (scripting). @param {Record<string, unknown>} body {pane_id, events} */
    appendAgent(body) {
      return agentPane(body.pane_id).appendEvents(body.events);
    },
    /**
     * Events into an agent pane's log as its CLI would raise them (scripting): the tree's agent
     * record follows them, and the requests among them are answered as the daemon's own are.
     * @param {Record<string, unknown>} body {pane_id, events}
     */
    agentEvents(body) {
      return agentPane(body.pane_id).scriptEvents(body.events);
    },
    /**
     * How an agent pane answers from now on (scripting): `truncated` ("current" or "earlier", or
     * null) marks its snapshots, `history_error` ({code "busy" or "failed", message}, or null)
     * refuses history pages, `history_warnings` (texts, or null) go with every page, `media`
     * ("whole", "empty" or "endless") is how "pane.media.get" serves; `send_truncated` sends a
     * "truncated" frame at once.
     * @param {Record<string, unknown>} body
     */
    scriptAgent(body) {
      const log = agentPane(body.pane_id);
      const next = { ...log.script };
      if ('truncated' in body) {
        if (body.truncated === null) delete next.truncated;
        else if (body.truncated === 'current' || body.truncated === 'earlier') next.truncated = body.truncated;
        else throw new RequestError('bad_request', 'truncated must be "current", "earlier" or null');
      }
      if ('history_error' in body) {
        const e = /** @type {any} */ (body.history_error);
        if (e === null) delete next.history_error;
        else if (e && (e.code === 'busy' || e.code === 'failed') && typeof e.message === 'string') next.history_error = { code: e.code, message: e.message };
        else throw new RequestError('bad_request', 'history_error must be {code: "busy" or "failed", message} or null');
      }
      if ('history_warnings' in body) {
        const w = body.history_warnings;
        if (w === null) delete next.history_warnings;
        else if (Array.isArray(w) && w.every((x) => typeof x === 'string')) next.history_warnings = w;
        else throw new RequestError('bad_request', 'history_warnings must be a list of texts or null');
      }
      if ('next_reply' in body) {
        if (body.next_reply === null) delete next.next_reply;
        else if (REPLY_SHAPES.includes(/** @type {string} */ (body.next_reply))) next.next_reply = /** @type {any} */ (body.next_reply);
        else throw new RequestError('bad_request', `next_reply must be one of ${REPLY_SHAPES.join(', ')} or null`);
      }
      if ('refuse_switch' in body) {
        if (typeof body.refuse_switch !== 'boolean') throw new RequestError('bad_request', 'refuse_switch must be true or false');
        log.session.refuseSwitch = body.refuse_switch;
      }
      if ('context_delay_ms' in body) {
        const d = /** @type {any} */ (body.context_delay_ms);
        const ok = (/** @type {unknown} */ n) => n === undefined || (Number.isInteger(n) && Number(n) >= 0 && Number(n) <= 60_000);
        if (d === null) delete next.context_delay_ms;
        else if (typeof d === 'object' && ok(d.summary) && ok(d.full)) next.context_delay_ms = { ...(d.summary !== undefined ? { summary: d.summary } : {}), ...(d.full !== undefined ? { full: d.full } : {}) };
        else throw new RequestError('bad_request', 'context_delay_ms must be {summary?, full?} in whole milliseconds up to 60000, or null');
      }
      if ('media' in body) {
        if (!MEDIA_MODES.includes(/** @type {string} */ (body.media))) throw new RequestError('bad_request', `media must be one of ${MEDIA_MODES.join(', ')}`);
        next.media = /** @type {any} */ (body.media);
      }
      log.script = next;
      return body.send_truncated === true ? log.truncate() : {};
    },
    /**
     * The CLI of an agent pane ends (scripting): {pane_id, code}. The pane reads exited until a
     * message resumes it.
     * @param {Record<string, unknown>} body
     */
    exitAgent(body) {
      const code = body.code;
      if (!Number.isSafeInteger(code)) throw new RequestError('bad_request', 'code must be a whole number');
      agentPane(body.pane_id).session.exit(/** @type {number} */ (code));
      return {};
    },
    /** The text of a message of an agent pane's log, or undefined. @param {string} id @param {string} messageId */
    messageText(id, messageId) {
      const log = open(id);
      if (!(log instanceof AgentLog)) return undefined;
      const event = log.events.find((e) => (e.type === 'message.user' || e.type === 'message.assistant') && e.message_id === messageId);
      if (event === undefined) return undefined;
      if (event.type === 'message.user') return String(event.text ?? '');
      const blocks = Array.isArray(event.blocks) ? event.blocks : [];
      return blocks.filter((b) => b?.kind === 'text').map((b) => String(b.text ?? '')).join('');
    },
    /** "pane.media.get" on an agent pane. @param {unknown} id @param {unknown} mediaId @param {unknown} offset */
    mediaGet(id, mediaId, offset) {
      return agentPane(id).mediaGet(mediaId, offset);
    },
    /**
     * Drops the sockets of one agent pane (scripting), or of every agent pane without `pane_id`.
     * @param {Record<string, unknown>} body
     */
    dropAgentSockets(body) {
      const hold = body.hold ?? false;
      if (typeof hold !== 'boolean') throw new RequestError('bad_request', 'hold must be true or false');
      if (body.pane_id !== undefined) agentPane(body.pane_id);
      const ids = body.pane_id === undefined ? [...panes.keys()] : [/** @type {string} */ (body.pane_id)];
      let dropped = 0;
      for (const id of ids) {
        const log = panes.get(id);
        if (!(log instanceof AgentLog)) continue;
        // Held: the pane's stream stays away, every dial refused, until it is released.
        if (hold) heldStreams.add(id);
        dropped += log.dropSockets();
      }
      return { dropped };
    },
    /** Lets the held streams be dialled again (scripting). @param {Record<string, unknown>} body {pane_id?} */
    releaseAgentSockets(body) {
      if (body.pane_id !== undefined) agentPane(body.pane_id);
      const ids = body.pane_id === undefined ? [...heldStreams] : [/** @type {string} */ (body.pane_id)];
      let released = 0;
      for (const id of ids) if (heldStreams.delete(id)) released += 1;
      return { released };
    },
    /** Whether dials of the pane's stream are refused for now. @param {string} id */
    isHeld: (id) => heldStreams.has(id),
    socketCount() {
      let n = 0;
      for (const pane of panes.values()) n += pane.sockets.size;
      return n;
    },
    close() {
      for (const pane of panes.values()) {
        for (const socket of pane.sockets) socket.terminate();
        if (pane instanceof Terminal) pane.kill();
        else pane.stop();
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

/**
 * Applies `edit` to the pane in the tree and pushes the new tree, or refuses an unknown pane.
 * @param {import('./control.js').DaemonContext} ctx @param {string} id
 * @param {(pane: Record<string, any>) => Record<string, any> | null} edit
 */
function editPane(ctx, id, edit) {
  pushEdit(ctx, withPane(ctx.tree, id, edit), 'pane', id);
}

/**
 * "pane.resize" {pane_id, cols, rows} on the control channel; the tree reports the new size.
 * @param {Record<string, any>} params
 * @param {import('./control.js').DaemonContext} ctx
 */
export function paneResize(params, ctx) {
  const { pane_id: id, cols, rows } = params;
  const size = (/** @type {unknown} */ n) => Number.isInteger(n) && /** @type {number} */ (n) >= 1 && /** @type {number} */ (n) <= 1000;
  if (typeof id !== 'string' || !size(cols) || !size(rows)) {
    throw new RequestError('bad_request', 'pane.resize needs pane_id and whole cols and rows from 1 to 1000');
  }
  if (!ctx.panes?.resize(id, cols, rows)) throw new RequestError('not_found', `no terminal pane ${JSON.stringify(id)}`);
  editPane(ctx, id, (pane) => ({ ...pane, cols, rows }));
  return {};
}

/**
 * The options of "pane.restart", checked: `force` (true or false), `rewind_to` (a message id),
 * `fresh` ({session_id, text, images?}) and `profile_id` (a profile id, empty for the CLI's own
 * login).
 * @param {Record<string, any>} params
 */
function restartOptions(params) {
  const { force, rewind_to: rewindTo, fresh, profile_id: profileId } = params;
  if (force !== undefined && typeof force !== 'boolean') throw new RequestError('bad_request', 'force must be true or false');
  if (rewindTo !== undefined && (typeof rewindTo !== 'string' || rewindTo === '')) throw new RequestError('bad_request', 'rewind_to must be a message id');
  if (profileId !== undefined && typeof profileId !== 'string') throw new RequestError('bad_request', 'profile_id must be a text');
  if (fresh !== undefined) {
    const ok =
      fresh !== null && typeof fresh === 'object' && typeof fresh.session_id === 'string' && fresh.session_id !== '' &&
      typeof fresh.text === 'string' && (fresh.images === undefined || Array.isArray(fresh.images));
    if (!ok) throw new RequestError('bad_request', 'fresh must be {session_id, text, images?}');
  }
  return { force: force === true, rewinds: rewindTo !== undefined || fresh !== undefined };
}

/**
 * "pane.restart" {pane_id, force?, rewind_to?, fresh?, profile_id?}: the pane's terminal (or
 * replay) ends and a fresh one starts on the next dial, its sequence back at 1; the tree reports
 * the pane running. An agent whose CLI still runs restarts only when forced (a rewind or a fresh
 * start ends the turn by itself).
 * @param {Record<string, any>} params
 * @param {import('./control.js').DaemonContext} ctx
 */
export function paneRestart(params, ctx) {
  const id = idParam(params, 'pane_id');
  const options = restartOptions(params);
  const pane = findPaneInTree(ctx.tree, id);
  if (pane?.kind === 'agent' && pane.status !== 'exited' && !options.force && !options.rewinds) {
    throw new RequestError('invalid_state', `${JSON.stringify(pane.title ?? id)} is still running`);
  }
  const onPool = profileSwitch(ctx.tree, id, params.profile_id);
  if (pane?.kind === 'agent' && typeof params.rewind_to === 'string') ctx.panes?.rewind(id, params.rewind_to);
  if (pane?.kind === 'agent' && params.fresh !== undefined) ctx.panes?.freshStart(id, params.fresh);
  editPane(ctx, id, (pane) => {
    const next = { ...(onPool === null ? pane : onPool(pane)), status: 'running' };
    delete next.exit_code;
    return next;
  });
  ctx.panes?.end(id);
  return {};
}

/**
 * "pane.media.get" {pane_id, media_id, offset}: one chunk of a picture an agent pane kept,
 * {media_type, bytes, offset, data, done}.
 * @param {Record<string, any>} params
 * @param {import('./control.js').DaemonContext} ctx
 */
export function paneMediaGet(params, ctx) {
  const id = idParam(params, 'pane_id');
  const mediaId = idParam(params, 'media_id');
  if (!ctx.panes) throw new RequestError('not_found', `no agent pane ${JSON.stringify(id)}`);
  return ctx.panes.mediaGet(id, mediaId, params.offset);
}

/**
 * "pane.close" {pane_id}: the pane leaves its tab and its terminal ends.
 * @param {Record<string, any>} params
 * @param {import('./control.js').DaemonContext} ctx
 */
export function paneClose(params, ctx) {
  const id = idParam(params, 'pane_id');
  editPane(ctx, id, () => null);
  ctx.panes?.end(id);
  return {};
}
