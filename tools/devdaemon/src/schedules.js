// @ts-check
// Schedules on driven agent panes: "pane.schedule.set" checks a schedule against the daemon's
// limits and keeps it (several per session), pause, resume and cancel change one, and a sweep
// runs those that are due: the instruction goes into the session as a message, the counters
// move, and the schedule ends at its run limit or its expiry. POST /__devdaemon/schedule/run runs
// one now. Each request is checked and refused the way the daemon refuses it.

import { randomBytes } from 'node:crypto';
import { daemonFeatures } from './control.js';
import { idParam, RequestError } from './requests.js';
import { findPaneInTree, withPane } from './tree.js';
import { drivenPane } from './watches.js';

/**
 * @typedef {import('./control.js').DaemonContext} DaemonContext
 * @typedef {import('./control.js').Connection} Connection
 * @typedef {Record<string, any>} Json
 */

const MIN_EVERY_S = 900;
const MAX_EVERY_S = 30 * 24 * 3600;
const MIN_AHEAD_MS = 60_000;
const MAX_AHEAD_MS = 366 * 24 * 3_600_000;
const MAX_RUNS = 100;
const MAX_HOURS = 720;
const MAX_INSTRUCTION = 2000;
const MAX_LIVE = 8;
const KEEPALIVE_MIN_S = 900;
const KEEPALIVE_MAX_S = 18_000;
/** A keepalive refreshes this long before the hour's cache would run out. */
const KEEPALIVE_LEAD_MS = 5 * 60_000;
const KEEPALIVE_TEXT = 'Reply with one word: ok.';
/** A once schedule not run by a day after its time ends. */
const ONCE_GRACE_MS = 24 * 3_600_000;
const SWEEP_MS = 1000;
const CLOCK = /^([01]\d|2[0-3]):([0-5]\d)$/;

const ENDED = new Set(['completed', 'cancelled', 'expired']);
const live = (/** @type {Json} */ s) => !ENDED.has(s.status);

/** @param {Connection | undefined} conn */
function needAgent(conn) {
  if (conn && !conn.scopes.includes('agent')) throw new RequestError('forbidden', 'this device may not schedule sessions');
}

/** @param {Json} pane @returns {Json[]} */
const schedulesOf = (pane) => (Array.isArray(pane.schedules) ? pane.schedules : []);

/** Live first, soonest first: the order a client reads them in. @param {Json[]} list */
function primaryOf(list) {
  const attention = list.find((s) => s.status === 'attention');
  if (attention) return attention;
  const ordered = [...list].sort(
    (a, b) => Number(!live(a)) - Number(!live(b)) || (a.next_due ?? Infinity) - (b.next_due ?? Infinity),
  );
  return ordered[0];
}

/** Writes the pane's list and its primary single record. @param {DaemonContext} ctx @param {string} id @param {(list: Json[], pane: Json) => Json[]} edit */
function editSchedules(ctx, id, edit) {
  const tree = withPane(ctx.tree, id, (pane) => {
    const list = edit(schedulesOf(pane), pane);
    const { schedule: _one, schedules: _all, ...rest } = pane;
    if (list.length === 0) return rest;
    return { ...rest, schedules: list, schedule: primaryOf(list) };
  });
  if (tree !== null) ctx.setTree(tree);
}

/** The zone's wall clock at an instant. @param {number} at @param {string} zone */
function wallClock(at, zone) {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-GB', {
      timeZone: zone,
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
      weekday: 'short',
      hourCycle: 'h23',
    })
      .formatToParts(at)
      .map((p) => [p.type, p.value]),
  );
  const weekday = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].indexOf(parts.weekday) + 1;
  return { y: Number(parts.year), m: Number(parts.month), d: Number(parts.day), h: Number(parts.hour), min: Number(parts.minute), s: Number(parts.second), weekday };
}

