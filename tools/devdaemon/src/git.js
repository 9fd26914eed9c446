// @ts-check
// The git requests, answered by running the real `git` on the target's checkout: the workspace's
// folder, or the worktree a pane runs in. git runs through execFile, never a shell, with a 20 s
// limit and a cap on what it may print; names and paths from the request are checked and passed
// after "--" or as verified refs, so none is read as an option. The actions answer {message} or
// refuse in git's own words.

import { execFile } from 'node:child_process';
import { isAbsolute } from 'node:path';
import { RequestError } from './requests.js';

export const GIT_TIMEOUT_MS = 20_000;
const OUTPUT_CAP = 8 * 1024 * 1024;
export const FILE_CAP = 500;
export const DIFF_LINE_CAP = 2000;
export const LOG_PAGE = 50;
const WORKTREE_SEGMENT = '/.tarvo-worktrees/';
export const WORKTREE_TIED = 'This worktree is tied to its branch';
export const DIRTY = 'Commit or stash your changes first';

/** @typedef {Record<string, any>} Json */

/**
 * Runs git in a folder. Resolves with its output; a failure refuses with git's own words.
 * @param {string} cwd @param {string[]} args @param {{ okCodes?: number[] }} [options]
 * @returns {Promise<string>}
 */
export function runGit(cwd, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(
      'git',
      args,
      {
        cwd,
        timeout: GIT_TIMEOUT_MS,
        maxBuffer: OUTPUT_CAP,
        encoding: 'utf8',
        env: { ...process.env, GIT_TERMINAL_PROMPT: '0', GIT_OPTIONAL_LOCKS: '0', LC_ALL: 'C' },
      },
      (error, stdout, stderr) => {
        const code = /** @type {any} */ (error)?.code;
        if (error && !(typeof code === 'number' && options.okCodes?.includes(code))) {
          if (/** @type {any} */ (error).killed) reject(new RequestError('timeout', `git ${args[0]} took longer than ${GIT_TIMEOUT_MS / 1000} s`));
          else reject(new RequestError('invalid_state', (stderr || stdout || error.message).trim().slice(0, 2000)));
          return;
        }
        resolve(stdout);
      },
    );
  });
}

/** Every pane of the tree with its workspace. @param {Json} tree */
function* panesOf(tree) {
  for (const workspace of tree.workspaces ?? [])
    for (const tab of workspace.tabs ?? []) for (const pane of tab.panes ?? []) yield { workspace, pane };
}

/**
 * The checkout a request names: {workspace_id} or {pane_id}, exactly one.
 * @param {Json} params @param {Json} tree
 * @returns {Promise<{ cwd: string, worktree: boolean, workspace: Json }>}
 */
export async function gitTarget(params, tree) {
  const hasWs = params.workspace_id !== undefined;
  const hasPane = params.pane_id !== undefined;
  if (hasWs === hasPane) throw new RequestError('bad_request', 'name either workspace_id or pane_id');
  let folder;
  let workspace;
  let worktree = false;
  if (hasWs) {
    if (typeof params.workspace_id !== 'string') throw new RequestError('bad_request', 'workspace_id must be a text');
    workspace = (tree.workspaces ?? []).find((/** @type {Json} */ w) => w?.id === params.workspace_id);
    if (!workspace) throw new RequestError('not_found', `no workspace ${JSON.stringify(params.workspace_id)}`);
    folder = workspace.cwd;
  } else {
    if (typeof params.pane_id !== 'string') throw new RequestError('bad_request', 'pane_id must be a text');
    const found = [...panesOf(tree)].find(({ pane }) => pane?.id === params.pane_id);
    if (!found) throw new RequestError('not_found', `no pane ${JSON.stringify(params.pane_id)}`);
    workspace = found.workspace;
    const cwd = found.pane.cwd;
    worktree = typeof cwd === 'string' && cwd.includes(WORKTREE_SEGMENT);
    folder = worktree ? cwd : workspace.cwd;
  }
  if (typeof folder !== 'string' || !isAbsolute(folder)) throw new RequestError('invalid_state', 'this workspace has no git checkout');
  try {
    const top = (await runGit(folder, ['rev-parse', '--show-toplevel'])).trim();
    if (top === '') throw new Error('no checkout');
  } catch {
    throw new RequestError('invalid_state', 'this workspace has no git checkout');
  }
  return { cwd: folder, worktree, workspace };
}

