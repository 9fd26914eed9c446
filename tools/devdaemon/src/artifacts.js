// @ts-check
// The development daemon's artifacts: pages an agent published, kept per workspace with their
// versions, served in checked chunks, rolled back and deleted as a daemon does, plus the page
// data a page stores through `window.tarvo.data`. The demo workspace holds one artifact whose two
// versions come from `src/fixtures/artifact-page`. Tests script publishes, upload states, the
// account link (src/artifactAccount.js) and one fault for the next load through POST /__devdaemon/artifact.

import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { RequestError, idParam } from './requests.js';
import { accountHandlers, createAccount, scriptAccount } from './artifactAccount.js';

export const ARTIFACT_DATA_FEATURE = 'artifact_data';
export const FIXTURE_ARTIFACT_ID = 'art_5e1f0c0a7d6b4c2e9a3f8b1d2c4e6a80';
export const FIXTURE_WORKSPACE_ID = 'w_demo';
export const REPORT_PANE_ID = 'p_report';
export const CHUNK_MAX = 262_144;
export const MAX_DATA_DOCS = 50;
export const DATA_PAGE = 200;
export const FORWARD_MAX = 50;
const SHARE_KINDS = ['key', 'web', 'unknown'];
export const FAULTS = ['corrupt', 'repeat_offset', 'wrong_path', 'huge_manifest'];
const COLLECTION = /^[a-z][a-z0-9_-]{0,63}$/;
const PAGE_DIR = new URL('./fixtures/artifact-page/', import.meta.url);
const TYPES = /** @type {Record<string, string>} */ ({
  html: 'text/html',
  js: 'text/javascript',
  css: 'text/css',
  json: 'application/json',
  svg: 'image/svg+xml',
  png: 'image/png',
});

/**
 * @typedef {{ path: string, type: string, bytes: Buffer }} StoredFile
 * @typedef {{ version: number, published_at: number, document: string, files: StoredFile[], upload: { state: string, reason?: string } }} StoredVersion
 * @typedef {{ id: string, rev: number, updated_at: number, by: { kind: string, name?: string }, doc: Record<string, unknown>, forwarded?: boolean }} DataDoc
 * @typedef {{ expires_at?: number, by: { kind: string, machine?: string, unasked?: true } }} StoredShare
 * @typedef {{ id: string, author: { kind: string, name: string }, at: number, body: string, delivered: boolean, forwarded: boolean }} StoredComment
 * @typedef {{ id: string, resolved: boolean, created_at: number, comments: StoredComment[] }} StoredThread
 * @typedef {{
 *   id: string, workspace_id: string, title: string, versions: StoredVersion[],
 *   last_opened_version: number, updated_at: number,
 *   owner?: { pane_id: string, title: string },
 *   told?: { at: number, count: number, session_title: string },
 *   web_answers?: number,
 *   share?: StoredShare,
 *   threads: StoredThread[],
 *   data: Map<string, Map<string, DataDoc>>,
 * }} StoredArtifact
 * @typedef {{
 *   items: Map<string, StoredArtifact>,
 *   account: import('./artifactAccount.js').AccountState,
 *   armed: string | null,
 *   loadFault: string | null,
 *   rateLimited: boolean,
 *   unshareUnknown: boolean,
 *   repeatCursor: boolean,
 * }} ArtifactStore
 */

const typeOf = (/** @type {string} */ path) => TYPES[path.split('.').pop()?.toLowerCase() ?? ''] ?? 'application/octet-stream';
const sha = (/** @type {Buffer} */ bytes) => createHash('sha256').update(bytes).digest('hex');

/** @param {string} path @param {Buffer} bytes @returns {StoredFile} */
const file = (path, bytes) => ({ path, type: typeOf(path), bytes });

