// @ts-check
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { CACHE_SECONDS, COMMANDS, SWITCH_REFUSED } from '../src/agentSession.js';
import { startDevDaemon } from '../src/daemon.js';
import { findPaneInTree } from '../src/tree.js';
import { dial, greeted } from './helpers.js';

describe('agent session frames', () => {
  /** @type {import('../src/daemon.js').DevDaemon} */
  let own;
  /** @type {Awaited<ReturnType<typeof greeted>>} */
  let control;
  let id = 100;
  before(async () => {
    own = await startDevDaemon({ port: 0 });
    control = await greeted(own.base);
  });
  after(async () => {
    control.socket.close();
    await own.close();
  });
  const ask = (/** @type {string} */ type, /** @type {Record<string, unknown>} */ params) => control.ask({ id: id++, type, ...params });
  const agentRecord = () => findPaneInTree(own.tree(), 'p_agent');
  /** Frames until one matches `done`; answers that frame. */
  async function frameWhere(/** @type {Awaited<ReturnType<typeof dial>>} */ conn, /** @type {(f: any) => boolean} */ done) {
    for (;;) {
      const frame = await conn.next();
      assert.ok(frame, 'the socket closed early');
      if (done(frame)) return frame;
    }
  }
  const event = (/** @type {string} */ type) => (/** @type {any} */ f) => f.type === 'event' && f.event.type === type;

  it('advertises its capabilities and commands, one of them unsupported', async () => {
    const conn = await dial(own.base, 'p_agent');
    const snap = await conn.next();
    const started = snap.events.find((/** @type {any} */ e) => e.type === 'session.started');
    assert.deepEqual(started.capabilities, ['restart', 'steer', 'rewind', 'fresh_restart', 'context_exact_count']);
    assert.deepEqual(started.commands, COMMANDS);
    assert.equal(started.commands.filter((/** @type {any} */ c) => c.unsupported).length, 1);
    assert.ok(started.commands.some((/** @type {any} */ c) => c.group === 'user'));
    // The recording's cache is read as warm from the daemon's start, not from its recorded date.
    const usage = snap.events.find((/** @type {any} */ e) => e.type === 'usage');
    assert.ok(usage.cache_expires_at * 1000 > Date.now());
    assert.ok(usage.cache_expires_at * 1000 <= Date.now() + CACHE_SECONDS * 1000);
    conn.socket.close();
  });

  it('holds a send made during a turn in the queue, gives it back on unqueue, and sends the rest when the turn ends', async () => {
    const conn = await dial(own.base, 'p_agent');
    await conn.next();
    own.playAgent({ pane_id: 'p_agent', steps: 200, interval_ms: 20 });
    await frameWhere(conn, event('turn.started'));
    conn.socket.send(JSON.stringify({ type: 'send', text: 'later one', images: [], ref: 'r1' }));
    conn.socket.send(JSON.stringify({ type: 'send', text: 'later two', images: [{ media_type: 'image/png', data: 'iVBORw0KGgo=' }] }));
    for (;;) {
      const frame = await control.event();
      if (frame.event === 'state.changed' && findPaneInTree(frame.state, 'p_agent')?.agent?.queued?.length === 2) break;
    }
    assert.deepEqual(agentRecord()?.agent.queued, [
      { id: 'q1', text: 'later one', images: 0, origin: 'person' },
      { id: 'q2', text: 'later two', images: 1, origin: 'person' },
    ]);
    conn.socket.send(JSON.stringify({ type: 'unqueue', prompt_id: 'q2' }));
    const taken = await frameWhere(conn, (f) => f.type === 'unqueued');
    assert.deepEqual(taken, {
      type: 'unqueued',
      prompt_id: 'q2',
      taken: true,
      prompt: { id: 'q2', text: 'later two', images: [{ media_type: 'image/png', data: 'iVBORw0KGgo=' }], skills: [], origin: 'person' },
    });
    conn.socket.send(JSON.stringify({ type: 'unqueue', prompt_id: 'q2' }));
    assert.deepEqual(await frameWhere(conn, (f) => f.type === 'unqueued'), { type: 'unqueued', prompt_id: 'q2', taken: false });

    // Interrupting ends the turn; the held prompt then starts the next one.
    conn.socket.send(JSON.stringify({ type: 'interrupt' }));
    const finished = await frameWhere(conn, event('turn.finished'));
    assert.equal(finished.event.interrupted_by, 'user');
    const next = await frameWhere(conn, event('message.user'));
    assert.deepEqual([next.event.text, next.event.ref, next.event.steered], ['later one', 'r1', false]);
    assert.deepEqual(agentRecord()?.agent.queued, []);
    await frameWhere(conn, event('turn.finished'));
    conn.socket.close();
  });

  it('acknowledges each switch with its event and writes it into the tree, and refuses what is wrong', async () => {
    const conn = await dial(own.base, 'p_agent');
    await conn.next();
    const cases = [
      [{ type: 'set_permission_mode', mode: 'plan' }, 'mode.changed', { mode: 'plan' }, { permission_mode: 'plan' }],
      [{ type: 'set_model', model: 'opus' }, 'model.changed', { model: 'opus' }, { model: 'opus' }],
      [{ type: 'set_effort', level: 'high' }, 'effort.changed', { level: 'high' }, { effort: 'high' }],
      [{ type: 'set_speed', speed: 'fast' }, 'speed.changed', { level: 'fast' }, { speed_mode: 'fast' }],
    ];
    for (const [frame, type, fields, tree] of cases) {
      conn.socket.send(JSON.stringify(frame));
      const ack = await frameWhere(conn, event(/** @type {string} */ (type)));
      assert.deepEqual({ ...ack.event, at: 0 }, { type, at: 0, ...fields });
      assert.deepEqual({ ...agentRecord()?.agent, ...tree }, agentRecord()?.agent);
    }
    for (const wrong of [{ type: 'set_speed', speed: 'warp' }, { type: 'set_model', model: '' }]) {
      conn.socket.send(JSON.stringify(wrong));
      const refused = await frameWhere(conn, event('session.error'));
      assert.deepEqual([refused.event.message, refused.event.fatal, 'reason' in refused.event], [SWITCH_REFUSED, false, false]);
    }
    own.scriptAgent({ pane_id: 'p_agent', refuse_switch: true });
    conn.socket.send(JSON.stringify({ type: 'set_model', model: 'haiku' }));
    await frameWhere(conn, event('session.error'));
    assert.equal(agentRecord()?.agent.model, 'opus');
    conn.socket.close();
  });

  it('checks the restart options, refuses an unforced restart of a running agent, and forces one', async () => {
    const refused = await ask('pane.restart', { pane_id: 'p_agent' });
    assert.equal(refused.error.code, 'invalid_state');
    assert.match(refused.error.message, / is still running$/);
    for (const bad of [{ force: 'yes' }, { rewind_to: '' }, { fresh: { text: 'x' } }, { profile_id: 3 }]) {
      const answer = await ask('pane.restart', { pane_id: 'p_agent', ...bad });
      assert.equal(answer.error.code, 'bad_request', JSON.stringify(bad));
    }
    assert.deepEqual((await ask('pane.restart', { pane_id: 'p_agent', force: true, profile_id: '' })).result, {});
    assert.equal((await ask('pane.restart', { pane_id: 'p_agent', rewind_to: 'u-1' })).error.code, 'not_found');
  });

  it('keeps the conversation before a rewind as an earlier one, closed by its note, and times every turn', async () => {
    const before = await dial(own.base, 'p_agent');
    const held = (await before.next()).events;
    before.socket.send(JSON.stringify({ type: 'send', text: 'one more thing' }));
    const sent = await frameWhere(before, event('message.user'));
    assert.match(sent.event.message_id, /^u-dev-s\d+$/);
    const finished = await frameWhere(before, event('turn.finished'));
    assert.ok(finished.event.first_output_ms >= 0 && finished.event.started_at <= finished.event.at);
    before.socket.close();

    assert.deepEqual((await ask('pane.restart', { pane_id: 'p_agent', rewind_to: sent.event.message_id })).result, {});
    const after = await dial(own.base, 'p_agent');
    const events = (await after.next()).events;
    const note = events.at(-1);
    assert.deepEqual([note.type, note.reason, note.fatal], ['session.error', 'new_conversation', false]);
    assert.match(note.message, /^Rewound to before “one more thing”/);
    // The earlier conversation is all there, up to the reply the rewound message got.
    assert.ok(events.some((/** @type {any} */ e) => e.message_id === sent.event.message_id));
    assert.deepEqual(events.slice(0, 3).map((/** @type {any} */ e) => e.type), held.slice(0, 3).map((/** @type {any} */ e) => e.type));
    after.socket.close();
  });

  it('starts a new conversation from a reviewed seed: the old one kept above its note, the seed sent first', async () => {
    assert.deepEqual((await ask('pane.restart', { pane_id: 'p_agent', fresh: { session_id: 's-dev-1', text: 'Start over: fix the build' } })).result, {});
    const after = await dial(own.base, 'p_agent');
    const events = (await after.next()).events;
    const at = events.findLastIndex((/** @type {any} */ e) => e.reason === 'new_conversation');
    assert.ok(at > 0);
    assert.match(events[at].message, /^A new conversation starts from the latest message/);
    const seed = events.slice(at).find((/** @type {any} */ e) => e.type === 'message.user');
    assert.equal(seed?.text, 'Start over: fix the build');
    after.socket.close();
  });

  it('exits on request and resumes on the next message, its snapshot before the echo', async () => {
    const conn = await dial(own.base, 'p_agent');
    await conn.next();
    own.exitAgent({ pane_id: 'p_agent', code: 2 });
    assert.deepEqual(await frameWhere(conn, (f) => f.type === 'exit'), { type: 'exit', code: 2 });
    assert.deepEqual([agentRecord()?.status, agentRecord()?.exit_code], ['exited', 2]);
    // A later dial is told at once.
    const late = await dial(own.base, 'p_agent');
    assert.equal((await late.next()).type, 'snapshot');
    assert.deepEqual(await late.next(), { type: 'exit', code: 2 });
    late.socket.close();
    assert.throws(() => own.exitAgent({ pane_id: 'p_agent', code: 'x' }), /code must be a whole number/);

    conn.socket.send(JSON.stringify({ type: 'send', text: 'wake up', images: [] }));
    const order = [];
    for (;;) {
      const frame = await conn.next();
      assert.ok(frame);
      if (frame.type === 'snapshot') order.push('snapshot');
      if (frame.type === 'event' && frame.event.type === 'message.user') {
        order.push(frame.event.text);
        break;
      }
    }
    assert.deepEqual(order, ['snapshot', 'wake up']);
    assert.equal(agentRecord()?.status, 'running');
    await frameWhere(conn, event('turn.finished'));
    conn.socket.close();
  });
});