/** The instant the zone's clock reads y-m-d h:min. @param {number} y @param {number} m @param {number} d @param {number} h @param {number} min @param {string} zone */
function zonedInstant(y, m, d, h, min, zone) {
  const wanted = Date.UTC(y, m - 1, d, h, min);
  let guess = wanted;
  for (let i = 0; i < 3; i += 1) {
    const w = wallClock(guess, zone);
    const shown = Date.UTC(w.y, w.m - 1, w.d, w.h, w.min, w.s);
    guess += wanted - shown;
  }
  return guess;
}

/** The next daily run after `now`, on the weekdays picked (every day when none). @param {string} at @param {number[] | undefined} weekdays @param {string} zone @param {number} now */
export function nextDaily(at, weekdays, zone, now) {
  const [, hh, mm] = /** @type {RegExpExecArray} */ (CLOCK.exec(at));
  const today = wallClock(now, zone);
  for (let i = 0; i < 9; i += 1) {
    const day = new Date(Date.UTC(today.y, today.m - 1, today.d + i));
    const instant = zonedInstant(day.getUTCFullYear(), day.getUTCMonth() + 1, day.getUTCDate(), Number(hh), Number(mm), zone);
    if (instant <= now) continue;
    if (weekdays && !weekdays.includes(wallClock(instant, zone).weekday)) continue;
    return instant;
  }
  return now + 24 * 3_600_000;
}

/** @param {unknown} zone */
function checkedZone(zone) {
  if (zone === undefined) return Intl.DateTimeFormat().resolvedOptions().timeZone;
  if (typeof zone !== 'string' || zone === '') throw new RequestError('bad_request', 'zone must be a time zone name');
  try {
    new Intl.DateTimeFormat('en-GB', { timeZone: zone });
  } catch {
    throw new RequestError('bad_request', `unknown time zone ${JSON.stringify(zone)}`);
  }
  return zone;
}

/** @param {unknown} v @param {number} low @param {number} high */
const wholeIn = (v, low, high) => Number.isSafeInteger(v) && /** @type {number} */ (v) >= low && /** @type {number} */ (v) <= high;

/** @param {DaemonContext} ctx @param {Json} pane @param {Record<string, any>} params @param {number} now */
function keepaliveRecord(ctx, pane, params, now) {
  if (!daemonFeatures(ctx).includes('schedule_keepalive')) throw new RequestError('bad_request', 'kind must be "once", "every" or "daily"');
  if (params.schedule_id !== undefined || params.add !== undefined) {
    throw new RequestError('bad_request', 'a keepalive replaces the session\'s keepalive and names no schedule');
  }
  if (!wholeIn(params.duration_s, KEEPALIVE_MIN_S, KEEPALIVE_MAX_S)) {
    throw new RequestError('bad_request', `duration_s must be a whole number from ${KEEPALIVE_MIN_S} to ${KEEPALIVE_MAX_S}`);
  }
  const cache = ctx.tree.settings?.cache_ttl;
  const profile = pane.agent.profile;
  if (pane.agent.vendor !== 'claude' || cache === '5m' || (profile !== undefined && profile.prompt_cache_1h !== true)) {
    throw new RequestError('invalid_state', 'a cache keepalive needs a Claude session with the one-hour cache');
  }
  const expires = typeof pane.agent.cache_expires_at === 'number' ? pane.agent.cache_expires_at * 1000 : 0;
  /** @type {Json} */
  const record = {
    kind: 'keepalive',
    instruction: KEEPALIVE_TEXT,
    max_runs: MAX_RUNS,
    expires_at: now + params.duration_s * 1000,
  };
  if (expires > now) record.next_due = Math.max(now + MIN_AHEAD_MS, expires - KEEPALIVE_LEAD_MS);
  else record.awaiting_cache_ttl = true;
  return record;
}