/** The demo workspace's artifact: a draft of the report, then the report with its notes page. */
function fixtureArtifact() {
  const index = readFileSync(new URL('index.html', PAGE_DIR));
  const notes = readFileSync(new URL('notes.html', PAGE_DIR));
  const draft = Buffer.from(index.toString('utf8').replace('<h1>Weekly report</h1>', '<h1>Weekly report (draft)</h1>'), 'utf8');
  const now = Date.now();
  /** @type {StoredArtifact} */
  const artifact = {
    id: FIXTURE_ARTIFACT_ID,
    workspace_id: FIXTURE_WORKSPACE_ID,
    title: 'Weekly report',
    versions: [
      { version: 1, published_at: now - 3_600_000, document: 'index.html', files: [file('index.html', draft)], upload: { state: 'uploaded' } },
      {
        version: 2,
        published_at: now - 600_000,
        document: 'index.html',
        files: [file('index.html', index), file('notes.html', notes)],
        upload: { state: 'local' },
      },
    ],
    last_opened_version: 0,
    updated_at: now - 600_000,
    owner: { pane_id: 'p_agent', title: 'agent' },
    threads: [],
    data: new Map(),
  };
  return artifact;
}

/** A fresh store holding the fixture artifact. @returns {ArtifactStore} */
export function createArtifactStore() {
  const fixture = fixtureArtifact();
  return { items: new Map([[fixture.id, fixture]]), account: createAccount(), armed: null, loadFault: null, rateLimited: false, unshareUnknown: false, repeatCursor: false };
}

/**
 * The lanes session's publishes as the store holds them: its report at version 3 (2 before it,
 * not uploaded yet) owned by the lanes pane, and the other workspace's artifact its fetch named.
 * @param {ArtifactStore} s @param {{ reportId: string, otherId: string, paneId: string }} ids
 */
export function addLanesArtifacts(s, ids) {
  const now = Date.now();
  const page = (/** @type {string} */ title) => Buffer.from(`<!doctype html><title>${title}</title><h1>${title}</h1>`, 'utf8');
  /** @param {number} version @returns {StoredVersion} */
  const version = (version) => ({
    version,
    published_at: now - (4 - version) * 60_000,
    document: 'index.html',
    files: [file('index.html', page(`report v${version}`))],
    upload: { state: version < 3 ? 'uploaded' : 'local' },
  });
  s.items.set(ids.reportId, {
    id: ids.reportId,
    workspace_id: 'w_lanes',
    title: 'report',
    versions: [1, 2, 3].map(version),
    last_opened_version: 0,
    updated_at: now,
    owner: { pane_id: ids.paneId, title: 'lanes' },
    threads: [],
    data: new Map(),
  });
  s.items.set(ids.otherId, {
    id: ids.otherId,
    workspace_id: FIXTURE_WORKSPACE_ID,
    title: 'Notes of the demo',
    versions: [{ ...version(1), files: [file('index.html', page('Notes of the demo'))] }],
    last_opened_version: 0,
    updated_at: now - 86_400_000,
    threads: [],
    data: new Map(),
  });
}

/** The pane the demo workspace shows the artifact in, as the tree holds it. */
export function reportPane() {
  return { id: REPORT_PANE_ID, kind: 'artifact', title: 'Weekly report', status: 'running', artifact: { id: FIXTURE_ARTIFACT_ID }, settled: false, snoozed_until: 0 };
}

/** @param {StoredArtifact} a */
const current = (a) => /** @type {StoredVersion} */ (a.versions[a.versions.length - 1]);

/** @param {StoredArtifact} a */
function itemOf(a) {
  const head = current(a);
  return {
    id: a.id,
    workspace_id: a.workspace_id,
    title: a.title,
    version: head.version,
    url: `https://artifacts.tarvo.dev/a/${a.id}`,
    shared: a.share !== undefined,
    ...(a.share?.expires_at !== undefined ? { share_expires_at: a.share.expires_at } : {}),
    ...(a.share !== undefined ? { shared_by: a.share.by } : {}),
    upload: head.upload.state,
    updated_at: a.updated_at,
    ...(a.owner ? { owner: a.owner } : {}),
    ...(a.told ? { told: a.told } : {}),
    ...(heldWebRows(a) > 0 ? { web_answers: heldWebRows(a) } : {}),
  };
}

