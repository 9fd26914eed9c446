// The graceful pause as this client assembles it: every machine holds at most one pause batch of
// its own, read with "pause.get" and followed through "pause.changed". A machine that has not
// answered is an unresolved row and never counts as paused.

import { asObject, isFiniteNumber, isNonEmptyString, type JsonObject } from '../core/shape';

export const GRACEFUL_PAUSE_FEATURE = 'graceful_pause';

export const PAUSE_PHASES = ['preparing', 'paused', 'resuming', 'resumed', 'cancelled'] as const;
export type PausePhase = (typeof PAUSE_PHASES)[number];

export const MEMBER_STATES = [
  'requesting',
  'finishing',
  'paused',
  'blocked',
  'unsupported',
  'unavailable',
  'resuming',
  'resumed',
  'failed',
  'stopped',
] as const;
export type MemberState = (typeof MEMBER_STATES)[number];

export const BLOCKER_KINDS = ['tool', 'background', 'approval', 'external'] as const;
export type BlockerKind = (typeof BLOCKER_KINDS)[number];

export const PAUSE_UNREADABLE = 'The machine sent a pause state this client cannot read.';
export const PAUSE_NO_ANSWER = 'The machine did not answer.';

export interface PauseBlocker {
  kind: BlockerKind;
  label: string;
  since?: number;
}

export interface PauseMember {
  pane_id: string;
  workspace_id: string;
  tab_id: string;
  vendor?: string;
  session_id?: string;
  parent_pane_id?: string;
  state: MemberState;
  original: { status: string; settled?: true; snoozed_until?: number };
  steered?: true;
  checkpoint?: string;
  blockers?: PauseBlocker[];
  reason?: string;
  updated_at: number;
}

export interface PauseBatch {
  id: string;
  request_id: string;
  origin: 'update' | 'manual';
  steer: boolean;
  phase: PausePhase;
  barrier: boolean;
  recovered?: true;
  started_at: number;
  ready_at?: number;
  resume_started_at?: number;
  ended_at?: number;
  excluded_settled?: number;
  members: PauseMember[];
  totals: Partial<Record<MemberState, number>>;
}

