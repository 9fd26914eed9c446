// @ts-check
// Clients of a development daemon for its tests: a control connection whose replies are matched
// by id and whose events are read in order, and a pane-stream socket whose frames are read in order.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { WebSocket } from 'ws';
import { startDevDaemon } from '../src/daemon.js';

/** Terminals run a plain POSIX shell: the person's own may read start-up files that take seconds. */
export const TEST_SHELL = '/bin/sh';

export const HELLO = { id: 1, type: 'hello', protocols: [2, 1], client: 'test', features: [] };

/** An in-order inbox: `next` answers the oldest unread item, or waits for one. */
function inbox() {
  /** @type {any[]} */
  const items = [];
  /** @type {((item: any) => void)[]} */
  const waiting = [];
  return {
    /** @param {any} item */
    put(item) {
      const next = waiting.shift();
      if (next) next(item);
      else items.push(item);
    },
    /** @returns {Promise<any>} */
    next: () => (items.length > 0 ? Promise.resolve(items.shift()) : new Promise((resolve) => waiting.push(resolve))),
    /** Answers every waiter with `item` from now on. @param {any} item */
    end(item) {
      for (const w of waiting.splice(0)) w(item);
    },
    get length() {
      return items.length;
    },
  };
}

/**
 * A control connection: `next` reads every frame in order, `ask` sends a request and answers
 * its reply (frames in between stay for `next`, or for `event`, which skips replies).
 * @param {string} base
 */
export async function connect(base) {
  const socket = new WebSocket(`${base}/ws/control`);
  const frames = inbox();
  /** @type {Map<number, (frame: any) => void>} */
  const replies = new Map();
  const events = inbox();
  socket.on('message', (data) => {
    const frame = JSON.parse(data.toString());
    const reply = typeof frame.id === 'number' ? replies.get(frame.id) : undefined;
    if (reply) {
      replies.delete(frame.id);
      reply(frame);
      return;
    }
    frames.put(frame);
    if (frame.type === 'event') events.put(frame);
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  /** @param {Record<string, unknown>} frame @returns {Promise<any>} */
  const ask = (frame) =>
    new Promise((resolve) => {
      replies.set(/** @type {number} */ (frame.id), resolve);
      socket.send(JSON.stringify(frame));
    });
  return { socket, next: frames.next, event: events.next, ask };
}

/** A greeted control connection. @param {string} base */
export async function greeted(base) {
  const c = await connect(base);
  assert.equal((await c.ask(HELLO)).type, 'ok');
  return c;
}

/**
 * One pane-stream socket whose frames are read in order: binary frames as {kind, seq, payload},
 * text frames as parsed JSON; `next` answers null once the socket closed.
 * @param {string} base @param {string} paneId @param {number | null} since
 */
export async function dial(base, paneId, since = null) {
  const query = since === null ? '' : `?since=${since}`;
  const socket = new WebSocket(`${base}/ws/panes/${encodeURIComponent(paneId)}${query}`);
  const frames = inbox();
  let closed = false;
  /** @type {(() => void)[]} */
  const onClose = [];
  socket.on('message', (data, isBinary) => {
    const bytes = /** @type {Buffer} */ (data);
    frames.put(
      isBinary
        ? { kind: bytes[0], seq: Number(bytes.readBigUInt64BE(1)), payload: bytes.subarray(9) }
        : JSON.parse(bytes.toString('utf8')),
    );
  });
  socket.on('close', () => {
    closed = true;
    for (const f of onClose.splice(0)) f();
    frames.end(null);
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  /** @returns {Promise<any>} the next frame, or null once the socket closed */
  const next = () => (closed && frames.length === 0 ? Promise.resolve(null) : frames.next());
  const closedPromise = new Promise((resolve) => (closed ? resolve(undefined) : onClose.push(() => resolve(undefined))));
  return { socket, next, closed: closedPromise };
}

/** Reads frames until `done` holds for the text gathered so far. */
export async function readUntil(/** @type {Awaited<ReturnType<typeof dial>>} */ conn, /** @type {(text: string) => boolean} */ done) {
  let text = '';
  for (;;) {
    const frame = await conn.next();
    assert.ok(frame, 'the socket closed before the output arrived');
    if (frame.payload) text += frame.payload.toString('utf8');
    if (done(text)) return text;
  }
}

/**
 * A development daemon and one greeted control connection for the suite of the calling file:
 * `ask` sends a request under a fresh id, `treeWhere` reads pushed trees until one satisfies it.
 */
export function daemonSuite() {
  /** @type {{ daemon: import('../src/daemon.js').DevDaemon, control: Awaited<ReturnType<typeof greeted>> }} */
  const suite = /** @type {any} */ ({});
  let nextId = 10;
  before(async () => {
    suite.daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL });
    suite.control = await greeted(suite.daemon.base);
  });
  after(async () => {
    suite.control.socket.close();
    await suite.daemon.close();
  });
  return {
    get daemon() {
      return suite.daemon;
    },
    /** @param {string} type @param {Record<string, unknown>} params */
    ask: (type, params) => suite.control.ask({ id: nextId++, type, ...params }),
    /** @param {(tree: any) => boolean} done */
    async treeWhere(done) {
      for (;;) {
        const frame = await suite.control.event();
        if (frame.event === 'state.changed' && done(frame.state)) return frame.state;
      }
    },
    /** Reads events until one satisfies `done`. @param {(frame: any) => boolean} done */
    async eventWhere(done) {
      for (;;) {
        const frame = await suite.control.event();
        if (done(frame)) return frame;
      }
    },
  };
}
