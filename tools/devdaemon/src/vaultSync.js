// @ts-check
// The personal SSH vault's sync with a git remote, as "ssh.vault.sync" answers it: a status with
// the last report, a sync that first asks to confirm a new remote, a reset once a first sync was
// done, and a re-key with the old passphrase after a passphrase mismatch. Scripted outcomes
// (POST /__devdaemon/ssh {sync_outcome}) make the next sync end as written; {sync_status_error}
// makes status reads fail until it is set to null. Every sync that ran sends "ssh.vault.synced".

import { RequestError } from './requests.js';

/**
 * @typedef {{ remote: string | null, confirmed: boolean, at: number | null, last?: Record<string, unknown>,
 *   outcomes?: Record<string, unknown>[], statusError?: string | null, rekeyPending?: boolean, oldKept?: boolean }} SyncState
 */

const LISTS = ['added', 'updated', 'kept_ours', 'deleted', 'renamed', 'delete_conflicts', 'missing_on_remote', 'rename_conflicts', 'name_collisions', 'restored', 'dangling_refs', 'clamped', 'reach_changed', 'foreign_restored', 'revoked_grants', 'warnings'];
const OUTCOMES = ['nothing_to_do', 'ok', 'needs_review', 'confirm_remote', 'passphrase_mismatch', 'rollback', 'remote_not_tarvo', 'remote_invalid', 'unreachable', 'remote_busy', 'busy', 'seal_check_failed', 'git_error', 'locked'];
const SUCCESS = ['ok', 'nothing_to_do'];

/** @param {SyncState} sync @param {string} outcome @param {Record<string, unknown>} [extra] */
function report(sync, outcome, extra = {}) {
  /** @type {Record<string, unknown>} */
  const out = { at: Date.now(), initiator: 'person', outcome, remote: sync.remote, pushed: outcome === 'ok' };
  for (const key of LISTS) out[key] = [];
  return { ...out, ...extra };
}

/**
 * @param {Record<string, any>} params @param {import('./control.js').DaemonContext} ctx
 * @param {(reply: Record<string, unknown>) => Record<string, unknown>} withAudit
 */
export function vaultSync(params, ctx, withAudit) {
  const s = ctx.ssh;
  /** @type {SyncState} */
  const sync = s.sync;
  const action = params.action;
  const locked = !s.personal.open;
  const state = sync.remote === null ? 'off' : locked ? 'locked' : 'idle';
  if (action === 'status') {
    if (typeof sync.statusError === 'string') throw new RequestError('unavailable', sync.statusError);
    /** @type {Record<string, unknown>} */
    const status = { state, locked, first_sync_done: sync.confirmed, rekey_pending: sync.rekeyPending === true, sync_auto: false };
    if (sync.remote !== null) status.remote = sync.remote;
    if (sync.oldKept === true) status.old_passphrase_kept = true;
    if (sync.last !== undefined) status.last = sync.last;
    return status;
  }
  if (action !== 'sync' && action !== 'reset' && action !== 'rekey_old') throw new RequestError('bad_request', 'action must be status, sync, reset or rekey_old');
  if (state === 'off') throw new RequestError('unavailable', 'No sync remote is set.');
  const confirm = params.confirm_remote;
  if (confirm !== undefined && confirm !== sync.remote) throw new RequestError('bad_request', 'confirm_remote names another remote than the one set');
  /** @param {string} outcome @param {Record<string, unknown>} [extra] */
  const done = (outcome, extra) => {
    const r = report(sync, outcome, extra);
    sync.last = r;
    if (SUCCESS.includes(outcome)) {
      sync.confirmed = true;
      sync.at = /** @type {number} */ (r.at);
    }
    // A sync that stopped before it began (locked, or a remote to confirm) is no sync to announce.
    if (outcome !== 'locked' && outcome !== 'confirm_remote') ctx.broadcast({ type: 'event', event: 'ssh.vault.synced', outcome, at: r.at });
    return withAudit({ state: 'done', report: r });
  };
  if (locked) return done('locked');
  if (action === 'reset') {
    if (!sync.confirmed) throw new RequestError('invalid_state', 'Nothing to reset: this machine has not synced with the remote yet.');
    return done('ok');
  }
  if (action === 'rekey_old') {
    const last = /** @type {Record<string, unknown> | undefined} */ (sync.last);
    if (confirm !== sync.remote) throw new RequestError('bad_request', 'confirm_remote is required');
    if (sync.oldKept !== true || last?.outcome !== 'passphrase_mismatch') throw new RequestError('invalid_state', 'There is nothing to re-key: the last sync did not stop on the passphrase.');
    sync.oldKept = false;
    sync.rekeyPending = false;
    return done('ok', { rekeyed: true });
  }
  if (!sync.confirmed && confirm !== sync.remote) return done('confirm_remote');
  const scripted = sync.outcomes?.shift();
  if (scripted !== undefined) {
    const outcome = /** @type {string} */ (scripted.outcome);
    const extra = { ...scripted };
    delete extra.outcome;
    return done(outcome, extra);
  }
  sync.rekeyPending = false;
  return done('ok');
}

/**
 * The scripting keys of POST /__devdaemon/ssh for the sync: {sync_outcome} queues the end of the
 * next sync (an outcome and any report fields); {sync_status_error} (text or null);
 * {sync_old_passphrase} and {sync_rekey_pending} (booleans).
 * @param {SyncState} sync @param {Record<string, any>} body
 */
export function scriptVaultSync(sync, body) {
  const o = body.sync_outcome;
  if (o !== undefined) {
    if (typeof o !== 'object' || o === null || typeof o.outcome !== 'string') throw new RequestError('bad_request', 'sync_outcome is {outcome, ...report fields}');
    if (!OUTCOMES.includes(o.outcome) && !o.outcome.startsWith('x_')) throw new RequestError('bad_request', `no outcome ${JSON.stringify(o.outcome)}`);
    sync.outcomes = [...(sync.outcomes ?? []), { ...o }];
  }
  if (body.sync_status_error !== undefined) sync.statusError = typeof body.sync_status_error === 'string' ? body.sync_status_error : null;
  if (body.sync_old_passphrase !== undefined) sync.oldKept = body.sync_old_passphrase === true;
  if (body.sync_rekey_pending !== undefined) sync.rekeyPending = body.sync_rekey_pending === true;
}
