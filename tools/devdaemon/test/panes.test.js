// @ts-check
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { encodeFrame, KIND_OUTPUT, parseSince } from '../src/panes.js';
import { dial as openPane, greeted, readUntil, TEST_SHELL } from './helpers.js';

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL });
});
after(() => daemon.close());

/** @param {string} paneId @param {number | null} since */
const dial = (paneId, since = null) => openPane(daemon.base, paneId, since);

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

    const control = await greeted(daemon.base);
    const ask = control.ask;
    assert.deepEqual(await ask({ id: 2, type: 'pane.resize', pane_id: 'p_notes', cols: 101, rows: 33 }), {
      id: 2,
      type: 'ok',
      result: {},
    });
    const bad = /** @type {any} */ (await ask({ id: 3, type: 'pane.resize', pane_id: 'p_notes', cols: '101', rows: 33 }));
    assert.equal(bad.error.code, 'bad_request');
    const agent = /** @type {any} */ (await ask({ id: 4, type: 'pane.resize', pane_id: 'p_agent', cols: 80, rows: 24 }));
    assert.equal(agent.error.code, 'not_found');
    control.socket.close();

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