/** @param {import('./control.js').Connection} conn */
function needWorkspaceScope(conn) {
  if (!conn.scopes.includes('workspace')) throw new RequestError('forbidden', 'this device may not read or change files here');
}

/** A path inside the checkout, as git lists them. @param {unknown} path */
function repoPath(path) {
  if (typeof path !== 'string' || path === '' || path.length > 4096 || path.includes('\0') || isAbsolute(path) || path.split('/').includes('..')) {
    throw new RequestError('bad_request', 'path must be a path inside the checkout');
  }
  return path;
}

/** A branch or commit name that git will not read as an option. @param {unknown} name @param {string} key */
function refName(name, key) {
  if (typeof name !== 'string' || name === '' || name.startsWith('-') || name.length > 255 || /[\0\s]/.test(name)) {
    throw new RequestError('bad_request', `${key} must be a branch or commit name`);
  }
  return name;
}

/** Splits NUL-separated output. @param {string} text */
const fields = (text) => text.split('\0');

/**
 * Line counts by path from `--numstat -z`: renames carry the new path.
 * @param {string} text @returns {Map<string, { added?: number, removed?: number, binary?: boolean }>}
 */
function numstat(text) {
  const out = new Map();
  const parts = fields(text);
  for (let i = 0; i < parts.length; i += 1) {
    const entry = parts[i];
    if (entry === '') continue;
    const [added, removed, path] = entry.split('\t');
    let name = path;
    if (name === '') {
      i += 2;
      name = parts[i];
    }
    if (name === undefined) continue;
    out.set(name, added === '-' ? { binary: true } : { added: Number(added), removed: Number(removed) });
  }
  return out;
}

const STATUS = /** @type {Record<string, string>} */ ({ A: 'added', M: 'modified', D: 'deleted', R: 'renamed', C: 'copied', T: 'type_changed', U: 'unmerged' });

/** The working tree's three lists from `status --porcelain -z`. @param {string} cwd */
async function statusLists(cwd) {
  const text = await runGit(cwd, ['status', '--porcelain=v1', '-z', '--untracked-files=all']);
  /** @type {{ staged: Json[], unstaged: Json[], untracked: Json[] }} */
  const lists = { staged: [], unstaged: [], untracked: [] };
  const parts = fields(text);
  for (let i = 0; i < parts.length; i += 1) {
    const entry = parts[i];
    if (entry.length < 4) continue;
    const x = entry[0];
    const y = entry[1];
    const path = entry.slice(3);
    /** @type {string | undefined} */
    let from;
    if (x === 'R' || x === 'C') from = parts[(i += 1)];
    if (x === '?') {
      lists.untracked.push({ path, status: 'added' });
      continue;
    }
    if (x === 'U' || y === 'U' || (x === 'A' && y === 'A') || (x === 'D' && y === 'D')) {
      lists.unstaged.push({ path, status: 'unmerged' });
      continue;
    }
    if (x !== ' ' && STATUS[x]) lists.staged.push({ path, status: STATUS[x], ...(from ? { from } : {}) });
    if (y !== ' ' && STATUS[y]) lists.unstaged.push({ path, status: STATUS[y] });
  }
  return lists;
}

/** @param {Json[]} files @param {Map<string, Json>} counts */
const withCounts = (files, counts) => files.map(({ from: _from, ...f }) => ({ ...f, ...(counts.get(f.path) ?? {}) }));