/** The record a set request asks for, checked. @param {DaemonContext} ctx @param {Json} pane @param {Record<string, any>} params @param {number} now */
function scheduleRecord(ctx, pane, params, now) {
  const { kind } = params;
  if (kind === 'keepalive') return keepaliveRecord(ctx, pane, params, now);
  if (kind !== 'once' && kind !== 'every' && kind !== 'daily') {
    throw new RequestError('bad_request', 'kind must be "once", "every", "daily" or "keepalive"');
  }
  const instruction = typeof params.instruction === 'string' ? params.instruction.trim() : '';
  if (instruction === '') throw new RequestError('bad_request', 'instruction is required');
  if ([...instruction].length > MAX_INSTRUCTION) throw new RequestError('bad_request', `instruction is longer than ${MAX_INSTRUCTION} characters`);
  const zone = checkedZone(params.zone);
  /** @type {Json} */
  const record = { kind, instruction, zone };
  if (kind === 'once') {
    const at = params.at_ms;
    if (!Number.isSafeInteger(at) || at < now + MIN_AHEAD_MS || at > now + MAX_AHEAD_MS) {
      throw new RequestError('bad_request', 'at_ms must be from a minute to 366 days ahead');
    }
    return { ...record, next_due: at, max_runs: 1, expires_at: at + ONCE_GRACE_MS };
  }
  if (!wholeIn(params.max_runs, 1, MAX_RUNS)) throw new RequestError('bad_request', `max_runs must be a whole number from 1 to ${MAX_RUNS}`);
  if (!wholeIn(params.max_hours, 1, MAX_HOURS)) throw new RequestError('bad_request', `max_hours must be a whole number from 1 to ${MAX_HOURS}`);
  record.max_runs = params.max_runs;
  record.expires_at = now + params.max_hours * 3_600_000;
  if (kind === 'every') {
    if (!wholeIn(params.every_s, MIN_EVERY_S, MAX_EVERY_S)) {
      throw new RequestError('bad_request', `every_s must be a whole number from ${MIN_EVERY_S} to ${MAX_EVERY_S}`);
    }
    return { ...record, every_s: params.every_s, next_due: now + params.every_s * 1000 };
  }
  if (typeof params.at !== 'string' || !CLOCK.test(params.at)) throw new RequestError('bad_request', 'at must be "HH:MM"');
  record.at = params.at;
  if (params.weekdays !== undefined) {
    if (!daemonFeatures(ctx).includes('schedule_weekdays')) throw new RequestError('bad_request', 'this daemon does not take weekdays');
    const days = params.weekdays;
    const ascending = Array.isArray(days) && days.length >= 1 && days.length <= 6 && days.every((d, i) => wholeIn(d, 1, 7) && (i === 0 || d > days[i - 1]));
    if (!ascending) throw new RequestError('bad_request', 'weekdays must be 1 to 6 ascending days from 1 to 7');
    record.weekdays = days;
  }
  return { ...record, next_due: nextDaily(params.at, record.weekdays, zone, now) };
}

/** Sweep timers per daemon. @type {WeakMap<object, NodeJS.Timeout>} */
const sweeps = new WeakMap();

/** @param {DaemonContext} ctx */
function armSweep(ctx) {
  if (sweeps.has(ctx)) return;
  const timer = setInterval(() => sweepDue(ctx, Date.now()), SWEEP_MS);
  timer.unref();
  sweeps.set(ctx, timer);
}

/** Stops the sweep (the daemon is closing). @param {DaemonContext} ctx */
export function cancelSweeps(ctx) {
  const timer = sweeps.get(ctx);
  if (timer !== undefined) clearInterval(timer);
  sweeps.delete(ctx);
}

/** A schedule's state after one run at `now`. @param {Json} s @param {number} now @param {string} result */
function afterRun(s, now, result) {
  const runs = (s.runs ?? 0) + 1;
  /** @type {Json} */
  const next = { ...s, runs, last_run_at: now, last_result: result, status: 'scheduled' };
  if (s.kind === 'once' || runs >= s.max_runs) return { ...next, status: 'completed', next_due: undefined };
  if (s.kind === 'every') next.next_due = now + s.every_s * 1000;
  else if (s.kind === 'daily') next.next_due = nextDaily(s.at, s.weekdays, s.zone, now);
  else next.next_due = now + 60 * 60_000 - KEEPALIVE_LEAD_MS;
  if (next.next_due > s.expires_at) return { ...next, status: 'expired', next_due: undefined };
  return next;
}

