// @ts-check
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { fixtureGit } from '../src/gitFixture.js';
import { daemonSuite } from './helpers.js';

const suite = daemonSuite();
const { ask } = suite;
const WS = { workspace_id: 'w_demo' };
/** @type {{ repo: string, worktree: string }} */
let fixture;

describe('git on a real checkout', () => {
  it('refuses a target that is not one', async () => {
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [WS, 'invalid_state'],
      [{ workspace_id: 'w_none' }, 'not_found'],
      [{ pane_id: 'p_none' }, 'not_found'],
      [{ workspace_id: 'w_demo', pane_id: 'p_build' }, 'bad_request'],
      [{}, 'bad_request'],
    ])) {
      const answer = await ask('git.changes', params);
      assert.equal(answer.error?.code, code, JSON.stringify(params));
    }
  });

  it('lists the fixture changes with their counts, and pushes the git block', async () => {
    const made = await fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/git/fixture`, { method: 'POST', body: JSON.stringify(WS) });
    assert.equal(made.status, 200);
    fixture = await made.json();
    const ws = suite.daemon.tree().workspaces[0];
    assert.equal(ws.cwd, fixture.repo);
    assert.deepEqual({ branch: ws.git.branch, ahead: ws.git.ahead, behind: ws.git.behind, worktrees: ws.git.worktrees }, { branch: 'main', ahead: 1, behind: 0, worktrees: 2 });
    const { result } = await ask('git.changes', WS);
    assert.deepEqual(
      result.staged.map((/** @type {any} */ f) => [f.path, f.status]),
      [['README.md', 'modified'], ['src/notes-renamed.txt', 'renamed']],
    );
    assert.deepEqual(result.unstaged.find((/** @type {any} */ f) => f.path === 'logo.bin'), { path: 'logo.bin', status: 'modified', binary: true });
    assert.equal(result.unstaged.find((/** @type {any} */ f) => f.path === 'big.txt').added, 2500);
    assert.deepEqual(result.untracked, [{ path: 'scratch.txt', status: 'added' }]);
  });

  it('diffs a rename, cuts the big change at 2,000 lines, and marks a vanished file', async () => {
    const renamed = await ask('git.diff', { ...WS, path: 'src/notes-renamed.txt', list: 'staged' });
    assert.equal(renamed.result.old_path, 'src/notes.txt');
    const big = await ask('git.diff', { ...WS, path: 'big.txt', list: 'unstaged' });
    assert.equal(big.result.truncated, true);
    assert.equal(big.result.hunks.reduce((/** @type {number} */ n, /** @type {any} */ h) => n + h.lines.length, 0), 2000);
    const gone = await ask('git.diff', { ...WS, path: 'nothing.txt', list: 'unstaged' });
    assert.equal(gone.error?.code, 'not_found');
    const escaping = await ask('git.diff', { ...WS, path: '../etc/passwd', list: 'untracked' });
    assert.equal(escaping.error?.code, 'bad_request');
  });

  it('pages the history with an opaque cursor and lists a commit files', async () => {
    const first = await ask('git.log', WS);
    assert.equal(first.result.commits.length, 50);
    assert.equal(typeof first.result.next_cursor, 'string');
    assert.ok(first.result.commits[0].refs.some((/** @type {any} */ r) => r.kind === 'head'));
    let cursor = first.result.next_cursor;
    let total = 50;
    while (cursor !== undefined) {
      const page = await ask('git.log', { ...WS, cursor });
      total += page.result.commits.length;
      cursor = page.result.next_cursor;
    }
    assert.equal(total, 120);
    const all = (await ask('git.log', WS)).result.commits;
    const merges = all.filter((/** @type {any} */ c) => c.parents.length > 1);
    assert.ok(all.some((/** @type {any} */ c) => c.refs.some((/** @type {any} */ r) => r.kind === 'remote' && r.name === 'origin/release/2')));
    assert.equal(merges.length, 1);
    const files = await ask('git.commit.files', { ...WS, commit: merges[0].hash });
    assert.deepEqual(files.result.files, [{ path: 'src/login.js', status: 'added', added: 1, removed: 0 }]);
    assert.equal((await ask('git.log', { ...WS, cursor: 'nonsense' })).error?.code, 'bad_request');
    assert.equal((await ask('git.log', { ...WS, branch: '--output=/tmp/x' })).error?.code, 'bad_request');
  });

  it('refuses moving a worktree or a dirty tree, in the words the client expects', async () => {
    const tied = await ask('git.switch', { pane_id: 'p_build', branch: 'main' });
    assert.deepEqual(tied.error, { code: 'invalid_state', message: 'This worktree is tied to its branch' });
    const created = await ask('git.branch.create', { pane_id: 'p_build', name: 'other' });
    assert.equal(created.error?.message, 'This worktree is tied to its branch');
    const dirty = await ask('git.switch', { ...WS, branch: 'fix/login' });
    assert.deepEqual(dirty.error, { code: 'invalid_state', message: 'Commit or stash your changes first' });
  });

  it('fetches, and a pull that cannot fast-forward refuses in git words', async () => {
    const advanced = await fetch(`http://127.0.0.1:${suite.daemon.port}/__devdaemon/git/advance-remote`, { method: 'POST', body: '{}' });
    assert.equal(advanced.status, 200);
    assert.equal((await ask('git.fetch', WS)).type, 'ok');
    const ws = suite.daemon.tree().workspaces[0];
    assert.deepEqual([ws.git.ahead, ws.git.behind], [1, 1]);
    const pulled = await ask('git.pull', WS);
    assert.equal(pulled.error?.code, 'invalid_state');
    assert.match(pulled.error.message, /fast-forward/i);
  });

  it('switches and creates branches on a clean tree', async () => {
    fixtureGit(fixture.repo, ['stash', '-u', '-q']);
    const listed = await ask('git.branches', WS);
    assert.equal(listed.result.current, 'main');
    assert.ok(listed.result.remote_branches.some((/** @type {any} */ b) => b.name === 'origin/release/2'));
    assert.equal((await ask('git.switch', { ...WS, branch: 'origin/release/2' })).type, 'ok');
    assert.equal(suite.daemon.tree().workspaces[0].git.branch, 'release/2');
    assert.equal((await ask('git.branch.create', { ...WS, name: 'try/one' })).type, 'ok');
    assert.equal(suite.daemon.tree().workspaces[0].git.branch, 'try/one');
    assert.equal((await ask('git.branch.create', { ...WS, name: 'bad..name' })).error?.code, 'bad_request');
    writeFileSync(join(fixture.repo, 'README.md'), 'changed on disk\n');
    const changes = await ask('git.changes', WS);
    assert.deepEqual(changes.result.unstaged.map((/** @type {any} */ f) => f.path), ['README.md']);
  });

  it('keeps a worktree and moves an attention cleanup to pending', async () => {
    assert.equal((await ask('worktree.keep', { workspace_id: 'w_demo', worktree_id: 'wt_feat_x', keep: true })).type, 'ok');
    assert.equal((await ask('worktree.cleanup', { workspace_id: 'w_demo', worktree_id: 'wt_stuck' })).type, 'ok');
    const records = suite.daemon.tree().workspaces[0].worktrees;
    assert.equal(records.find((/** @type {any} */ r) => r.id === 'wt_feat_x').keep, true);
    assert.equal(records.find((/** @type {any} */ r) => r.id === 'wt_stuck').cleanup.state, 'pending');
    for (const [params, code] of /** @type {[Record<string, unknown>, string][]} */ ([
      [{ workspace_id: 'w_demo', worktree_id: 'wt_none', keep: true }, 'not_found'],
      [{ workspace_id: 'w_demo', worktree_id: 'wt_feat_x', keep: 'yes' }, 'bad_request'],
      [{ workspace_id: 'w_demo', worktree_id: 'wt_old', keep: true }, 'invalid_state'],
    ])) {
      assert.equal((await ask('worktree.keep', params)).error?.code, code, JSON.stringify(params));
    }
  });
});
