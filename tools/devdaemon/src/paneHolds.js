// @ts-check
// What a pane record holds about other sessions and standing answers, and the requests that
// take them back: blocking between sessions ("pane.block.remove" ends one dependency; the
// other session is never touched) and the session grants an "Allow for this session" answer
// stored ("pane.session_grants.revoke"). Each request is checked and refused as the daemon does.

import { randomBytes } from 'node:crypto';
import { idParam, pushEdit, RequestError } from './requests.js';
import { findPaneInTree, withPane } from './tree.js';

const GRANT_KEY = /^[0-9a-f]{32}$/;

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 */

/** @param {DaemonContext} ctx @param {string} id */
function paneOf(ctx, id) {
  const pane = findPaneInTree(ctx.tree, id);
  if (pane === null) throw new RequestError('not_found', `no pane ${JSON.stringify(id)}`);
  return pane;
}

/** A session grant for `tool` lands on the agent pane. @param {DaemonContext} ctx @param {string} paneId @param {string} tool */
export function addSessionGrant(ctx, paneId, tool) {
  const grant = { key: randomBytes(16).toString('hex'), tool, label: `${tool} for this session`, granted_at: Date.now() };
  const tree = withPane(ctx.tree, paneId, (pane) => ({ ...pane, session_grants: [...(pane.session_grants ?? []), grant] }));
  if (tree !== null) ctx.setTree(tree);
}

/** @type {Record<string, import('./control.js').Handler>} */
export const paneHoldHandlers = {
  'pane.block.remove': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const target = idParam(params, 'target_pane_id');
    const pane = paneOf(ctx, id);
    const entries = Array.isArray(pane.blocked_by) ? pane.blocked_by : [];
    const entry = entries.find((/** @type {Json} */ e) => e?.pane_id === target);
    if (entry === undefined) throw new RequestError('not_found', `${JSON.stringify(target)} does not block ${JSON.stringify(id)}`);
    const rest = entries.filter((/** @type {Json} */ e) => e !== entry);
    let tree = withPane(ctx.tree, id, (p) => {
      const next = { ...p, blocked_by: rest };
      // The hold counts the pending blockers that are not satisfied yet.
      const remaining = rest.filter((/** @type {Json} */ e) => e?.state === 'pending' && e?.satisfied !== true).length;
      if (remaining > 0 && p.block_hold) next.block_hold = { ...p.block_hold, remaining };
      else delete next.block_hold;
      return next;
    });
    // The other session no longer lists this one among those it blocks.
    const other = tree === null ? null : withPane(tree, target, (p) =>
      Array.isArray(p.blocks) ? { ...p, blocks: p.blocks.filter((/** @type {unknown} */ b) => b !== id) } : p,
    );
    if (other !== null) tree = other;
    pushEdit(ctx, tree, 'pane', id);
    return {};
  },
  'pane.session_grants.revoke': (params, ctx) => {
    const id = idParam(params, 'pane_id');
    const { key } = params;
    if (key !== undefined && (typeof key !== 'string' || !GRANT_KEY.test(key))) {
      throw new RequestError('bad_request', 'key must be 32 lower-case hexadecimal digits');
    }
    const pane = paneOf(ctx, id);
    if (pane.kind !== 'agent') throw new RequestError('invalid_state', 'only an agent pane holds session grants');
    const grants = Array.isArray(pane.session_grants) ? pane.session_grants : [];
    const kept = key === undefined ? [] : grants.filter((/** @type {Json} */ g) => g?.key !== key);
    const revoked = grants.length - kept.length;
    if (revoked > 0) pushEdit(ctx, withPane(ctx.tree, id, (p) => ({ ...p, session_grants: kept })), 'pane', id);
    return { revoked };
  },
};
