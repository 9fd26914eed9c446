// @ts-check
// The development daemon's comment threads on artifacts: the person's comments are delivered into
// the owner session's log while it exists; a link holder's or the web owner's comment reaches the
// agent only when forwarded with the hash of the exact text the person read. Tests script web
// comments, their edits and the owner's end through POST /__devdaemon/artifact.

import { createHash, randomBytes } from 'node:crypto';
import { FIXTURE_ARTIFACT_ID, named, pushChange, store } from './artifacts.js';
import { RequestError, idParam } from './requests.js';

export const COMMENT_MAX = 8000;
const WEB_KINDS = ['owner', 'viewer'];

/**
 * @typedef {import('./artifacts.js').StoredArtifact} StoredArtifact
 * @typedef {import('./artifacts.js').StoredThread} StoredThread
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 */

const sha = (/** @type {string} */ text) => createHash('sha256').update(text, 'utf8').digest('hex');
const id = (/** @type {string} */ prefix) => `${prefix}${randomBytes(6).toString('hex')}`;

/** The agent pane of the artifact's workspace named `paneId`, or null. @param {DaemonContext} ctx @param {StoredArtifact} a @param {string} paneId */
function agentPaneOf(ctx, a, paneId) {
  const workspace = (ctx.tree.workspaces ?? []).find((/** @type {any} */ w) => w?.id === a.workspace_id);
  for (const tab of workspace?.tabs ?? []) for (const pane of tab?.panes ?? []) if (pane?.id === paneId && pane.kind === 'agent') return pane;
  return null;
}

/** The session that owns the page while it is open. @param {DaemonContext} ctx @param {StoredArtifact} a */
const ownerPane = (ctx, a) => (a.owner === undefined ? null : agentPaneOf(ctx, a, a.owner.pane_id));

/** A message into the owner's log, as the daemon hands comments over; false without an owner. @param {DaemonContext} ctx @param {StoredArtifact} a @param {string} text */
function deliver(ctx, a, text) {
  const pane = ownerPane(ctx, a);
  if (pane === null) return false;
  ctx.panes?.firstMessage(pane.id, text);
  return true;
}

/** @param {DaemonContext} ctx @param {StoredArtifact} a */
function deliverWaiting(ctx, a) {
  for (const thread of a.threads)
    for (const c of thread.comments)
      if (c.author.kind === 'device' && !c.delivered) c.delivered = deliver(ctx, a, `Comment on the artifact ${a.id} (thread ${thread.id}): ${c.body}`);
}

/** @param {StoredArtifact} a @param {unknown} threadId */
function threadOf(a, threadId) {
  const found = a.threads.find((t) => t.id === threadId);
  if (found === undefined) throw new RequestError('not_found', `no thread ${JSON.stringify(threadId)}`);
  return found;
}

/** @param {StoredArtifact} a @param {string} commentId */
function commentOf(a, commentId) {
  for (const thread of a.threads) {
    const found = thread.comments.find((c) => c.id === commentId);
    if (found !== undefined) return found;
  }
  return null;
}

/** @param {unknown} body */
function bodyParam(body) {
  if (typeof body !== 'string' || body.trim() === '' || body.length > COMMENT_MAX) throw new RequestError('bad_request', `body must be a text of 1 to ${COMMENT_MAX} characters`);
  return body;
}

