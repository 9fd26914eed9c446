// @ts-check
// The content store a fleet member keeps for shared skills and plugins, addressed by the folder's
// content digest: "fleet.content.list", ".manifest", ".read" (base64, at most 524,288 bytes a
// read) and ".put" begin / chunk / commit / abort, where a commit checks every file's SHA-256 and
// the content digest before the folder is kept. The member's tree reports each shared skill or
// plugin of its fleet record with whether it holds the content (fleetReports.js). Scripted: a read answering the
// wrong offset, a busy store, a drop of the connection mid-copy.

import { createHash, randomBytes } from 'node:crypto';
import { RequestError } from './requests.js';
import { capabilityReport } from './fleetReports.js';
import { followReport } from './fleetOutside.js';
import { updatesBlock } from './fleetCapTake.js';

export const CONTENT_CHUNK_BYTES = 524_288;
const MAX_FILES = 4_096;
const MAX_TOTAL_BYTES = 64 * 1024 * 1024;
const DIGEST = /^[0-9a-f]{64}$/;

/**
 * @typedef {{ path: string, size: number, sha256: string, exec: boolean }} ManifestFile
 * @typedef {{ files: ManifestFile[], data: Map<string, Buffer> }} Folder
 * @typedef {{ digest: string, files: ManifestFile[], data: Map<string, Buffer[]>, sizes: Map<string, number> }} Upload
 * @typedef {{ held: Map<string, Folder>, uploads: Map<string, Upload> }} ContentStore
 * @typedef {import('./control.js').DaemonContext & { content?: ContentStore }} Ctx
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {{ contentWrongOffset?: boolean, contentBusy?: boolean, contentDropAfterChunks?: number }} ContentScript
 */

/** @param {Ctx} ctx @returns {ContentStore} */
export function contentOf(ctx) {
  if (ctx.content === undefined) ctx.content = { held: new Map(), uploads: new Map() };
  return ctx.content;
}

const script = (/** @type {Ctx} */ ctx) => /** @type {ContentScript} */ (ctx.script);

/** @param {Connection} conn */
function needMachine(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'this device may not administer this machine');
}

/** lower-case hex SHA-256 over "{path}NUL{mark}NUL{sha256}" lines, sorted as UTF-8 bytes, joined by "\n". @param {ManifestFile[]} files */
export function contentDigest(files) {
  const lines = files
    .map((f) => Buffer.from(`${f.path}\u0000${f.exec ? 'x' : '-'}\u0000${f.sha256}`, 'utf8'))
    .sort(Buffer.compare);
  return createHash('sha256').update(Buffer.from(lines.map((l) => l.toString('utf8')).join('\n'), 'utf8')).digest('hex');
}

const sha256 = (/** @type {Buffer} */ data) => createHash('sha256').update(data).digest('hex');

/** A relative path inside the folder: no empty, dot or dot-dot segment, no backslash or NUL. @param {unknown} path */
function safePath(path) {
  if (typeof path !== 'string' || path === '' || path.length > 1024) return false;
  if (path.includes('\\') || path.includes('\u0000') || path.startsWith('/')) return false;
  return path.split('/').every((s) => s !== '' && s !== '.' && s !== '..');
}

/** @param {Record<string, any>} params */
function digestParam(params) {
  if (typeof params.digest !== 'string' || !DIGEST.test(params.digest))
    throw new RequestError('bad_request', 'digest must be 64 lower-case hexadecimal digits');
  return params.digest;
}

