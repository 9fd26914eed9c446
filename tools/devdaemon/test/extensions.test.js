// @ts-check
// The extensions list: the user scope always, a workspace's own scope when one is named, and
// the refusals of a workspace that is not there or not named right.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { USER_ROOT } from '../src/extensions.js';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;

describe('extensions.list', () => {
  it('answers the user scope alone, and the workspace’s own scope after it', async () => {
    const plain = await ask('extensions.list', {});
    assert.deepEqual(plain.result.scopes.map((/** @type {any} */ s) => [s.scope, s.root]), [['user', USER_ROOT]]);
    const codex = plain.result.scopes[0].codex.skills.map((/** @type {any} */ s) => [s.name, s.bundled === true]);
    assert.deepEqual(codex, [['spreadsheet', true], ['changelog', false]]);

    const { result } = await ask('extensions.list', { workspace_id: 'w_demo' });
    assert.deepEqual(result.scopes.map((/** @type {any} */ s) => [s.scope, s.root]), [
      ['user', USER_ROOT],
      ['workspace', '/home/dev/demo/.claude'],
    ]);
    assert.deepEqual(result.scopes[1].commands.map((/** @type {any} */ c) => c.name), ['review']);
  });

  it('refuses a workspace that is not there or not named as a text', async () => {
    const cases = [
      [{ workspace_id: 'w_nope' }, 'not_found'],
      [{ workspace_id: '' }, 'bad_request'],
      [{ workspace_id: 7 }, 'bad_request'],
    ];
    for (const [params, code] of cases)
      assert.equal((await ask('extensions.list', /** @type {any} */ (params))).error?.code, code, JSON.stringify(params));
  });
});

describe('extensions.list blocks', () => {
  it('carries every block, and the second machine’s fixture lacks a server and has a plugin off', async () => {
    const { result } = await ask('extensions.list', { workspace_id: 'w_demo' });
    const [user, workspace] = result.scopes;
    assert.deepEqual(user.mcp.map((/** @type {any} */ s) => s.transport), ['http', 'stdio', 'sse', 'stdio', 'stdio']);
    assert.equal(user.mcp.find((/** @type {any} */ s) => s.name === 'broken').error, 'command must be a text');
    assert.ok(user.hooks.PreToolUse.some((/** @type {any} */ h) => h.local === true));
    assert.equal(user.permissions.truncated, true);
    assert.deepEqual(user.plugins[0].skills, ['pr-review']);
    assert.equal(user.codex.prompts[0].name, 'commit');
    assert.match(workspace.settings_error, /unexpected token/);

    suite.daemon.setScript({ extensionsVariant: 'second' });
    const other = (await ask('extensions.list', {})).result.scopes[0];
    suite.daemon.setScript({});
    assert.equal(other.mcp.some((/** @type {any} */ s) => s.name === 'events'), false);
    assert.equal(other.plugins.find((/** @type {any} */ p) => p.name === 'lint@tools').enabled, false);
  });
});