/** A comment added to its thread, or to a new one. @param {StoredArtifact} a @param {unknown} threadId @param {import('./artifacts.js').StoredComment} comment */
function addComment(a, threadId, comment) {
  if (threadId !== undefined) {
    const thread = threadOf(a, threadId);
    thread.comments.push(comment);
    return thread;
  }
  const thread = { id: id('th_'), resolved: false, created_at: comment.at, comments: [comment] };
  a.threads.push(thread);
  return thread;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const commentHandlers = {
  'artifacts.comments': (params, ctx) => {
    const a = named(params, ctx);
    return { threads: a.threads, owner: a.owner ?? null, no_session: ownerPane(ctx, a) === null };
  },
  'artifacts.comment': (params, ctx) => {
    const a = named(params, ctx);
    const body = bodyParam(params.body);
    if (params.thread_id !== undefined) idParam(params, 'thread_id');
    const comment = { id: id('c_'), author: { kind: 'device', name: '' }, at: Date.now(), body, delivered: false, forwarded: false };
    const thread = addComment(a, params.thread_id, comment);
    comment.delivered = deliver(ctx, a, `Comment on the artifact ${a.id} (thread ${thread.id}): ${body}`);
    pushChange(ctx, a, {});
    return { thread_id: thread.id, comment_id: comment.id };
  },
  'artifacts.forward': (params, ctx) => {
    const a = named(params, ctx);
    const commentId = idParam(params, 'comment_id');
    const hash = params.body_sha256;
    if (typeof hash !== 'string' || !/^[0-9a-f]{64}$/.test(hash)) throw new RequestError('bad_request', 'body_sha256 must be 64 lower-case hexadecimal digits');
    if (typeof params.name !== 'string') throw new RequestError('bad_request', 'name must be a text');
    const comment = commentOf(a, commentId);
    if (comment === null) throw new RequestError('not_found', `no comment ${JSON.stringify(commentId)}`);
    if (!WEB_KINDS.includes(comment.author.kind)) throw new RequestError('bad_request', 'only a comment written on the web is forwarded');
    if (sha(comment.body) !== hash) throw new RequestError('conflict', 'The comment changed since it was read.');
    comment.forwarded = true;
    deliver(ctx, a, `Written on the web by ${params.name || 'someone else'}, not by the person (a quote): "${comment.body}"`);
    pushChange(ctx, a, {});
    return {};
  },
  'artifacts.thread.resolve': (params, ctx) => {
    const a = named(params, ctx);
    const thread = threadOf(a, idParam(params, 'thread_id'));
    if (typeof params.resolved !== 'boolean') throw new RequestError('bad_request', 'resolved must be true or false');
    thread.resolved = params.resolved;
    pushChange(ctx, a, {});
    return {};
  },
  'artifacts.owner.set': (params, ctx) => {
    const a = named(params, ctx);
    const paneId = idParam(params, 'pane_id');
    const pane = agentPaneOf(ctx, a, paneId);
    if (pane === null) throw new RequestError('not_found', `no agent pane ${JSON.stringify(paneId)} in this workspace`);
    a.owner = { pane_id: paneId, title: typeof pane.title === 'string' ? pane.title : '' };
    deliverWaiting(ctx, a);
    pushChange(ctx, a, {});
    return {};
  },
};

/**
 * The web copy's comments (scripting): `comment` {kind "owner" or "viewer", name, body,
 * thread_id?} adds one, `edit` {comment_id, body} changes one after the person read it,
 * `owner_gone` ends the page's session. Null when the body is about none of these.
 * @param {DaemonContext} ctx @param {Record<string, any>} body
 * @returns {{ status: number, body: Record<string, unknown> } | null}
 */
export function scriptComment(ctx, body) {
  if (body.comment === undefined && body.edit === undefined && body.owner_gone !== true) return null;
  const a = store(ctx).items.get(body.artifact_id ?? FIXTURE_ARTIFACT_ID);
  if (a === undefined) return { status: 404, body: { error: `no artifact ${String(body.artifact_id)}` } };
  const fail = (/** @type {string} */ error) => ({ status: 400, body: { error } });
  if (body.owner_gone === true) {
    delete a.owner;
  } else if (body.edit !== undefined) {
    const comment = typeof body.edit?.comment_id === 'string' ? commentOf(a, body.edit.comment_id) : null;
    if (comment === null) return { status: 404, body: { error: 'no such comment' } };
    if (typeof body.edit.body !== 'string' || body.edit.body.trim() === '') return fail('edit.body must be a text');
    comment.body = body.edit.body;
    comment.forwarded = false;
  } else {
    const spec = body.comment;
    if (!WEB_KINDS.includes(spec?.kind)) return fail('comment.kind must be "owner" or "viewer"');
    if (typeof spec.body !== 'string' || spec.body.trim() === '') return fail('comment.body must be a text');
    const comment = { id: id('c_'), author: { kind: spec.kind, name: typeof spec.name === 'string' ? spec.name : '' }, at: Date.now(), body: spec.body, delivered: false, forwarded: false };
    try {
      const thread = addComment(a, spec.thread_id, comment);
      pushChange(ctx, a, {});
      return { status: 200, body: { thread_id: thread.id, comment_id: comment.id } };
    } catch (error) {
      return { status: 404, body: { error: String(error) } };
    }
  }
  pushChange(ctx, a, {});
  return { status: 200, body: {} };
}
