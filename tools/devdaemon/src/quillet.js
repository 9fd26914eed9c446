// @ts-check
// The Quillet board a development daemon is signed in to: the tree's `quillet` {status} says
// whether it is, "quillet.projects" lists the boards it may link, and "quillet.refresh" reads each
// linked workspace's board again into its block, from the script's `quillet` {slug: answer}.
// A workspace is linked or unlinked by "workspace.update" with `quillet_project`.
// Signing in: "quillet.sign_in" leaves the tree's `quillet` pending and answers an address on this
// daemon's loopback page (GET /__devdaemon/quillet/authorize?state=…, where the sign-in completes
// as the board's page would); "quillet.sign_in.finish" takes the loopback callback address a
// browser on another computer ended on; "quillet.sign_out" forgets the sign-in. The script's
// `quilletAuthorizeUrl` makes sign_in answer that address instead, as a misbehaving daemon would.

import { randomBytes } from 'node:crypto';
import { RequestError } from './requests.js';

/** The boards a fresh daemon offers, unless the script names others. */
export const DEFAULT_QUILLET_PROJECTS = [
  { slug: 'notes', name: 'Notes' },
  { slug: 'ops', name: 'Operations' },
];

/** What a board read answers when the script names nothing for it. */
const DEFAULT_ANSWER = { unassigned: 3, mine: 1 };

/** @param {string} slug */
export const boardUrl = (slug) => `https://quillet.example/b/${encodeURIComponent(slug)}`;

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 */

/** @param {DaemonContext} ctx */
function signedIn(ctx) {
  if (ctx.tree.quillet?.status !== 'signed_in') throw new RequestError('invalid_state', 'not signed in to Quillet');
}

/** A freshly linked workspace's block: reading, no counts yet. @param {string} slug */
export function linkedBlock(slug) {
  return { project: slug, board_url: boardUrl(slug), status: 'ok' };
}

/** The block a read of the board leaves. @param {string} slug @param {unknown} answer @param {Json | undefined} held */
function readBlock(slug, answer, held) {
  const got = typeof answer === 'object' && answer !== null ? /** @type {Json} */ (answer) : DEFAULT_ANSWER;
  const status = typeof got.status === 'string' ? got.status : 'ok';
  /** @type {Json} */
  const block = { project: slug, board_url: typeof got.board_url === 'string' ? got.board_url : boardUrl(slug), status };
  if (status === 'ok') {
    block.unassigned = got.unassigned;
    block.mine = got.mine;
    block.checked_at = Math.floor(Date.now() / 1000);
  } else {
    // A failed read keeps the counts and the time of the last good one.
    for (const key of ['unassigned', 'mine', 'checked_at']) if (held?.[key] !== undefined) block[key] = held[key];
  }
  return block;
}

/** How long a board read stands before a refresh reads the board again, in seconds. */
export const BOARD_CACHE_S = 60;

/** Whether a fresh read says nothing the held block does not, within the cache's lifetime. @param {Json} next @param {Json | undefined} held */
function sameRead(next, held) {
  if (held === undefined || typeof held.checked_at !== 'number') return false;
  const fresh = Date.now() / 1000 - held.checked_at < BOARD_CACHE_S;
  return fresh && ['status', 'board_url', 'unassigned', 'mine'].every((k) => next[k] === held[k]);
}

/** The sign-in waiting for the browser, by daemon: its state parameter. */
const pending = new WeakMap();

/** @param {{ scopes: string[] }} conn */
function machineScope(conn) {
  if (!conn.scopes.includes('machine')) throw new RequestError('forbidden', 'signing in to Quillet needs the machine scope');
}

/** @param {DaemonContext} ctx @param {Json} quillet */
function setQuillet(ctx, quillet) {
  ctx.setTree({ ...ctx.tree, quillet });
}

/**
 * Completes the waiting sign-in when `state` is its own; answers whether it did.
 * @param {DaemonContext} ctx @param {unknown} state
 */
export function completeQuilletSignIn(ctx, state) {
  if (ctx.tree.quillet?.status !== 'pending' || typeof state !== 'string' || pending.get(ctx) !== state) return false;
  pending.delete(ctx);
  setQuillet(ctx, { status: 'signed_in' });
  return true;
}

const LOOPBACK = ['127.0.0.1', 'localhost', '[::1]'];

/** @type {Record<string, import('./control.js').Handler>} */
export const quilletHandlers = {
  'quillet.sign_in': (_params, ctx, conn) => {
    machineScope(conn);
    const state = randomBytes(8).toString('hex');
    pending.set(ctx, state);
    setQuillet(ctx, { status: 'pending' });
    const scripted = ctx.script.quilletAuthorizeUrl;
    const base = ctx.httpBase ?? 'http://127.0.0.1';
    return { authorize_url: typeof scripted === 'string' ? scripted : `${base}/__devdaemon/quillet/authorize?state=${state}` };
  },
  'quillet.sign_in.finish': (params, ctx, conn) => {
    machineScope(conn);
    if (ctx.tree.quillet?.status !== 'pending') throw new RequestError('invalid_state', 'no Quillet sign-in is waiting');
    const raw = params.redirect_url;
    if (typeof raw !== 'string' || raw.trim() !== raw || raw === '') throw new RequestError('bad_request', 'redirect_url must be the address the browser ended on');
    let url;
    try {
      url = new URL(raw);
    } catch {
      throw new RequestError('bad_request', 'That is not an address.');
    }
    if (url.protocol !== 'http:' || !LOOPBACK.includes(url.hostname) || url.pathname !== '/quillet/callback') {
      throw new RequestError('bad_request', 'That is not the sign-in callback address.');
    }
    if (url.searchParams.get('state') !== pending.get(ctx)) throw new RequestError('bad_request', 'That address belongs to another sign-in.');
    if ((url.searchParams.get('code') ?? '') === '') throw new RequestError('bad_request', 'The address holds no sign-in code.');
    completeQuilletSignIn(ctx, pending.get(ctx));
    return {};
  },
  'quillet.sign_out': (_params, ctx, conn) => {
    machineScope(conn);
    const status = ctx.tree.quillet?.status;
    if (status !== 'signed_in' && status !== 'expired') throw new RequestError('invalid_state', 'not signed in to Quillet');
    setQuillet(ctx, { status: 'signed_out' });
    return {};
  },
  'quillet.projects': (_params, ctx) => {
    signedIn(ctx);
    return { projects: ctx.script.quilletProjects ?? DEFAULT_QUILLET_PROJECTS };
  },
  'quillet.refresh': (_params, ctx) => {
    signedIn(ctx);
    // Like a daemon's own cache: a board read moments ago with the same answer is not read again,
    // so a polite client's refreshes change nothing.
    const answers = ctx.script.quillet ?? {};
    let changed = false;
    const workspaces = ctx.tree.workspaces.map((/** @type {Json} */ w) => {
      const slug = w.quillet?.project;
      if (typeof slug !== 'string' || slug === '') return w;
      const next = readBlock(slug, answers[slug], w.quillet);
      if (sameRead(next, w.quillet)) return w;
      changed = true;
      return { ...w, quillet: next };
    });
    if (changed) ctx.setTree({ ...ctx.tree, workspaces });
    return {};
  },
};