/** The working tree's changes, each list cut at 500 files. @param {string} cwd */
export async function readChanges(cwd) {
  const lists = await statusLists(cwd);
  const [stagedCounts, unstagedCounts] = await Promise.all([
    runGit(cwd, ['diff', '--cached', '--numstat', '-z', '-M']).then(numstat),
    runGit(cwd, ['diff', '--numstat', '-z']).then(numstat),
  ]);
  const staged = withCounts(lists.staged, stagedCounts);
  const unstaged = withCounts(lists.unstaged, unstagedCounts);
  const sum = (/** @type {Json[]} */ files, /** @type {string} */ key) => files.reduce((n, f) => n + (typeof f[key] === 'number' ? f[key] : 0), 0);
  const truncated = [staged, unstaged, lists.untracked].some((l) => l.length > FILE_CAP);
  /** @type {Json} */
  const answer = {
    staged: staged.slice(0, FILE_CAP),
    unstaged: unstaged.slice(0, FILE_CAP),
    untracked: lists.untracked.slice(0, FILE_CAP),
    totals: {
      added: sum(staged, 'added') + sum(unstaged, 'added'),
      removed: sum(staged, 'removed') + sum(unstaged, 'removed'),
      files: new Set([...staged, ...unstaged].map((f) => f.path)).size,
      staged: staged.length,
      unstaged: unstaged.length,
      untracked: lists.untracked.length,
    },
  };
  if (truncated) answer.truncated = true;
  return answer;
}

/**
 * A unified diff of one file read into hunks, at most 2,000 lines across them.
 * @param {string} text @param {string} path
 */
export function parseDiff(text, path) {
  /** @type {Json} */
  const diff = { path, binary: false, truncated: false, hunks: [] };
  /** @type {Json | null} */
  let hunk = null;
  let oldLine = 0;
  let newLine = 0;
  let count = 0;
  for (const line of text.split('\n')) {
    if (hunk === null || line.startsWith('diff --git ')) {
      if (line.startsWith('rename from ')) diff.old_path = line.slice('rename from '.length);
      else if (line.startsWith('Binary files ') || line === 'GIT binary patch') diff.binary = true;
      if (!line.startsWith('@@')) continue;
    }
    const header = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/.exec(line);
    if (header) {
      if (count >= DIFF_LINE_CAP) {
        diff.truncated = true;
        break;
      }
      oldLine = Number(header[1]);
      newLine = Number(header[2]);
      hunk = { header: line, old_start: oldLine, new_start: newLine, lines: [] };
      diff.hunks.push(hunk);
      continue;
    }
    if (hunk === null) continue;
    if (line.startsWith('\\')) {
      const last = hunk.lines[hunk.lines.length - 1];
      if (last) last.no_newline = true;
      continue;
    }
    const mark = line[0];
    if (mark !== ' ' && mark !== '+' && mark !== '-') continue;
    if (count >= DIFF_LINE_CAP) {
      diff.truncated = true;
      break;
    }
    count += 1;
    const body = line.slice(1);
    if (mark === ' ') hunk.lines.push({ kind: 'context', old: oldLine++, new: newLine++, text: body });
    else if (mark === '+') hunk.lines.push({ kind: 'add', new: newLine++, text: body });
    else hunk.lines.push({ kind: 'remove', old: oldLine++, text: body });
  }
  return diff;
}

/** Whether a commit name is one, verified. @param {string} cwd @param {string} name */
async function verifiedCommit(cwd, name) {
  try {
    return (await runGit(cwd, ['rev-parse', '--verify', '--quiet', '--end-of-options', `${name}^{commit}`])).trim();
  } catch {
    throw new RequestError('not_found', `no commit or branch ${JSON.stringify(name)}`);
  }
}

/** A log cursor: opaque to the client, the number of commits already sent. @param {unknown} cursor */
function readCursor(cursor) {
  if (cursor === undefined) return 0;
  if (typeof cursor !== 'string') throw new RequestError('bad_request', 'cursor must be a text');
  try {
    const value = JSON.parse(Buffer.from(cursor, 'base64url').toString('utf8'));
    if (Number.isSafeInteger(value?.skip) && value.skip >= 0) return value.skip;
  } catch {
    // An unreadable cursor is refused below.
  }
  throw new RequestError('bad_request', 'cursor is not one this daemon gave');
}

