// @ts-check
// Workspaces on the development daemon: a new project, a clone followed by its frames, a delete
// that ends the workspace's panes, and what a folder carries.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { originOf } from '../src/workspaces.js';
import { connect, daemonSuite, HELLO } from './helpers.js';

const suite = daemonSuite();
const { ask, treeWhere, eventWhere } = suite;

/** @param {any} tree @param {string} id */
const workspaceIn = (tree, id) => tree.workspaces.find((/** @type {any} */ w) => w.id === id);

describe('workspaces on the development daemon', () => {
  it('says in its hello that a new project can be made, and makes one as a fresh checkout', async () => {
    const fresh = await connect(suite.daemon.base);
    assert.ok((await fresh.ask(HELLO)).result.features.includes('workspace_init'));
    fresh.socket.close();
    const made = await ask('workspace.create', { name: 'api', cwd: '/home/dev/projects/api', init: { git: true } });
    const tree = await treeWhere((t) => workspaceIn(t, made.result.workspace.id) !== undefined);
    assert.deepEqual(
      { name: workspaceIn(tree, made.result.workspace.id).name, branch: workspaceIn(tree, made.result.workspace.id).git.branch },
      { name: 'api', branch: 'main' },
    );
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ name: 'api', cwd: '/home/dev/projects/api', init: { git: true } }, 'invalid_state'],
      [{ name: 'x', init: { git: true } }, 'bad_request'],
      [{ name: 'x', cwd: 'relative/x', init: { git: true } }, 'bad_request'],
      [{ name: 'x', cwd: '/x', init: {} }, 'bad_request'],
      [{ name: ' ', cwd: '/x' }, 'bad_request'],
    ])) {
      assert.equal((await ask('workspace.create', params)).error?.code, code, JSON.stringify(params));
    }
  });

  it('makes a new project as a real folder with an empty repository when its parent is here', async () => {
    const root = mkdtempSync(join(tmpdir(), 'devdaemon-projects-'));
    const made = await ask('workspace.create', { name: 'fresh', cwd: join(root, 'fresh'), init: { git: true } });
    assert.ok(made.result.workspace.id);
    assert.ok(existsSync(join(root, 'fresh', '.git', 'HEAD')));
    mkdirSync(join(root, 'there'));
    assert.equal((await ask('workspace.create', { name: 'there', cwd: join(root, 'there'), init: { git: true } })).error?.code, 'invalid_state');
    for (const name of ['CON.txt', '.env', 'a.', `${'x'.repeat(100)}y`, ...'<>:"/\\|?*'.split('').map((c) => `a${c}b`)]) {
      const refused = await ask('workspace.create', { name, cwd: join(root, 'n'), init: { git: true } });
      assert.equal(refused.error?.code, 'bad_request', name);
    }
    assert.ok(!existsSync(join(root, 'n')));
    // 99 letters and an emoji are 100 code points: a name that fits.
    const emoji = `${'x'.repeat(99)}😀`;
    assert.ok((await ask('workspace.create', { name: emoji, cwd: join(root, 'e'), init: { git: true } })).result.workspace.id);
  });

  it('clones with a clone id, reports the clone running, then done with its workspace', async () => {
    const reply = await ask('workspace.create', { name: 'tools', cwd: '/home/dev/projects/tools', clone: { url: 'git@github.com:Dev/Tools.git' } });
    const cloneId = reply.result.clone_id;
    assert.match(cloneId, /^clone_/);
    const done = await eventWhere((f) => f.event === 'workspace.clone' && f.clone_id === cloneId && f.state !== 'running');
    assert.equal(done.state, 'done');
    // The tree holding the clone went out before its last frame.
    const tree = suite.daemon.tree();
    assert.deepEqual(
      (({ origin, origin_url: url, cwd }) => ({ origin, url, cwd }))(workspaceIn(tree, done.workspace_id)),
      { origin: 'github.com/dev/tools', url: 'git@github.com:Dev/Tools.git', cwd: '/home/dev/projects/tools' },
    );
    assert.equal((await ask('workspace.create', { name: 'x', cwd: '/x', clone: { url: 'https://user:secret@host/x.git' } })).error.code, 'bad_request');

    suite.daemon.setScript({ cloneFailure: 'Repository not found.' });
    const failing = await ask('workspace.create', { name: 'y', cwd: '/home/dev/projects/y', clone: { url: 'https://github.com/dev/y' } });
    const failed = await eventWhere((f) => f.event === 'workspace.clone' && f.clone_id === failing.result.clone_id && f.state !== 'running');
    assert.deepEqual([failed.state, failed.error], ['failed', 'Repository not found.']);
    suite.daemon.setScript({});
  });

  it('reads the origin of the addresses git clones from, and nothing else', () => {
    for (const [url, origin] of /** @type {[string, string | null][]} */ ([
      ['https://github.com/dev/demo.git', 'github.com/dev/demo'],
      ['ssh://git@gitlab.example:2222/group/sub/repo', 'gitlab.example:2222/group/sub/repo'],
      ['git@github.com:dev/demo.git', 'github.com/dev/demo'],
      ['https://token@github.com/dev/demo', null],
      ['file:///srv/repo', null],
      ['https://github.com/', null],
      ['not a url', null],
    ])) {
      assert.equal(originOf(url), origin, url);
    }
  });

  it('updates the fields it is sent, checked whole: a refusal changes nothing', async () => {
    const before = workspaceIn(suite.daemon.tree(), 'w_demo');
    for (const [params, field] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ needs_gpu: true, colour: 'red' }, 'colour'],
      [{ needs_gpu: 'yes' }, 'needs_gpu'],
      [{ needs_gpu: true, cwd: 'relative/x' }, 'cwd'],
      [{ icon_path: '../outside.png' }, 'icon_path'],
      [{ icon_path: '/etc/icon.png' }, 'icon_path'],
    ])) {
      const refused = await ask('workspace.update', { workspace_id: 'w_demo', ...params });
      assert.deepEqual([refused.error?.code, refused.error?.data?.field], ['bad_request', field], JSON.stringify(params));
    }
    assert.deepEqual(workspaceIn(suite.daemon.tree(), 'w_demo'), before);
    assert.equal((await ask('workspace.update', { workspace_id: 'w_none', needs_gpu: true })).error.code, 'not_found');

    assert.deepEqual((await ask('workspace.update', { workspace_id: 'w_demo', needs_gpu: true, icon_path: 'public/logo.png', artifacts_no_upload: true })).result, {});
    const tree = await treeWhere((t) => workspaceIn(t, 'w_demo').needs_gpu === true);
    assert.deepEqual(
      (({ needs_gpu, icon_path, artifacts_no_upload, name }) => ({ needs_gpu, icon_path, artifacts_no_upload, name }))(workspaceIn(tree, 'w_demo')),
      { needs_gpu: true, icon_path: 'public/logo.png', artifacts_no_upload: true, name: 'demo' },
    );
    await ask('workspace.update', { workspace_id: 'w_demo', needs_gpu: false, icon_path: '' });
    const cleared = await treeWhere((t) => workspaceIn(t, 'w_demo').needs_gpu === undefined);
    assert.equal(workspaceIn(cleared, 'w_demo').icon_path, undefined);
  });

  it('needs the machine scope to turn uploads back on, and the workspace scope for the rest', async () => {
    await ask('workspace.update', { workspace_id: 'w_demo', artifacts_no_upload: true });
    suite.daemon.setScript({ helloResult: { scopes: ['view', 'workspace'] } });
    const limited = await connect(suite.daemon.base);
    await limited.ask(HELLO);
    const back = await limited.ask({ id: 2, type: 'workspace.update', workspace_id: 'w_demo', artifacts_no_upload: false });
    assert.deepEqual([back.error?.code, back.error?.data?.field], ['forbidden', 'artifacts_no_upload']);
    assert.deepEqual((await limited.ask({ id: 3, type: 'workspace.update', workspace_id: 'w_demo', needs_gpu: true })).result, {});
    limited.socket.close();
    suite.daemon.setScript({ helloResult: { scopes: ['view'] } });
    const viewer = await connect(suite.daemon.base);
    await viewer.ask(HELLO);
    assert.equal((await viewer.ask({ id: 2, type: 'workspace.update', workspace_id: 'w_demo', needs_gpu: false })).error?.code, 'forbidden');
    viewer.socket.close();
    suite.daemon.setScript({});
  });

  it('answers a workspace icon: the picked file, else a favicon, else nothing', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'devdaemon-icon-'));
    mkdirSync(join(dir, 'public'));
    writeFileSync(join(dir, 'public', 'favicon.svg'), '<svg/>');
    writeFileSync(join(dir, 'logo.png'), 'png');
    const made = await ask('workspace.create', { name: 'iconic', cwd: dir });
    const id = made.result.workspace.id;
    assert.deepEqual(
      (({ mime, data }) => ({ mime, data }))((await ask('workspace.icon', { workspace_id: id })).result),
      { mime: 'image/svg+xml', data: Buffer.from('<svg/>').toString('base64') },
    );
    await ask('workspace.update', { workspace_id: id, icon_path: 'logo.png' });
    assert.equal((await ask('workspace.icon', { workspace_id: id })).result.mime, 'image/png');
    await ask('workspace.update', { workspace_id: id, icon_path: 'none' });
    assert.deepEqual((await ask('workspace.icon', { workspace_id: id })).result, {});
    assert.equal((await ask('workspace.icon', { workspace_id: 'w_demo' })).result.mime, 'image/png');
    assert.equal((await ask('workspace.icon', { workspace_id: 'w_gone' })).error.code, 'not_found');
  });

  it('deletes a workspace with its panes', async () => {
    const gone = await ask('workspace.delete', { workspace_id: 'w_notes' });
    assert.deepEqual(gone.result, {});
    const tree = await treeWhere((t) => workspaceIn(t, 'w_notes') === undefined);
    assert.ok(workspaceIn(tree, 'w_demo'));
    assert.equal((await ask('workspace.delete', { workspace_id: 'w_notes' })).error.code, 'not_found');
  });

  it('says what a folder carries: from disk, from the demo fixture, and nothing for an invented one', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'devdaemon-inspect-'));
    writeFileSync(join(dir, 'CLAUDE.md'), 'x'.repeat(1001));
    writeFileSync(join(dir, '.mcp.json'), JSON.stringify({ mcpServers: { github: {}, sentry: {} } }));
    mkdirSync(join(dir, '.claude', 'skills', 'review'), { recursive: true });
    writeFileSync(join(dir, '.claude', 'skills', 'review', 'SKILL.md'), '# review');
    mkdirSync(join(dir, '.claude', 'commands'), { recursive: true });
    writeFileSync(join(dir, '.claude', 'commands', 'ship.md'), 'ship it');
    writeFileSync(join(dir, '.env'), 'SECRET=1');
    const disk = (await ask('workspace.inspect', { cwd: dir })).result;
    assert.deepEqual(disk, {
      claude_md: { bytes: 1001, tokens_estimate: 251 },
      mcp: { servers: ['github', 'sentry'] },
      skills: { count: 1 },
      commands: { count: 1 },
      env_files: ['.env'],
    });
    writeFileSync(join(dir, '.mcp.json'), '{ not json');
    assert.equal(typeof (await ask('workspace.inspect', { cwd: dir })).result.mcp.error, 'string');

    assert.equal((await ask('workspace.inspect', { cwd: '/home/dev/demo/' })).result.claude_md.tokens_estimate, 1203);
    suite.daemon.setTree({ ...suite.daemon.tree(), workspaces: [...suite.daemon.tree().workspaces, { id: 'w_empty', name: 'empty', cwd: '/home/dev/empty', tabs: [] }] });
    assert.deepEqual((await ask('workspace.inspect', { cwd: '/home/dev/empty' })).result, {});
    assert.equal((await ask('workspace.inspect', { cwd: '/nowhere/at/all' })).error.code, 'not_found');
    assert.equal((await ask('workspace.inspect', { cwd: 'relative' })).error.code, 'bad_request');
  });
});
