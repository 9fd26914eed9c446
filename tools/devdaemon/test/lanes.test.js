// @ts-check
// The lanes session: its background script's output, a lane stopped from the pane stream, and
// disconnecting a sub-session, refused while its parent awaits it.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { readAsk } from '../src/agentAsks.js';
import { LANES_PANE_ID, lanesEvents, OTHER_ARTIFACT_ID, REPORT_ARTIFACT_ID, scriptOutput, SCRIPT_RUN_MS } from '../src/lanes.js';
import { findPaneInTree, withLanesWorkspace } from '../src/tree.js';
import { daemonSuite, dial } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

describe('the lanes session', () => {
  before(() => suite.daemon.setTree(/** @type {any} */ (withLanesWorkspace(suite.daemon.tree()))));

  it('reads the script output once the pane is open, and fails one read when scripted', async () => {
    assert.equal((await ask('agent.process.output', { pane_id: 'p_lanes', task_id: 'b_lanes' })).error?.code, 'not_found');
    const conn = await dial(suite.daemon.base, 'p_lanes');
    const snapshot = await conn.next();
    assert.equal(snapshot.type, 'snapshot');
    const read = await ask('agent.process.output', { pane_id: 'p_lanes', task_id: 'b_lanes' });
    assert.equal(read.type, 'ok');
    assert.deepEqual(Object.keys(read.result).sort(), ['ended', 'size', 'text', 'truncated']);
    assert.equal(read.result.ended, false);
    assert.equal((await ask('agent.process.output', { pane_id: 'p_lanes', task_id: 'nope' })).error?.code, 'not_found');
    assert.equal((await ask('agent.process.output', { pane_id: 'p_lanes' })).error?.code, 'bad_request');
    suite.daemon.setScript({ processOutputFault: true });
    assert.equal((await ask('agent.process.output', { pane_id: 'p_lanes', task_id: 'b_lanes' })).error?.code, 'unavailable');
    assert.equal((await ask('agent.process.output', { pane_id: 'p_lanes', task_id: 'b_lanes' })).type, 'ok');

    // A running lane ends "stopped"; its workflow's unfinished agents stop with it.
    conn.socket.send(JSON.stringify({ type: 'stop_subagent', task_id: 'a7' }));
    const seen = [];
    for (;;) {
      const frame = await conn.next();
      seen.push(frame.event);
      if (frame.event?.type === 'subagent.finished') break;
    }
    const workflow = seen.find((e) => e.type === 'workflow.updated');
    assert.deepEqual(workflow.agents.map((/** @type {any} */ a) => a.state), ['done', 'stopped', 'stopped']);
    assert.equal(seen.at(-1).status, 'stopped');
    conn.socket.close();
  });

  it('grows the output for 20 s, then ends it with the exit line', () => {
    assert.equal(scriptOutput(0, 0), '');
    assert.ok(scriptOutput(0, 1000).length < scriptOutput(0, 2000).length);
    assert.match(scriptOutput(0, SCRIPT_RUN_MS), /exit code 3\n$/);
  });

  it('holds the lanes the cards show', () => {
    const events = lanesEvents(1_000_000);
    const lanes = events.filter((e) => e.type === 'subagent.started').map((e) => e.task_id);
    assert.deepEqual(lanes, ['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8']);
    assert.equal(events.filter((e) => e.parent_tool_use_id === 'task-a5' && e.type === 'tool.call').length, 30);
    assert.ok(events.some((e) => e.type === 'tool.result' && typeof e.output === 'string' && e.output.includes('https:\\/\\/')));
  });

  it('disconnects a linked child, and refuses the awaited one', async () => {
    const refused = await ask('pane.link.disconnect', { pane_id: 'p_kid_wait', parent_pane_id: 'p_parent' });
    assert.equal(refused.error?.code, 'invalid_state');
    assert.equal((await ask('pane.link.disconnect', { pane_id: 'p_kid_link', parent_pane_id: 'p_agent' })).error?.code, 'invalid_state');
    assert.equal((await ask('pane.link.disconnect', { pane_id: 'p_kid_link', parent_pane_id: 'p_parent' })).type, 'ok');
    const tree = suite.daemon.tree();
    assert.equal(findPaneInTree(tree, 'p_kid_link')?.links?.parent, undefined);
    assert.deepEqual(findPaneInTree(tree, 'p_parent')?.links?.children.map((/** @type {any} */ c) => c.pane_id), ['p_kid_wait', 'p_kid_fail']);
  });
});

describe('the lanes session\'s artifacts', () => {
  before(() => suite.daemon.addLanes());

  it('lists the report as the pane\'s own at its latest version, and opens it in the chat\'s tab', async () => {
    const mine = await ask('artifacts.list', { pane_id: LANES_PANE_ID });
    assert.deepEqual(mine.result.artifacts.map((/** @type {any} */ a) => [a.id, a.workspace_id, a.version, a.upload]), [[REPORT_ARTIFACT_ID, 'w_lanes', 3, 'local']]);
    const all = await ask('artifacts.list', {});
    const other = all.result.artifacts.find((/** @type {any} */ a) => a.id === OTHER_ARTIFACT_ID);
    assert.notEqual(other?.workspace_id, 'w_lanes');
    suite.daemon.setScript({ openNeedsTab: true });
    const opened = await ask('artifacts.open', { workspace_id: 'w_lanes', artifact_id: REPORT_ARTIFACT_ID, tab_id: 't_lanes' });
    assert.equal(opened.result.tab_id, 't_lanes');
    const tab = suite.daemon.tree().workspaces.find((/** @type {any} */ w) => w.id === 'w_lanes').tabs.find((/** @type {any} */ t) => t.id === 't_lanes');
    assert.deepEqual(tab.panes.map((/** @type {any} */ p) => p.kind), ['agent', 'artifact']);
    assert.equal((await ask('artifacts.open', { workspace_id: 'w_lanes', artifact_id: REPORT_ARTIFACT_ID, tab_id: 't_none' })).error?.code, 'not_found');
    suite.daemon.setScript({});
  });
});

describe('a plugin call for another machine', () => {
  const ask = (/** @type {unknown} */ target_machine) => readAsk({ kind: 'plugin_call', plugin: 'ssh', tool: 'run', decisions: ['allow_once', 'deny'], target_machine }, 1);
  it('keeps a well-formed target and refuses others', () => {
    assert.deepEqual(ask({ machine_id: `m_${'a'.repeat(32)}`, name: 'build box' }).request.target_machine, { machine_id: `m_${'a'.repeat(32)}`, name: 'build box' });
    assert.equal(ask({ machine_id: 'auto', name: '' }).request.target_machine.machine_id, 'auto');
    for (const bad of [null, 'm_1', { machine_id: 'box', name: 'x' }, { machine_id: 'auto' }])
      assert.throws(() => ask(bad), /target_machine/);
  });
});
