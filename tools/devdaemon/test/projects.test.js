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

describe('the start-on machine and stopping sharing', () => {
  const notes = (/** @type {any} */ tree) => tree.workspaces.find((/** @type {any} */ w) => w.id === 'w_notes');

  it('mirrors fixed_machine into the tree, a fresh stamp made here, and null removes it', async () => {
    const set = (/** @type {unknown} */ value, /** @type {number} */ updated_at) =>
      ask('workspace.project.set', { workspace_id: 'w_notes', project: { id: notes(suite.daemon.tree()).project.id, fields: { fixed_machine: { value, updated_at } } } });
    const pinned = await set(M2, 100);
    assert.deepEqual(pinned.result.accepted, { fixed_machine: true });
    assert.match(pinned.result.project.fields.fixed_machine.machine_id, /^m_[0-9a-f]{32}$/);
    assert.equal(notes(await treeWhere((t) => notes(t).fixed_machine === M2)).fixed_machine, M2);
    assert.equal((await set('not a machine', 200)).error.code, 'bad_request');
    assert.deepEqual((await set(null, 50)).result.accepted, { fixed_machine: false });
    await set(null, 300);
    assert.equal(Object.hasOwn(notes(await treeWhere((t) => notes(t).fixed_machine === undefined)), 'fixed_machine'), false);
  });

  it('loses honestly to a scripted stamp ahead of now', async () => {
    const ahead = Date.now() + 3_600_000;
    const tree = suite.daemon.tree();
    suite.daemon.setTree({ ...tree, workspaces: [...tree.workspaces, { id: 'w_web', name: 'web', cwd: '/src/web', project: { id: PID }, tabs: [] }] });
    suite.daemon.setScript({ projectFields: { w_web: { fixed_machine: { value: M1, updated_at: ahead, machine_id: M1, active: false, reason: 'over_cap' } } } });
    const project = { id: PID, fields: { fixed_machine: { value: null, updated_at: Date.now() } } };
    assert.deepEqual((await ask('workspace.project.set', { workspace_id: 'w_web', project })).result.accepted, { fixed_machine: false });
    const stored = (await ask('workspace.project.get', { workspace_id: 'w_web' })).result.project.fields.fixed_machine;
    assert.equal(stored.active, false);
    project.fields.fixed_machine.updated_at = stored.updated_at + 1;
    assert.deepEqual((await ask('workspace.project.set', { workspace_id: 'w_web', project })).result.accepted, { fixed_machine: true });
    suite.daemon.setScript({});
  });

  it('detaches a shared workspace, keeping its sessions; refuses an unshared one and a device without both scopes', async () => {
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const limited = await connect(suite.daemon.base);
    await limited.ask(HELLO);
    const refused = await limited.ask({ id: 2, type: 'workspace.project.detach', workspace_id: 'w_notes' });
    assert.equal(refused.error.code, 'forbidden');
    limited.socket.close();
    suite.daemon.setScript({});
    const before = notes(suite.daemon.tree()).tabs.length;
    assert.deepEqual((await ask('workspace.project.detach', { workspace_id: 'w_notes' })).result, {});
    const after = notes(await treeWhere((t) => notes(t).project === undefined));
    assert.equal(after.tabs.length, before);
    assert.equal(Object.hasOwn(after, 'fixed_machine'), false);
    assert.equal((await ask('workspace.project.detach', { workspace_id: 'w_notes' })).error.code, 'invalid_state');
    assert.equal((await ask('workspace.project.detach', { workspace_id: 'w_gone' })).error.code, 'not_found');
  });

  it('shares an unshared workspace: an empty set mints and stamps it, a set naming a project joins it', async () => {
    const tree = suite.daemon.tree();
    suite.daemon.setTree({
      ...tree,
      workspaces: [
        ...tree.workspaces,
        { id: 'w_solo', name: 'solo', cwd: '/src/solo', needs_gpu: true, tabs: [] },
        { id: 'w_other', name: 'other', cwd: '/src/other', tabs: [] },
      ],
    });
    assert.equal((await ask('workspace.project.set', { workspace_id: 'w_solo', project: { fields: { name: { value: 'x', updated_at: 1 } } } })).error.code, 'bad_request');
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const limited = await connect(suite.daemon.base);
    await limited.ask(HELLO);
    const minted = (await limited.ask({ id: 3, type: 'workspace.project.set', workspace_id: 'w_solo', project: { fields: {} } })).result;
    limited.socket.close();
    suite.daemon.setScript({});
    assert.match(minted.project.id, /^p_[0-9a-f]{32}$/);
    assert.deepEqual(minted.unstamped, ['permissions']);
    assert.deepEqual([minted.project.fields.name.value, minted.project.fields.needs_gpu.value], ['solo', true]);
    const solo = (/** @type {any} */ t) => t.workspaces.find((/** @type {any} */ w) => w.id === 'w_solo');
    assert.equal(solo(suite.daemon.tree()).project.id, minted.project.id);
    const joined = (await ask('workspace.project.set', { workspace_id: 'w_other', project: minted.project })).result;
    assert.equal(joined.project.id, minted.project.id);
    assert.deepEqual((await ask('workspace.project.get', { workspace_id: 'w_other' })).result.project.fields, minted.project.fields);
    // A workspace made as a member carries the record from its first moment.
    const made = (await ask('workspace.create', { name: 'again', cwd: '/src/again', project: minted.project })).result.workspace.id;
    assert.deepEqual((await ask('workspace.project.get', { workspace_id: made })).result.project.fields, minted.project.fields);
    assert.equal((await ask('workspace.create', { name: 'bad', project: { id: 'nope', fields: {} } })).error.code, 'bad_request');
  });

  it('refuses a new member whose record holds a field the device may not write there', async () => {
    const tree = suite.daemon.tree();
    suite.daemon.setTree({
      ...tree,
      workspaces: [...tree.workspaces, { id: 'w_loose', name: 'loose', cwd: '/src/loose', tabs: [] }],
    });
    const project = {
      id: PID,
      fields: {
        name: { value: 'api', updated_at: 10, machine_id: M1 },
        'tool_access.ssh': { value: 'off', updated_at: 10, machine_id: M1 },
      },
    };
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const limited = await connect(suite.daemon.base);
    await limited.ask(HELLO);
    const create = await limited.ask({ id: 2, type: 'workspace.create', name: 'api', cwd: '/src/api2', project });
    const clone = await limited.ask({ id: 3, type: 'workspace.create', name: 'api', cwd: '/src/api3', clone: { url: 'git@github.com:dev/api.git' }, project });
    const join = await limited.ask({ id: 4, type: 'workspace.project.set', workspace_id: 'w_loose', project });
    const unstamped = await limited.ask({ id: 5, type: 'workspace.create', name: 'api', cwd: '/src/api4', project: { id: PID, fields: { name: { value: 'api', updated_at: 10 } } } });
    limited.socket.close();
    suite.daemon.setScript({});
    for (const refused of [create, clone, join]) assert.deepEqual([refused.error.code, refused.error.data], ['forbidden', { field: 'tool_access.ssh' }]);
    assert.equal(unstamped.error.code, 'bad_request');
    const after = suite.daemon.tree().workspaces;
    assert.equal(after.some((/** @type {any} */ w) => w.cwd === '/src/api2' || w.cwd === '/src/api3'), false);
    assert.equal(after.find((/** @type {any} */ w) => w.id === 'w_loose').project, undefined);
  });
});