describe('skill files', () => {
  const explain = { scope: 'user', kind: 'skill', name: 'explain' };

  it('reads, writes under the guard, and answers a change made in between with conflict', async () => {
    const read = (await ask('extensions.read', explain)).result;
    assert.equal(read.path, `${USER_ROOT}/skills/explain/SKILL.md`);
    assert.equal(read.size, Buffer.byteLength(read.content));
    const content = `${read.content}\nOne more line.\n`;
    const written = await ask('extensions.write', { ...explain, content, expected_size: read.size, expected_modified_at: read.modified_at });
    assert.equal(written.result.size, Buffer.byteLength(content));
    assert.equal((await ask('extensions.read', explain)).result.content, content);

    suite.daemon.setScript({ skillFile: { scope: 'user', name: 'explain', content: 'changed elsewhere, longer than before it was\n' } });
    const stale = await ask('extensions.write', { ...explain, content: 'mine', expected_size: written.result.size, expected_modified_at: written.result.modified_at });
    assert.equal(stale.error.code, 'conflict');
    assert.equal(stale.error.data.disk.size, 45);
    const forced = await ask('extensions.write', { ...explain, content: 'mine' });
    assert.equal(forced.result.size, 4);
  });

  it('refuses what is wrong, and sends only the start of a file past the read limit', async () => {
    const cases = [
      ['extensions.read', { ...explain, name: 'nope' }, 'not_found'],
      ['extensions.read', { ...explain, name: '../etc' }, 'bad_request'],
      ['extensions.read', { ...explain, kind: 'command' }, 'bad_request'],
      ['extensions.read', { scope: 'workspace', kind: 'skill', name: 'release-notes' }, 'bad_request'],
      ['extensions.write', { ...explain, content: 'x', expected_size: 3 }, 'bad_request'],
      ['extensions.write', { ...explain, content: 'x'.repeat(262_145) }, 'bad_request'],
      ['extensions.write', { ...explain, plugin: 'review-kit@market', name: 'pr-review', content: 'x' }, 'forbidden'],
    ];
    for (const [type, params, code] of cases)
      assert.equal((await ask(/** @type {string} */ (type), /** @type {any} */ (params))).error?.code, code, JSON.stringify(params).slice(0, 80));
    const plugin = await ask('extensions.read', { ...explain, plugin: 'review-kit@market', name: 'pr-review' });
    assert.match(plugin.result.content, /pull request/);
    const workspace = await ask('extensions.read', { scope: 'workspace', kind: 'skill', name: 'release-notes', workspace_id: 'w_demo' });
    assert.equal(workspace.result.path, '/home/dev/demo/.claude/skills/release-notes/SKILL.md');

    suite.daemon.setScript({ skillReadLimit: 10 });
    const cut = (await ask('extensions.read', explain)).result;
    suite.daemon.setScript({});
    assert.deepEqual([cut.content.length, cut.truncated], [4, undefined]);
    suite.daemon.setScript({ skillReadLimit: 2 });
    const part = (await ask('extensions.read', explain)).result;
    suite.daemon.setScript({});
    assert.deepEqual([part.content, part.truncated], ['mi', true]);
  });

  it('refuses reads without the workspace scope and writes without the machine scope', async () => {
    for (const [scopes, type, params] of [
      [['view'], 'extensions.read', explain],
      [['view', 'workspace'], 'extensions.write', { ...explain, content: 'x' }],
      [['view', 'workspace'], 'extensions.copy_skill', { source_vendor: 'claude', destination_vendor: 'codex', name: 'explain' }],
    ]) {
      suite.daemon.setScript({ helloResult: { scopes } });
      const limited = await connect(suite.daemon.base);
      await limited.ask(HELLO);
      const answer = await limited.ask({ id: 2, type, .../** @type {any} */ (params) });
      limited.socket.close();
      assert.equal(answer.error?.code, 'forbidden', `${type} with ${scopes}`);
    }
    suite.daemon.setScript({});
  });

  it('copies a skill between the two CLIs, asking before it replaces one', async () => {
    const copy = { source_vendor: 'codex', destination_vendor: 'claude', name: 'spreadsheet', bundled: true };
    assert.equal((await ask('extensions.copy_skill', copy)).result.files, 1);
    const claude = (await ask('extensions.list', {})).result.scopes[0].skills.map((/** @type {any} */ s) => s.name);
    assert.ok(claude.includes('spreadsheet'));
    assert.equal((await ask('extensions.copy_skill', copy)).error.code, 'conflict');
    assert.equal((await ask('extensions.copy_skill', { ...copy, overwrite: true })).result.files, 1);
    const toCodex = await ask('extensions.copy_skill', { source_vendor: 'claude', destination_vendor: 'codex', name: 'explain' });
    assert.equal(toCodex.result.files, 1);
    for (const params of [{ ...copy, destination_vendor: 'codex' }, { ...copy, name: 'nope' }])
      assert.ok(['bad_request', 'not_found'].includes((await ask('extensions.copy_skill', params)).error?.code));
  });
});
