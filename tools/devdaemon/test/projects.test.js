// @ts-check
// A shared workspace's record on the development daemon: read as the script set it, written by
// the stamps that stand over the held ones, each under the scope its write needs.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere } = suite;
const PID = `p_${'a'.repeat(32)}`;
const M1 = `m_${'1'.repeat(32)}`;
const M2 = `m_${'2'.repeat(32)}`;

describe("a shared workspace's record", () => {
  it('is read as set, and takes only the stamps that stand over the held ones', async () => {
    const tree = suite.daemon.tree();
    suite.daemon.setTree({
      ...tree,
      workspaces: [...tree.workspaces, { id: 'w_api', name: 'api', cwd: '/src/api', project: { id: PID, digest: 'd-start' }, tabs: [] }],
    });
    suite.daemon.setScript({ projectFields: { w_api: { name: { value: 'api', updated_at: 10, machine_id: M1 } } } });
    const read = (await ask('workspace.project.get', { workspace_id: 'w_api' })).result.project;
    assert.deepEqual(read, { id: PID, digest: 'd-start', fields: { name: { value: 'api', updated_at: 10, machine_id: M1 } } });

    const set = await ask('workspace.project.set', {
      workspace_id: 'w_api',
      project: {
        id: PID,
        fields: {
          name: { value: 'old name', updated_at: 5, machine_id: M2 },
          'tool_access.bash': { value: 'allow', updated_at: 20, machine_id: M2 },
        },
      },
      carry: true,
    });
    assert.deepEqual(set.result.accepted, { name: false, 'tool_access.bash': true });
    const pushed = await treeWhere((t) => t.workspaces.some((/** @type {any} */ w) => w.id === 'w_api' && w.project.digest !== 'd-start'));
    const digest = pushed.workspaces.find((/** @type {any} */ w) => w.id === 'w_api').project.digest;
    assert.equal(set.result.project.digest, digest);
    assert.equal((await ask('workspace.project.get', { workspace_id: 'w_api' })).result.project.fields['tool_access.bash'].value, 'allow');
    assert.equal((await ask('workspace.project.get', { workspace_id: 'w_demo' })).error.code, 'invalid_state');
  });

  it('refuses a field the connection may not write', async () => {
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const limited = await connect(suite.daemon.base);
    await limited.ask(HELLO);
    const refused = await limited.ask({
      id: 2,
      type: 'workspace.project.set',
      workspace_id: 'w_api',
      project: { id: PID, fields: { 'approval.x': { value: true, updated_at: 30, machine_id: M2 } } },
    });
    assert.deepEqual([refused.error.code, refused.error.data], ['forbidden', { field: 'approval.x' }]);
    const plain = await limited.ask({
      id: 3,
      type: 'workspace.project.set',
      workspace_id: 'w_api',
      project: { id: PID, fields: { needs_gpu: { value: true, updated_at: 30, machine_id: M2 } } },
    });
    assert.deepEqual(plain.result.accepted, { needs_gpu: true });
    limited.socket.close();
    suite.daemon.setScript({});
  });
});
