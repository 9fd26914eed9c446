// @ts-check
// Sharing permission lists, environment names, skills and plugins into the fleet record: the
// checks and refusals, the stored fields, a newer write winning, and a batch's dry run.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startDevDaemon } from '../src/daemon.js';
import { greeted, TEST_SHELL } from './helpers.js';

const ID = `m_${'a'.repeat(32)}`;
const OTHER = `m_${'b'.repeat(32)}`;
const STRANGER = `m_${'c'.repeat(32)}`;
const FLEET = `f_${'2'.repeat(32)}`;
const PERMISSIONS = { deny: ['Bash(rm -rf *)', 'Read(.env)'], ask: ['Bash(git push:*)'], allow: ['Bash(git status)'], local_allow: ['Bash(npm test)'] };

/** @type {import('../src/daemon.js').DevDaemon} */
let daemon;
/** @type {Awaited<ReturnType<typeof greeted>>} */
let control;
let n = 10;
/** @param {string} type @param {Record<string, unknown>} [params] */
const ask = (type, params = {}) => control.ask({ id: ++n, type, ...params });
const stamp = (/** @type {unknown} */ value) => ({ value, updated_at: 1_000, machine_id: ID });
const fields = () => /** @type {Record<string, any>} */ (daemon.fleet()?.fields ?? {});

before(async () => {
  daemon = await startDevDaemon({ port: 0, shell: TEST_SHELL, machineId: ID });
  control = await greeted(daemon.base);
});
after(async () => {
  control.socket.close();
  await daemon.close();
});
beforeEach(() => {
  daemon.setScript({ permissions: PERMISSIONS, envNames: ['HTTP_PROXY', 'ANTHROPIC_MODEL', 'GH_HOST'] });
  daemon.setFleet({
    id: FLEET,
    fields: { name: stamp('Home'), [`member.${ID}`]: stamp({ name: 'desk' }), [`member.${OTHER}`]: stamp({ name: 'laptop' }) },
  });
});

describe('fleet.capability.share for settings', () => {
  it('stores a list with its machines and sharer, and a share again replaces it under a later stamp', async () => {
    const first = await ask('fleet.capability.share', { kind: 'settings', name: 'allow', rules: ['Bash(git status)', 'Bash(npm test)'], machines: 'all' });
    assert.deepEqual(first.result.accepted, { 'cap.settings.allow': true });
    assert.deepEqual(first.result.refused, {});
    assert.equal(first.result.fleet.id, FLEET);
    const held = fields()['cap.settings.allow'];
    assert.deepEqual(held.value, { rules: ['Bash(git status)', 'Bash(npm test)'], machines: 'all', shared_from: ID, shared_by: 'test' });
    assert.equal(held.machine_id, ID);
    const again = await ask('fleet.capability.share', { kind: 'settings', name: 'allow', rules: ['Bash(npm test)'], machines: [OTHER] });
    assert.equal(again.result.accepted['cap.settings.allow'], true);
    const after = fields()['cap.settings.allow'];
    assert.deepEqual([after.value.rules, after.value.machines], [['Bash(npm test)'], [OTHER]]);
    assert.ok(after.updated_at > held.updated_at);
    assert.deepEqual(daemon.tree().machine.fleet, again.result.fleet);
    assert.equal(again.result.fleet.rev, first.result.fleet.rev + 1);
  });

  const refusals = [
    ['a rule the settings do not hold', { name: 'deny', rules: ['Bash(curl *)'], machines: 'all' }, 'rules'],
    ['a rule twice', { name: 'deny', rules: ['Read(.env)', 'Read(.env)'], machines: 'all' }, 'rules'],
    ['a reserved environment name', { name: 'env', names: ['ANTHROPIC_MODEL'], machines: 'all' }, 'names'],
    ['a name the settings do not hold', { name: 'env', names: ['EDITOR'], machines: 'all' }, 'names'],
    ['an unknown list', { name: 'model', rules: [], machines: 'all' }, 'name'],
    ['a machine outside the fleet', { name: 'ask', rules: ['Bash(git push:*)'], machines: [STRANGER] }, 'machines'],
    ['an empty list', { name: 'deny', rules: [], machines: 'all' }, 'rules'],
    ['no machines', { name: 'ask', rules: ['Bash(git push:*)'], machines: [] }, 'machines'],
  ];
  for (const [what, params, field] of refusals) {
    it(`refuses ${what} as bad_request naming "${field}" and stores nothing`, async () => {
      const { error } = await ask('fleet.capability.share', { kind: 'settings', ...(/** @type {object} */ (params)) });
      assert.deepEqual([error.code, error.data?.field], ['bad_request', field]);
      assert.equal(Object.keys(fields()).some((f) => f.startsWith('cap.')), false);
    });
  }

  it('refuses more than 200 rules, and a list over the field byte cap as over_cap', async () => {
    const many = Array.from({ length: 201 }, (_, i) => `Bash(tool-${i})`);
    daemon.setScript({ permissions: { deny: many } });
    const over = await ask('fleet.capability.share', { kind: 'settings', name: 'deny', rules: many, machines: 'all' });
    assert.deepEqual([over.error.code, over.error.data.field], ['bad_request', 'rules']);
    // 110 rules of about 300 bytes: one past the record's 32 KiB value cap.
    const big = Array.from({ length: 110 }, (_, i) => `Bash(${'x'.repeat(300)}-${i})`);
    daemon.setScript({ permissions: { deny: big } });
    const full = await ask('fleet.capability.share', { kind: 'settings', name: 'deny', rules: big, machines: 'all' });
    assert.deepEqual(full.result.refused, { 'cap.settings.deny': 'over_cap' });
    assert.equal(fields()['cap.settings.deny'], undefined);
  });

  it('stores a list of about 6 KB, and counts <, > and & as the daemon encodes them', async () => {
    const six = Array.from({ length: 20 }, (_, i) => `Bash(${'x'.repeat(300)}-${i})`);
    daemon.setScript({ permissions: { deny: six } });
    const stored = await ask('fleet.capability.share', { kind: 'settings', name: 'deny', rules: six, machines: 'all' });
    assert.deepEqual(stored.result.accepted, { 'cap.settings.deny': true });
    assert.deepEqual(fields()['cap.settings.deny'].value.rules, six);
    // 60 rules of 500 "<": 30 KB as plain JSON, past 32 KiB once each "<" is written \u003c.
    const angled = Array.from({ length: 60 }, (_, i) => `Bash(${'<'.repeat(500)}${i})`);
    daemon.setScript({ permissions: { ask: angled } });
    const over = await ask('fleet.capability.share', { kind: 'settings', name: 'ask', rules: angled, machines: 'all' });
    assert.deepEqual(over.result.refused, { 'cap.settings.ask': 'over_cap' });
  });

  it('answers accepted false when another member wrote a newer copy first', async () => {
    daemon.setScript({ permissions: PERMISSIONS, shareNewerWrite: true });
    const raced = await ask('fleet.capability.share', { kind: 'settings', name: 'deny', rules: ['Read(.env)'], machines: 'all' });
    assert.deepEqual(raced.result.accepted, { 'cap.settings.deny': false });
    assert.equal(fields()['cap.settings.deny'].machine_id, OTHER);
  });

  it('refuses outside a fleet and without the machine scope', async () => {
    daemon.setFleet(null);
    const none = await ask('fleet.capability.share', { kind: 'settings', name: 'deny', rules: ['Read(.env)'], machines: 'all' });
    assert.deepEqual([none.error.code, none.error.data?.reason], ['invalid_state', 'not_in_fleet']);
    daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const viewer = await greeted(daemon.base);
    const denied = await viewer.ask({ id: 99, type: 'fleet.capability.share', kind: 'settings', name: 'deny', rules: [], machines: 'all' });
    assert.equal(denied.error.code, 'forbidden');
    viewer.socket.close();
  });
});

