// @ts-check
// Card queues: the machine state's `card_queues`. "queue.create" checks a queue and starts owner
// sessions for its first cards, up to the ceiling (tabs named after their cards, in the queue's
// workspace, their ids on the card); "queue.update" changes one at the revision the client saw
// (a stale one is "conflict" with the current queue), "queue.stop" ends it and "queue.delete"
// removes an ended one. POST /__devdaemon/queue plays the board and the owners. Every change
// raises the queue's revision.

import { randomBytes } from 'node:crypto';
import { idParam, RequestError } from './requests.js';
import { startHandlers } from './start.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {Record<string, any>} Json
 */

const CARD_REF = /^#[1-9]\d*$/;
const TITLE_MAX = 80;
const CARDS_MAX = 50;
const NOTE_MAX_BYTES = 4096;
const VENDORS = ['claude', 'codex'];
const CARD_STATES = ['proposed', 'queued', 'starting', 'working', 'waiting', 'blocked', 'complete', 'removed'];
const OWNED = new Set(['starting', 'working', 'waiting']);

/** @param {Connection | undefined} conn */
function needAgent(conn) {
  if (conn && !conn.scopes.includes('agent')) throw new RequestError('forbidden', 'this device may not drive agents');
}

/** @param {DaemonContext} ctx @returns {Json[]} */
const queuesOf = (ctx) => (Array.isArray(ctx.tree.card_queues) ? ctx.tree.card_queues : []);

/** @param {DaemonContext} ctx @param {Json[]} queues */
function writeQueues(ctx, queues) {
  ctx.setTree({ ...ctx.tree, card_queues: queues });
}

/** @param {DaemonContext} ctx @param {Record<string, any>} params */
function queueOf(ctx, params) {
  const id = idParam(params, 'queue_id');
  const queue = queuesOf(ctx).find((q) => q.id === id);
  if (!queue) throw new RequestError('not_found', `no queue ${JSON.stringify(id)}`);
  return queue;
}

/** @param {unknown} title */
function checkedTitle(title) {
  const text = typeof title === 'string' ? title.trim() : '';
  if (text === '' || [...text].length > TITLE_MAX) throw new RequestError('bad_request', `title must be 1 to ${TITLE_MAX} characters`);
  return text;
}

/** @param {unknown} refs @param {string} key */
function checkedRefs(refs, key) {
  if (!Array.isArray(refs) || refs.length === 0 || !refs.every((r) => typeof r === 'string' && CARD_REF.test(r))) {
    throw new RequestError('bad_request', `${key} must be a list of card references like "#123"`);
  }
  if (new Set(refs).size !== refs.length) throw new RequestError('bad_request', `${key} names a card twice`);
  return /** @type {string[]} */ (refs);
}

/** @param {unknown} ceiling */
function checkedCeiling(ceiling) {
  if (!Number.isSafeInteger(ceiling) || /** @type {number} */ (ceiling) < 1 || /** @type {number} */ (ceiling) > 8) {
    throw new RequestError('bad_request', 'ceiling must be a whole number from 1 to 8');
  }
  return /** @type {number} */ (ceiling);
}

/** @param {DaemonContext} ctx @param {unknown} spawn */
function checkedSpawn(ctx, spawn) {
  const s = /** @type {Json} */ (spawn);
  if (typeof s !== 'object' || s === null || !VENDORS.includes(s.vendor)) throw new RequestError('bad_request', 'spawn.vendor must be "claude" or "codex"');
  if (ctx.tree.catalog && !Object.hasOwn(ctx.tree.catalog, s.vendor)) throw new RequestError('invalid_state', `this machine has no ${s.vendor} CLI`);
  /** @type {Json} */
  const out = { vendor: s.vendor };
  for (const key of ['model', 'effort', 'permission_mode']) {
    if (s[key] === undefined) continue;
    if (typeof s[key] !== 'string' || s[key] === '') throw new RequestError('bad_request', `spawn.${key} must be a text`);
    out[key] = s[key];
  }
  return out;
}

/** @param {unknown} note */
function checkedNote(note) {
  if (note === undefined) return undefined;
  if (typeof note !== 'string' || Buffer.byteLength(note.trim(), 'utf8') > NOTE_MAX_BYTES) {
    throw new RequestError('bad_request', `note must be a text of at most ${NOTE_MAX_BYTES} bytes`);
  }
  return note.trim();
}