/** @param {string} decorations */
function readRefs(decorations) {
  /** @type {{ kind: string, name: string }[]} */
  const refs = [];
  for (const raw of decorations.split(', ')) {
    if (raw === '') continue;
    let ref = raw;
    if (ref.startsWith('HEAD -> ')) {
      refs.push({ kind: 'head', name: 'HEAD' });
      ref = ref.slice('HEAD -> '.length);
    }
    if (ref === 'HEAD') refs.push({ kind: 'head', name: 'HEAD' });
    else if (ref.startsWith('tag: refs/tags/')) refs.push({ kind: 'tag', name: ref.slice('tag: refs/tags/'.length) });
    else if (ref.startsWith('refs/heads/')) refs.push({ kind: 'branch', name: ref.slice('refs/heads/'.length) });
    else if (ref.startsWith('refs/remotes/') && !ref.endsWith('/HEAD')) refs.push({ kind: 'remote', name: ref.slice('refs/remotes/'.length) });
  }
  return refs;
}

/** One page of the history, newest first, 50 commits. @param {string} cwd @param {Json} params */
export async function readLog(cwd, params) {
  const skip = readCursor(params.cursor);
  const branch = params.branch === undefined || params.branch === '' ? null : refName(params.branch, 'branch');
  const from = branch === null ? ['--all'] : [await verifiedCommit(cwd, branch)];
  const text = await runGit(cwd, [
    'log',
    '--date-order',
    '--decorate=full',
    '--format=%H%x00%P%x00%D%x00%s%x00%an%x00%at%x1e',
    `--skip=${skip}`,
    `-n${LOG_PAGE + 1}`,
    ...from,
    '--',
  ]);
  const records = text.split('\x1e').map((r) => r.replace(/^\n/, '')).filter((r) => r !== '');
  const commits = records.slice(0, LOG_PAGE).map((record) => {
    const [hash, parents, refs, subject, author, at] = record.split('\0');
    return { hash, parents: parents === '' ? [] : parents.split(' '), refs: readRefs(refs ?? ''), subject, author, author_time: Number(at) * 1000 };
  });
  let head = null;
  try {
    head = (await runGit(cwd, ['rev-parse', '--verify', '--quiet', 'HEAD'])).trim() || null;
  } catch {
    head = null;
  }
  /** @type {Json} */
  const answer = { commits, head };
  if (records.length > LOG_PAGE) answer.next_cursor = Buffer.from(JSON.stringify({ skip: skip + LOG_PAGE })).toString('base64url');
  return answer;
}

/** What one commit changed, against its first parent, at most 500 files. @param {string} cwd @param {string} commit */
export async function readCommitFiles(cwd, commit) {
  const sha = await verifiedCommit(cwd, commit);
  const base = ['diff-tree', '-r', '-M', '--root', '--no-commit-id', '--diff-merges=first-parent'];
  const [names, counts] = await Promise.all([runGit(cwd, [...base, '--name-status', '-z', sha]), runGit(cwd, [...base, '--numstat', '-z', sha]).then(numstat)]);
  /** @type {Json[]} */
  const files = [];
  const parts = fields(names);
  for (let i = 0; i < parts.length; i += 1) {
    const code = parts[i];
    if (code === '') continue;
    const letter = code[0];
    let path = parts[(i += 1)];
    if (letter === 'R' || letter === 'C') path = parts[(i += 1)];
    if (path === undefined) continue;
    files.push({ path, status: STATUS[letter] ?? 'modified', ...(counts.get(path) ?? {}) });
  }
  /** @type {Json} */
  const answer = { files: files.slice(0, FILE_CAP) };
  if (files.length > FILE_CAP) answer.truncated = true;
  return answer;
}

