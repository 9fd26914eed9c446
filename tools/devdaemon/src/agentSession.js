// @ts-check
// What an agent pane's stream takes beyond messages and history pages, answered as a daemon
// would: prompts sent during a turn wait in the pane's queue (the tree's `agent.queued`) and go
// when the turn ends, "unqueue" takes one back, "interrupt" ends the turn, the set_* switches are
// acknowledged with their ".changed" event and land in the tree, and a pane whose CLI exited
// resumes on the next message.

/** What the session advertises it can do. */
export const CAPABILITIES = ['restart', 'steer', 'rewind', 'fresh_restart', 'context_exact_count'];

/** The session's slash commands: built-in and custom, one built-in this pane cannot run. */
export const COMMANDS = [
  { name: 'compact', group: 'builtin', description: 'Summarise the conversation to free context' },
  { name: 'mcp', group: 'builtin', description: 'Manage MCP servers' },
  { name: 'memory', group: 'builtin', description: 'Edit the memory files' },
  { name: 'model', group: 'builtin', description: 'Switch the model', unsupported: 'Use the model switch of this pane' },
  { name: 'review', group: 'user', description: 'Review the open changes' },
  { name: 'deploy', group: 'user', description: 'Deploy to the staging server' },
];

/** The daemon's answer to a switch it refuses: a non-fatal error with no reason. */
export const SWITCH_REFUSED = 'The CLI did not take the switch.';

const SPEEDS = ['normal', 'fast'];
const MAX_VALUE_CHARS = 200;

/**
 * The switches: the frame's field, the event that acknowledges it with its field, and the tree
 * field it lands in.
 * @type {Record<string, { field: string, event: string, eventField: string, tree: string, check: (v: unknown) => boolean }>}
 */
const SWITCHES = {
  set_permission_mode: { field: 'mode', event: 'mode.changed', eventField: 'mode', tree: 'permission_mode', check: (v) => nonEmpty(v) },
  set_model: { field: 'model', event: 'model.changed', eventField: 'model', tree: 'model', check: (v) => nonEmpty(v) },
  set_effort: { field: 'level', event: 'effort.changed', eventField: 'level', tree: 'effort', check: (v) => typeof v === 'string' && v.length <= MAX_VALUE_CHARS },
  set_speed: { field: 'speed', event: 'speed.changed', eventField: 'level', tree: 'speed_mode', check: (v) => typeof v === 'string' && SPEEDS.includes(v) },
};

function nonEmpty(/** @type {unknown} */ v) {
  return typeof v === 'string' && v !== '' && v.length <= MAX_VALUE_CHARS;
}

/**
 * @typedef {{ id: string, text: string, images: { media_type: string, data: string }[], skills: unknown[], origin: string, ref?: string }} HeldPrompt
 */

/** How long this daemon reads a session's prompt cache as warm after its last turn. */
export const CACHE_SECONDS = 3600;

/** A cache expiry read now: warm for `CACHE_SECONDS`, in Unix seconds. @param {number} nowMs */
function warmUntil(nowMs) {
  return Math.floor(nowMs / 1000) + CACHE_SECONDS;
}

/**
 * The recorded log's cache readings as read when this daemon starts: the recording's own dates
 * lie in the past, and a session opened now would read as cold forever.
 * @param {Record<string, unknown>[]} events @param {number} [nowMs]
 */
export function freshCacheReading(events, nowMs = Date.now()) {
  for (const event of events)
    if (event.type === 'usage' && typeof event.cache_expires_at === 'number') event.cache_expires_at = warmUntil(nowMs);
  return events;
}

/** The usage a finished reply turn reports: the context it used and the cache it warmed. @param {number} turn */
export function turnUsage(turn) {
  const now = Date.now();
  return { type: 'usage', at: now, context_used: 18500 + 1200 * turn, context_size: 200000, cache_expires_at: warmUntil(now), cache_source: 'statusline' };
}

/**
 * The first "session.started" of a recorded log, with what this daemon advertises (a log that
 * names its own capabilities keeps them).
 * @param {Record<string, unknown>[]} events
 */
export function advertise(events) {
  const at = events.findIndex((e) => e.type === 'session.started');
  if (at === -1) return events;
  const own = events[at]?.capabilities;
  const capabilities = Array.isArray(own) ? [...own] : [...CAPABILITIES];
  events[at] = { ...events[at], capabilities, commands: COMMANDS.map((c) => ({ ...c })) };
  return events;
}

/** The tree's view of the queue: ids, texts, image counts and origins, never the image data. @param {HeldPrompt[]} queue */
export function queuedRecord(queue) {
  return queue.map((p) => ({ id: p.id, text: p.text, images: p.images.length, origin: p.origin }));
}

/** The images of a frame that are images: media type and base64 data. @param {unknown} images */
export function framedImages(images) {
  if (!Array.isArray(images)) return [];
  return images
    .filter((i) => i && typeof i.media_type === 'string' && typeof i.data === 'string')
    .map((i) => ({ media_type: i.media_type, data: i.data }));
}

