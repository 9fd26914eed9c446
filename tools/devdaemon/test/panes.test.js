// @ts-check
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { WebSocket } from 'ws';
import { startDevDaemon } from '../src/daemon.js';
import { floodFrames } from '../src/flood.js';
import { encodeFrame, KIND_OUTPUT, parseSince, SNAPSHOT_BYTES } from '../src/panes.js';
import { defaultTree, pane } from '../src/tree.js';

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;

before(async () => {
  daemon = await startDevDaemon({ port: 0 });
});
after(() => daemon.close());

/**
 * One pane-stream socket whose frames are read in order: binary frames as {kind, seq, payload},
 * text frames as parsed JSON.
 * @param {string} paneId @param {number | null} since
 */
async function dial(paneId, since = null) {
  const query = since === null ? '' : `?since=${since}`;
  const socket = new WebSocket(`${daemon.base}/ws/panes/${encodeURIComponent(paneId)}${query}`);
  /** @type {any[]} */
  const inbox = [];
  /** @type {((frame: any) => void)[]} */
  const waiting = [];
  let closed = false;
  /** @type {(() => void)[]} */
  const onClose = [];
  socket.on('message', (data, isBinary) => {
    const bytes = /** @type {Buffer} */ (data);
    const frame = isBinary
      ? { kind: bytes[0], seq: Number(bytes.readBigUInt64BE(1)), payload: bytes.subarray(9) }
      : JSON.parse(bytes.toString('utf8'));
    const next = waiting.shift();
    if (next) next(frame);
    else inbox.push(frame);
  });
  socket.on('close', () => {
    closed = true;
    for (const f of onClose.splice(0)) f();
    for (const w of waiting.splice(0)) w(null);
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  /** @returns {Promise<any>} the next frame, or null once the socket closed */
  const next = () => {
    if (inbox.length > 0) return Promise.resolve(inbox.shift());
    if (closed) return Promise.resolve(null);
    return new Promise((resolve) => waiting.push(resolve));
  };
  const closedPromise = new Promise((resolve) => (closed ? resolve(undefined) : onClose.push(() => resolve(undefined))));
  return { socket, next, closed: closedPromise };
}

/** Reads frames until `done` holds for the text gathered so far. */
async function readUntil(/** @type {Awaited<ReturnType<typeof dial>>} */ conn, /** @type {(text: string) => boolean} */ done) {
  let text = '';
  for (;;) {
    const frame = await conn.next();
    assert.ok(frame, 'the socket closed before the output arrived');
    if (frame.payload) text += frame.payload.toString('utf8');
    if (done(text)) return text;
  }
}

describe('frames and parameters', () => {
  it('puts the kind and the big-endian sequence in the 9-byte header', () => {
    const frame = encodeFrame(KIND_OUTPUT, 256, Buffer.from('ab'));
    assert.deepEqual([...frame], [2, 0, 0, 0, 0, 0, 0, 1, 0, 0x61, 0x62]);
  });

  for (const [text, want] of /** @type {[string | null, number | null][]} */ ([
    [null, null],
    ['0', 0],
    ['41', 41],
    ['-1', null],
    ['1.5', null],
    ['', null],
    ['1e3', null],
    ['12abc', null],
  ])) {
    it(`reads since ${JSON.stringify(text)} as ${want}`, () => assert.equal(parseSince(text), want));
  }
});

describe('terminal pane stream', () => {
  it('answers an unknown pane with a 404 at the upgrade', async () => {
    await assert.rejects(dial('p_nobody'), /404/);
  });

  it('resumes from "since" after drops in the middle of output with no byte lost or repeated', async () => {
    const count = 60_000;
    let conn = await dial('p_shell');
    const first = await conn.next();
    assert.equal(first.kind, 1, 'a dial without "since" starts with a snapshot');
    let lastSeq = first.seq;
    // The quotes keep the echoed command line from matching the markers.
    conn.socket.send(Buffer.from(`echo BEG''IN; seq 1 ${count}; echo EN''D\r`));

    let text = '';
    let drops = 0;
    let outputFramesSinceDrop = 0;
    while (!/END\r\n/.test(text)) {
      const frame = await conn.next();
      if (frame === null) {
        // Redial from the newest frame applied: the daemon replays exactly what was missed.
        conn = await dial('p_shell', lastSeq);
        outputFramesSinceDrop = 0;
        continue;
      }
      if (frame.kind === undefined) continue;
      assert.equal(frame.kind, 2, 'a redial "since" a held frame gets output frames, never a snapshot');
      assert.equal(frame.seq, lastSeq + 1, 'frames arrive in sequence without a gap');
      lastSeq = frame.seq;
      text += frame.payload.toString('utf8');
      outputFramesSinceDrop += 1;
      if (drops < 3 && /BEGIN\r\n/.test(text) && outputFramesSinceDrop >= 5) {
        drops += 1;
        daemon.dropConnections();
      }
    }
    assert.equal(drops, 3, 'the output was still running at every drop');
    const body = /BEGIN\r\n([\s\S]*?)END\r\n/.exec(text)?.[1] ?? '';
    const lines = body.split('\r\n').filter((line) => line !== '');
    assert.equal(lines.length, count);
    assert.deepEqual(lines, Array.from({ length: count }, (_, i) => String(i + 1)));
    conn.socket.close();
    await conn.closed;
  });

  it('sends a snapshot for a "since" ahead of the pane and replays from an earlier one', async () => {
    const probe = await dial('p_shell');
    const snap = await probe.next();
    probe.socket.close();
    await probe.closed;

    const ahead = await dial('p_shell', snap.seq + 1000);
    assert.equal((await ahead.next()).kind, 1);
    ahead.socket.close();

    const behind = await dial('p_shell', snap.seq - 1);
    const replayed = await behind.next();
    assert.deepEqual([replayed.kind, replayed.seq], [2, snap.seq]);
    behind.socket.close();
  });

  it('answers a ping with its pong and applies pane.resize from the control channel', async () => {
    const conn = await dial('p_notes');
    await conn.next();
    conn.socket.send(JSON.stringify({ type: 'ping', t: -1 }));
    let frame;
    do frame = await conn.next();
    while (frame.type !== 'pong');
    assert.equal(frame.t, -1);

    const control = new WebSocket(`${daemon.base}/ws/control`);
    /** @type {any[]} */
    const replies = [];
    control.on('message', (d) => replies.push(JSON.parse(d.toString())));
    await new Promise((resolve) => control.once('open', resolve));
    const ask = (/** @type {Record<string, unknown>} */ f) =>
      new Promise((resolve) => {
        const before = replies.length;
        control.send(JSON.stringify(f));
        const poll = () => (replies.length > before ? resolve(replies[before]) : setImmediate(poll));
        poll();
      });
    await ask({ id: 1, type: 'hello', protocols: [2] });
    assert.deepEqual(await ask({ id: 2, type: 'pane.resize', pane_id: 'p_notes', cols: 101, rows: 33 }), {
      id: 2,
      type: 'ok',
      result: {},
    });
    const bad = /** @type {any} */ (await ask({ id: 3, type: 'pane.resize', pane_id: 'p_notes', cols: '101', rows: 33 }));
    assert.equal(bad.error.code, 'bad_request');
    const agent = /** @type {any} */ (await ask({ id: 4, type: 'pane.resize', pane_id: 'p_agent', cols: 80, rows: 24 }));
    assert.equal(agent.error.code, 'not_found');
    control.close();

    conn.socket.send(Buffer.from("echo SI''ZE $(stty size)\r"));
    const text = await readUntil(conn, (t) => /SIZE \d+ \d+/.test(t));
    assert.match(text, /SIZE 33 101/);

    conn.socket.send(Buffer.from('exit 3\r'));
    do frame = await conn.next();
    while (frame !== null && frame.type !== 'exit');
    assert.deepEqual(frame, { type: 'exit', code: 3 });
    conn.socket.close();

    // A later dial of the ended pane still learns how it ended.
    const late = await dial('p_notes');
    assert.equal((await late.next()).kind, 1);
    assert.deepEqual(await late.next(), { type: 'exit', code: 3 });
    late.socket.close();
  });
});

describe('flood of generated output', () => {
  /** @param {unknown} body */
  const flood = (body) =>
    fetch(`http://127.0.0.1:${daemon.port}/__devdaemon/flood`, { method: 'POST', body: JSON.stringify(body) });

  it('sends every generated byte once and in order, waiting while no socket reads', async () => {
    // A pane of its own: no socket of another test may read the flood.
    const tree = defaultTree();
    tree.workspaces[0].tabs.push({ id: 't_flood', name: 'flood', panes: [pane('p_flood', 'bash')] });
    daemon.setTree(tree);
    const bytes = 3 * 1024 * 1024 + 123;
    const expected = [...floodFrames(bytes, 16 * 1024), Buffer.from('\x1b]7777;end\x07')];
    assert.equal((await flood({ pane_id: 'p_flood', bytes, end: '\x1b]7777;end\x07' })).status, 200);
    // Nobody reads yet, so the flood is still running.
    assert.equal((await flood({ pane_id: 'p_flood', bytes: 1 })).status, 409, 'one flood at a time');
    let conn = await dial('p_flood');
    let lastSeq = (await conn.next()).seq;
    let matched = 0;
    let dropped = false;
    while (matched < expected.length) {
      const frame = await conn.next();
      if (frame === null) {
        conn = await dial('p_flood', lastSeq);
        continue;
      }
      if (frame.kind === undefined) continue;
      assert.equal(frame.kind, 2, 'a redial "since" a held frame gets output frames, never a snapshot');
      assert.equal(frame.seq, lastSeq + 1, 'frames arrive in sequence without a gap');
      lastSeq = frame.seq;
      // The shell's own output may come in between; the flood's frames arrive whole and in order.
      if (Buffer.compare(frame.payload, Buffer.from(expected[matched])) === 0) matched += 1;
      if (!dropped && matched === 40) {
        dropped = true;
        daemon.dropConnections();
      }
    }
    assert.ok(dropped);
    conn.socket.close();
    await conn.closed;

    // A fresh dial redraws from the tail of the output, from the start of a line.
    const fresh = await dial('p_flood');
    const snapshot = await fresh.next();
    assert.equal(snapshot.kind, 1);
    assert.ok(snapshot.payload.length <= SNAPSHOT_BYTES && snapshot.payload.length > SNAPSHOT_BYTES / 2);
    const all = Buffer.concat(expected);
    assert.ok(all.subarray(all.length - snapshot.payload.length).equals(snapshot.payload));
    assert.equal(all[all.length - snapshot.payload.length - 1], 0x0a);
    fresh.socket.close();
    assert.equal((await flood({ pane_id: 'p_flood', bytes: 1 })).status, 200, 'the flood has ended');
  });

  for (const [body, status] of /** @type {[unknown, number][]} */ ([
    [{ bytes: 10 }, 400],
    [{ pane_id: 'p_shell', bytes: 0 }, 400],
    [{ pane_id: 'p_shell', bytes: 1.5 }, 400],
    [{ pane_id: 'p_shell', bytes: 10, frame_bytes: 2 * 1024 * 1024 }, 400],
    [{ pane_id: 'p_shell', bytes: 10, end: 7 }, 400],
    [{ pane_id: 'p_nobody', bytes: 10 }, 404],
    [{ pane_id: 'p_agent', bytes: 10 }, 404],
  ])) {
    it(`answers ${status} to ${JSON.stringify(body)}`, async () => {
      assert.equal((await flood(body)).status, status);
    });
  }
});

describe('agent pane stream', () => {
  it('sends the recorded events as a snapshot, and only the later ones "since" a sequence', async () => {
    const conn = await dial('p_agent');
    const snap = await conn.next();
    assert.equal(snap.type, 'snapshot');
    assert.equal(snap.seq, snap.events.length);
    assert.ok(snap.events.length >= 3);
    conn.socket.close();

    const resumed = await dial('p_agent', snap.seq - 2);
    const a = await resumed.next();
    const b = await resumed.next();
    assert.deepEqual(
      [a, b],
      [
        { type: 'event', seq: snap.seq - 1, event: snap.events[snap.seq - 2] },
        { type: 'event', seq: snap.seq, event: snap.events[snap.seq - 1] },
      ],
    );
    resumed.socket.send(JSON.stringify({ type: 'ping', t: 5 }));
    assert.deepEqual(await resumed.next(), { type: 'pong', t: 5 });
    resumed.socket.close();
  });
});
