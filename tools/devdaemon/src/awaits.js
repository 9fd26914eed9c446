// @ts-check
// Sessions that wait on each other: a parent that waits for sub-sessions ("pane.await.*"), the
// child reports POST /__devdaemon/report scripts, a session blocked until another one settles
// ("pane.block.add"), and the person's note on a session. Each request is checked and refused
// as the daemon does, and the tree changes so every client sees the result.

import { idParam, pushEdit, RequestError } from './requests.js';
import { findPaneInTree, withPane } from './tree.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {Record<string, any>} Json
 */

export const NOTE_MAX_CHARS = 2000;
const OUTCOMES = ['done', 'failed', 'cancelled', 'closed'];

/** @param {Json} pane */
const driven = (pane) => pane.kind === 'agent' && pane.agent && pane.agent.observed !== true;

/** @param {Connection | undefined} conn */
function needAgent(conn) {
  if (conn && !conn.scopes.includes('agent')) throw new RequestError('forbidden', 'this device may not drive agents here');
}

/** @param {DaemonContext} ctx @param {string} id */
function paneOf(ctx, id) {
  const pane = findPaneInTree(ctx.tree, id);
  if (pane === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
  return pane;
}

/** @param {DaemonContext} ctx @param {string} id */
function drivenOf(ctx, id) {
  const pane = paneOf(ctx, id);
  if (!driven(pane)) throw new RequestError('invalid_state', `${JSON.stringify(id)} is not an agent session this daemon drives`);
  return pane;
}

/** The tab name of the pane, else its title. @param {DaemonContext} ctx @param {string} id */
function sessionName(ctx, id) {
  for (const ws of ctx.tree.workspaces ?? [])
    for (const tab of ws.tabs ?? [])
      for (const pane of tab.panes ?? []) if (pane?.id === id) return tab.name || pane.title || id;
  return id;
}

/** The hold's state: it starts once the turn that linked the children ends. @param {Json} pane */
const holdState = (pane) => (pane.agent?.turn === 'running' ? 'pending' : 'holding');

/** @param {Json} pane */
const childrenOf = (pane) => (Array.isArray(pane.awaiting?.children) ? pane.awaiting.children : []);

/** @param {DaemonContext} ctx @param {Json} tree @param {string} parentId @param {(children: Json[]) => Json[]} edit */
function withChildren(ctx, tree, parentId, edit) {
  return withPane(tree, parentId, (p) => {
    const children = edit(childrenOf(p));
    if (children.length === 0) {
      const { awaiting: _gone, ...rest } = p;
      return rest;
    }
    return { ...p, awaiting: { state: p.awaiting?.state ?? holdState(p), children } };
  });
}

/** The child's parent entry, or a refusal. @param {DaemonContext} ctx @param {string} childId */
function parentOf(ctx, childId) {
  const child = paneOf(ctx, childId);
  const parentId = child.awaited_by;
  const parent = typeof parentId === 'string' ? findPaneInTree(ctx.tree, parentId) : null;
  if (parent === null || !childrenOf(parent).some((c) => c?.pane_id === childId)) {
    throw new RequestError('invalid_state', `${JSON.stringify(childId)} is not awaited`);
  }
  return { child, parentId: /** @type {string} */ (parentId), parent };
}

/** What the pane waits for right now. @param {Json} pane @param {Json} tree */
function waitsFor(pane, tree) {
  /** @type {string[]} */
  const out = childrenOf(pane).map((c) => c?.pane_id);
  for (const link of Array.isArray(pane.links?.children) ? pane.links.children : []) out.push(link?.pane_id);
  for (const b of Array.isArray(pane.blocked_by) ? pane.blocked_by : []) if (b?.state === 'pending') out.push(b.pane_id);
  for (const ws of tree.workspaces ?? [])
    for (const tab of ws.tabs ?? []) for (const p of tab.panes ?? []) if (p?.awaited_by === pane.id) out.push(p.id);
  return out.filter((id) => typeof id === 'string');
}

/** The path from `from` to `to` through what each pane waits for, or null. @param {Json} tree @param {string} from @param {string} to */
function waitPath(tree, from, to) {
  /** @type {Map<string, string | null>} */
  const seen = new Map([[from, null]]);
  const queue = [from];
  while (queue.length > 0) {
    const id = /** @type {string} */ (queue.shift());
    if (id === to) {
      const path = [];
      for (let at = /** @type {string | null} */ (id); at !== null; at = seen.get(at) ?? null) path.unshift(at);
      return path;
    }
    const pane = findPaneInTree(tree, id);
    if (pane === null) continue;
    for (const next of waitsFor(pane, tree)) {
      if (seen.has(next)) continue;
      seen.set(next, id);
      queue.push(next);
    }
  }
  return null;
}

/** @param {Json} pane */
const isSettled = (pane) => pane.settled === true || pane.status === 'exited';

/** The blockers a settled session releases. @param {Json} tree @param {string} settledId */
export function releaseBlocks(tree, settledId) {
  let out = tree;
  for (const ws of tree.workspaces ?? [])
    for (const tab of ws.tabs ?? [])
      for (const p of tab.panes ?? []) {
        const entries = Array.isArray(p?.blocked_by) ? p.blocked_by : [];
        if (!entries.some((e) => e?.pane_id === settledId && e.state === 'pending')) continue;
        const next = withPane(out, p.id, (q) => {
          const blocked_by = entries.map((e) => (e?.pane_id === settledId ? { ...e, state: 'released', satisfied: true } : e));
          const remaining = blocked_by.filter((e) => e?.state === 'pending' && e?.satisfied !== true).length;
          const { block_hold: _hold, ...rest } = q;
          return remaining > 0 ? { ...rest, blocked_by, block_hold: { remaining } } : { ...rest, blocked_by };
        });
        if (next !== null) out = next;
      }
  return out;
}

/** The pane a lasting link puts above this one. @param {Json} pane */
const linkParentOf = (pane) => (typeof pane.links?.parent?.pane_id === 'string' ? pane.links.parent.pane_id : undefined);

/** Listed as settled: settled, and not waiting on a wake time. @param {Json} tree @param {string} paneId */
function listedSettled(tree, paneId) {
  for (const ws of tree.workspaces ?? [])
    for (const tab of ws.tabs ?? [])
      if ((tab.panes ?? []).some((/** @type {Json} */ p) => p.id === paneId))
        return tab.panes.every((/** @type {Json} */ p) => p.settled === true) && !tab.panes.some((/** @type {Json} */ p) => p.snoozed_until > 0);
  return false;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const awaitHandlers = {
  // A lasting link below another session: nothing is held, and neither waits for the other.
  'pane.link.connect': (params, ctx, conn) => {
    needAgent(conn);
    const childId = idParam(params, 'pane_id');
    const parentId = idParam(params, 'parent_pane_id');
    const child = drivenOf(ctx, childId);
    const parent = drivenOf(ctx, parentId);
    if (childId === parentId) throw new RequestError('invalid_state', 'a session cannot be its own sub-session');
    for (let at = linkParentOf(parent), seen = new Set([parentId]); at !== undefined && !seen.has(at); ) {
      if (at === childId) throw new RequestError('invalid_state', `${JSON.stringify(childId)} is connected above this session`);
      seen.add(at);
      const next = findPaneInTree(ctx.tree, at);
      at = next === null ? undefined : linkParentOf(next);
    }
    const above = linkParentOf(child);
    if (above === parentId) throw new RequestError('invalid_state', `${JSON.stringify(childId)} is already a sub-session of this session`);
    if (above !== undefined) throw new RequestError('invalid_state', `${JSON.stringify(childId)} is a sub-session of another session`);
    if (listedSettled(ctx.tree, childId)) throw new RequestError('invalid_state', `${JSON.stringify(childId)} is settled`);
    let tree = withPane(ctx.tree, parentId, (p) => {
      const children = Array.isArray(p.links?.children) ? p.links.children : [];
      return { ...p, links: { ...(p.links ?? {}), children: [...children, { pane_id: childId, title: sessionName(ctx, childId) }] } };
    });
    tree = tree === null ? null : withPane(tree, childId, (p) => ({ ...p, links: { ...(p.links ?? {}), parent: { pane_id: parentId, title: sessionName(ctx, parentId) } } }));
    pushEdit(ctx, tree, 'pane', parentId);
    return {};
  },
  // Ends a lasting link; refused while the parent still waits for the child.
  'pane.link.disconnect': (params, ctx, conn) => {
    needAgent(conn);
    const childId = idParam(params, 'pane_id');
    const parentId = idParam(params, 'parent_pane_id');
    const child = paneOf(ctx, childId);
    paneOf(ctx, parentId);
    if (linkParentOf(child) !== parentId) throw new RequestError('invalid_state', `${JSON.stringify(childId)} is not a sub-session of this session`);
    if (child.awaited_by === parentId) throw new RequestError('invalid_state', 'the parent is waiting for this session; stop waiting first');
    let tree = withPane(ctx.tree, parentId, (p) => {
      const children = (Array.isArray(p.links?.children) ? p.links.children : []).filter((/** @type {Json} */ c) => c?.pane_id !== childId);
      const { children: _old, ...links } = p.links ?? {};
      return { ...p, links: children.length > 0 ? { ...links, children } : links };
    });
    tree = tree === null ? null : withPane(tree, childId, (p) => {
      const { parent: _old, ...links } = p.links ?? {};
      return { ...p, links };
    });
    pushEdit(ctx, tree, 'pane', parentId);
    return {};
  },
  'pane.await.attach': (params, ctx, conn) => {
    needAgent(conn);
    const parentId = idParam(params, 'pane_id');
    const targetId = idParam(params, 'target_pane_id');
    const parent = drivenOf(ctx, parentId);
    const target = drivenOf(ctx, targetId);
    if (parentId === targetId) throw new RequestError('invalid_state', 'a session cannot wait for itself');
    if (typeof target.awaited_by === 'string' && target.awaited_by !== '') {
      throw new RequestError('conflict', `${JSON.stringify(targetId)} is already awaited`);
    }
    if (target.status !== 'running') throw new RequestError('invalid_state', `${JSON.stringify(targetId)} is not running`);
    // A session above the parent, waiting for it directly or through others, would close a loop.
    const above = [parentId];
    for (let at = parent.awaited_by; typeof at === 'string' && !above.includes(at); ) {
      above.push(at);
      if (at === targetId) {
        const names = above.map((id) => sessionName(ctx, id));
        throw new RequestError('invalid_state', `waiting would make a cycle: ${[...names, sessionName(ctx, parentId)].reverse().join(' → ')}`);
      }
      at = findPaneInTree(ctx.tree, at)?.awaited_by;
    }
    const entry = { pane_id: targetId, title: sessionName(ctx, targetId), status: 'running', attempt: 1, attached: true };
    let tree = withPane(ctx.tree, parentId, (p) => ({
      ...p,
      awaiting: { state: holdState(p), children: [...childrenOf(p), entry] },
    }));
    tree = tree === null ? null : withPane(tree, targetId, (p) => ({ ...p, awaited_by: parentId }));
    pushEdit(ctx, tree, 'pane', parentId);
    return {};
  },
  'pane.await.resolve': (params, ctx, conn) => {
    needAgent(conn);
    const childId = idParam(params, 'pane_id');
    const { status } = params;
    if (!OUTCOMES.includes(status)) throw new RequestError('bad_request', `status must be one of ${OUTCOMES.join(', ')}`);
    const { parentId } = parentOf(ctx, childId);
    const tree = withChildren(ctx, ctx.tree, parentId, (children) =>
      children.map((c) => (c?.pane_id === childId ? { ...c, status, by: 'person' } : c)),
    );
    pushEdit(ctx, tree, 'pane', parentId);
    return {};
  },
  'pane.await.detach': (params, ctx, conn) => {
    needAgent(conn);
    const childId = idParam(params, 'pane_id');
    const { parentId } = parentOf(ctx, childId);
    let tree = withChildren(ctx, ctx.tree, parentId, (children) => children.filter((c) => c?.pane_id !== childId));
    tree = tree === null ? null : withPane(tree, childId, ({ awaited_by: _gone, ...rest }) => rest);
    pushEdit(ctx, tree, 'pane', childId);
    return {};
  },
  'pane.await.release': (params, ctx, conn) => {
    needAgent(conn);
    const parentId = idParam(params, 'pane_id');
    const parent = paneOf(ctx, parentId);
    if (parent.awaiting === undefined) throw new RequestError('invalid_state', `${JSON.stringify(parentId)} waits for no session`);
    if (parent.status !== 'running') throw new RequestError('invalid_state', `${JSON.stringify(parentId)} is not running`);
    let tree = withPane(ctx.tree, parentId, ({ awaiting: _gone, ...rest }) => rest);
    for (const child of childrenOf(parent)) {
      const next = tree === null ? null : withPane(tree, child.pane_id, (p) => {
        if (p.awaited_by !== parentId) return p;
        const { awaited_by: _gone, ...rest } = p;
        return rest;
      });
      if (next !== null) tree = next;
    }
    pushEdit(ctx, tree, 'pane', parentId);
    return {};
  },
  'pane.block.add': (params, ctx, conn) => {
    needAgent(conn);
    const id = idParam(params, 'pane_id');
    const targetId = idParam(params, 'target_pane_id');
    const pane = drivenOf(ctx, id);
    const target = drivenOf(ctx, targetId);
    if (id === targetId) throw new RequestError('invalid_state', 'a session cannot block itself');
    const links = Array.isArray(pane.links?.children) ? pane.links.children : [];
    const sub = target.awaited_by === id || [...childrenOf(pane), ...links].some((c) => c?.pane_id === targetId);
    if (sub) {
      throw new RequestError('invalid_state', `${JSON.stringify(targetId)} is a sub-session of this session`);
    }
    const loop = waitPath(ctx.tree, targetId, id);
    if (loop !== null) {
      throw new RequestError('invalid_state', `blocking would make a cycle: ${[sessionName(ctx, id), ...loop.map((p) => sessionName(ctx, p))].join(' → ')}`);
    }
    if (isSettled(target)) return { settled: true };
    const entry = { pane_id: targetId, title: sessionName(ctx, targetId), state: 'pending', satisfied: false };
    let tree = withPane(ctx.tree, id, (p) => {
      const blocked_by = [...(Array.isArray(p.blocked_by) ? p.blocked_by.filter((/** @type {Json} */ b) => b?.pane_id !== targetId) : []), entry];
      const remaining = blocked_by.filter((b) => b?.state === 'pending' && b?.satisfied !== true).length;
      return { ...p, blocked_by, block_hold: { remaining } };
    });
    tree = tree === null ? null : withPane(tree, targetId, (p) => ({
      ...p,
      blocks: [...(Array.isArray(p.blocks) ? p.blocks.filter((/** @type {unknown} */ b) => b !== id) : []), id],
    }));
    pushEdit(ctx, tree, 'pane', id);
    return {};
  },
  'pane.note.set': (params, ctx, conn) => {
    needAgent(conn);
    const id = idParam(params, 'pane_id');
    const { text } = params;
    if (typeof text !== 'string') throw new RequestError('bad_request', 'text must be a string');
    const kept = text.trimEnd();
    if (Array.from(kept).length > NOTE_MAX_CHARS) {
      throw new RequestError('bad_request', `a note holds at most ${NOTE_MAX_CHARS} characters`);
    }
    drivenOf(ctx, id);
    const tree = withPane(ctx.tree, id, (p) => {
      const { note: _old, ...rest } = p;
      return kept.trim() === '' ? rest : { ...rest, note: kept };
    });
    pushEdit(ctx, tree, 'pane', id);
    return {};
  },
};

/**
 * A child's report, as POST /__devdaemon/report scripts it: the child's `report` (a correction of
 * the same attempt keeps the number; a new one counts up), with its delivery and history, and
 * the parent's entry.
 * @param {DaemonContext} ctx @param {unknown} body
 */
export function scriptReport(ctx, body) {
  const b = /** @type {Json} */ (body ?? {});
  const childId = idParam(b, 'pane_id');
  if (!OUTCOMES.includes(b.status)) throw new RequestError('bad_request', `status must be one of ${OUTCOMES.join(', ')}`);
  const child = paneOf(ctx, childId);
  const parentId = typeof child.awaited_by === 'string' ? child.awaited_by : null;
  const parent = parentId === null ? null : findPaneInTree(ctx.tree, parentId);
  const old = child.report;
  const correct = b.correct === true && old !== undefined;
  const attempt = old === undefined ? 1 : correct ? old.attempt : old.attempt + 1;
  const delivery = parent === null ? 'dropped' : parent.agent?.turn === 'running' ? 'queued' : 'resume';
  const history = old === undefined ? [] : [...(old.history ?? []), { attempt: old.attempt, status: old.status, at: old.at, delivery: 'superseded' }];
  const report = { status: b.status, attempt, at: Date.now(), delivery, history, ...(parent === null ? { reason: 'no_parent' } : {}) };
  let tree = withPane(ctx.tree, childId, (p) => ({ ...p, report }));
  if (tree !== null && parentId !== null && parent !== null) {
    tree = withChildren(ctx, tree, parentId, (children) =>
      children.map((c) => (c?.pane_id === childId ? { ...c, status: b.status, attempt, by: 'child' } : c)),
    );
  }
  pushEdit(ctx, tree, 'pane', childId);
  return { attempt, delivery };
}

const DAY_MS = 86_400_000;

/**
 * The retention plan a settled pane carries, from the machine's `settings.settled_retention`
 * ({days, action}, by default 7 days and "archive"); an unseen failed exit waits for the person.
 * Unsettling drops it.
 * @param {Json} tree @param {string} paneId @param {number} now
 */
export function withRetention(tree, paneId, now) {
  const policy = tree.settings?.settled_retention ?? {};
  const days = typeof policy.days === 'number' && policy.days > 0 ? policy.days : 7;
  const action = ['none', 'archive', 'delete'].includes(policy.action) ? policy.action : 'archive';
  return withPane(tree, paneId, (p) => {
    const { retention: _old, ...rest } = p;
    if (p.settled !== true) return rest;
    const failed = p.status === 'exited' && p.parked !== true && p.exit_code !== 0 && p.exit_seen !== true;
    if (failed) return { ...rest, retention: { action, reason: 'failure' } };
    return { ...rest, retention: action === 'none' ? { action } : { action, due_at: now + days * DAY_MS } };
  });
}