/** Sends one schedule's instruction into its session. @param {DaemonContext} ctx @param {string} paneId @param {string} scheduleId @param {number} now */
function runSchedule(ctx, paneId, scheduleId, now) {
  const pane = findPaneInTree(ctx.tree, paneId);
  const schedule = pane === null ? undefined : schedulesOf(pane).find((s) => s.id === scheduleId);
  if (pane === null || schedule === undefined) return;
  const result = pane.agent?.turn === 'running' ? 'queued' : 'sent';
  try {
    ctx.panes?.firstMessage(paneId, schedule.instruction);
  } catch {
    editSchedules(ctx, paneId, (list) => list.map((s) => (s.id === scheduleId ? { ...s, last_run_at: now, last_result: 'failed', status: 'attention', reason: 'the session could not take the message' } : s)));
    return;
  }
  editSchedules(ctx, paneId, (list) => list.map((s) => (s.id === scheduleId ? clean(afterRun(s, now, result)) : s)));
}

/** @param {Json} s */
function clean(s) {
  const out = { ...s };
  for (const key of Object.keys(out)) if (out[key] === undefined) delete out[key];
  return out;
}

/** Every schedule due at `now` runs, one per pane; a lapsed one expires. @param {DaemonContext} ctx @param {number} now */
export function sweepDue(ctx, now) {
  /** @type {[string, Json][]} */
  const due = [];
  for (const w of ctx.tree.workspaces ?? []) {
    for (const t of w.tabs ?? []) {
      for (const p of t.panes ?? []) {
        const list = schedulesOf(p);
        const lapsed = list.some((s) => live(s) && s.expires_at > 0 && s.expires_at <= now);
        if (lapsed) editSchedules(ctx, p.id, (l) => l.map((s) => (live(s) && s.expires_at > 0 && s.expires_at <= now ? clean({ ...s, status: 'expired', next_due: undefined }) : s)));
        const first = list
          .filter((s) => s.status === 'scheduled' && typeof s.next_due === 'number' && s.next_due <= now && !(s.expires_at > 0 && s.expires_at <= now))
          .sort((a, b) => Number(a.kind === 'keepalive') - Number(b.kind === 'keepalive') || a.next_due - b.next_due)[0];
        if (first) due.push([p.id, first]);
      }
    }
  }
  for (const [paneId, s] of due) runSchedule(ctx, paneId, s.id, now);
}

/** The schedule a pause, resume or cancel names: by id, or the only one. @param {DaemonContext} ctx @param {Record<string, any>} params */
function namedSchedule(ctx, params) {
  const { id, pane } = drivenPane(ctx, params);
  const list = schedulesOf(pane);
  if (params.schedule_id !== undefined) {
    const sid = idParam(params, 'schedule_id');
    const found = list.find((s) => s.id === sid);
    if (!found) throw new RequestError('not_found', `no schedule ${JSON.stringify(sid)}`);
    return { id, schedule: found };
  }
  if (list.length === 0) throw new RequestError('not_found', `${JSON.stringify(id)} has no schedule`);
  if (list.length > 1) throw new RequestError('bad_request', 'schedule_id is required when the session has several schedules');
  return { id, schedule: /** @type {Json} */ (list[0]) };
}

/** @param {(s: Json) => Json} change @returns {import('./control.js').Handler} */
function changing(change) {
  return (params, ctx, conn) => {
    needAgent(conn);
    const { id, schedule } = namedSchedule(ctx, params);
    const next = clean(change(schedule));
    editSchedules(ctx, id, (list) => list.map((s) => (s.id === schedule.id ? next : s)));
    return {};
  };
}

