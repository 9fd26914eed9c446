// @ts-check
// The graceful pause: at most one batch per daemon. "pause.start" asks every agent session to
// finish its step and holds it (an idle one at once, a running turn once it ends, a pending
// permission blocks); terminals are not covered. While the batch is a barrier new turns wait.
// "pause.resume" lets a paused batch go one member at a time, or cancels a preparing one.
// Every change is pushed as "pause.changed" with the whole batch. POST /__devdaemon/pause scripts
// unreachable members, a failed resume and a batch recovered from an unreadable record.

import { randomBytes } from 'node:crypto';
import { RequestError } from './requests.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {Record<string, any>} Json
 * @typedef {{ unavailable: Set<string>, failResume: Set<string> }} PauseScript
 */

export const GRACEFUL_PAUSE_FEATURE = 'graceful_pause';
const REQUEST_ID = /^[A-Za-z0-9._:-]{1,64}$/;
/** The gap between two members let go by a resume. */
export const RESUME_STEP_MS = 120;
const SETTLED = new Set(['paused', 'unsupported', 'unavailable', 'stopped']);

/** @type {WeakMap<DaemonContext, Json | null>} */
const batches = new WeakMap();
/** @type {WeakMap<DaemonContext, PauseScript>} */
const scripts = new WeakMap();

/** @param {DaemonContext} ctx */
const scriptOf = (ctx) => {
  let s = scripts.get(ctx);
  if (!s) scripts.set(ctx, (s = { unavailable: new Set(), failResume: new Set() }));
  return s;
};

/** @param {DaemonContext} ctx @returns {Json | null} */
export const currentPause = (ctx) => batches.get(ctx) ?? null;

/** @param {Json | null | undefined} b */
const isBarrier = (b) => b?.phase === 'preparing' || b?.phase === 'paused';

/** @param {Json[]} members */
function totals(members) {
  /** @type {Record<string, number>} */
  const out = {};
  for (const m of members) out[m.state] = (out[m.state] ?? 0) + 1;
  return out;
}

/** Stores the batch and tells every connection. @param {DaemonContext} ctx @param {Json | null} batch */
function publish(ctx, batch) {
  const next = batch === null ? null : { ...batch, barrier: isBarrier(batch), totals: totals(batch.members) };
  batches.set(ctx, next);
  ctx.broadcast({ type: 'event', event: 'pause.changed', pause: next });
  return next;
}

/** @param {Json} tree @returns {{ pane: Json, workspace: Json, tab: Json }[]} */
function panesOf(tree) {
  const out = [];
  for (const workspace of tree.workspaces ?? []) for (const tab of workspace.tabs ?? []) for (const pane of tab.panes ?? []) out.push({ pane, workspace, tab });
  return out;
}

/** Where an agent pane stands now. @param {Json} pane @param {boolean} steer */
function agentState(pane, steer) {
  const turn = pane.agent?.turn;
  if (turn === 'awaiting_permission') return { state: 'blocked', blockers: [{ kind: 'approval', label: pane.agent?.waiting_for === 'question' ? 'a question' : 'a tool permission', since: Date.now() }] };
  if (turn === 'running') return { state: 'finishing', ...(steer ? { steered: true } : {}) };
  return { state: 'paused' };
}

/** @param {Json} batch */
function readied(batch) {
  if (batch.phase !== 'preparing' || !batch.members.every((/** @type {Json} */ m) => SETTLED.has(m.state))) return batch;
  return { ...batch, phase: 'paused', ready_at: Date.now() };
}

/** @param {unknown} params */
function startParams(params) {
  const p = /** @type {Json} */ (params ?? {});
  if (typeof p.request_id !== 'string' || !REQUEST_ID.test(p.request_id)) throw new RequestError('bad_request', 'request_id must be 1 to 64 letters, digits or . _ : -');
  if (p.steer !== undefined && typeof p.steer !== 'boolean') throw new RequestError('bad_request', 'steer must be true or false');
  if (p.origin !== undefined && p.origin !== 'manual' && p.origin !== 'update') throw new RequestError('bad_request', 'origin must be "manual" or "update"');
  return { request_id: p.request_id, steer: p.steer !== false, origin: p.origin ?? 'manual' };
}