/** @param {unknown} raw @returns {ManifestFile[]} */
function manifestParam(raw) {
  if (!Array.isArray(raw) || raw.length > MAX_FILES) throw new RequestError('bad_request', `files must be a list of at most ${MAX_FILES}`);
  const seen = new Set();
  let total = 0;
  return raw.map((f) => {
    if (typeof f !== 'object' || f === null) throw new RequestError('bad_request', 'a file is {path, size, sha256, exec}');
    const { path, size, sha256: hash, exec } = /** @type {Record<string, unknown>} */ (f);
    if (!safePath(path)) throw new RequestError('bad_request', `the path ${JSON.stringify(path)} is not a relative path inside the folder`);
    const p = /** @type {string} */ (path);
    if (seen.has(p)) throw new RequestError('bad_request', `the path ${p} is listed twice`);
    seen.add(p);
    if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 0) throw new RequestError('bad_request', `the size of ${p} is not a byte count`);
    if (typeof hash !== 'string' || !DIGEST.test(hash)) throw new RequestError('bad_request', `the sha256 of ${p} is not 64 lower-case hexadecimal digits`);
    if (typeof exec !== 'boolean') throw new RequestError('bad_request', `exec of ${p} must be true or false`);
    total += size;
    if (total > MAX_TOTAL_BYTES) throw new RequestError('bad_request', `the folder is over ${MAX_TOTAL_BYTES} bytes`);
    return { path: p, size, sha256: hash, exec };
  });
}

/** Keeps a folder in the store (a test's set-up: the content a member shares). @param {Ctx} ctx @param {{ path: string, data: string, exec?: boolean }[]} files */
export function holdContent(ctx, files) {
  const data = new Map();
  /** @type {ManifestFile[]} */
  const manifest = [];
  for (const f of files) {
    if (!safePath(f.path)) throw new RequestError('bad_request', `the path ${JSON.stringify(f.path)} is not a relative path inside the folder`);
    const bytes = Buffer.from(f.data, 'base64');
    data.set(f.path, bytes);
    manifest.push({ path: f.path, size: bytes.length, sha256: sha256(bytes), exec: f.exec === true });
  }
  const digest = contentDigest(manifest);
  contentOf(ctx).held.set(digest, { files: manifest, data });
  pushContentReport(ctx);
  return digest;
}

/** Puts the member's report of the fleet's shared tools into the tree when it changed. @param {Ctx} ctx */
export function pushContentReport(ctx) {
  const report = capabilityReport(ctx);
  followReport(ctx, report);
  const before = ctx.tree.fleet_capabilities;
  const kept = (Array.isArray(before) ? before : []).filter((e) => !String(e?.key).startsWith('cap.'));
  const next = [...kept, ...report];
  const updates = updatesBlock(ctx);
  const same = JSON.stringify(updates) === JSON.stringify(ctx.tree.fleet_capability_updates);
  if (same && JSON.stringify(next) === JSON.stringify(before ?? [])) return;
  const tree = { ...ctx.tree };
  if (next.length === 0) delete tree.fleet_capabilities;
  else tree.fleet_capabilities = next;
  if (updates === undefined) delete tree.fleet_capability_updates;
  else tree.fleet_capability_updates = updates;
  ctx.setTree(tree);
}

