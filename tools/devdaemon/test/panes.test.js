// @ts-check
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { floodFrames } from '../src/flood.js';
import { encodeFrame, HISTORY_PAGE, KIND_OUTPUT, parseSince, SNAPSHOT_BYTES, SNAPSHOT_EVENTS } from '../src/panes.js';
import { findPaneInTree } from '../src/tree.js';
import { defaultTree, pane } from '../src/tree.js';
import { dial as openPane, greeted, readUntil, TEST_SHELL } from './helpers.js';

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL });
});
after(() => daemon.close());

/** @param {string} paneId @param {number | null} since @param {string} [base] */
const dial = (paneId, since = null, base = daemon.base) => openPane(base, paneId, since);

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

  it('generates the same output into frames that keep room for a header', () => {
    const plain = [...floodFrames(100_000, 7_000)];
    const roomy = [...floodFrames(100_000, 7_000, 9)];
    assert.equal(roomy.length, plain.length);
    roomy.forEach((frame, i) => assert.deepEqual(frame.subarray(9), plain[i]));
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

describe('agent pane log', () => {
  /** @type {import('../src/daemon.js').DevDaemon} */
  let own;
  before(async () => {
    own = await startDevDaemon({ port: 0 });
  });
  after(() => own.close());

  const agent = (/** @type {number | null} */ since = null) => dial('p_agent', since, own.base);
  /** Event frames until one matches `done`; every other frame is skipped. */
  async function eventsUntil(/** @type {Awaited<ReturnType<typeof dial>>} */ conn, /** @type {(e: any) => boolean} */ done) {
    const out = [];
    for (;;) {
      const frame = await conn.next();
      assert.ok(frame, 'the socket closed early');
      if (frame.type !== 'event') continue;
      out.push(frame);
      if (done(frame.event)) return out;
    }
  }
  const text = (/** @type {any} */ e) => e.blocks?.[0]?.text;

  it('resumes "since" after drops in the middle of a played turn with no event lost or repeated', async () => {
    let conn = await agent();
    const snap = await conn.next();
    assert.equal(snap.type, 'snapshot');
    let lastSeq = snap.seq;
    const steps = 60;
    const played = own.playAgent({ pane_id: 'p_agent', steps, interval_ms: 2 });
    assert.deepEqual(played, { first_seq: snap.seq + 1, last_seq: snap.seq + steps + 2 });

    /** @type {any[]} */
    const events = [];
    let drops = 0;
    while (lastSeq < played.last_seq) {
      const frame = await conn.next();
      if (frame === null) {
        conn = await agent(lastSeq);
        continue;
      }
      assert.equal(frame.type, 'event', 'a redial "since" gets event frames, never a snapshot');
      assert.equal(frame.seq, lastSeq + 1, 'events arrive in sequence without a gap');
      lastSeq = frame.seq;
      events.push(frame.event);
      if ((events.length === 10 || events.length === 30) && drops < 2) {
        drops += 1;
        assert.deepEqual(own.dropAgentSockets({ pane_id: 'p_agent' }), { dropped: 1 });
      }
    }
    assert.equal(drops, 2);
    assert.deepEqual(
      events.map((e) => (e.type === 'message.assistant' ? text(e) : e.type)),
      ['turn.started', ...Array.from({ length: steps }, (_, i) => `Step ${i + 1} of ${steps}`), 'turn.finished'],
    );
    const resumes = own.paneDials().filter((d) => d.since !== null);
    assert.equal(resumes.length, 2);
    conn.socket.close();
  });

  it('answers a message between turns with a reply turn: thinking, three calls, a streamed reply; a steer inside a turn joins it', async () => {
    const control = await greeted(own.base);
    const conn = await agent();
    await conn.next();
    conn.socket.send(JSON.stringify({ type: 'hello', client_features: ['question_secret'] }));
    conn.socket.send(JSON.stringify({ type: 'steer', text: 'hello agent', ref: 'r-1' }));
    // The tree's agent record follows the turn.
    const turnOf = async () => {
      for (;;) {
        const frame = await control.event();
        const agentPane = frame.state ? findPaneInTree(frame.state, 'p_agent') : null;
        if (agentPane?.agent) return agentPane.agent.turn;
      }
    };
    assert.equal(await turnOf(), 'running');
    const alone = (await eventsUntil(conn, (e) => e.type === 'turn.finished')).map((f) => f.event);
    assert.equal(await turnOf(), 'idle');
    const kinds = alone.map((e) => e.type).filter((t, i, all) => t !== 'message.assistant' || all[i - 1] !== t);
    assert.deepEqual(kinds, [
      'turn.started',
      'message.user',
      'message.assistant',
      'tool.call',
      'tool.result',
      'tool.call',
      'tool.result',
      'tool.call',
      'tool.result',
      'message.assistant',
      'usage',
      'turn.finished',
    ]);
    // The reply warms the prompt cache: its reading lies ahead of now.
    const usage = alone.find((e) => e.type === 'usage');
    assert.ok(usage.cache_expires_at * 1000 > Date.now());
    assert.equal(usage.cache_source, 'statusline');
    const user = alone[1];
    assert.deepEqual([user.text, user.ref, user.steered], ['hello agent', 'r-1', false]);
    assert.equal(alone[2].blocks[0].kind, 'thinking');
    const results = alone.filter((e) => e.type === 'tool.result');
    assert.deepEqual(results.map((r) => r.ok), [true, false, true]);
    const image = results[2].images[0];
    assert.equal(image.media_type, 'image/png');

    // The reply streams as deltas that join into the completed text, which names its message id.
    const replies = alone.filter((e, i) => e.type === 'message.assistant' && i > 2);
    const deltas = replies.filter((e) => e.streaming);
    const done = replies.at(-1);
    assert.ok(deltas.length > 3);
    assert.equal(done.streaming, false);
    assert.match(done.message_id, /^a-dev-/);
    assert.equal(deltas.map(text).join(''), text(done));
    assert.ok(text(done).startsWith('You said: hello agent\n\n'));
    assert.match(text(done), /```js\n[\s\S]*```/);
    assert.match(text(done), /\| File \| Lines \|/);

    // The picture comes back whole, chunk by chunk, as the PNG it claims to be.
    let offset = 0;
    const parts = [];
    for (let id = 10; ; id++) {
      const answer = await control.ask({ id, type: 'pane.media.get', pane_id: 'p_agent', media_id: image.id, offset });
      assert.equal(answer.type, 'ok');
      const chunk = answer.result;
      assert.deepEqual([chunk.media_type, chunk.bytes, chunk.offset], ['image/png', image.bytes, offset]);
      const bytes = Buffer.from(chunk.data, 'base64');
      parts.push(bytes);
      offset += bytes.length;
      if (chunk.done) break;
    }
    const png = Buffer.concat(parts);
    assert.ok(parts.length > 1);
    assert.equal(png.length, image.bytes);
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [240, 160]);
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ pane_id: 'p_agent', media_id: 'media-none', offset: 0 }, 'not_found'],
      [{ pane_id: 'p_shell', media_id: image.id, offset: 0 }, 'not_found'],
      [{ pane_id: 'p_agent', media_id: image.id, offset: -1 }, 'bad_request'],
      [{ pane_id: 'p_agent', media_id: image.id, offset: image.bytes + 1 }, 'bad_request'],
      [{ pane_id: 'p_agent', offset: 0 }, 'bad_request'],
    ])) {
      const refused = await control.ask({ id: 90, type: 'pane.media.get', ...params });
      assert.equal(refused.error?.code, code, JSON.stringify(params));
    }

    own.playAgent({ pane_id: 'p_agent', steps: 3, interval_ms: 50 });
    await eventsUntil(conn, (e) => e.type === 'turn.started');
    const png16 = Buffer.from('not really a png').toString('base64');
    conn.socket.send(JSON.stringify({ type: 'steer', text: 'also this', images: [{ media_type: 'image/png', data: png16 }] }));
    const inside = (await eventsUntil(conn, (e) => e.type === 'turn.finished')).map((f) => f.event);
    const steered = inside.find((e) => e.type === 'message.user');
    assert.deepEqual([steered.steered, steered.images, 'ref' in steered], [true, [{ media_type: 'image/png', bytes: 16 }], false]);
    assert.equal(inside.filter((e) => e.type === 'turn.started').length, 0);
    // Its answer comes once the turn's own messages are out, before the turn ends.
    assert.equal(text(inside.at(-2)), 'You said: also this');
    conn.socket.close();
    control.socket.close();
  });

  it('streams a played turn as one growing message when asked, and serves scripted media failures', async () => {
    const conn = await agent();
    await conn.next();
    own.playAgent({ pane_id: 'p_agent', steps: 4, interval_ms: 5, streaming: true });
    const events = (await eventsUntil(conn, (e) => e.type === 'turn.finished')).map((f) => f.event);
    const messages = events.filter((e) => e.type === 'message.assistant');
    assert.deepEqual(messages.map((e) => e.streaming), [true, true, true, true, false]);
    assert.equal(messages.slice(0, 4).map(text).join(''), 'Step 1 of 4\n\nStep 2 of 4\n\nStep 3 of 4\n\nStep 4 of 4');
    assert.equal(text(messages[4]), 'Step 1 of 4\n\nStep 2 of 4\n\nStep 3 of 4\n\nStep 4 of 4');

    conn.socket.send(JSON.stringify({ type: 'send', text: 'a picture' }));
    const turn = (await eventsUntil(conn, (e) => e.type === 'turn.finished')).map((f) => f.event);
    const image = turn.find((e) => e.type === 'tool.result' && e.images)?.images[0];
    const control = await greeted(own.base);
    const get = (/** @type {number} */ offset) =>
      control.ask({ id: 20 + offset, type: 'pane.media.get', pane_id: 'p_agent', media_id: image.id, offset });
    own.scriptAgent({ pane_id: 'p_agent', media: 'empty' });
    assert.deepEqual((await get(0)).result, { media_type: 'image/png', bytes: image.bytes, offset: 0, data: '', done: false });
    own.scriptAgent({ pane_id: 'p_agent', media: 'endless' });
    const endless = (await get(0)).result;
    assert.equal(endless.done, false);
    assert.ok(endless.data.length > 0);
    own.scriptAgent({ pane_id: 'p_agent', media: 'whole' });
    assert.equal((await get(0)).result.offset, 0);
    assert.throws(() => own.scriptAgent({ pane_id: 'p_agent', media: 'sometimes' }), /media must be one of/);
    control.socket.close();
    conn.socket.close();
  });

  it('plays the next reply as scripted: retried by the vendor first, or never answered', async () => {
    const conn = await agent();
    await conn.next();
    own.scriptAgent({ pane_id: 'p_agent', next_reply: 'retry' });
    conn.socket.send(JSON.stringify({ type: 'send', text: 'try hard' }));
    const retried = (await eventsUntil(conn, (e) => e.type === 'turn.finished')).map((f) => f.event);
    const retries = retried.filter((e) => e.type === 'retry.changed');
    assert.deepEqual(retries.map((e) => [e.retry_revision, e.retry_status]), [[1, 'waiting'], [2, 'recovered']]);
    assert.ok(retries[0].retry_next_at > retries[0].at);
    const notice = retried.find((e) => e.type === 'session.error');
    assert.deepEqual([notice.reason, notice.retry_id], ['retrying', retries[0].retry_id]);
    assert.ok(retried.some((e) => e.type === 'message.assistant' && e.message_id));

    own.scriptAgent({ pane_id: 'p_agent', next_reply: 'silent' });
    conn.socket.send(JSON.stringify({ type: 'send', text: 'anyone there?' }));
    const silent = (await eventsUntil(conn, (e) => e.type === 'turn.finished')).map((f) => f.event);
    assert.deepEqual(silent.map((e) => e.type), ['turn.started', 'message.user', 'session.error', 'turn.finished']);
    assert.equal(silent[2].reason, 'cli_silent');
    assert.equal('first_output_ms' in silent[3], false);
    // Scripted once: the reply after that is a normal one.
    conn.socket.send(JSON.stringify({ type: 'send', text: 'and now?' }));
    const normal = (await eventsUntil(conn, (e) => e.type === 'turn.finished')).map((f) => f.event);
    assert.ok(normal.some((e) => e.type === 'tool.call'));
    assert.throws(() => own.scriptAgent({ pane_id: 'p_agent', next_reply: 'maybe' }), /next_reply must be one of/);
    conn.socket.close();
  });

  it('appends scripted events, marks snapshots truncated, sends a truncated frame and refuses history as scripted', async () => {
    const http = `http://127.0.0.1:${own.port}/__devdaemon`;
    const post = async (/** @type {string} */ path, /** @type {unknown} */ body) => {
      const res = await fetch(`${http}/${path}`, { method: 'POST', body: JSON.stringify(body) });
      return [res.status, await res.json()];
    };
    const conn = await agent();
    const first = await conn.next();
    const [status, appended] = await post('agent/append', {
      pane_id: 'p_agent',
      events: [{ type: 'message.user', text: '<img src=x onerror=alert(1)>', images: [] }, { type: 'no.such.kind' }],
    });
    assert.equal(status, 200);
    assert.deepEqual(appended, { first_seq: first.seq + 1, last_seq: first.seq + 2 });
    const got = await eventsUntil(conn, (e) => e.type === 'no.such.kind');
    assert.equal(got[0].event.text, '<img src=x onerror=alert(1)>');
    assert.equal(typeof got[0].event.at, 'number');
    for (const [body, code] of /** @type {[unknown, number][]} */ ([
      [{ pane_id: 'p_agent', events: [] }, 400],
      [{ pane_id: 'p_agent', events: [{ text: 'no type' }] }, 400],
      [{ pane_id: 'p_shell', events: [{ type: 'usage' }] }, 404],
    ])) {
      assert.equal((await post('agent/append', body))[0], code, JSON.stringify(body));
    }

    assert.deepEqual(
      await post('agent/script', { pane_id: 'p_agent', truncated: 'earlier', history_warnings: ['3 events could not be read'], send_truncated: true }),
      [200, { sockets: 1 }],
    );
    let frame;
    do frame = await conn.next();
    while (frame.type !== 'truncated');
    assert.equal(frame.truncated_in, 'earlier');
    conn.socket.close();

    const fresh = await agent();
    const snap = await fresh.next();
    assert.deepEqual([snap.truncated, snap.truncated_in], [true, 'earlier']);
    assert.equal((await post('agent/script', { pane_id: 'p_agent', truncated: 'later' }))[0], 400);
    fresh.socket.send(JSON.stringify({ type: 'history', cursor: snap.older?.cursor ?? 'before:1' }));
    const page = await fresh.next();
    if (snap.older) assert.deepEqual(page.warnings, ['3 events could not be read']);
    for (const code of ['busy', 'failed']) {
      await post('agent/script', { pane_id: 'p_agent', history_error: { code, message: `history is ${code}` } });
      fresh.socket.send(JSON.stringify({ type: 'history', cursor: 'before:2' }));
      assert.deepEqual((await fresh.next()).error, { code, message: `history is ${code}` });
    }
    await post('agent/script', { pane_id: 'p_agent', history_error: null, truncated: null, history_warnings: null });
    fresh.socket.close();
  });

  it('snapshots only the newest events of a long log, and history pages reach back to the first exactly once', async () => {
    const conn = await agent();
    const before = (await conn.next()).seq;
    const steps = SNAPSHOT_EVENTS + HISTORY_PAGE;
    own.playAgent({ pane_id: 'p_agent', steps, interval_ms: 0 });
    await eventsUntil(conn, (e) => e.type === 'turn.finished');
    conn.socket.close();

    const fresh = await agent();
    const snap = await fresh.next();
    assert.equal(snap.seq, before + steps + 2);
    assert.equal(snap.events.length, SNAPSHOT_EVENTS);
    let held = snap.events;
    let older = snap.older?.cursor;
    let pages = 0;
    while (older !== undefined) {
      fresh.socket.send(JSON.stringify({ type: 'history', cursor: older }));
      const page = await fresh.next();
      assert.equal(page.cursor, older);
      held = [...page.events, ...held];
      older = page.older?.cursor;
      pages += 1;
    }
    assert.ok(pages >= 2);
    assert.equal(held.length, snap.seq);
    assert.equal(held[0].type, 'session.started');
    assert.equal(text(held.at(-2)), `Step ${steps} of ${steps}`);

    fresh.socket.send(JSON.stringify({ type: 'history', cursor: 'before:99999' }));
    assert.deepEqual((await fresh.next()).error.code, 'stale');
    fresh.socket.close();
  });

  it('scripts play and drop over HTTP, refusing what it cannot do', async () => {
    const http = `http://127.0.0.1:${own.port}/__devdaemon`;
    const post = async (/** @type {string} */ path, /** @type {unknown} */ body) => {
      const res = await fetch(`${http}/${path}`, { method: 'POST', body: JSON.stringify(body) });
      return [res.status, await res.json()];
    };
    const conn = await agent();
    await conn.next();
    assert.deepEqual(await post('agent/drop', {}), [200, { dropped: 1 }]);
    await conn.closed;
    assert.deepEqual((await post('agent/play', { pane_id: 'p_shell', steps: 1 }))[0], 404);
    assert.deepEqual((await post('agent/play', { pane_id: 'p_agent', steps: 0 }))[0], 400);
    assert.deepEqual((await post('agent/play', { pane_id: 'p_agent', steps: 2, interval_ms: 5000 }))[0], 400);
    const [status, played] = await post('agent/play', { pane_id: 'p_agent', steps: 2, interval_ms: 100 });
    assert.equal(status, 200);
    assert.equal(played.last_seq - played.first_seq, 3);
    assert.deepEqual(await post('agent/play', { pane_id: 'p_agent', steps: 2 }), [
      400,
      { code: 'busy', error: 'a turn is already playing on this pane' },
    ]);
    const dials = await (await fetch(`${http}/dials`)).json();
    assert.deepEqual(dials.at(-1), { pane: 'p_agent', since: null });
  });

  it('counts the pane streams open now in its status', async () => {
    const status = async () => (await (await fetch(`http://127.0.0.1:${own.port}/__devdaemon/status`)).json()).pane_streams;
    const before = await status();
    const one = await agent();
    await one.next();
    const two = await agent();
    await two.next();
    assert.equal((await status()).p_agent, (before.p_agent ?? 0) + 2);
    one.socket.close();
    two.socket.close();
    await Promise.all([one.closed, two.closed]);
    // The daemon's side ends a moment after the client's.
    for (let i = 0; i < 100 && (await status()).p_agent !== before.p_agent; i++) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(await status(), before);
  });

  it('holds a dropped stream away until it is released: every dial meanwhile is refused', async () => {
    const http = `http://127.0.0.1:${own.port}/__devdaemon`;
    const post = async (/** @type {string} */ path, /** @type {unknown} */ body) => {
      const res = await fetch(`${http}/${path}`, { method: 'POST', body: JSON.stringify(body) });
      return [res.status, await res.json()];
    };
    assert.deepEqual((await post('agent/drop', { pane_id: 'p_agent', hold: 'yes' }))[0], 400);
    assert.deepEqual((await post('agent/release', { pane_id: 'p_shell' }))[0], 404);
    const conn = await agent();
    const snap = await conn.next();
    assert.deepEqual(await post('agent/drop', { pane_id: 'p_agent', hold: true }), [200, { dropped: 1 }]);
    await conn.closed;
    await assert.rejects(agent(snap.seq), /Unexpected server response: 503/);
    assert.deepEqual(await post('agent/release', { pane_id: 'p_agent' }), [200, { released: 1 }]);
    assert.deepEqual(await post('agent/release', {}), [200, { released: 0 }]);
    const again = await agent(snap.seq);
    again.socket.close();
    await again.closed;
  });
});
