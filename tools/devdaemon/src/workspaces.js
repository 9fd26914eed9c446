// @ts-check
// Workspaces of a development daemon: `workspace.create` (the one system workspace, a new project
// made with `init`, a clone followed by "workspace.clone" frames, or a folder as it stands), and
// `workspace.inspect`, which says what a folder carries: read from disk
// for a folder that is there, from the script's `folders` (or the demo's own) for the tree's
// invented folders.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join } from 'node:path';
import { FIXTURE_PNG } from './fixtureHome.js';
import { linkedBlock } from './quillet.js';
import { checkCarriedFields } from './projects.js';
import { RequestError } from './requests.js';
import { newId } from './tree.js';
import { digestOf } from './records.js';

export const SYSTEM_WORKSPACE_NAME = 'Machine tasks';
/** The hello feature of a daemon whose `workspace.create` takes `init`. */
export const WORKSPACE_INIT_FEATURE = 'workspace_init';
/** How long a clone runs before it is done, unless the script says otherwise. */
export const CLONE_PACE_MS = 150;
const MAX_NAME = 100;
const MAX_FOLDER_ENTRIES = 1000;

/** What the demo workspace's invented folder carries. */
export const DEMO_FOLDERS = {
  '/home/dev/demo': {
    git: { remote: 'git@github.com:dev/demo.git', branch: 'main', clean: false, worktrees: 2 },
    claude_md: { bytes: 4812, tokens_estimate: 1203 },
    mcp: { servers: ['github', 'postgres'] },
    skills: { count: 3 },
    commands: { count: 2 },
  },
};

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 */

/** An absolute folder, POSIX or Windows style. @param {unknown} value */
function absoluteFolder(value) {
  return typeof value === 'string' && (value.startsWith('/') || /^[A-Za-z]:[\\/]/.test(value));
}

/** @param {Json} params */
function nameParam(params) {
  const { name } = params;
  if (typeof name !== 'string' || name.trim() === '') throw new RequestError('bad_request', 'name is required');
  if ([...name].length > MAX_NAME) throw new RequestError('bad_request', `name must be at most ${MAX_NAME} characters`);
  return name.trim();
}

const RESERVED_NAMES = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