/** @type {Record<string, import('./control.js').Handler>} */
export const scheduleHandlers = {
  'pane.schedule.set': (params, ctx, conn) => {
    needAgent(conn);
    const { id, pane } = drivenPane(ctx, params);
    const ids = daemonFeatures(ctx).includes('schedule_ids');
    if (!ids && (params.schedule_id !== undefined || params.add !== undefined)) {
      throw new RequestError('bad_request', 'this daemon does not name schedules');
    }
    if (params.add !== undefined && params.add !== true) throw new RequestError('bad_request', 'add must be true');
    if (params.add === true && params.schedule_id !== undefined) throw new RequestError('bad_request', 'add and schedule_id do not go together');
    const now = Date.now();
    const record = scheduleRecord(ctx, pane, params, now);
    const list = schedulesOf(pane);
    // What the set replaces: the keepalive, the named schedule, or (neither adding nor naming)
    // the session's primary one.
    /** @type {Json | undefined} */
    let replaced;
    if (record.kind === 'keepalive') replaced = list.find((s) => s.kind === 'keepalive' && live(s));
    else if (params.schedule_id !== undefined) {
      const sid = idParam(params, 'schedule_id');
      replaced = list.find((s) => s.id === sid);
      if (!replaced) throw new RequestError('not_found', `no schedule ${JSON.stringify(sid)}`);
      if (replaced.kind === 'keepalive') throw new RequestError('bad_request', 'a keepalive is replaced by a keepalive');
    } else if (params.add !== true) replaced = list.filter((s) => s.kind !== 'keepalive' && s.by !== 'daemon').find(live);
    const counted = list.filter((s) => live(s) && s.kind !== 'keepalive' && s.by !== 'daemon' && s !== replaced);
    if (record.kind !== 'keepalive' && counted.length >= MAX_LIVE) {
      throw new RequestError('invalid_state', `a session keeps at most ${MAX_LIVE} live schedules`);
    }
    /** @type {Json} */
    const schedule = {
      id: `sch_${randomBytes(6).toString('hex')}`,
      status: 'scheduled',
      by: 'person',
      runs: 0,
      missed: 0,
      started_at: now,
      zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      ...record,
    };
    editSchedules(ctx, id, (all) => {
      const kept = all.filter((s) => s !== replaced && live(s));
      return [...kept, schedule];
    });
    armSweep(ctx);
    return { schedule };
  },
  'pane.schedule.pause': changing((s) => {
    if (!live(s)) throw new RequestError('invalid_state', 'this schedule has ended');
    if (s.status === 'paused') throw new RequestError('invalid_state', 'this schedule is already paused');
    return { ...s, status: 'paused' };
  }),
  'pane.schedule.resume': changing((s) => {
    if (s.status !== 'paused' && s.status !== 'attention') throw new RequestError('invalid_state', 'this schedule is not paused');
    const now = Date.now();
    const { reason: _reason, ...rest } = s;
    let next = rest.next_due;
    if (typeof next !== 'number' || next <= now) {
      if (s.kind === 'every') next = now + s.every_s * 1000;
      else if (s.kind === 'daily') next = nextDaily(s.at, s.weekdays, s.zone, now);
    }
    return { ...rest, status: 'scheduled', next_due: next };
  }),
  'pane.schedule.cancel': changing((s) => {
    if (!live(s)) throw new RequestError('invalid_state', 'this schedule has ended');
    return { ...s, status: 'cancelled', next_due: undefined };
  }),
};

/**
 * POST /__devdaemon/schedule/run {pane_id, schedule_id?}: runs one schedule now, as if due.
 * @param {DaemonContext} ctx @param {unknown} body
 */
export function runScheduleNow(ctx, body) {
  const params = typeof body === 'object' && body !== null ? /** @type {Record<string, any>} */ (body) : {};
  const { id, schedule } = namedSchedule(ctx, params);
  if (!live(schedule) || schedule.status === 'paused') throw new RequestError('invalid_state', 'this schedule does not run now');
  runSchedule(ctx, id, schedule.id, Date.now());
  return {};
}
