// @ts-check
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { findPaneInTree } from '../src/tree.js';
import { withPane } from '../src/tree.js';
import { daemonSuite, dial } from './helpers.js';

const key = (/** @type {number} */ n) => n.toString(16).padStart(32, '0');

describe('blocking between sessions and session grants', () => {
  const suite = daemonSuite();
  const paneIn = (/** @type {string} */ id) => findPaneInTree(suite.daemon.tree(), id);
  /** @param {string} id @param {Record<string, unknown>} fields */
  const give = (id, fields) => {
    const tree = withPane(suite.daemon.tree(), id, (p) => ({ ...p, ...fields }));
    assert.ok(tree);
    suite.daemon.setTree(tree);
  };

  it('removes one blocker: the hold counts down and goes, the other session forgets it', async () => {
    give('p_agent', {
      block_hold: { remaining: 2 },
      blocked_by: [
        { pane_id: 'p_review', title: 'review', state: 'pending', satisfied: false },
        { pane_id: 'p_shell', title: 'shell', state: 'pending', satisfied: false },
        { pane_id: 'p_notes', title: 'notes', state: 'released', satisfied: true },
      ],
    });
    give('p_review', { blocks: ['p_agent'] });
    const remove = (/** @type {Record<string, unknown>} */ p) => suite.ask('pane.block.remove', { pane_id: 'p_agent', ...p });
    assert.equal((await remove({})).error.code, 'bad_request');
    assert.equal((await remove({ target_pane_id: 'p_board' })).error.code, 'not_found');
    assert.equal((await suite.ask('pane.block.remove', { pane_id: 'nope', target_pane_id: 'p_review' })).error.code, 'not_found');

    assert.equal((await remove({ target_pane_id: 'p_review' })).type, 'ok');
    assert.deepEqual(paneIn('p_agent')?.block_hold, { remaining: 1 });
    assert.deepEqual(paneIn('p_review')?.blocks, []);
    assert.equal((await remove({ target_pane_id: 'p_shell' })).type, 'ok');
    assert.equal(paneIn('p_agent')?.block_hold, undefined);
    // A released one is history, removed only when asked.
    assert.deepEqual(paneIn('p_agent')?.blocked_by.map((/** @type {any} */ b) => b.pane_id), ['p_notes']);
  });

  it('revokes one grant by key or every one, answering how many went', async () => {
    give('p_agent', {
      session_grants: [1, 2, 3].map((n) => ({ key: key(n), tool: 'ssh_run', label: `grant ${n}`, granted_at: n })),
    });
    const revoke = (/** @type {Record<string, unknown>} */ p) => suite.ask('pane.session_grants.revoke', { pane_id: 'p_agent', ...p });
    assert.equal((await revoke({ key: key(1).slice(1) })).error.code, 'bad_request');
    assert.equal((await suite.ask('pane.session_grants.revoke', { pane_id: 'p_shell' })).error.code, 'invalid_state');
    assert.deepEqual((await revoke({ key: key(2) })).result, { revoked: 1 });
    assert.deepEqual((await revoke({ key: key(2) })).result, { revoked: 0 });
    assert.deepEqual(paneIn('p_agent')?.session_grants.map((/** @type {any} */ g) => g.label), ['grant 1', 'grant 3']);
    assert.deepEqual((await revoke({})).result, { revoked: 2 });
    assert.deepEqual(paneIn('p_agent')?.session_grants, []);
  });

  it("takes a question's tag away once the person's message answers it", async () => {
    give('p_review', { tag: 'question', question: 'Ship it?', question_options: ['Yes'] });
    const conn = await dial(suite.daemon.base, 'p_review');
    await conn.next();
    conn.socket.send(JSON.stringify({ type: 'send', text: 'Yes' }));
    const tree = await suite.treeWhere((t) => findPaneInTree(t, 'p_review')?.tag === undefined);
    assert.equal(findPaneInTree(tree, 'p_review')?.question, undefined);
    conn.socket.close();
  });

  it('plays scripted events with the tree following, and answers the requests among them', async () => {
    const conn = await dial(suite.daemon.base, 'p_agent');
    await conn.next();
    const agent = () => paneIn('p_agent')?.agent;
    const play = (/** @type {Record<string, unknown>[]} */ events) => suite.daemon.agentEvents({ pane_id: 'p_agent', events });
    const before = agent()?.incoming_seq ?? 0;
    play([
      { type: 'turn.started', turn: 9 },
      { type: 'usage', context_used: 91000, context_size: 200000, cache_expires_at: 2_000_000_000, cache_source: 'estimate' },
      {
        type: 'permission.requested',
        request_id: 'perm-9',
        tool: 'AskUserQuestion',
        summary: 'a question',
        description: '',
        input: {},
        suggestions: [],
        questions: [{ question: 'Which?', options: [{ label: 'A' }], other: false }],
      },
    ]);
    assert.deepEqual(
      [agent()?.turn, agent()?.waiting_for, agent()?.context_used, agent()?.cache_source],
      ['awaiting_permission', 'question', 91000, 'estimate'],
    );
    const events = async (/** @type {string} */ type) => {
      for (;;) {
        const frame = await conn.next();
        assert.ok(frame, 'the socket closed early');
        if (frame.type === 'event' && frame.event.type === type) return frame.event;
      }
    };
    conn.socket.send(JSON.stringify({ type: 'permission', request_id: 'perm-9', behavior: 'allow', always: false, answers: [['B']] }));
    assert.match((await events('session.error')).message, /only its options/);
    conn.socket.send(JSON.stringify({ type: 'permission', request_id: 'perm-9', behavior: 'allow', always: false, answers: [['A']] }));
    assert.equal((await events('permission.resolved')).request_id, 'perm-9');
    assert.deepEqual([agent()?.turn, agent()?.waiting_for], ['running', null]);

    // A plugin call is mirrored in the tree until it is answered; "for this session" stores a grant.
    play([{ type: 'plugin.call.requested', request_id: 'call-9', plugin: 'ssh', tool: 'ssh_run', decisions: ['allow_once', 'session', 'deny'] }]);
    assert.equal(agent()?.pending_plugin_call?.request_id, 'call-9');
    const respond = (/** @type {Record<string, unknown>} */ p) => suite.ask('plugins.call.respond', { pane_id: 'p_agent', request_id: 'call-9', ...p });
    assert.equal((await respond({ decision: 'always_host' })).error.code, 'bad_request');
    assert.equal((await respond({ decision: 'session' })).type, 'ok');
    assert.equal(agent()?.pending_plugin_call, null);
    const grants = paneIn('p_agent')?.session_grants ?? [];
    assert.deepEqual(grants.map((/** @type {any} */ g) => [g.tool, /^[0-9a-f]{32}$/.test(g.key)]).at(-1), ['ssh_run', true]);

    // An unlock round takes its field, never keeps it, and resolves the call.
    play([{ type: 'plugin.unlock.requested', request_id: 'call-10', plugin: 'ssh', tool: 'ssh_run', field: { key: 'master', title: 'Master password', secret: true } }]);
    assert.equal(agent()?.pending_plugin_call?.kind, 'unlock');
    assert.equal((await respond({ request_id: 'call-10', inputs: { other: 'x' } })).error.code, 'bad_request');
    assert.equal((await respond({ request_id: 'call-10', inputs: { master: 'open sesame' } })).type, 'ok');
    assert.equal((await events('plugin.call.resolved')).decision, 'session');
    assert.equal((await events('plugin.call.resolved')).decision, 'unlocked');
    assert.doesNotMatch(JSON.stringify(suite.daemon.tree()), /open sesame/);

    play([{ type: 'turn.finished', turn: 9, stop_reason: 'end_turn' }]);
    assert.deepEqual([agent()?.turn, agent()?.incoming_seq], ['idle', before + 1]);
    conn.socket.close();
  });
});
