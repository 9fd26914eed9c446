// @ts-check
// The development daemon's link to the hosted artifact service: the account state a daemon owns
// (never the install key), moved by "artifacts.account.link", ".confirm", ".unlink",
// ".dismiss_orphaned" and ".web_login" and told by "artifacts.account.changed". There is no
// service behind it: a test or a person finishes a flow by scripting the service's approval
// through POST /__devdaemon/artifact {account: {approve: "<account name>"}}.

import { randomBytes, randomInt } from 'node:crypto';
import { RequestError } from './requests.js';

export const ARTIFACT_HOST = 'artifacts.tarvo.dev';
export const ACCOUNT_FEATURE = 'artifacts_account';
const CONSONANTS = 'BCDFGHJKLMNPQRSTVWXZ';
const MODES = ['loopback', 'device_code'];
const WEB_LOGIN = ['ok', 'rate_limited', 'foreign_host', 'down', 'unknown'];

/**
 * @typedef {{ kind: 'loopback' | 'device_code', url: string, code?: string }} AccountFlow
 * @typedef {{
 *   linked: boolean,
 *   account_name: string | null,
 *   flow: AccountFlow | null,
 *   pending: string | null,
 *   orphaned: number,
 *   error: string | null,
 *   refuseFlow: boolean,
 *   webLogin: string,
 * }} AccountState
 * @typedef {{ scopes: string[] }} Conn
 */

/** @returns {AccountState} */
export function createAccount() {
  return { linked: false, account_name: null, flow: null, pending: null, orphaned: 0, error: null, refuseFlow: false, webLogin: 'ok' };
}

/** @param {Conn} conn */
function needMachine(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'linking the artifact account needs the machine scope');
}

const group = () => Array.from({ length: 4 }, () => CONSONANTS[randomInt(CONSONANTS.length)]).join('');

/**
 * The account as a daemon answers it: a device without the machine scope sees only whether it is
 * linked, the name and the error.
 * @param {AccountState} a @param {Conn} conn
 */
export function accountView(a, conn) {
  /** @type {Record<string, unknown>} */
  const view = { linked: a.linked };
  if (a.account_name !== null) view.account_name = a.account_name;
  if (a.error !== null) view.error = a.error;
  if (!conn.scopes.includes('machine')) return view;
  if (a.flow !== null) view.flow = a.flow;
  if (a.pending !== null) view.pending_confirmation = { account_name: a.pending };
  if (a.orphaned > 0) view.orphaned_uploads = a.orphaned;
  return view;
}

/**
 * The account requests over one account state.
 * @param {(ctx: any) => AccountState} accountOf
 * @returns {Record<string, (params: Record<string, any>, ctx: any, conn: Conn) => unknown>}
 */