describe('fleet.capability.share for skills and plugins', () => {
  it('stores a skill with its files and digest, and a plugin under its name without the marketplace', async () => {
    const skill = await ask('fleet.capability.share', { kind: 'skill', name: 'explain', machines: 'all' });
    assert.deepEqual(skill.result.accepted, { 'cap.skill.explain': true });
    const value = fields()['cap.skill.explain'].value;
    assert.equal(value.files, 1);
    const { content } = (await ask('extensions.read', { kind: 'skill', scope: 'user', name: 'explain' })).result;
    const hex = (/** @type {string} */ text) => createHash('sha256').update(text).digest('hex');
    assert.equal(value.digest, hex(`SKILL.md\0-\0${hex(content)}`));
    assert.equal(value.description, 'Explains the code under the caret');
    // The sharing machine holds the folder under that digest, for the members to copy.
    const manifest = await ask('fleet.content.manifest', { digest: value.digest });
    assert.deepEqual(manifest.result.files, [{ path: 'SKILL.md', size: Buffer.byteLength(content), sha256: hex(content), exec: false }]);
    const plugin = await ask('fleet.capability.share', { kind: 'plugin', name: 'review-kit@market', machines: [OTHER] });
    assert.deepEqual(plugin.result.accepted, { 'cap.plugin.review-kit': true });
    assert.equal(fields()['cap.plugin.review-kit'].value.source, 'review-kit@market');
  });

  it('refuses a share past the shared tools budget as over_cap, and a share again still fits', async () => {
    const base = fields();
    const full = Object.fromEntries(Array.from({ length: 384 }, (_, i) => [`cap.skill.s-${i}`, stamp({ digest: 'd', machines: 'all' })]));
    daemon.setFleet({ id: FLEET, fields: { ...base, ...full } });
    const over = await ask('fleet.capability.share', { kind: 'skill', name: 'explain', machines: 'all' });
    assert.deepEqual(over.result.refused, { 'cap.skill.explain': 'over_cap' });
    const { 'cap.skill.s-0': _dropped, ...rest } = full;
    daemon.setFleet({ id: FLEET, fields: { ...base, ...rest, 'cap.skill.explain': stamp({ digest: 'd', machines: 'all' }) } });
    const again = await ask('fleet.capability.share', { kind: 'skill', name: 'explain', machines: 'all' });
    assert.deepEqual(again.result.accepted, { 'cap.skill.explain': true });
  });

  it('checks a batch without storing, then stores the ready items and names the refused', async () => {
    const items = [{ kind: 'skill', name: 'explain' }, { kind: 'skill', name: 'nope' }, { kind: 'plugin', name: 'lint@tools' }, { kind: 'skill', name: 'TARVO-x' }];
    const held = async () => (await ask('fleet.content.list')).result.items.map((/** @type {any} */ i) => i.digest);
    const check = await ask('fleet.capability.share', { items, machines: 'all', check: true });
    // A check holds nothing.
    assert.equal((await held()).includes(check.result.items[2].digest), false);
    assert.deepEqual(check.result.items.map((/** @type {any} */ r) => [r.name, r.ok, r.code ?? null]), [
      ['explain', true, null],
      ['nope', false, 'not_found'],
      ['lint@tools', true, null],
      ['TARVO-x', false, 'reserved'],
    ]);
    assert.equal(Object.keys(fields()).some((f) => f.startsWith('cap.')), false);
    const shared = await ask('fleet.capability.share', { items, machines: 'all' });
    assert.deepEqual(shared.result.accepted, { 'cap.skill.explain': true, 'cap.plugin.lint': true });
    assert.ok(fields()['cap.plugin.lint']);
    // The stored items' folders are held under their digests.
    const after = await held();
    for (const field of ['cap.skill.explain', 'cap.plugin.lint']) assert.ok(after.includes(fields()[field].value.digest), field);
  });

  it('refuses a batch over 384 items and an empty one', async () => {
    for (const items of [[], Array.from({ length: 385 }, () => ({ kind: 'skill', name: 'explain' }))]) {
      const { error } = await ask('fleet.capability.share', { items, machines: 'all', check: true });
      assert.deepEqual([error.code, error.data.field], ['bad_request', 'items']);
    }
  });
});