/**
 * The session side of one agent log. `log` is the AgentLog it serves: its `append`, `running`,
 * `sockets`, `stop`, `finishTurn` and `steer` are used; `onAgent` writes into the pane's tree
 * record.
 */
export class AgentSessionState {
  /**
   * @param {any} log
   * @param {(patch: Record<string, unknown>) => void} onAgent
   * @param {(exited: { code: number } | null) => void} onExit
   */
  constructor(log, onAgent, onExit) {
    this.log = log;
    this.onAgent = onAgent;
    this.onExit = onExit;
    /** @type {HeldPrompt[]} */
    this.queue = [];
    this.counter = 0;
    /** @type {number | null} the exit code while the CLI is not running */
    this.exitCode = null;
    /** The next switch is refused (scripting). */
    this.refuseSwitch = false;
  }

  /** @param {import('ws').WebSocket} socket @param {string} frame */
  reply(socket, frame) {
    if (socket.readyState === socket.OPEN) socket.send(frame);
  }

  /**
   * Handles the frames that are no message and no history page; false for anything else.
   * @param {import('ws').WebSocket} socket @param {Record<string, unknown>} frame
   */
  command(socket, frame) {
    if (frame.type === 'unqueue') {
      this.unqueue(socket, frame.prompt_id);
      return true;
    }
    if (frame.type === 'interrupt') {
      this.interrupt();
      return true;
    }
    const sw = typeof frame.type === 'string' ? SWITCHES[frame.type] : undefined;
    if (sw !== undefined) {
      const value = frame[sw.field];
      if (this.refuseSwitch || !sw.check(value)) {
        this.refuseSwitch = false;
        this.log.append({ type: 'session.error', at: Date.now(), message: SWITCH_REFUSED, fatal: false });
        return true;
      }
      this.log.append({ type: sw.event, at: Date.now(), [sw.eventField]: value });
      this.onAgent({ [sw.tree]: value });
      return true;
    }
    return false;
  }

  /**
   * A "send" while a turn runs, or while a pause holds the pane, waits in the queue; true when it was held.
   * @param {Record<string, unknown>} frame
   */
  holdDuringTurn(frame) {
    if (frame.type !== 'send' || !(this.log.running || this.log.held()) || typeof frame.text !== 'string') return false;
    this.counter += 1;
    /** @type {HeldPrompt} */
    const prompt = {
      id: `q${this.counter}`,
      text: frame.text,
      images: framedImages(frame.images),
      skills: Array.isArray(frame.skills) ? frame.skills : [],
      origin: 'person',
    };
    if (typeof frame.ref === 'string') prompt.ref = frame.ref;
    this.queue.push(prompt);
    this.onAgent({ queued: queuedRecord(this.queue) });
    return true;
  }

  /** After a turn ends the oldest held prompt goes, as a send between turns. */
  nextQueued() {
    const prompt = this.queue.shift();
    if (prompt === undefined) return;
    this.onAgent({ queued: queuedRecord(this.queue) });
    this.log.steer({ type: 'send', text: prompt.text, images: prompt.images, ...(prompt.ref ? { ref: prompt.ref } : {}) });
  }

  /** @param {import('ws').WebSocket} socket @param {unknown} promptId */
  unqueue(socket, promptId) {
    if (typeof promptId !== 'string') return;
    const at = this.queue.findIndex((p) => p.id === promptId);
    if (at === -1) {
      this.reply(socket, JSON.stringify({ type: 'unqueued', prompt_id: promptId, taken: false }));
      return;
    }
    const [prompt] = this.queue.splice(at, 1);
    this.onAgent({ queued: queuedRecord(this.queue) });
    const { ref: _ref, ...taken } = /** @type {HeldPrompt} */ (prompt);
    this.reply(socket, JSON.stringify({ type: 'unqueued', prompt_id: promptId, taken: true, prompt: taken }));
  }

  interrupt() {
    if (!this.log.running) return;
    this.log.stop();
    this.log.finishTurn({ interrupted_by: 'user', stop_reason: 'interrupted' });
  }

  /** The CLI ends (scripting): an "exit" frame to every socket, the pane exited. @param {number} code */
  exit(code) {
    this.log.stop();
    this.log.running = false;
    this.exitCode = code;
    const frame = JSON.stringify({ type: 'exit', code });
    for (const socket of this.log.sockets) this.reply(socket, frame);
    this.onExit({ code });
  }

  /** A message to an exited pane resumes the CLI first: every socket gets a fresh snapshot. */
  resumeIfExited() {
    if (this.exitCode === null) return;
    this.exitCode = null;
    this.onExit(null);
    const frame = JSON.stringify({ type: 'snapshot', seq: this.log.seq, events: this.log.snapshotEvents() });
    for (const socket of this.log.sockets) this.reply(socket, frame);
  }
}