/** One file's diff: of a list of the working tree, or of a commit. @param {string} cwd @param {Json} params */
export async function readDiff(cwd, params) {
  const path = repoPath(params.path);
  if (params.commit !== undefined) {
    const sha = await verifiedCommit(cwd, refName(params.commit, 'commit'));
    const text = await runGit(cwd, ['diff-tree', '-p', '-r', '-M', '--root', '--no-commit-id', '--diff-merges=first-parent', sha, '--', path]);
    return parseDiff(text, path);
  }
  const list = params.list;
  if (list !== 'staged' && list !== 'unstaged' && list !== 'untracked') throw new RequestError('bad_request', 'list must be staged, unstaged or untracked');
  const lists = await statusLists(cwd);
  const listed = lists[list].find((f) => f.path === path);
  if (!listed) throw new RequestError('not_found', `${path} is not among the ${list} files`);
  if (list === 'untracked') {
    const text = await runGit(cwd, ['diff', '--no-index', '--', '/dev/null', path], { okCodes: [1] });
    return parseDiff(text, path);
  }
  // A staged rename is found only with its old path in the pathspec as well.
  const paths = typeof listed.from === 'string' ? [listed.from, path] : [path];
  const text = await runGit(cwd, ['diff', ...(list === 'staged' ? ['--cached'] : []), '-M', '--', ...paths]);
  return parseDiff(text, path);
}

/** The local and remote branches. @param {string} cwd */
export async function readBranches(cwd) {
  const current = (await runGit(cwd, ['branch', '--show-current'])).trim();
  const local = await runGit(cwd, ['for-each-ref', '--format=%(refname:short)%00%(upstream:short)', 'refs/heads']);
  const remote = await runGit(cwd, ['for-each-ref', '--format=%(refname:short)', 'refs/remotes']);
  const branches = local
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => {
      const [name, upstream] = l.split('\0');
      return { name, current: name === current, ...(upstream ? { upstream } : {}) };
    });
  const remote_branches = remote
    .split('\n')
    .filter((l) => l !== '' && !l.endsWith('/HEAD') && l.includes('/'))
    .map((name) => ({ name }));
  return { current: current === '' ? null : current, branches, remote_branches };
}

/** @param {string} stdout */
const message = (stdout) => ({ message: stdout.trim().slice(0, 2000) });

/** Runs a git action and answers with what git said on both channels. @param {string} cwd @param {string[]} args */
function action(cwd, args) {
  return new Promise((resolve, reject) => {
    execFile('git', args, { cwd, timeout: GIT_TIMEOUT_MS, maxBuffer: OUTPUT_CAP, encoding: 'utf8', env: { ...process.env, GIT_TERMINAL_PROMPT: '0', LC_ALL: 'C' } }, (error, stdout, stderr) => {
      if (error) {
        if (/** @type {any} */ (error).killed) reject(new RequestError('timeout', `git ${args[0]} took longer than ${GIT_TIMEOUT_MS / 1000} s`));
        else reject(new RequestError('invalid_state', (stderr || stdout || error.message).trim().slice(0, 2000)));
        return;
      }
      resolve(message(`${stdout}\n${stderr}`));
    });
  });
}

/** Whether anything tracked is staged or modified. @param {string} cwd */
async function dirty(cwd) {
  const lists = await statusLists(cwd);
  return lists.staged.length + lists.unstaged.length > 0;
}

/** The workspace's git block as the tree reports it, read from its checkout. @param {string} cwd */
export async function readGitBlock(cwd) {
  const text = await runGit(cwd, ['status', '--porcelain=v2', '--branch', '-z', '--untracked-files=all']);
  let branch = '';
  let ahead = 0;
  let behind = 0;
  let modified = 0;
  let staged = 0;
  let untracked = 0;
  for (const entry of fields(text)) {
    if (entry.startsWith('# branch.head ')) branch = entry.slice('# branch.head '.length);
    else if (entry.startsWith('# branch.ab ')) {
      const m = /\+(\d+) -(\d+)/.exec(entry);
      if (m) [ahead, behind] = [Number(m[1]), Number(m[2])];
    } else if (entry.startsWith('1 ') || entry.startsWith('2 ') || entry.startsWith('u ')) {
      const xy = entry.slice(2, 4);
      if (xy[0] !== '.') staged += 1;
      if (xy[1] !== '.') modified += 1;
    } else if (entry.startsWith('? ')) untracked += 1;
  }
  const [cachedCounts, workCounts, worktrees] = await Promise.all([
    runGit(cwd, ['diff', '--cached', '--numstat', '-z', '-M']).then(numstat),
    runGit(cwd, ['diff', '--numstat', '-z']).then(numstat),
    runGit(cwd, ['worktree', 'list', '--porcelain']),
  ]);
  let added = 0;
  let removed = 0;
  for (const c of [...cachedCounts.values(), ...workCounts.values()]) {
    added += c.added ?? 0;
    removed += c.removed ?? 0;
  }
  return {
    branch: branch === '(detached)' ? '' : branch,
    clean: modified + staged + untracked === 0,
    ahead,
    behind,
    modified,
    staged,
    untracked,
    lines_added: added,
    lines_removed: removed,
    worktrees: worktrees.split('\n').filter((l) => l.startsWith('worktree ')).length,
  };
}