export function accountHandlers(accountOf) {
  /** @param {any} ctx @param {Conn} conn */
  const changed = (ctx, conn) => {
    ctx.broadcast({ type: 'event', event: 'artifacts.account.changed' });
    return accountView(accountOf(ctx), conn);
  };
  return {
    'artifacts.account': (_params, ctx, conn) => accountView(accountOf(ctx), conn),
    'artifacts.account.link': (params, ctx, conn) => {
      needMachine(conn);
      const a = accountOf(ctx);
      if (!MODES.includes(params.mode)) throw new RequestError('bad_request', 'mode must be "loopback" or "device_code"');
      if (a.linked) throw new RequestError('invalid_state', 'this machine is already linked; unlink it first');
      if (a.pending !== null) throw new RequestError('invalid_state', 'a link is waiting for its confirmation');
      a.error = null;
      const host = a.refuseFlow ? `${ARTIFACT_HOST}:8443` : ARTIFACT_HOST;
      a.flow =
        params.mode === 'device_code'
          ? { kind: 'device_code', url: `https://${host}/link`, code: `${group()}-${group()}` }
          : { kind: 'loopback', url: `https://${host}/link/approve?state=${randomBytes(12).toString('hex')}` };
      return changed(ctx, conn);
    },
    'artifacts.account.confirm': (params, ctx, conn) => {
      needMachine(conn);
      const a = accountOf(ctx);
      if (typeof params.accept !== 'boolean') throw new RequestError('bad_request', 'accept must be true or false');
      if (a.pending === null) throw new RequestError('invalid_state', 'no link is waiting for a confirmation');
      if (params.accept) {
        if (params.account_name !== a.pending) throw new RequestError('invalid_state', 'the confirmation names another account');
        a.linked = true;
        a.account_name = a.pending;
      }
      a.pending = null;
      a.flow = null;
      return changed(ctx, conn);
    },
    'artifacts.account.unlink': (params, ctx, conn) => {
      needMachine(conn);
      const a = accountOf(ctx);
      if (params.delete_uploads !== undefined && typeof params.delete_uploads !== 'boolean') throw new RequestError('bad_request', 'delete_uploads must be true or false');
      if (!a.linked && a.flow === null) throw new RequestError('invalid_state', 'this machine is not linked');
      Object.assign(a, { linked: false, account_name: null, flow: null, pending: null, error: null });
      return changed(ctx, conn);
    },
    'artifacts.account.dismiss_orphaned': (_params, ctx, conn) => {
      needMachine(conn);
      accountOf(ctx).orphaned = 0;
      return changed(ctx, conn);
    },
    'artifacts.account.web_login': (_params, ctx, conn) => {
      needMachine(conn);
      const a = accountOf(ctx);
      if (a.webLogin === 'unknown') throw new RequestError('bad_request', 'unknown request type "artifacts.account.web_login"');
      if (!a.linked) throw new RequestError('invalid_state', 'this machine is not linked');
      if (a.webLogin === 'rate_limited') throw new RequestError('rate_limited', 'the service refused another sign-in link');
      if (a.webLogin === 'down') throw new RequestError('unavailable', 'upstream answered 502');
      const host = a.webLogin === 'foreign_host' ? 'sign-in.example' : ARTIFACT_HOST;
      return { url: `https://${host}/session/once#${randomBytes(16).toString('hex')}` };
    },
  };
}

/**
 * The scripting interface's account change: `linked` (with `account_name`), `approve` (the
 * service approved the open flow for that account: the link waits for its confirmation),
 * `orphaned_uploads`, `error`, `refuse_flow` (the next flows carry a port) and `web_login`.
 * @param {AccountState} a @param {Record<string, unknown>} body
 * @returns {{ status: number, body: Record<string, unknown> }}
 */
export function scriptAccount(a, body) {
  if (body.linked !== undefined) {
    a.linked = body.linked === true;
    a.account_name = a.linked && typeof body.account_name === 'string' ? body.account_name : null;
    a.flow = null;
    a.pending = null;
  }
  if (body.approve !== undefined) {
    if (typeof body.approve !== 'string' || body.approve === '') return { status: 400, body: { error: 'approve must be an account name' } };
    if (a.flow === null) return { status: 409, body: { error: 'no link flow is open' } };
    a.pending = body.approve;
    a.flow = null;
  }
  if (body.orphaned_uploads !== undefined) {
    if (!Number.isSafeInteger(body.orphaned_uploads) || /** @type {number} */ (body.orphaned_uploads) < 0) return { status: 400, body: { error: 'orphaned_uploads must be a whole number' } };
    a.orphaned = /** @type {number} */ (body.orphaned_uploads);
  }
  if (body.error !== undefined) a.error = typeof body.error === 'string' && body.error !== '' ? body.error : null;
  if (body.refuse_flow !== undefined) a.refuseFlow = body.refuse_flow === true;
  if (body.web_login !== undefined) {
    if (typeof body.web_login !== 'string' || !WEB_LOGIN.includes(body.web_login)) return { status: 400, body: { error: `web_login must be one of ${WEB_LOGIN.join(', ')}` } };
    a.webLogin = body.web_login;
  }
  return { status: 200, body: { linked: a.linked, ...(a.pending !== null ? { pending: a.pending } : {}), ...(a.flow !== null ? { flow: a.flow } : {}) } };
}