function oneOf<T extends string>(list: readonly T[], value: unknown): T | null {
  return typeof value === 'string' && (list as readonly string[]).includes(value)
    ? (value as T)
    : null;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const ms = (value: unknown): number => (isFiniteNumber(value) ? value : 0);

/** Copies the optional texts of `from` that are non-empty. */
function keepTexts<K extends string>(
  target: Partial<Record<K, string>>,
  from: JsonObject,
  keys: readonly K[],
): void {
  for (const key of keys) if (isNonEmptyString(from[key])) target[key] = from[key] as string;
}

function parseBlocker(value: unknown): PauseBlocker | null {
  const o = asObject(value);
  const kind = o && oneOf(BLOCKER_KINDS, o.kind);
  if (!o || !kind) return null;
  const out: PauseBlocker = { kind, label: text(o.label) };
  if (isFiniteNumber(o.since)) out.since = o.since;
  return out;
}

export function parsePauseMember(value: unknown): PauseMember | null {
  const o = asObject(value);
  if (!o || !isNonEmptyString(o.pane_id)) return null;
  const state = oneOf(MEMBER_STATES, o.state);
  if (!state) return null;
  const orig = asObject(o.original) ?? {};
  const original: PauseMember['original'] = { status: text(orig.status) };
  if (orig.settled === true) original.settled = true;
  if (isFiniteNumber(orig.snoozed_until)) original.snoozed_until = orig.snoozed_until;
  const member: PauseMember = {
    pane_id: o.pane_id,
    workspace_id: text(o.workspace_id),
    tab_id: text(o.tab_id),
    state,
    original,
    updated_at: ms(o.updated_at),
  };
  keepTexts(member, o, ['vendor', 'session_id', 'parent_pane_id', 'checkpoint', 'reason'] as const);
  if (o.steered === true) member.steered = true;
  const blockers = Array.isArray(o.blockers)
    ? o.blockers.map(parseBlocker).filter((b): b is PauseBlocker => b !== null)
    : [];
  if (blockers.length > 0) member.blockers = blockers;
  return member;
}

export function isBarrierPhase(phase: PausePhase): boolean {
  return phase === 'preparing' || phase === 'paused';
}

export function totalsOf(members: readonly PauseMember[]): Partial<Record<MemberState, number>> {
  const totals: Partial<Record<MemberState, number>> = {};
  for (const m of members) totals[m.state] = (totals[m.state] ?? 0) + 1;
  return totals;
}

export function parsePauseBatch(value: unknown): PauseBatch | null {
  const o = asObject(value);
  if (!o || !isNonEmptyString(o.id)) return null;
  const phase = oneOf(PAUSE_PHASES, o.phase);
  if (!phase) return null;
  const members = Array.isArray(o.members)
    ? o.members.map(parsePauseMember).filter((m): m is PauseMember => m !== null)
    : [];
  const batch: PauseBatch = {
    id: o.id,
    request_id: text(o.request_id),
    origin: o.origin === 'update' ? 'update' : 'manual',
    steer: o.steer !== false,
    phase,
    barrier: isBarrierPhase(phase),
    started_at: ms(o.started_at),
    members,
    totals: totalsOf(members),
  };
  if (o.recovered === true) batch.recovered = true;
  for (const key of ['ready_at', 'resume_started_at', 'ended_at'] as const)
    if (isFiniteNumber(o[key])) batch[key] = o[key] as number;
  if (isFiniteNumber(o.excluded_settled) && o.excluded_settled > 0)
    batch.excluded_settled = o.excluded_settled;
  return batch;
}

/** {pause: batch | null}: the batch, null for none, undefined for a shape this client cannot read. */
export function parsePauseResult(value: unknown): PauseBatch | null | undefined {
  const o = asObject(value);
  if (!o || !Object.prototype.hasOwnProperty.call(o, 'pause')) return undefined;
  if (o.pause === null) return null;
  return parsePauseBatch(o.pause) ?? undefined;
}

/** A "pause.changed" frame's batch, or null when it carries none this client can read. */
export function parsePauseChanged(frame: unknown): PauseBatch | null {
  return parsePauseResult(frame) ?? null;
}

// ---- per-machine slots -------------------------------------------------------------------

export type PauseSupport = 'unknown' | 'supported' | 'unsupported';

export interface PauseSlot {
  id: string;
  name: string;
  link: 'up' | 'down';
  support: PauseSupport;
  epoch: number;
  read: 'pending' | 'done' | 'failed';
  batch: PauseBatch | null;
  last: PauseBatch | null;
  error?: string;
}

export interface PauseState {
  slots: Record<string, PauseSlot>;
  order: string[];
}

export type PauseAction =
  | { type: 'machines'; machines: readonly { id: string; name: string }[] }
  | { type: 'link'; id: string; up: boolean; features: readonly string[] | null }
  | { type: 'read'; id: string; epoch: number; batch: PauseBatch | null }
  | { type: 'readFailed'; id: string; epoch: number; message: string }
  | { type: 'changed'; id: string; batch: PauseBatch | null };

export const initialPauseState: PauseState = { slots: {}, order: [] };

function supportOf(features: readonly string[]): PauseSupport {
  return features.includes(GRACEFUL_PAUSE_FEATURE) ? 'supported' : 'unsupported';
}

function withSlot(state: PauseState, id: string, change: (s: PauseSlot) => PauseSlot): PauseState {
  const slot = state.slots[id];
  if (!slot) return state;
  const next = change(slot);
  return next === slot ? state : { ...state, slots: { ...state.slots, [id]: next } };
}

function withoutError(slot: PauseSlot): PauseSlot {
  const out = { ...slot };
  delete out.error;
  return out;
}

function settled(slot: PauseSlot, batch: PauseBatch | null): PauseSlot {
  return { ...withoutError(slot), read: 'done', batch, last: batch ?? slot.last };
}

export function pauseReducer(state: PauseState, action: PauseAction): PauseState {
  switch (action.type) {
    case 'machines': {
      const slots: Record<string, PauseSlot> = {};
      const order: string[] = [];
      for (const m of action.machines) {
        if (Object.prototype.hasOwnProperty.call(slots, m.id)) continue;
        const old = state.slots[m.id];
        slots[m.id] = old
          ? old.name === m.name
            ? old
            : { ...old, name: m.name }
          : {
              id: m.id,
              name: m.name,
              link: 'down',
              support: 'unknown',
              epoch: 0,
              read: 'pending',
              batch: null,
              last: null,
            };
        order.push(m.id);
      }
      return { slots, order };
    }
    case 'link':
      return withSlot(state, action.id, (slot) => {
        if (!action.up) return slot.link === 'down' ? slot : { ...slot, link: 'down' };
        if (slot.link === 'up') {
          const support = action.features ? supportOf(action.features) : slot.support;
          return support === slot.support ? slot : { ...slot, support };
        }
        return {
          ...withoutError(slot),
          link: 'up',
          support: action.features ? supportOf(action.features) : 'unknown',
          epoch: slot.epoch + 1,
          read: 'pending',
          batch: null,
        };
      });
    case 'read':
      return withSlot(state, action.id, (slot) =>
        slot.epoch === action.epoch ? settled(slot, action.batch) : slot,
      );
    case 'readFailed':
      return withSlot(state, action.id, (slot) =>
        slot.epoch === action.epoch ? { ...slot, read: 'failed', error: action.message } : slot,
      );
    case 'changed':
      return withSlot(state, action.id, (slot) => ({
        ...settled(slot, action.batch),
        last: action.batch ?? slot.last,
      }));
  }
}

// ---- rows and summary --------------------------------------------------------------------

interface RowBase {
  machineId: string;
  name: string;
}
export type PauseRow =
  | (RowBase & { kind: 'batch'; batch: PauseBatch })
  | (RowBase & { kind: 'none' })
  | (RowBase & { kind: 'unsupported' })
  | (RowBase & {
      kind: 'unresolved';
      reason: 'unreachable' | 'loading' | 'failed';
      last: PauseBatch | null;
      message?: string;
    });

export function rowOf(slot: PauseSlot): PauseRow {
  const base = { machineId: slot.id, name: slot.name };
  if (slot.support === 'unsupported') return { ...base, kind: 'unsupported' };
  if (slot.link === 'down')
    return { ...base, kind: 'unresolved', reason: 'unreachable', last: slot.last };
  if (slot.support === 'unknown' || slot.read === 'pending')
    return { ...base, kind: 'unresolved', reason: 'loading', last: slot.last };
  if (slot.read === 'failed')
    return {
      ...base,
      kind: 'unresolved',
      reason: 'failed',
      last: slot.last,
      message: slot.error ?? PAUSE_UNREADABLE,
    };
  return slot.batch ? { ...base, kind: 'batch', batch: slot.batch } : { ...base, kind: 'none' };
}

export function pauseRows(state: PauseState): PauseRow[] {
  return state.order.flatMap((id) => {
    const slot = state.slots[id];
    return slot ? [rowOf(slot)] : [];
  });
}

export interface PauseSummary {
  machines: number;
  preparing: number;
  paused: number;
  resuming: number;
  unresolved: number;
  unsupported: number;
  complete: boolean;
  phase: 'idle' | 'preparing' | 'paused' | 'resuming' | 'mixed';
  allPaused: boolean;
  uncoveredMembers: number;
  blockedMembers: number;
  failedMembers: number;
  canPause: boolean;
  canResume: boolean;
}

const count = (batch: PauseBatch, state: MemberState): number => batch.totals[state] ?? 0;

export function summarize(rows: readonly PauseRow[]): PauseSummary {
  const s: PauseSummary = {
    machines: rows.length,
    preparing: 0,
    paused: 0,
    resuming: 0,
    unresolved: 0,
    unsupported: 0,
    complete: true,
    phase: 'idle',
    allPaused: false,
    uncoveredMembers: 0,
    blockedMembers: 0,
    failedMembers: 0,
    canPause: false,
    canResume: false,
  };
  for (const row of rows) {
    if (row.kind === 'unresolved') s.unresolved += 1;
    else if (row.kind === 'unsupported') s.unsupported += 1;
    else if (row.kind === 'none') s.canPause = true;
    else {
      const b = row.batch;
      s.uncoveredMembers += count(b, 'unsupported') + count(b, 'unavailable');
      s.blockedMembers += count(b, 'blocked');
      const failed = count(b, 'failed');
      s.failedMembers += failed;
      if (b.phase === 'preparing' || b.phase === 'paused' || b.phase === 'resuming') {
        s[b.phase] += 1;
        s.canResume = true;
      } else s.canPause = true;
      if (failed > 0) s.canResume = true;
    }
  }
  s.complete = s.unresolved === 0;
  const live = (['preparing', 'paused', 'resuming'] as const).filter((p) => s[p] > 0);
  s.phase = live.length === 0 ? 'idle' : live.length > 1 ? 'mixed' : live[0]!;
  s.allPaused =
    rows.length > 0 && rows.every((r) => r.kind === 'batch' && r.batch.phase === 'paused');
  return s;
}

export function canStartPause(row: PauseRow): boolean {
  if (row.kind === 'none') return true;
  return row.kind === 'batch' && !row.batch.barrier && row.batch.phase !== 'resuming';
}

/** A machine that runs the pause: it answered, or was heard from before. */
export function pausable(row: PauseRow): boolean {
  if (row.kind === 'batch' || row.kind === 'none') return true;
  return row.kind === 'unresolved' && (row.last !== null || row.reason === 'failed');
}

// ---- per-session lookups -----------------------------------------------------------------

function barrierBatch(rows: readonly PauseRow[], machineId: string): PauseBatch | null {
  const row = rows.find((r) => r.machineId === machineId);
  return row?.kind === 'batch' && row.batch.barrier ? row.batch : null;
}

export function barrierUp(rows: readonly PauseRow[], machineId: string): boolean {
  return barrierBatch(rows, machineId) !== null;
}

export function pausedMemberFor(
  rows: readonly PauseRow[],
  machineId: string,
  paneId: string,
): PauseMember | null {
  return barrierBatch(rows, machineId)?.members.find((m) => m.pane_id === paneId) ?? null;
}

const LIVE_MEMBER: ReadonlySet<MemberState> = new Set([
  'requesting',
  'finishing',
  'paused',
  'blocked',
]);

export function liveMemberFor(
  rows: readonly PauseRow[],
  machineId: string,
  paneId: string,
): PauseMember | null {
  const member = pausedMemberFor(rows, machineId, paneId);
  return member && LIVE_MEMBER.has(member.state) ? member : null;
}

export function hasNote(member: PauseMember): boolean {
  return member.steered === true || member.checkpoint !== undefined;
}

export function pauseLineFor(member: PauseMember): string {
  switch (member.state) {
    case 'paused':
      return hasNote(member) ? 'Paused, note saved' : 'Held, was idle';
    case 'finishing':
      return 'Finishing its step';
    case 'requesting':
      return 'Asking...';
    default: {
      const why = member.blockers?.find((b) => b.label !== '')?.label ?? member.reason;
      return why ? `Blocked: ${why}` : 'Blocked';
    }
  }
}

export const PAUSE_MARK_LABEL = 'Paused by graceful pause';
export const COMPOSER_PAUSE_HINT =
  'Graceful pause: a message you send now waits and goes out when the pause ends.';
export const COMPOSER_PAUSE_HINT_COMPACT = 'Waits until the pause ends.';

/** "a", "a and b", "a, b and c". */
export function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function pauseIsLive(summary: PauseSummary, failedLeft: boolean): boolean {
  return summary.phase !== 'idle' || (summary.failedMembers > 0 && !failedLeft);
}

export function pauseScopeLine(rows: readonly PauseRow[]): string {
  const covered = rows.filter((r) => r.kind !== 'unsupported').map((r) => r.name);
  const away = rows.filter((r) => r.kind === 'unresolved').map((r) => r.name);
  const head = `Every agent session on ${joinNames(covered)}`;
  if (away.length === 0) return head;
  return `${head} · ${joinNames(away)} ${away.length === 1 ? 'is' : 'are'} not connected`;
}

/** The request id of one pause round: "pa-" + the time in base 36 + "-" + 8 random base-36 characters. */
export function pauseRequestId(
  now: number = Date.now(),
  random: () => number = Math.random,
): string {
  let tail = '';
  for (let i = 0; i < 8; i++) tail += Math.floor(random() * 36).toString(36);
  return `pa-${now.toString(36)}-${tail}`;
}

/** The key of an ended batch whose failed members the person chose to leave. */
export function leftFailedKey(machineId: string, batch: PauseBatch): string {
  return `${machineId}:${batch.id}:${batch.ended_at ?? 0}`;
}

/** One key per ended batch row that has failed members. */
export function failedKeys(rows: readonly PauseRow[]): string[] {
  return rows.flatMap((r) =>
    r.kind === 'batch' &&
    !r.batch.barrier &&
    r.batch.phase !== 'resuming' &&
    count(r.batch, 'failed') > 0
      ? [leftFailedKey(r.machineId, r.batch)]
      : [],
  );
}

/** The paused members of the preparing batches: what a cancel lets go now. */
export function heldCount(rows: readonly PauseRow[]): number {
  let n = 0;
  for (const r of rows)
    if (r.kind === 'batch' && r.batch.phase === 'preparing') n += count(r.batch, 'paused');
  return n;
}