/** @param {DaemonContext} ctx @param {Json} params */
function start(ctx, params) {
  const { request_id, steer, origin } = startParams(params);
  const held = currentPause(ctx);
  if (held && (isBarrier(held) || held.phase === 'resuming')) {
    if (held.request_id === request_id) return { pause: held };
    throw new RequestError('invalid_state', 'a pause is already under way on this machine');
  }
  const now = Date.now();
  const script = scriptOf(ctx);
  let settled = 0;
  const members = [];
  for (const { pane, workspace, tab } of panesOf(ctx.tree)) {
    if (pane.kind !== 'agent' && pane.kind !== 'terminal') continue;
    if (pane.settled === true) {
      settled += 1;
      continue;
    }
    /** @type {Json} */
    const member = { pane_id: pane.id, workspace_id: workspace.id, tab_id: tab.id, original: { status: String(pane.agent?.turn ?? pane.status ?? '') }, updated_at: now };
    if (typeof pane.snoozed_until === 'number' && pane.snoozed_until > now) member.original.snoozed_until = pane.snoozed_until;
    if (pane.kind === 'terminal') Object.assign(member, { state: 'unsupported', reason: 'A terminal is not covered by the pause' });
    else if (script.unavailable.has(pane.id)) Object.assign(member, { vendor: pane.agent?.vendor, state: 'unavailable', reason: 'The session did not answer' });
    else Object.assign(member, { vendor: pane.agent?.vendor, ...(pane.agent?.session_id ? { session_id: pane.agent.session_id } : {}), ...agentState(pane, steer) });
    members.push(member);
  }
  const batch = readied({
    id: `pb_${randomBytes(4).toString('hex')}`,
    request_id,
    origin,
    steer,
    phase: 'preparing',
    started_at: now,
    members,
    ...(settled > 0 ? { excluded_settled: settled } : {}),
  });
  return { pause: publish(ctx, batch) };
}

/**
 * After every change of the tree: a finishing member whose turn ended is paused (with its
 * continuation note when steered), a blocked one whose ask was answered finishes its turn.
 * @param {DaemonContext} ctx
 */
export function followPause(ctx) {
  const batch = currentPause(ctx);
  if (batch?.phase !== 'preparing') return;
  let changed = false;
  const now = Date.now();
  const members = batch.members.map((/** @type {Json} */ m) => {
    if (m.state !== 'finishing' && m.state !== 'blocked') return m;
    const pane = panesOf(ctx.tree).find((p) => p.pane.id === m.pane_id)?.pane;
    if (!pane) {
      changed = true;
      return { ...m, state: 'stopped', reason: 'The session closed while the pause was preparing', updated_at: now };
    }
    const next = agentState(pane, batch.steer);
    if (next.state === m.state) return m;
    changed = true;
    const { blockers: _blockers, ...rest } = m;
    /** @type {Json} */
    const out = { ...rest, ...next, updated_at: now };
    if (next.state === 'paused' && m.steered) out.checkpoint = 'Finished the step under way; next: carry on with the task from here.';
    if (m.steered) out.steered = true;
    return out;
  });
  if (changed) publish(ctx, readied({ ...batch, members }));
}