/** Starts owners for approved queued cards while the ceiling leaves room. @param {DaemonContext} ctx @param {Json} queue */
function startOwners(ctx, queue) {
  if (queue.status !== 'active') return queue;
  let owned = queue.cards.filter((/** @type {Json} */ c) => OWNED.has(c.state)).length;
  const cards = queue.cards.map((/** @type {Json} */ c) => {
    if (owned >= queue.ceiling || c.state !== 'queued' || c.approved !== true) return c;
    owned += 1;
    return { ...c, ...startOwner(ctx, queue, c.ref), state: 'working', attempt: (c.attempt ?? 0) + 1 };
  });
  return { ...queue, cards };
}

/** One owner session: a tab named after its card in the queue's workspace. @param {DaemonContext} ctx @param {Json} queue @param {string} ref */
function startOwner(ctx, queue, ref) {
  const tab = /** @type {Json} */ (startHandlers['tab.create']({ workspace_id: queue.workspace_id, name: ref }, ctx, undefined));
  const pane = /** @type {Json} */ (startHandlers['pane.create']({ tab_id: tab.tab.id, kind: 'agent', agent: { ...queue.spawn } }, ctx, undefined));
  return { owner_tab_id: tab.tab.id, owner_pane_id: pane.pane.id };
}

/** Replaces a queue with its next revision, starting owners where there is room. @param {DaemonContext} ctx @param {Json} next */
function save(ctx, next) {
  const raised = startOwners(ctx, { ...next, revision: next.revision + 1 });
  writeQueues(ctx, queuesOf(ctx).map((q) => (q.id === raised.id ? raised : q)));
  return raised;
}

/** @param {Json} queue */
const liveRefs = (queue) => queue.cards.filter((/** @type {Json} */ c) => c.state !== 'removed').map((/** @type {Json} */ c) => c.ref);