describe('fleet.capability.share for MCP servers', () => {
  it('writes a stdio server with only the plain values, every other name as a secret without its value', async () => {
    const shared = await ask('fleet.capability.share', { kind: 'mcp', name: 'files', plain: [], machines: [OTHER] });
    assert.deepEqual(shared.result.accepted, { 'cap.mcp.files': true });
    const { shared_by: _by, ...value } = fields()['cap.mcp.files'].value;
    assert.deepEqual(value, {
      transport: 'stdio',
      command: 'npx',
      args: ['-y', 'files-mcp', '~/projects'],
      env: {},
      secrets: ['FILES_ROOT'],
      machines: [OTHER],
      shared_from: ID,
    });
    const plain = await ask('fleet.capability.share', { kind: 'mcp', name: 'files', plain: ['FILES_ROOT'], machines: 'all' });
    assert.equal(plain.result.accepted['cap.mcp.files'], true);
    assert.deepEqual(fields()['cap.mcp.files'].value.env, { FILES_ROOT: '/home/dev/projects' });
    assert.deepEqual(fields()['cap.mcp.files'].value.secrets, []);
  });

  it('never writes a header value left secret, nor the sign-in block', async () => {
    await ask('fleet.capability.share', { kind: 'mcp', name: 'docs', plain: ['X-Api-Key'], machines: 'all' });
    const value = fields()['cap.mcp.docs'].value;
    assert.deepEqual([value.transport, value.url, value.headers, value.secrets], ['http', 'https://docs.example/mcp', { 'X-Api-Key': 'key-8812ffa0e1d3' }, ['Authorization']]);
    const text = JSON.stringify(fields());
    assert.equal(text.includes('sk-docs-4417c2a9e0b1'), false);
    assert.equal(text.includes('tarvo-docs'), false);
  });

  const refusals = [
    ['a server with a configuration error', { name: 'broken', plain: [] }, 'bad_request', 'name'],
    ["the daemon's own server", { name: 'tarvo', plain: [] }, 'bad_request', 'name'],
    ['a name with a dot', { name: 'a.b', plain: [] }, 'bad_request', 'name'],
    ['a name the server does not set', { name: 'files', plain: ['HOME'] }, 'bad_request', 'plain'],
    ['a name twice', { name: 'docs', plain: ['X-Api-Key', 'X-Api-Key'] }, 'bad_request', 'plain'],
    ['plain that is not a list', { name: 'docs', plain: 'X-Api-Key' }, 'bad_request', 'plain'],
    ['a machine outside the fleet', { name: 'events', plain: [], machines: [STRANGER] }, 'bad_request', 'machines'],
    ['an unknown server', { name: 'nope', plain: [] }, 'not_found', undefined],
  ];
  for (const [what, params, code, field] of refusals) {
    it(`refuses ${what} as ${code} and stores nothing`, async () => {
      const { error } = await ask('fleet.capability.share', { kind: 'mcp', machines: 'all', ...(/** @type {object} */ (params)) });
      assert.deepEqual([error.code, error.data?.field], [code, field]);
      assert.equal(Object.keys(fields()).some((f) => f.startsWith('cap.')), false);
    });
  }
});