/** Rows written on the web that no agent was shown yet. @param {StoredArtifact} a */
function heldWebRows(a) {
  let held = 0;
  for (const docs of a.data.values()) for (const d of docs.values()) if (d.forwarded === false) held += 1;
  return held;
}

/** @param {StoredArtifact} a */
function recordOf(a) {
  return {
    ...itemOf(a),
    last_opened_version: a.last_opened_version,
    versions: a.versions.map((v) => ({
      version: v.version,
      published_at: v.published_at,
      document: v.document,
      files: v.files.map((f) => ({ path: f.path, size: f.bytes.length, sha256: sha(f.bytes) })),
      upload: v.upload,
    })),
  };
}

/** @param {import('./control.js').DaemonContext} ctx */
export const store = (ctx) => /** @type {ArtifactStore} */ (ctx.artifacts);

/** The artifact a request names by both its ids. @param {Record<string, any>} params @param {import('./control.js').DaemonContext} ctx */
export function named(params, ctx) {
  const workspace = idParam(params, 'workspace_id');
  const id = idParam(params, 'artifact_id');
  const found = store(ctx).items.get(id);
  if (found === undefined || found.workspace_id !== workspace) throw new RequestError('not_found', `no artifact ${JSON.stringify(id)}`);
  return found;
}

/** @param {StoredArtifact} a @param {unknown} version */
function versionOf(a, version) {
  if (version === undefined) return current(a);
  const found = a.versions.find((v) => v.version === version);
  if (found === undefined) throw new RequestError('not_found', `no version ${JSON.stringify(version)}`);
  return found;
}

/** @param {import('./control.js').DaemonContext} ctx @param {StoredArtifact} a @param {Record<string, unknown>} change */
export function pushChange(ctx, a, change) {
  ctx.broadcast({ type: 'event', event: 'artifacts.changed', workspace_id: a.workspace_id, artifact_id: a.id, ...change });
}

/** @param {StoredArtifact} a @param {string} collection */
function collectionOf(a, collection) {
  let docs = a.data.get(collection);
  if (docs === undefined) {
    docs = new Map();
    a.data.set(collection, docs);
  }
  return docs;
}

/** @param {unknown} name */
function checkCollection(name) {
  if (typeof name !== 'string' || !COLLECTION.test(name)) throw new RequestError('bad_request', 'collection must be a lower-case name');
  return name;
}

/** @param {Record<string, any>} params @param {StoredArtifact} a @param {boolean} repeatCursor */
function readData(params, a, repeatCursor) {
  const hide = params.hide_viewer === true;
  const visible = (/** @type {DataDoc} */ d) => !hide || d.by.kind !== 'viewer';
  if (params.op === 'collections') {
    return {
      collections: [...a.data].map(([name, docs]) => ({ name, docs: docs.size, bytes: [...docs.values()].reduce((n, d) => n + JSON.stringify(d.doc).length, 0) })),
      limits: { max_docs: MAX_DATA_DOCS, max_bytes: 1_048_576, max_collections: 16 },
    };
  }
  const collection = checkCollection(params.collection);
  const docs = [...(a.data.get(collection)?.values() ?? [])].filter(visible);
  if (params.op === 'get') {
    const id = idParam(params, 'doc_id');
    const doc = docs.find((d) => d.id === id);
    if (doc === undefined) throw new RequestError('not_found', `no row ${JSON.stringify(id)}`);
    return { doc };
  }
  if (params.op === 'list' || params.op === 'query') {
    const where = params.where;
    const matching =
      where !== null && typeof where === 'object' && !Array.isArray(where)
        ? docs.filter((d) => Object.entries(where).every(([k, v]) => JSON.stringify(d.doc[k]) === JSON.stringify(v)))
        : docs;
    const limit = params.limit ?? DATA_PAGE;
    if (!Number.isInteger(limit) || limit < 1 || limit > DATA_PAGE) throw new RequestError('bad_request', `limit must be from 1 to ${DATA_PAGE}`);
    const cursor = params.cursor ?? '';
    const start = cursor === '' ? 0 : Number(/^c(\d+)$/.exec(String(cursor))?.[1] ?? NaN);
    if (!Number.isInteger(start)) throw new RequestError('bad_request', 'cursor is not one this daemon gave');
    // Oldest first, as a page store walks its rows; the panel sorts them itself.
    const sorted = [...matching].sort((x, y) => x.updated_at - y.updated_at || (x.id < y.id ? -1 : 1));
    const page = sorted.slice(start, start + limit);
    const more = start + limit < sorted.length;
    // A confused daemon answers its first cursor again and again.
    const next = !more ? '' : repeatCursor ? `c${limit}` : `c${start + limit}`;
    return { docs: page, next_cursor: next };
  }
  throw new RequestError('bad_request', `no read ${JSON.stringify(params.op)}`);
}