/**
 * The handlers. `refresh` reads the fixture checkouts' git blocks back into the tree.
 * @param {(ctx: import('./control.js').DaemonContext) => Promise<void>} refresh
 * @returns {Record<string, import('./control.js').Handler>}
 */
export function gitHandlers(refresh) {
  /** @param {(target: Awaited<ReturnType<typeof gitTarget>>, params: Json) => Promise<unknown>} run @param {boolean} needsScope */
  const handler = (run, needsScope) => /** @type {import('./control.js').Handler} */ (
    async (params, ctx, conn) => {
      if (needsScope) needWorkspaceScope(conn);
      const target = await gitTarget(params, ctx.tree);
      try {
        return await run(target, params);
      } finally {
        await refresh(ctx).catch(() => {});
      }
    }
  );
  /** @param {Awaited<ReturnType<typeof gitTarget>>} target */
  const moving = (target) => {
    if (target.worktree) throw new RequestError('invalid_state', WORKTREE_TIED);
  };
  return {
    'git.changes': handler((t) => readChanges(t.cwd), false),
    'git.diff': handler((t, p) => readDiff(t.cwd, p), true),
    'git.log': handler((t, p) => readLog(t.cwd, p), false),
    'git.commit.files': handler((t, p) => readCommitFiles(t.cwd, refName(p.commit, 'commit')), false),
    'git.branches': handler((t) => readBranches(t.cwd), false),
    'git.fetch': handler((t) => action(t.cwd, ['fetch', '--prune']), true),
    'git.pull': handler((t) => action(t.cwd, ['pull', '--ff-only']), true),
    'git.push': handler((t) => action(t.cwd, ['push']), true),
    'git.switch': handler(async (t, p) => {
      moving(t);
      const branch = refName(p.branch, 'branch');
      if (await dirty(t.cwd)) throw new RequestError('invalid_state', DIRTY);
      const { branches, remote_branches } = await readBranches(t.cwd);
      if (branches.some((b) => b.name === branch)) return action(t.cwd, ['switch', '--end-of-options', branch]);
      if (remote_branches.some((b) => b.name === branch)) return action(t.cwd, ['switch', '--track', branch]);
      throw new RequestError('not_found', `no branch ${JSON.stringify(branch)}`);
    }, true),
    'git.branch.create': handler(async (t, p) => {
      moving(t);
      const name = refName(p.name, 'name');
      await runGit(t.cwd, ['check-ref-format', '--branch', name]).catch(() => {
        throw new RequestError('bad_request', `${JSON.stringify(name)} is not a valid branch name`);
      });
      return action(t.cwd, ['switch', '-c', name]);
    }, true),
  };
}

/**
 * The tree with a workspace moved onto a fixture checkout: its folder, its worktree records and
 * every pane folder under the old folder follow. Null when no such workspace.
 * @param {Json} tree @param {string} workspaceId @param {string} repo
 */
