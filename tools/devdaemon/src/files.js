// @ts-check
// The daemon's files as a reply's paths ask about them: "fs.stat" looks at each path on this
// host, a relative one resolved against the session folder `base`, and says whether the entry
// exists and what it is (a link is not followed). What is malformed is refused whole, as a
// daemon refuses it.

import { lstatSync } from 'node:fs';
import path from 'node:path';
import { RequestError } from './requests.js';

export const MAX_STAT_PATHS = 50;
export const MAX_PATH_BYTES = 4096;

/** @param {unknown} value @param {string} what */
function checkedPath(value, what) {
  if (typeof value !== 'string' || value === '') throw new RequestError('bad_request', `${what} must be a non-empty text`);
  if (Buffer.byteLength(value, 'utf8') > MAX_PATH_BYTES || value.includes('\0'))
    throw new RequestError('bad_request', `${what} is longer than ${MAX_PATH_BYTES} bytes or holds a NUL`);
  return value;
}

/** @param {string} asked @param {string} resolved */
function statOne(asked, resolved) {
  try {
    // A trailing slash stays: the system then answers for a folder only.
    const entry = lstatSync(asked.endsWith('/') && resolved !== '/' ? `${resolved}/` : resolved);
    const kind = entry.isSymbolicLink() ? 'symlink' : entry.isDirectory() ? 'dir' : entry.isFile() ? 'file' : 'other';
    return { path: asked, resolved, exists: true, kind };
  } catch {
    return { path: asked, resolved, exists: false };
  }
}

/** @type {Record<string, import('./control.js').Handler>} */
export const fileHandlers = {
  'fs.stat': (params) => {
    const extra = Object.keys(params).filter((k) => !['id', 'type', 'paths', 'base'].includes(k));
    if (extra.length > 0) throw new RequestError('bad_request', `fs.stat takes no ${JSON.stringify(extra[0])}`);
    const { paths } = params;
    if (!Array.isArray(paths) || paths.length === 0 || paths.length > MAX_STAT_PATHS)
      throw new RequestError('bad_request', `paths must be a list of 1 to ${MAX_STAT_PATHS} paths`);
    const base = params.base === undefined ? null : checkedPath(params.base, 'base');
    if (base !== null && !path.isAbsolute(base)) throw new RequestError('bad_request', 'base must be an absolute path');
    const asked = paths.map((p, i) => checkedPath(p, `paths[${i}]`));
    if (base === null && asked.some((p) => !path.isAbsolute(p)))
      throw new RequestError('bad_request', 'a relative path needs the session folder as base');
    return { results: asked.map((p) => statOne(p, path.resolve(base ?? '/', p))) };
  },
};