/** @param {Record<string, any>} params @param {StoredArtifact} a @param {ArtifactStore} s */
function writeData(params, a, s) {
  if (!Array.isArray(params.ops) || params.ops.length === 0) throw new RequestError('bad_request', 'ops must be a list of ops');
  if (s.rateLimited) {
    s.rateLimited = false;
    throw new RequestError('invalid_state', 'The page writes too often.', { reason: 'rate_limited', retry_after_ms: 1000 });
  }
  // Every op is checked before any is applied: a batch lands whole or not at all.
  const results = [];
  /** @type {Map<string, Map<string, DataDoc>>} */
  const staged = new Map();
  const docsOf = (/** @type {string} */ c) => {
    let docs = staged.get(c);
    if (docs === undefined) {
      docs = new Map(a.data.get(c) ?? []);
      staged.set(c, docs);
    }
    return docs;
  };
  for (const op of params.ops) {
    if (op === null || typeof op !== 'object') throw new RequestError('bad_request', 'each op must be an object');
    const collection = checkCollection(op.collection);
    const docs = docsOf(collection);
    const id = op.op === 'add' ? `d_${randomBytes(6).toString('hex')}` : idParam(op, 'id');
    const existing = docs.get(id);
    if (op.if_rev !== undefined && (existing?.rev ?? 0) !== op.if_rev)
      throw new RequestError('conflict', 'The row changed since the page read it.', { reason: 'doc_changed', rev: existing?.rev ?? 0, collection, id });
    if (op.op === 'delete') {
      if (existing === undefined) throw new RequestError('not_found', `no row ${JSON.stringify(id)}`);
      docs.delete(id);
      results.push({ id, deleted: true });
      continue;
    }
    if (op.op !== 'add' && op.op !== 'set' && op.op !== 'update') throw new RequestError('bad_request', `no write ${JSON.stringify(op.op)}`);
    if (op.doc === null || typeof op.doc !== 'object' || Array.isArray(op.doc)) throw new RequestError('bad_request', 'doc must be an object');
    if (op.op === 'update' && existing === undefined) throw new RequestError('not_found', `no row ${JSON.stringify(id)}`);
    if (existing === undefined && docs.size >= MAX_DATA_DOCS)
      throw new RequestError('invalid_state', `${collection} is full at ${MAX_DATA_DOCS} rows.`, { reason: 'artifact_limit', limit: 'data_docs', max: MAX_DATA_DOCS, collection });
    const doc = op.op === 'update' ? { ...existing?.doc, ...op.doc } : op.doc;
    // A row that holds web content keeps its mark whoever writes it next.
    const row = { id, rev: (existing?.rev ?? 0) + 1, updated_at: Date.now(), by: { kind: 'page' }, doc, ...(existing?.forwarded !== undefined ? { forwarded: existing.forwarded } : {}) };
    docs.set(id, row);
    results.push({ id, rev: row.rev });
  }
  for (const [collection, docs] of staged) a.data.set(collection, docs);
  return { results, collections: [...staged.keys()] };
}