export function onFixture(tree, workspaceId, repo) {
  let found = false;
  const workspaces = (tree.workspaces ?? []).map((/** @type {Json} */ w) => {
    if (w?.id !== workspaceId) return w;
    found = true;
    const old = typeof w.cwd === 'string' ? w.cwd : '';
    const moved = (/** @type {unknown} */ path) => (typeof path === 'string' && old !== '' && (path === old || path.startsWith(`${old}/`)) ? repo + path.slice(old.length) : path);
    return {
      ...w,
      cwd: repo,
      ...(Array.isArray(w.worktrees) ? { worktrees: w.worktrees.map((/** @type {Json} */ r) => ({ ...r, path: moved(r?.path) })) } : {}),
      tabs: (w.tabs ?? []).map((/** @type {Json} */ t) => ({ ...t, panes: (t.panes ?? []).map((/** @type {Json} */ p) => (p?.cwd === undefined ? p : { ...p, cwd: moved(p.cwd) })) })),
    };
  });
  return found ? { ...tree, workspaces } : null;
}

/**
 * The git blocks of the listed workspaces read from their checkouts, by workspace id; only those
 * that differ from what the tree holds.
 * @param {Json} tree @param {Iterable<string>} ids @returns {Promise<Map<string, Json>>}
 */
export async function freshGitBlocks(tree, ids) {
  const wanted = new Set(ids);
  const out = new Map();
  await Promise.all(
    (tree.workspaces ?? []).map(async (/** @type {Json} */ w) => {
      if (!wanted.has(w?.id) || typeof w.cwd !== 'string') return;
      const git = await readGitBlock(w.cwd).catch(() => null);
      if (git !== null && JSON.stringify(git) !== JSON.stringify(w.git)) out.set(w.id, git);
    }),
  );
  return out;
}

/** The tree with new git blocks put in; the same tree when there are none. @param {Json} tree @param {Map<string, Json>} blocks */
export function withGitBlocks(tree, blocks) {
  if (blocks.size === 0) return tree;
  return { ...tree, workspaces: (tree.workspaces ?? []).map((/** @type {Json} */ w) => (blocks.has(w?.id) ? { ...w, git: blocks.get(w.id) } : w)) };
}

/** A worktree record of a workspace, by ids, with its edit. @param {import('./control.js').DaemonContext} ctx @param {Json} params @param {(record: Json) => Json} edit */
function editWorktree(ctx, params, edit) {
  const workspaceId = params.workspace_id;
  const worktreeId = params.worktree_id;
  if (typeof workspaceId !== 'string' || workspaceId === '' || typeof worktreeId !== 'string' || worktreeId === '') {
    throw new RequestError('bad_request', 'workspace_id and worktree_id are required');
  }
  const workspace = (ctx.tree.workspaces ?? []).find((/** @type {Json} */ w) => w?.id === workspaceId);
  if (!workspace) throw new RequestError('not_found', `no workspace ${JSON.stringify(workspaceId)}`);
  const record = (Array.isArray(workspace.worktrees) ? workspace.worktrees : []).find((/** @type {Json} */ r) => r?.id === worktreeId);
  if (!record) throw new RequestError('not_found', `no worktree ${JSON.stringify(worktreeId)}`);
  if (record.removed_at !== undefined) throw new RequestError('invalid_state', 'this worktree was removed');
  const next = edit(record);
  ctx.setTree({
    ...ctx.tree,
    workspaces: ctx.tree.workspaces.map((/** @type {Json} */ w) => (w === workspace ? { ...w, worktrees: w.worktrees.map((/** @type {Json} */ r) => (r === record ? next : r)) } : w)),
  });
  return {};
}

/** Keeping a worktree out of cleanup, and asking cleanup to look again. @type {Record<string, import('./control.js').Handler>} */
export const worktreeHandlers = {
  'worktree.keep': (params, ctx, conn) => {
    needWorkspaceScope(conn);
    if (typeof params.keep !== 'boolean') throw new RequestError('bad_request', 'keep must be true or false');
    return editWorktree(ctx, params, (r) => ({ ...r, keep: params.keep }));
  },
  'worktree.cleanup': (params, ctx, conn) => {
    needWorkspaceScope(conn);
    return editWorktree(ctx, params, (r) => {
      if (r.cleanup?.state !== 'attention') return r;
      const { due_at: _due, ...cleanup } = r.cleanup;
      return { ...r, cleanup: { ...cleanup, state: 'pending' } };
    });
  },
};