/** @param {DaemonContext} ctx @param {Json} params */
function resume(ctx, params) {
  const batch = currentPause(ctx);
  if (typeof params?.batch_id !== 'string' || params.batch_id === '') throw new RequestError('bad_request', 'batch_id must be a batch id');
  if (!batch || batch.id !== params.batch_id) throw new RequestError('not_found', `no pause batch ${JSON.stringify(params.batch_id)}`);
  const now = Date.now();
  if (batch.phase === 'preparing') {
    const cancelled = publish(ctx, {
      ...batch,
      phase: 'cancelled',
      ended_at: now,
      members: batch.members.map((/** @type {Json} */ m) => (m.state === 'paused' ? { ...m, state: 'resumed', updated_at: now } : m)),
    });
    for (const m of batch.members) ctx.panes?.release(m.pane_id);
    return { pause: cancelled };
  }
  if (batch.phase === 'resuming') return { pause: batch };
  const again = new Set(['paused', ...(batch.phase === 'paused' ? [] : ['failed'])]);
  const members = batch.members.map((/** @type {Json} */ m) => (again.has(m.state) ? { ...m, state: 'resuming', updated_at: now } : m));
  if (!members.some((m) => m.state === 'resuming')) return { pause: batch };
  const { ended_at: _ended, ...rest } = batch;
  const resuming = publish(ctx, { ...rest, phase: 'resuming', resume_started_at: now, members });
  setTimeout(() => resumeNext(ctx, resuming.id), RESUME_STEP_MS).unref();
  return { pause: resuming };
}

/** Lets go one member, parents before their sub-sessions. @param {DaemonContext} ctx @param {string} id */
function resumeNext(ctx, id) {
  const batch = currentPause(ctx);
  if (batch?.id !== id || batch.phase !== 'resuming') return;
  const members = batch.members.slice();
  const waiting = members.map((m, i) => ({ m, i })).filter(({ m }) => m.state === 'resuming');
  const next = waiting.find(({ m }) => !waiting.some((w) => w.m.pane_id === m.parent_pane_id)) ?? waiting[0];
  if (next) {
    const now = Date.now();
    const alive = panesOf(ctx.tree).some((p) => p.pane.id === next.m.pane_id);
    const failed = scriptOf(ctx).failResume.has(next.m.pane_id);
    members[next.i] = alive
      ? failed
        ? { ...next.m, state: 'failed', reason: 'The session did not take the resume', updated_at: now }
        : { ...next.m, state: 'resumed', updated_at: now }
      : { ...next.m, state: 'stopped', reason: 'The session closed while paused', updated_at: now };
  }
  const done = !members.some((m) => m.state === 'resuming');
  publish(ctx, done ? { ...batch, members, phase: 'resumed', ended_at: Date.now() } : { ...batch, members });
  if (next && members[next.i].state === 'resumed') ctx.panes?.release(next.m.pane_id);
  if (!done) setTimeout(() => resumeNext(ctx, id), RESUME_STEP_MS).unref();
}

/** New turns wait while the batch is a barrier. @param {DaemonContext} ctx */
export const pauseHolds = (ctx) => isBarrier(currentPause(ctx));

/**
 * POST /__devdaemon/pause: `unavailable` and `fail_resume` name panes the next batch cannot
 * reach or cannot resume; `recovered` makes a paused batch without members, as a daemon does
 * that could not read its pause record.
 * @param {DaemonContext} ctx @param {Json} body
 */
export function scriptPause(ctx, body) {
  const script = scriptOf(ctx);
  const names = (/** @type {unknown} */ v) => new Set(Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
  if (body?.unavailable !== undefined) script.unavailable = names(body.unavailable);
  if (body?.fail_resume !== undefined) script.failResume = names(body.fail_resume);
  if (body?.recovered === true) {
    const now = Date.now();
    publish(ctx, { id: `pb_${randomBytes(4).toString('hex')}`, request_id: 'recovered', origin: 'manual', steer: true, phase: 'paused', recovered: true, started_at: now, ready_at: now, members: [] });
  }
  return { pause: currentPause(ctx) };
}

export const pauseHandlers = {
  'pause.get': (/** @type {Json} */ _params, /** @type {DaemonContext} */ ctx) => ({ pause: currentPause(ctx) }),
  'pause.start': (/** @type {Json} */ params, /** @type {DaemonContext} */ ctx) => start(ctx, params),
  'pause.resume': (/** @type {Json} */ params, /** @type {DaemonContext} */ ctx) => resume(ctx, params),
};