/**
 * "artifacts.data.forward": the rows the person saw, each at the revision they saw, shown to the
 * owner's agent. Every ref is checked before any is marked, so a changed row sends nothing.
 * @param {Record<string, any>} params @param {import('./control.js').DaemonContext} ctx @param {StoredArtifact} a
 */
function forwardRows(params, ctx, a) {
  const refs = params.refs;
  if (!Array.isArray(refs) || refs.length === 0 || refs.length > FORWARD_MAX) throw new RequestError('bad_request', `refs must be a list of 1 to ${FORWARD_MAX} rows`);
  /** @type {DataDoc[]} */
  const rows = [];
  for (const ref of refs) {
    if (ref === null || typeof ref !== 'object' || !Number.isInteger(ref.rev)) throw new RequestError('bad_request', 'each ref needs a collection, an id and a rev');
    const collection = checkCollection(ref.collection);
    const id = idParam(ref, 'id');
    const row = a.data.get(collection)?.get(id);
    if (row === undefined || row.rev !== ref.rev)
      throw new RequestError('conflict', 'The row changed since it was read.', { reason: 'doc_changed', collection, id, rev: row?.rev ?? 0 });
    if (row.forwarded === undefined) throw new RequestError('bad_request', `row ${JSON.stringify(id)} holds nothing written on the web`);
    rows.push(row);
  }
  for (const row of rows) row.forwarded = true;
  a.told = { at: Date.now(), count: rows.length, session_title: a.owner?.title ?? '' };
  pushChange(ctx, a, { data: [...new Set(refs.map((r) => r.collection))] });
  return {};
}

/**
 * The web copy's writes (scripting): rows by the owner or a link holder, held from every agent.
 * @param {import('./control.js').DaemonContext} ctx @param {StoredArtifact} a @param {any} spec
 */
function scriptWebRows(ctx, a, spec) {
  const kind = spec?.by?.kind;
  if (kind !== 'owner' && kind !== 'viewer') return { status: 400, body: { error: 'web_rows.by.kind must be "owner" or "viewer"' } };
  if (typeof spec.collection !== 'string' || !COLLECTION.test(spec.collection)) return { status: 400, body: { error: 'web_rows.collection must be a lower-case name' } };
  const docs = Array.isArray(spec.docs) ? spec.docs : [];
  if (docs.length === 0 || !docs.every((d) => d !== null && typeof d === 'object' && !Array.isArray(d))) return { status: 400, body: { error: 'web_rows.docs must be a list of objects' } };
  const rows = collectionOf(a, spec.collection);
  if (rows.size + docs.length > MAX_DATA_DOCS) return { status: 400, body: { error: `${spec.collection} holds at most ${MAX_DATA_DOCS} rows` } };
  const by = typeof spec.by.name === 'string' && spec.by.name !== '' ? { kind, name: spec.by.name } : { kind };
  const ids = [];
  for (const doc of docs) {
    const id = `d_${randomBytes(6).toString('hex')}`;
    rows.set(id, { id, rev: 1, updated_at: Date.now(), by, doc, forwarded: false });
    ids.push(id);
  }
  pushChange(ctx, a, { data: [spec.collection] });
  return { status: 200, body: { ids } };
}

/**
 * A share made on the service (scripting): with the install key, on the web, or by nobody the
 * daemon can name.
 * @param {import('./control.js').DaemonContext} ctx @param {StoredArtifact} a @param {any} spec
 */
