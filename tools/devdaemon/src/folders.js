// @ts-check
// "fs.list" on a development daemon: the real folders of this host, by default the home of the
// user the daemon runs as, read as a daemon lists them for the folder browser. The script's
// `folderListings` {path: answer} stand in for what only another kind of host lists (a WSL drive
// block, a Windows daemon's drives).

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, join } from 'node:path';
import { RequestError } from './requests.js';

/** Entries listed before the answer says it stopped early. */
export const MAX_LISTED = 1000;
const MAX_EXTENSIONS = 32;

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 */

/** The branch a checkout's HEAD names, or null. @param {string} dir */
export function branchOf(dir) {
  try {
    const head = readFileSync(join(dir, '.git', 'HEAD'), 'utf8');
    return /^ref: refs\/heads\/(.+)$/m.exec(head)?.[1]?.trim() ?? null;
  } catch {
    return null;
  }
}

/** @param {Json} params */
function checked(params) {
  const { path, files, hidden } = params;
  for (const key of Object.keys(params)) {
    if (!['id', 'type', 'path', 'files', 'hidden'].includes(key)) throw new RequestError('bad_request', `unknown parameter ${key}`);
  }
  if (path !== undefined && (typeof path !== 'string' || !path.startsWith('/'))) {
    throw new RequestError('bad_request', 'path must be an absolute folder');
  }
  if (path !== undefined && path.split('/').some((part) => part === '..' || part === '.')) {
    throw new RequestError('bad_request', 'path must not hold "." or ".." segments');
  }
  if (files !== undefined && (!Array.isArray(files) || files.length > MAX_EXTENSIONS || !files.every((f) => typeof f === 'string' && /^\.[A-Za-z0-9]{1,16}$/.test(f)))) {
    throw new RequestError('bad_request', 'files must be a list of extensions such as ".png"');
  }
  if (hidden !== undefined && typeof hidden !== 'boolean') throw new RequestError('bad_request', 'hidden must be a boolean');
  return { path, files: /** @type {string[] | undefined} */ (files), hidden: hidden === true };
}

/** The folder without trailing separators, the root staying itself. @param {string} path */
const bare = (path) => path.replace(/(.)\/+$/, '$1');

/** @param {string} path */
function readFolder(path) {
  try {
    if (!statSync(path).isDirectory()) throw new RequestError('bad_request', `${path} is not a folder`);
    return readdirSync(path, { withFileTypes: true });
  } catch (error) {
    if (error instanceof RequestError) throw error;
    const code = /** @type {NodeJS.ErrnoException} */ (error).code;
    if (code === 'ENOENT' || code === 'ENOTDIR') throw new RequestError('not_found', `no folder ${JSON.stringify(path)} on this machine`);
    if (code === 'EACCES' || code === 'EPERM') throw new RequestError('forbidden', `${path} cannot be read`);
    throw error;
  }
}

/** Whether an entry is a folder, following a link to one. @param {string} path */
function isFolder(path) {
  try {
    return statSync(path).isDirectory();
  } catch {
    return false;
  }
}

/** @type {Record<string, import('./control.js').Handler>} */
export const folderHandlers = {
  'fs.list': (params, ctx) => {
    const { path: asked, files, hidden } = checked(params);
    const path = bare(asked ?? homedir());
    const scripted = ctx.script.folderListings?.[path];
    if (scripted !== undefined) return scripted;
    const added = new Set((ctx.tree.workspaces ?? []).filter((/** @type {Json} */ w) => w.system !== true && typeof w.cwd === 'string').map((/** @type {Json} */ w) => bare(w.cwd)));
    const folders = [];
    const kept = [];
    for (const entry of readFolder(path)) {
      if (!hidden && entry.name.startsWith('.')) continue;
      const full = path === '/' ? `/${entry.name}` : `${path}/${entry.name}`;
      if (entry.isDirectory() || (entry.isSymbolicLink() && isFolder(full))) {
        /** @type {Json} */
        const row = { name: entry.name, path: full };
        const branch = branchOf(full);
        if (branch !== null) row.git_branch = branch;
        if (added.has(full)) row.already_added = true;
        folders.push(row);
      } else if (files !== undefined && entry.isFile() && files.some((ext) => entry.name.toLowerCase().endsWith(ext.toLowerCase()))) {
        kept.push({ name: entry.name, path: full, file: true });
      }
    }
    const byName = (/** @type {Json} */ a, /** @type {Json} */ b) => a.name.localeCompare(b.name, 'en', { sensitivity: 'base' });
    const all = [...folders.sort(byName), ...kept.sort(byName)];
    /** @type {Json} */
    const answer = { path, entries: all.slice(0, MAX_LISTED) };
    if (path !== '/') answer.parent = dirname(path);
    if (all.length > MAX_LISTED) answer.truncated = true;
    if (files !== undefined) answer.files = files;
    if (hidden) answer.hidden = true;
    return answer;
  },
};