/** @type {Record<string, import('./control.js').Handler>} */
export const queueHandlers = {
  'queue.create': (params, ctx, conn) => {
    needAgent(conn);
    const workspaceId = idParam(params, 'workspace_id');
    if (!(ctx.tree.workspaces ?? []).some((/** @type {Json} */ w) => w.id === workspaceId)) {
      throw new RequestError('not_found', `no workspace ${JSON.stringify(workspaceId)}`);
    }
    const title = checkedTitle(params.title);
    const refs = checkedRefs(params.cards, 'cards');
    if (refs.length > CARDS_MAX) throw new RequestError('bad_request', `a queue holds at most ${CARDS_MAX} cards`);
    const ceiling = checkedCeiling(params.ceiling);
    const spawn = checkedSpawn(ctx, params.spawn);
    const note = checkedNote(params.note);
    /** @type {Json} */
    const queue = {
      id: `cq_${randomBytes(6).toString('hex')}`,
      revision: 0,
      workspace_id: workspaceId,
      title,
      status: 'active',
      ceiling,
      spawn,
      created_by: { kind: 'person' },
      cards: refs.map((ref) => ({ ref, state: 'queued', approved: true, added_by: { kind: 'person' }, coverage: { card: 'watching' } })),
      ...(note ? { note } : {}),
    };
    writeQueues(ctx, [...queuesOf(ctx), queue]);
    return { queue: save(ctx, queue) };
  },
  'queue.update': (params, ctx, conn) => {
    needAgent(conn);
    const queue = queueOf(ctx, params);
    if (params.revision !== queue.revision) throw new RequestError('conflict', 'the queue changed meanwhile', { queue });
    if (queue.status !== 'active' && queue.status !== 'paused') throw new RequestError('invalid_state', 'this queue has ended');
    /** @type {Json} */
    let next = { ...queue, cards: queue.cards.map((/** @type {Json} */ c) => ({ ...c })) };
    const cardAt = (/** @type {string} */ ref) => {
      const card = next.cards.find((/** @type {Json} */ c) => c.ref === ref && c.state !== 'removed');
      if (!card) throw new RequestError('not_found', `no card ${ref} in this queue`);
      return card;
    };
    if (params.title !== undefined) next.title = checkedTitle(params.title);
    if (params.ceiling !== undefined) next.ceiling = checkedCeiling(params.ceiling);
    if (params.spawn !== undefined) next.spawn = checkedSpawn(ctx, params.spawn);
    if (params.note !== undefined) {
      const note = checkedNote(params.note);
      if (note) next.note = note;
      else delete next.note;
    }
    if (params.add !== undefined) {
      const refs = checkedRefs(params.add, 'add').filter((r) => !liveRefs(next).includes(r));
      if (liveRefs(next).length + refs.length > CARDS_MAX) throw new RequestError('bad_request', `a queue holds at most ${CARDS_MAX} cards`);
      next.cards.push(...refs.map((ref) => ({ ref, state: 'queued', approved: true, added_by: { kind: 'person' } })));
    }
    for (const ref of params.approve === undefined ? [] : checkedRefs(params.approve, 'approve')) {
      const card = cardAt(ref);
      if (card.state !== 'proposed') throw new RequestError('invalid_state', `${ref} is not proposed`);
      Object.assign(card, { state: 'queued', approved: true });
    }
    for (const ref of params.remove === undefined ? [] : checkedRefs(params.remove, 'remove')) cardAt(ref).state = 'removed';
    if (params.order !== undefined) {
      const order = Array.isArray(params.order) ? params.order : [];
      const live = liveRefs(next);
      const once = order.length === live.length && new Set(order).size === order.length && order.every((r) => live.includes(r));
      if (!once) throw new RequestError('bad_request', 'order must name every live card once');
      const removed = next.cards.filter((/** @type {Json} */ c) => c.state === 'removed');
      next.cards = [...order.map((r) => next.cards.find((/** @type {Json} */ c) => c.ref === r)), ...removed];
    }
    if (params.start_owner !== undefined) {
      const card = cardAt(String(params.start_owner));
      if (card.state !== 'blocked') throw new RequestError('invalid_state', `${card.ref} is not blocked`);
      const { reason: _reason, ...rest } = card;
      Object.assign(card, rest, { ...startOwner(ctx, next, card.ref), state: 'working', attempt: (card.attempt ?? 0) + 1 });
      delete card.reason;
    }
    if (params.pause === true) next.status = 'paused';
    if (params.resume === true) next = { ...next, status: 'active' };
    return { queue: save(ctx, next) };
  },
  'queue.stop': (params, ctx, conn) => {
    needAgent(conn);
    const queue = queueOf(ctx, params);
    if (queue.status === 'stopped' || queue.status === 'finished') throw new RequestError('invalid_state', 'this queue has ended');
    return { queue: save(ctx, { ...queue, status: 'stopped' }) };
  },
  'queue.delete': (params, ctx, conn) => {
    needAgent(conn);
    const queue = queueOf(ctx, params);
    if (queue.status !== 'stopped' && queue.status !== 'finished') throw new RequestError('invalid_state', 'stop the queue before deleting it');
    writeQueues(ctx, queuesOf(ctx).filter((q) => q.id !== queue.id));
    return {};
  },
};

/**
 * POST /__devdaemon/queue {queue_id, ref, state, …card fields} or {queue_id, propose}: the board
 * and the owners move a card, or an agent proposes one; the revision rises.
 * @param {DaemonContext} ctx @param {unknown} body
 */
export function playQueue(ctx, body) {
  const params = typeof body === 'object' && body !== null ? /** @type {Json} */ (body) : {};
  const queue = queueOf(ctx, params);
  const cards = queue.cards.map((/** @type {Json} */ c) => ({ ...c }));
  if (params.propose !== undefined) {
    const [ref] = checkedRefs([params.propose], 'propose');
    cards.push({ ref, state: 'proposed', approved: false, added_by: { kind: 'agent' } });
  } else {
    const ref = String(params.ref ?? '');
    const card = cards.find((/** @type {Json} */ c) => c.ref === ref);
    if (!card) throw new RequestError('not_found', `no card ${JSON.stringify(ref)}`);
    if (!CARD_STATES.includes(params.state)) throw new RequestError('bad_request', 'state must be a card state');
    const { queue_id: _q, ref: _r, ...fields } = params;
    Object.assign(card, fields);
  }
  const finished = cards.every((/** @type {Json} */ c) => c.state === 'complete' || c.state === 'removed');
  return { queue: save(ctx, { ...queue, cards, status: finished ? 'finished' : queue.status }) };
}