function scriptShare(ctx, a, spec) {
  if (!SHARE_KINDS.includes(spec?.kind)) return { status: 400, body: { error: `share.kind must be one of ${SHARE_KINDS.join(', ')}` } };
  if (spec.expires_at !== undefined && !(Number.isSafeInteger(spec.expires_at) && spec.expires_at > 0)) return { status: 400, body: { error: 'share.expires_at must be a time in milliseconds' } };
  /** @type {StoredShare['by']} */
  const by = { kind: spec.kind };
  if (typeof spec.machine === 'string' && spec.machine !== '') by.machine = spec.machine;
  if (spec.unasked === true) by.unasked = true;
  a.share = { by, ...(spec.expires_at !== undefined ? { expires_at: spec.expires_at } : {}) };
  pushChange(ctx, a, { shared: true });
  return { status: 200, body: {} };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const artifactHandlers = {
  'artifacts.list': (params, ctx) => {
    const workspace = params.workspace_id === undefined ? undefined : idParam(params, 'workspace_id');
    const owner = params.pane_id === undefined ? undefined : idParam(params, 'pane_id');
    return {
      artifacts: [...store(ctx).items.values()]
        .filter((a) => (workspace === undefined || a.workspace_id === workspace) && (owner === undefined || a.owner?.pane_id === owner))
        .map(itemOf),
    };
  },
  'artifacts.open': (params, ctx) => {
    const a = named(params, ctx);
    const pane = { id: `p_${randomBytes(6).toString('hex')}`, kind: 'artifact', title: a.title || 'Artifact', status: 'running', artifact: { id: a.id }, settled: false, snoozed_until: 0 };
    const workspaces = ctx.tree.workspaces ?? [];
    const workspace = workspaces.find((/** @type {any} */ w) => w.id === a.workspace_id);
    if (workspace === undefined) throw new RequestError('not_found', `no workspace ${JSON.stringify(a.workspace_id)}`);
    /** @type {string} */
    let tabId;
    /** @type {any[]} */
    let tabs;
    if (ctx.script.openNeedsTab === true) {
      // An older daemon places the pane in a tab the client names.
      tabId = idParam(params, 'tab_id');
      if (!(workspace.tabs ?? []).some((/** @type {any} */ t) => t.id === tabId)) throw new RequestError('not_found', `no tab ${JSON.stringify(tabId)}`);
      tabs = workspace.tabs.map((/** @type {any} */ t) => (t.id === tabId ? { ...t, panes: [...(t.panes ?? []), pane] } : t));
    } else {
      if (params.tab_id !== undefined) idParam(params, 'tab_id');
      tabId = `t_${randomBytes(6).toString('hex')}`;
      tabs = [...(workspace.tabs ?? []), { id: tabId, name: a.title || 'Artifact', panes: [pane] }];
    }
    ctx.setTree({ ...ctx.tree, workspaces: workspaces.map((/** @type {any} */ w) => (w === workspace ? { ...w, tabs } : w)) });
    return { tab_id: tabId, pane_id: pane.id };
  },
  'artifacts.unshare': (params, ctx) => {
    const a = named(params, ctx);
    const s = store(ctx);
    if (s.unshareUnknown) {
      s.unshareUnknown = false;
      throw new RequestError('unavailable', 'The artifact service did not answer in time.', { reason: 'outcome_unknown' });
    }
    const changed = a.share !== undefined;
    delete a.share;
    if (changed) pushChange(ctx, a, {});
    return { changed };
  },
  'artifacts.get': (params, ctx) => ({ artifact: recordOf(named(params, ctx)) }),
  'artifacts.bundle': (params, ctx) => {
    const a = named(params, ctx);
    if (params.manifest_only !== true) throw new RequestError('bad_request', 'manifest_only must be true');
    const version = versionOf(a, params.version);
    if (params.document !== undefined && !version.files.some((f) => f.path === params.document))
      throw new RequestError('not_found', `no page ${JSON.stringify(params.document)}`);
    const document = params.document ?? version.document;
    const s = store(ctx);
    if (params.opened === true) {
      a.last_opened_version = version.version;
      return {};
    }
    s.loadFault = s.armed;
    s.armed = null;
    const files = version.files.map((f) => ({ path: f.path, type: f.type, size: f.bytes.length, sha256: sha(f.bytes) }));
    if (s.loadFault === 'huge_manifest') {
      s.loadFault = null;
      const padding = Array.from({ length: 201 - files.length }, (_, i) => ({ path: `pad${i}.txt`, type: 'text/plain', size: 1, sha256: '0'.repeat(64) }));
      return { version: version.version, document, files: [...files, ...padding] };
    }
    return { version: version.version, document, files };
  },
  'artifacts.file': (params, ctx) => {
    const a = named(params, ctx);
    const version = versionOf(a, params.version);
    const path = params.path;
    const found = version.files.find((f) => f.path === path);
    if (found === undefined) throw new RequestError('not_found', `no file ${JSON.stringify(path)}`);
    const { length, offset } = params;
    if (!Number.isInteger(length) || length < 1 || length > CHUNK_MAX) throw new RequestError('bad_request', `length must be from 1 to ${CHUNK_MAX}`);
    const size = found.bytes.length;
    if (!Number.isInteger(offset) || offset < 0 || (offset >= size && !(offset === 0 && size === 0)))
      throw new RequestError('bad_request', 'offset must be inside the file');
    const s = store(ctx);
    let bytes = found.bytes.subarray(offset, offset + length);
    let eof = offset + bytes.length >= size;
    let answeredOffset = offset;
    let answeredPath = found.path;
    if (s.loadFault === 'corrupt' && bytes.length > 0) {
      bytes = Buffer.from(bytes);
      bytes[0] = (bytes[0] ?? 0) ^ 0xff;
    } else if (s.loadFault === 'repeat_offset') {
      // The first chunk is half the file; every later one claims to start at the beginning again.
      if (offset === 0) {
        bytes = bytes.subarray(0, Math.max(1, Math.floor(bytes.length / 2)));
        eof = bytes.length >= size;
      } else answeredOffset = 0;
    } else if (s.loadFault === 'wrong_path') {
      answeredPath = `${found.path}.other`;
    }
    return { path: answeredPath, size, offset: answeredOffset, data: Buffer.from(bytes).toString('base64'), eof };
  },
  'artifacts.rollback': (params, ctx) => {
    const a = named(params, ctx);
    const from = versionOf(a, params.version);
    if (params.version === undefined) throw new RequestError('bad_request', 'version is required');
    const next = { ...from, version: current(a).version + 1, published_at: Date.now(), upload: { state: 'local' } };
    a.versions.push(next);
    a.updated_at = next.published_at;
    pushChange(ctx, a, { version: next.version });
    return { artifact: recordOf(a) };
  },
  'artifacts.delete': (params, ctx) => {
    const a = named(params, ctx);
    store(ctx).items.delete(a.id);
    pushChange(ctx, a, { deleted: true });
    return {};
  },
  ...accountHandlers((ctx) => store(ctx).account),
  'artifacts.data.read': (params, ctx) => readData(params, named(params, ctx), store(ctx).repeatCursor),
  'artifacts.data.clear': (params, ctx) => {
    const a = named(params, ctx);
    // A clear without a collection would empty every collection of the page.
    const collection = checkCollection(params.collection);
    a.data.delete(collection);
    pushChange(ctx, a, { data: [collection] });
    return {};
  },
  'artifacts.data.forward': (params, ctx) => forwardRows(params, ctx, named(params, ctx)),
  'artifacts.data.write': (params, ctx) => {
    const a = named(params, ctx);
    const { results, collections } = writeData(params, a, store(ctx));
    pushChange(ctx, a, { data: collections });
    return { results };
  },
  'artifacts.data.notify': (params, ctx) => {
    const a = named(params, ctx);
    if (params.collection !== undefined) checkCollection(params.collection);
    const count = Array.isArray(params.ids) && params.ids.length > 0 ? params.ids.length : 1;
    a.told = { at: Date.now(), count, session_title: a.owner?.title ?? '' };
    pushChange(ctx, a, {});
    return {};
  },
};

/**
 * The scripting interface's artifact change: a publish, an upload state, the account link, or
 * one fault armed for the next load. Answers the status and body the HTTP answer carries.
 * @param {import('./control.js').DaemonContext} ctx @param {Record<string, any>} body
 * @returns {{ status: number, body: Record<string, unknown> }}
 */
export function scriptArtifact(ctx, body) {
  const s = store(ctx);
  const id = body.artifact_id ?? FIXTURE_ARTIFACT_ID;
  if (typeof id !== 'string' || !/^art_[0-9a-f]{32}$/.test(id)) return { status: 400, body: { error: 'artifact_id must be "art_" and 32 lower-case hexadecimal digits' } };
  if (body.account !== undefined) {
    if (typeof body.account !== 'object' || body.account === null) return { status: 400, body: { error: 'account must be an object' } };
    const scripted = scriptAccount(s.account, body.account);
    if (scripted.status === 200) ctx.broadcast({ type: 'event', event: 'artifacts.account.changed' });
    return scripted;
  }
  if (body.fault !== undefined) {
    if (!FAULTS.includes(body.fault)) return { status: 400, body: { error: `fault must be one of ${FAULTS.join(', ')}` } };
    s.armed = body.fault;
    return { status: 200, body: { armed: s.armed } };
  }
  if (body.rate_limited === true) {
    s.rateLimited = true;
    return { status: 200, body: {} };
  }
  if (body.unshare_fault === 'outcome_unknown') {
    s.unshareUnknown = true;
    return { status: 200, body: {} };
  }
  if (typeof body.repeat_cursor === 'boolean') {
    s.repeatCursor = body.repeat_cursor;
    return { status: 200, body: {} };
  }
  if (body.share !== undefined || body.web_rows !== undefined) {
    const a = s.items.get(id);
    if (a === undefined) return { status: 404, body: { error: `no artifact ${id}` } };
    return body.share !== undefined ? scriptShare(ctx, a, body.share) : scriptWebRows(ctx, a, body.web_rows);
  }
  if (body.upload !== undefined) {
    const a = s.items.get(id);
    if (a === undefined) return { status: 404, body: { error: `no artifact ${id}` } };
    const state = body.upload?.state;
    if (!['local', 'queued', 'uploaded', 'failed'].includes(state)) return { status: 400, body: { error: 'upload.state is not an upload state' } };
    current(a).upload = { state, ...(typeof body.upload.reason === 'string' && body.upload.reason !== '' ? { reason: body.upload.reason } : {}) };
    pushChange(ctx, a, { upload: state });
    return { status: 200, body: {} };
  }
  const files = body.files;
  if (!Array.isArray(files) || files.length === 0) return { status: 400, body: { error: 'files must be a list of {path, text}' } };
  const stored = [];
  for (const f of files) {
    if (typeof f?.path !== 'string' || f.path === '' || (typeof f.text !== 'string' && typeof f.data !== 'string'))
      return { status: 400, body: { error: 'each file needs a path and a text or base64 data' } };
    stored.push(file(f.path, typeof f.text === 'string' ? Buffer.from(f.text, 'utf8') : Buffer.from(f.data, 'base64')));
  }
  const document = typeof body.document === 'string' ? body.document : stored[0]?.path;
  if (!stored.some((f) => f.path === document)) return { status: 400, body: { error: 'document must be one of the files' } };
  const workspace = typeof body.workspace_id === 'string' ? body.workspace_id : FIXTURE_WORKSPACE_ID;
  let a = s.items.get(id);
  if (a !== undefined && a.workspace_id !== workspace) return { status: 400, body: { error: 'the artifact lives in another workspace' } };
  if (a === undefined) {
    a = { id, workspace_id: workspace, title: '', versions: [], last_opened_version: 0, updated_at: 0, threads: [], data: new Map() };
    s.items.set(id, a);
  }
  if (typeof body.title === 'string') a.title = body.title;
  const version = (a.versions.at(-1)?.version ?? 0) + 1;
  a.versions.push({ version, published_at: Date.now(), document: /** @type {string} */ (document), files: stored, upload: { state: 'local' } });
  a.updated_at = Date.now();
  pushChange(ctx, a, { version });
  return { status: 200, body: { version } };
}