/** Why a new project's name cannot be a folder name, or null. @param {string} name */
export function folderNameProblem(name) {
  if (name === '') return 'Enter a name for the project.';
  if ([...name].length > MAX_NAME) return `The name is longer than ${MAX_NAME} characters.`;
  if (/[<>:"/\\|?*]/.test(name)) return 'The name must not contain any of < > : " / \\ | ? *';
  if (name.startsWith('.')) return 'The name must not start with a dot.';
  if (name.endsWith('.')) return 'The name must not end with a dot.';
  if (RESERVED_NAMES.test(name.split('.')[0] ?? '')) return `${name} is a name Windows keeps for itself.`;
  return null;
}

/**
 * Makes a new project's folder with an empty repository when its parent is on this disk (a
 * folder there already is refused); a folder of the tree's invented paths is only recorded.
 * @param {string} cwd
 */
function makeProjectFolder(cwd) {
  if (!cwd.startsWith('/') || !existsSync(dirname(cwd))) return;
  if (existsSync(cwd)) throw new RequestError('invalid_state', `${cwd} exists already`);
  mkdirSync(cwd);
  execFileSync('git', ['init', '-q', '-b', 'main', cwd], { stdio: 'ignore' });
}

/** @param {DaemonContext} ctx @param {string} cwd */
function folderTaken(ctx, cwd) {
  const bare = cwd.replace(/[\\/]+$/, '');
  return (ctx.tree.workspaces ?? []).some((/** @type {Json} */ w) => w.system !== true && String(w.cwd ?? '').replace(/[\\/]+$/, '') === bare);
}

/**
 * The normalised origin of a clonable address (host, owner and repository joined by "/", without
 * a scheme, a user or ".git"), or null for an address git would not clone from.
 * @param {unknown} url
 */
export function originOf(url) {
  if (typeof url !== 'string' || url.length > 2048 || /\s/.test(url)) return null;
  const scp = /^[A-Za-z0-9._-]+@([A-Za-z0-9.-]+):(?!\/)(.+)$/.exec(url);
  let host;
  let path;
  if (scp) {
    host = scp[1];
    path = scp[2];
  } else {
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      return null;
    }
    if (!['https:', 'ssh:', 'git:'].includes(parsed.protocol) || parsed.password !== '') return null;
    if (parsed.protocol === 'https:' && parsed.username !== '') return null;
    host = parsed.host;
    path = parsed.pathname;
  }
  const parts = String(path).replace(/\.git$/, '').split('/').filter((p) => p !== '');
  if (parts.length === 0 || parts.some((p) => p === '.' || p === '..')) return null;
  return [host, ...parts].join('/').toLowerCase();
}

/** A new workspace's git block: a fresh checkout of main. */
function freshGit() {
  return { branch: 'main', ahead: 0, behind: 0, modified: 0, staged: 0, untracked: 0 };
}

/**
 * The project a new member joins, checked before anything is made: {`id`, `fields`}, or none.
 * @param {unknown} project @returns {{ id: string, fields: Record<string, any> } | null}
 */
function projectParam(project) {
  if (project === undefined) return null;
  const p = /** @type {any} */ (project);
  if (typeof p !== 'object' || p === null || typeof p.id !== 'string' || !/^p_[0-9a-f]{32}$/.test(p.id) || typeof p.fields !== 'object' || p.fields === null) {
    throw new RequestError('bad_request', 'project must be {id, fields} of a shared workspace');
  }
  return { id: p.id, fields: structuredClone(p.fields) };
}

/** The new workspace as a member of `project`, its record kept. @param {DaemonContext} ctx @param {Json} workspace @param {{ id: string, fields: Record<string, any> } | null} project */
function joining(ctx, workspace, project) {
  if (project === null) return workspace;
  ctx.projectRecords.set(workspace.id, project.fields);
  return { ...workspace, project: { id: project.id, digest: digestOf(project.fields) } };
}

/**
 * Runs a clone: "running" at once, then, after the script's pace, the workspace in the tree and
 * "done" with its id, or "failed" with the script's `cloneFailure`.
 * @param {DaemonContext} ctx @param {{ name: string, cwd: string, url: string, origin: string, project: { id: string, fields: Record<string, any> } | null }} clone
 */
function runClone(ctx, clone) {
  const cloneId = newId('clone_');
  const frame = (/** @type {Json} */ rest) => ctx.broadcast({ type: 'event', event: 'workspace.clone', clone_id: cloneId, ...rest });
  // The first frame may reach the client before the reply does, as a daemon's can.
  frame({ state: 'running' });
  // A clone whose client loses the connection midway: the clone itself goes on here.
  if (ctx.script.dropDuringClone === true) setTimeout(() => ctx.dropControl?.(), 0);
  setTimeout(() => {
    const failure = ctx.script.cloneFailure;
    if (typeof failure === 'string') {
      frame({ state: 'failed', error: failure });
      return;
    }
    if (folderTaken(ctx, clone.cwd)) {
      frame({ state: 'failed', error: `${clone.cwd} is already a workspace` });
      return;
    }
    const id = newId('w_');
    const workspace = joining(ctx, { id, name: clone.name, cwd: clone.cwd, git: freshGit(), origin: clone.origin, origin_url: clone.url, tabs: [] }, clone.project);
    ctx.setTree({ ...ctx.tree, workspaces: [...ctx.tree.workspaces, workspace] });
    frame({ state: 'done', workspace_id: id });
  }, ctx.script.clonePaceMs ?? CLONE_PACE_MS);
  return cloneId;
}

/** @param {string} dir @returns {string[]} */
function entries(dir) {
  try {
    return readdirSync(dir).slice(0, MAX_FOLDER_ENTRIES);
  } catch {
    return [];
  }
}

/** What a folder on this disk carries, as a daemon reads it. @param {string} dir */
function inspectDisk(dir) {
  /** @type {Json} */
  const out = {};
  const claude = join(dir, 'CLAUDE.md');
  if (existsSync(claude)) {
    const bytes = statSync(claude).size;
    out.claude_md = { bytes, tokens_estimate: Math.ceil(bytes / 4) };
  }
  const mcp = join(dir, '.mcp.json');
  if (existsSync(mcp)) {
    try {
      const servers = JSON.parse(readFileSync(mcp, 'utf8'))?.mcpServers;
      out.mcp = { servers: servers && typeof servers === 'object' ? Object.keys(servers) : [] };
    } catch (error) {
      out.mcp = { servers: [], error: error instanceof Error ? error.message : String(error) };
    }
  }
  const skills = entries(join(dir, '.claude', 'skills')).filter((e) => existsSync(join(dir, '.claude', 'skills', e, 'SKILL.md')));
  if (skills.length > 0) out.skills = { count: skills.length };
  const commands = entries(join(dir, '.claude', 'commands')).filter((e) => e.endsWith('.md'));
  if (commands.length > 0) out.commands = { count: commands.length };
  const env = entries(dir).filter((e) => e === '.env' || e.startsWith('.env.'));
  if (env.length > 0) out.env_files = env;
  const head = join(dir, '.git', 'HEAD');
  if (existsSync(head)) {
    const ref = /^ref: refs\/heads\/(.+)$/m.exec(readFileSync(head, 'utf8'));
    out.git = ref ? { branch: ref[1] } : {};
  }
  return out;
}

const UPDATE_FLAGS = ['needs_gpu', 'needs_windows_chrome', 'artifacts_no_upload'];
const UPDATE_TEXTS = ['cwd', 'quillet_project', 'icon_path'];

/**
 * The fields of a "workspace.update", checked whole before anything changes: an unknown key, a
 * relative folder, an icon outside the folder or a flag that is not a boolean names itself.
 * @param {Json} params
 */
function updateFields(params) {
  /** @type {Json} */
  const fields = {};
  for (const [key, value] of Object.entries(params)) {
    if (key === 'id' || key === 'type' || key === 'workspace_id') continue;
    if (UPDATE_FLAGS.includes(key)) {
      if (typeof value !== 'boolean') throw new RequestError('bad_request', `${key} must be true or false`, { field: key });
    } else if (UPDATE_TEXTS.includes(key)) {
      if (typeof value !== 'string') throw new RequestError('bad_request', `${key} must be text`, { field: key });
    } else {
      throw new RequestError('bad_request', `unknown field ${key}`, { field: key });
    }
    fields[key] = value;
  }
  if (fields.cwd !== undefined && fields.cwd !== '' && !absoluteFolder(fields.cwd)) {
    throw new RequestError('bad_request', 'cwd must be an absolute folder', { field: 'cwd' });
  }
  const icon = fields.icon_path;
  if (icon !== undefined && icon !== '' && icon !== 'none') {
    const parts = icon.split('/');
    if (icon.startsWith('/') || icon.includes('\\') || /^[A-Za-z]:/.test(icon) || parts.some((p) => p === '..' || p === '.' || p === '')) {
      throw new RequestError('bad_request', 'icon_path must be a path inside the workspace folder', { field: 'icon_path' });
    }
  }
  return fields;
}

const ICON_TYPES = { '.png': 'image/png', '.ico': 'image/x-icon', '.svg': 'image/svg+xml', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.gif': 'image/gif', '.webp': 'image/webp' };
const MAX_ICON_BYTES = 256 * 1024;

/** The icon file a folder carries: the picked one, else the usual favicon places. @param {string} dir @param {string} choice */
function iconFile(dir, choice) {
  if (choice !== '') return join(dir, choice);
  const candidates = [join(dir, 'favicon.ico'), join(dir, 'favicon.svg')];
  for (const name of entries(join(dir, 'public')).sort()) if (/^favicon\.[a-z]+$/.test(name)) candidates.push(join(dir, 'public', name));
  candidates.push(join(dir, 'icon.png'));
  return candidates.find((file) => existsSync(file) && statSync(file).isFile()) ?? null;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const workspaceHandlers = {
  'workspace.icon': (params, ctx) => {
    const id = params.workspace_id;
    if (typeof id !== 'string' || id === '') throw new RequestError('bad_request', 'workspace_id is required');
    const held = (ctx.tree.workspaces ?? []).find((/** @type {Json} */ w) => w?.id === id);
    if (held === undefined) throw new RequestError('not_found', `no workspace ${JSON.stringify(id)}`);
    const choice = typeof held.icon_path === 'string' ? held.icon_path : '';
    if (choice === 'none') return {};
    const dir = typeof held.cwd === 'string' ? held.cwd : '';
    // The demo's invented folder is not on this disk: it gets the fixture picture.
    if (choice === '' && Object.hasOwn(DEMO_FOLDERS, dir) && !existsSync(dir)) {
      return { mime: 'image/png', data: FIXTURE_PNG.toString('base64'), mtime: 0 };
    }
    const file = dir === '' || !existsSync(dir) ? null : iconFile(dir, choice);
    if (file === null || !existsSync(file)) return {};
    const mime = ICON_TYPES[/** @type {keyof typeof ICON_TYPES} */ (extname(file).toLowerCase())];
    const stat = statSync(file);
    if (mime === undefined || !stat.isFile() || stat.size > MAX_ICON_BYTES) return {};
    return { mime, data: readFileSync(file).toString('base64'), mtime: Math.floor(stat.mtimeMs / 1000) };
  },
  'workspace.update': (params, ctx, conn) => {
    const id = params.workspace_id;
    if (typeof id !== 'string' || id === '') throw new RequestError('bad_request', 'workspace_id is required');
    const fields = updateFields(params);
    const workspaces = ctx.tree.workspaces ?? [];
    const held = workspaces.find((/** @type {Json} */ w) => w?.id === id && w.system !== true);
    if (held === undefined) throw new RequestError('not_found', `no workspace ${JSON.stringify(id)}`);
    if (!conn.scopes.includes('workspace')) throw new RequestError('forbidden', 'this device may not change this workspace');
    // Uploads back on send data off the machine: that needs the right to administer it.
    if (fields.artifacts_no_upload === false && held.artifacts_no_upload === true && !conn.scopes.includes('machine')) {
      throw new RequestError('forbidden', 'turning uploads back on needs the machine scope', { field: 'artifacts_no_upload' });
    }
    /** @type {Json} */
    const next = { ...held };
    for (const [key, value] of Object.entries(fields)) {
      // The link is the workspace's board block: a new slug starts reading, an empty one unlinks.
      if (key === 'quillet_project') {
        if (value === '') delete next.quillet;
        else if (value !== next.quillet?.project) next.quillet = linkedBlock(value);
      } else if (value === false || (value === '' && key !== 'cwd')) delete next[key];
      else next[key] = value;
    }
    if (fields.cwd !== undefined && fields.cwd !== '' && folderTaken({ ...ctx, tree: { ...ctx.tree, workspaces: workspaces.filter((/** @type {Json} */ w) => w !== held) } }, fields.cwd)) {
      throw new RequestError('invalid_state', `${fields.cwd} is already a workspace`, { field: 'cwd' });
    }
    ctx.setTree({ ...ctx.tree, workspaces: workspaces.map((/** @type {Json} */ w) => (w === held ? next : w)) });
    return {};
  },
  'workspace.create': (params, ctx, conn) => {
    const name = nameParam(params);
    if (params.system === true) {
      // One system workspace: a repeat answers the one there is.
      const held = (ctx.tree.workspaces ?? []).find((/** @type {Json} */ w) => w?.system === true);
      if (held) return { workspace: { id: held.id, system: true } };
      const id = newId('w_sys');
      const home = ctx.tree.machine?.home ?? '/home/dev';
      ctx.setTree({ ...ctx.tree, workspaces: [...ctx.tree.workspaces, { id, name: SYSTEM_WORKSPACE_NAME, cwd: home, system: true, tabs: [] }] });
      return { workspace: { id, system: true } };
    }
    if (params.cwd !== undefined && !absoluteFolder(params.cwd)) throw new RequestError('bad_request', 'cwd must be an absolute folder');
    const cwd = typeof params.cwd === 'string' ? params.cwd : null;
    const project = projectParam(params.project);
    if (project !== null) {
      if (!conn.scopes.includes('workspace')) throw new RequestError('forbidden', 'this device may not change workspaces here');
      checkCarriedFields(project.fields, conn);
    }
    if (params.init !== undefined && params.clone !== undefined) throw new RequestError('bad_request', 'init and clone do not go together');
    if (params.init !== undefined) {
      if (params.init?.git !== true) throw new RequestError('bad_request', 'init must be {git: true}');
      if (cwd === null) throw new RequestError('bad_request', 'a new project needs its cwd');
      if (folderTaken(ctx, cwd)) throw new RequestError('invalid_state', `${cwd} is already a workspace`);
      const problem = folderNameProblem(name);
      if (problem !== null) throw new RequestError('bad_request', problem);
      makeProjectFolder(cwd);
      const id = newId('w_');
      ctx.setTree({ ...ctx.tree, workspaces: [...ctx.tree.workspaces, { id, name, cwd, git: freshGit(), tabs: [] }] });
      return { workspace: { id } };
    }
    if (params.clone !== undefined) {
      const url = params.clone?.url;
      const origin = originOf(url);
      if (origin === null) throw new RequestError('bad_request', 'clone.url must be a repository address git can clone, without credentials');
      if (cwd === null) throw new RequestError('bad_request', 'a clone needs its cwd');
      if (folderTaken(ctx, cwd)) throw new RequestError('invalid_state', `${cwd} is already a workspace`);
      return { clone_id: runClone(ctx, { name, cwd, url, origin, project }) };
    }
    const id = newId('w_');
    const made = joining(ctx, { id, name, cwd: cwd ?? ctx.tree.machine?.home ?? '/home/dev', tabs: [] }, project);
    ctx.setTree({ ...ctx.tree, workspaces: [...ctx.tree.workspaces, made] });
    return { workspace: { id } };
  },
  'workspace.inspect': (params, ctx) => {
    const { cwd } = params;
    if (!absoluteFolder(cwd)) throw new RequestError('bad_request', 'cwd must be an absolute folder');
    const bare = cwd.replace(/(.)[\\/]+$/, '$1');
    const fixtures = { ...DEMO_FOLDERS, ...(ctx.script.folders ?? {}) };
    if (Object.hasOwn(fixtures, bare)) return fixtures[/** @type {keyof typeof fixtures} */ (bare)];
    if (existsSync(bare) && statSync(bare).isDirectory()) return inspectDisk(bare);
    // The tree's own invented folders are there and hold nothing.
    if ((ctx.tree.workspaces ?? []).some((/** @type {Json} */ w) => String(w.cwd ?? '').replace(/(.)[\\/]+$/, '$1') === bare)) return {};
    throw new RequestError('not_found', `no folder ${JSON.stringify(cwd)} on this machine`);
  },
};
