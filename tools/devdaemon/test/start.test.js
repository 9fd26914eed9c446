// @ts-check
// Starting sessions: a tab in a workspace, an agent pane with its own log and a first message
// it takes, a terminal running a command in its worktree, the priority, and the refusals.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { findPaneInTree } from '../src/tree.js';
import { daemonSuite, dial, readUntil } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere } = suite;

const tabOf = (/** @type {any} */ tree, /** @type {string} */ id) =>
  tree.workspaces.flatMap((/** @type {any} */ w) => w.tabs).find((/** @type {any} */ t) => t.id === id);

/** A new tab in the demo workspace. @param {string} name */
async function newTab(name = 'session') {
  const reply = await ask('tab.create', { workspace_id: 'w_demo', name });
  assert.equal(reply.type, 'ok', JSON.stringify(reply));
  return /** @type {string} */ (reply.result.tab.id);
}

describe('starting sessions', () => {
  it('makes a tab with the name asked, cleaned, and refuses a missing workspace or a bad name', async () => {
    const id = await newTab('plan\u202e the day');
    const tree = await treeWhere((t) => tabOf(t, id) !== undefined);
    assert.deepEqual(tabOf(tree, id), { id, name: 'plan the day', panes: [] });
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ workspace_id: 'w_gone', name: 'x' }, 'not_found'],
      [{ workspace_id: 'w_demo', name: 'x'.repeat(201) }, 'bad_request'],
      [{ name: 'x' }, 'bad_request'],
    ])) {
      assert.equal((await ask('tab.create', params)).error.code, code, JSON.stringify(params));
    }
  });

  it('starts an agent with its own log and takes the first message: answered queued, then replied to', async () => {
    const tab = await newTab();
    const reply = await ask('pane.create', {
      tab_id: tab,
      kind: 'agent',
      agent: { vendor: 'claude', model: 'opus', permission_mode: 'plan', effort: 'high', worktree: { branch: 'agent/fix', create: true } },
      first_message: 'Fix the build',
    });
    assert.equal(reply.result.first_message, 'queued');
    const paneId = reply.result.pane.id;
    const tree = await treeWhere((t) => findPaneInTree(t, paneId) !== null);
    const pane = findPaneInTree(tree, paneId);
    assert.equal(pane?.cwd, '/home/dev/demo/.tarvo-worktrees/agent/fix');
    assert.deepEqual({ model: pane?.agent.model, mode: pane?.agent.permission_mode, effort: pane?.agent.effort }, { model: 'opus', mode: 'plan', effort: 'high' });

    const stream = await dial(suite.daemon.base, paneId);
    const snapshot = await stream.next();
    const events = snapshot.events.map((/** @type {any} */ e) => e.event ?? e);
    assert.equal(events[0].type, 'session.started');
    // The first message is the only prompt, once.
    const users = [];
    for (const e of events) if (e.type === 'message.user') users.push(e.text);
    for (;;) {
      if (users.length > 0) break;
      const frame = await stream.next();
      if (frame?.event?.type === 'message.user') users.push(frame.event.text);
    }
    assert.deepEqual(users, ['Fix the build']);
    stream.socket.close();
  });

  it('names a tab under its automatic name after the first message, never one the person named', async () => {
    const auto = await newTab('New agent session');
    const kept = await newTab('New agent session');
    assert.equal((await ask('tab.rename', { tab_id: kept, name: 'New agent session' })).type, 'ok');
    const message = 'Tidy the notes folder\n\nWhen you are done:\n- Run the tests';
    for (const tab of [kept, auto]) {
      await ask('pane.create', { tab_id: tab, kind: 'agent', agent: { vendor: 'claude' }, first_message: message });
    }
    const tree = await treeWhere((t) => tabOf(t, auto)?.name === 'Tidy the notes folder');
    assert.equal(tabOf(tree, kept).name, 'New agent session');
  });

  it('refuses what the daemon would refuse in an agent pane.create, leaving the tab empty', async () => {
    const tab = await newTab();
    for (const [agent, extra, code] of /** @type {[unknown, Record<string, unknown>, string][]} */ ([
      [{ vendor: 'claude', effort: 'ultra' }, {}, 'bad_request'],
      [{ vendor: 'claude', speed_mode: 'fast', profile_id: 'p1' }, {}, 'bad_request'],
      [{ vendor: 'claude', args: Array.from({ length: 17 }, (_, i) => `--a${i}`) }, {}, 'bad_request'],
      [{ vendor: 'claude' }, { first_message: 'x'.repeat(32769) }, 'bad_request'],
      [{ vendor: 'claude', profile_id: 'nobody' }, {}, 'not_found'],
      [{ model: 'opus' }, {}, 'bad_request'],
    ])) {
      const reply = await ask('pane.create', { tab_id: tab, kind: 'agent', agent, ...extra });
      assert.equal(reply.error?.code, code, JSON.stringify(agent));
    }
    assert.equal((await ask('pane.create', { tab_id: 't_gone', kind: 'terminal' })).error.code, 'not_found');
    assert.deepEqual(tabOf(suite.daemon.tree(), tab).panes, []);
  });

  it('runs a command in a terminal of the asked size; a clean end removes the pane and keeps the tab', async () => {
    const tab = await newTab('task');
    const reply = await ask('pane.create', { tab_id: tab, kind: 'terminal', command: ['sh', '-c', 'echo size=$(stty size); read done'], cols: 91, rows: 33 });
    const paneId = reply.result.pane.id;
    const stream = await dial(suite.daemon.base, paneId);
    const text = await readUntil(stream, (t) => /size=\d+ \d+/.test(t));
    assert.match(text, /size=33 91/);
    stream.socket.send(Buffer.from('\r'));
    const after = await treeWhere((t) => tabOf(t, tab)?.panes.length === 0);
    assert.ok(tabOf(after, tab));
    stream.socket.close();
  });

  it('sets and clears a pane priority and refuses an unknown level', async () => {
    assert.equal((await ask('pane.session_meta', { pane_id: 'p_agent', priority: 'high' })).type, 'ok');
    await treeWhere((t) => findPaneInTree(t, 'p_agent')?.priority === 'high');
    assert.equal(findPaneInTree(suite.daemon.tree(), 'p_agent')?.priority_by, 'user');
    for (const priority of ['soon', null, undefined]) {
      assert.equal((await ask('pane.session_meta', { pane_id: 'p_agent', priority })).error.code, 'bad_request');
    }
    assert.equal((await ask('pane.session_meta', { pane_id: 'p_agent', priority: 'none' })).type, 'ok');
    await treeWhere((t) => findPaneInTree(t, 'p_agent')?.priority === undefined);
    assert.equal(findPaneInTree(suite.daemon.tree(), 'p_agent')?.priority_by, undefined);
  });
});