/** @param {ContentStore} store @param {unknown} id */
function uploadParam(store, id) {
  const upload = typeof id === 'string' ? store.uploads.get(id) : undefined;
  if (upload === undefined) throw new RequestError('not_found', 'no such upload');
  return upload;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const contentHandlers = {
  'fleet.content.list': (_params, ctx, conn) => {
    needMachine(conn);
    return { items: [...contentOf(ctx).held.keys()].sort().map((digest) => ({ digest })) };
  },
  'fleet.content.manifest': (params, ctx, conn) => {
    needMachine(conn);
    const folder = contentOf(ctx).held.get(digestParam(params));
    if (folder === undefined) throw new RequestError('not_found', 'this machine does not hold that content');
    return { files: folder.files.map((f) => ({ ...f })) };
  },
  'fleet.content.read': (params, ctx, conn) => {
    needMachine(conn);
    const folder = contentOf(ctx).held.get(digestParam(params));
    if (folder === undefined) throw new RequestError('not_found', 'this machine does not hold that content');
    const data = typeof params.path === 'string' ? folder.data.get(params.path) : undefined;
    if (data === undefined) throw new RequestError('not_found', `no file ${JSON.stringify(params.path)} in that content`);
    const { offset } = params;
    if (typeof offset !== 'number' || !Number.isSafeInteger(offset) || offset < 0 || offset > data.length)
      throw new RequestError('bad_request', `offset must be a byte offset within the file's ${data.length} bytes`);
    const chunk = data.subarray(offset, offset + CONTENT_CHUNK_BYTES);
    return {
      data: chunk.toString('base64'),
      offset: script(ctx).contentWrongOffset === true ? offset + 1 : offset,
      done: offset + chunk.length >= data.length,
    };
  },
  'fleet.content.put': (params, ctx, conn) => {
    needMachine(conn);
    const store = contentOf(ctx);
    switch (params.op) {
      case 'begin': {
        const digest = digestParam(params);
        const files = manifestParam(params.files);
        if (store.held.has(digest)) return { held: true };
        if (script(ctx).contentBusy === true) throw new RequestError('busy', 'the content store is busy with another upload');
        const upload = `up_${randomBytes(8).toString('hex')}`;
        store.uploads.set(upload, { digest, files, data: new Map(), sizes: new Map() });
        return { upload, held: false };
      }
      case 'chunk': {
        const upload = uploadParam(store, params.upload);
        const file = upload.files.find((f) => f.path === params.path);
        if (file === undefined) throw new RequestError('bad_request', `the file ${JSON.stringify(params.path)} is not in this upload`);
        if (typeof params.data !== 'string') throw new RequestError('bad_request', 'data must be base64 text');
        const bytes = Buffer.from(params.data, 'base64');
        if (bytes.toString('base64') !== params.data) throw new RequestError('bad_request', 'data is not base64 text');
        if (bytes.length > CONTENT_CHUNK_BYTES) throw new RequestError('bad_request', `a chunk is at most ${CONTENT_CHUNK_BYTES} bytes`);
        const have = upload.sizes.get(file.path) ?? 0;
        if (params.offset !== have) throw new RequestError('invalid_state', `the next chunk of ${file.path} starts at ${have}`, { reason: 'wrong_offset', offset: have });
        if (have + bytes.length > file.size) throw new RequestError('bad_request', `${file.path} is longer than its ${file.size} bytes`);
        upload.data.set(file.path, [...(upload.data.get(file.path) ?? []), bytes]);
        upload.sizes.set(file.path, have + bytes.length);
        const drop = script(ctx).contentDropAfterChunks;
        if (typeof drop === 'number') {
          const left = drop - 1;
          /** @type {ContentScript} */ (ctx.script).contentDropAfterChunks = left;
          if (left <= 0) {
            delete /** @type {ContentScript} */ (ctx.script).contentDropAfterChunks;
            setImmediate(() => ctx.dropControl?.());
          }
        }
        return {};
      }
      case 'commit': {
        const upload = uploadParam(store, params.upload);
        /** @type {Map<string, Buffer>} */
        const data = new Map();
        const mismatch = (/** @type {string} */ why) => {
          store.uploads.delete(/** @type {string} */ (params.upload));
          return new RequestError('invalid_state', why, { reason: 'digest_mismatch' });
        };
        for (const file of upload.files) {
          const bytes = Buffer.concat(upload.data.get(file.path) ?? []);
          if (bytes.length !== file.size) throw new RequestError('invalid_state', `${file.path} has ${bytes.length} of its ${file.size} bytes`, { reason: 'incomplete' });
          if (sha256(bytes) !== file.sha256) throw mismatch(`${file.path} does not match its sha256`);
          data.set(file.path, bytes);
        }
        if (contentDigest(upload.files) !== upload.digest) throw mismatch('the files do not make the content digest');
        store.uploads.delete(/** @type {string} */ (params.upload));
        store.held.set(upload.digest, { files: upload.files, data });
        pushContentReport(ctx);
        return { held: true };
      }
      case 'abort':
        uploadParam(store, params.upload);
        store.uploads.delete(/** @type {string} */ (params.upload));
        return {};
      default:
        throw new RequestError('bad_request', 'op must be begin, chunk, commit or abort');
    }
  },
};
