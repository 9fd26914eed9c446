// The record carrier: a stamped record that several machines each hold (a shared workspace's
// record on each member workspace, the fleet record on each fleet member) is kept equal by this
// client, since daemons never talk to each other. Whenever the live members' digests differ, a
// pass reads every live member, merges the records field by field, and writes each member the
// fields it lacks or holds a losing stamp of, on that member's own connection and only where this
// device holds the field's write scope. What differs between record kinds is a `RecordAdapter`.
//
// A carrier never mints a stamp: a field is written with the winner's value, `updated_at` and
// `machine_id` exactly as read, and every write is a carry.

import { ControlError, isUnsupportedRefusal } from '../core/controlError';
import type { DaemonInfo, FleetMark } from '../core/hello';
import { isMachineId } from '../core/hello';
import { asObject, type JsonObject } from '../core/shape';
import { hasScope, type Scope } from '../core/trust';
import type { ControlRequester, PinnedRequester } from '../core/types/connection';
import type { MachineConnection } from '../machines/pool';
import type { Workspace } from '../core/types/machineState';
import {
  machineIdOf,
  trustedHello,
  type LiveSource,
  type MachineIds,
} from '../machines/identities';
import { type FieldStamp, type RecordRank } from '../records/stamps';

export const RECONCILE_DEBOUNCE_MS = 500;
export const PASS_MIN_INTERVAL_MS = 2_000;
export const MAX_BACKOFF_MS = 60_000;
/** Passes in a row that ask for another before the backoff applies. */
export const MAX_CHAINED_PASSES = 3;
export const MAX_FIELD_NAME = 256;
/** A stamp further ahead of this clock is refused by every receiving daemon. */
export const MAX_STAMP_AHEAD_MS = 3_600_000;
export const OVER_CAP_MESSAGE = 'the record on that machine is over a cap';

// ---- inputs ----------------------------------------------------------------------------------

export interface ReconcileLink {
  hello: DaemonInfo;
  /** Changes on every new connection, so a reconnect is a trigger. */
  revision: number;
  /** Whether the connection is still the one the link was made for. */
  live(): boolean;
  request: ControlRequester;
}

export interface ReconcileSlice {
  /** The client's id of the machine, the pool's key. */
  machineId: string;
  link: ReconcileLink | null;
  workspaces: readonly Workspace[];
  machineFleet?: FleetMark;
}

const byCodeUnits = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

/**
 * The one input of every record carrier: the pool's machines in sorted order, a machine other
 * than the facade's only while its tree's daemon names the id this client confirmed for it, one
 * slice per daemon (two client ids reaching one daemon are one member, the first wins), and a
 * link only while the tree arrived under the live hello and that hello is the trusted one.
 */
export function reconcileSlices(
  pool: LiveSource,
  trustedIds: MachineIds,
  activeMachineId: string,
  connections: Readonly<Record<string, MachineConnection>> = pool.getSnapshot(),
): ReconcileSlice[] {
  const seen = new Set<string>();
  const slices: ReconcileSlice[] = [];
  for (const id of Object.keys(connections).sort(byCodeUnits)) {
    const entry = connections[id];
    if (entry === undefined) continue;
    const treeDaemon = entry.stateDaemon?.machineId;
    if (id !== activeMachineId) {
      const confirmed = machineIdOf(trustedIds, id);
      if (confirmed === null || treeDaemon !== confirmed) continue;
    }
    const key = isMachineId(treeDaemon) ? treeDaemon : `client:${id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const slice: ReconcileSlice = {
      machineId: id,
      link: linkOf(pool, trustedIds, activeMachineId, id, entry),
      workspaces: entry.state.workspaces,
    };
    const fleet = entry.state.machine?.fleet;
    if (fleet !== undefined) slice.machineFleet = fleet;
    slices.push(slice);
  }
  return slices;
}

function linkOf(
  pool: LiveSource,
  trustedIds: MachineIds,
  activeMachineId: string,
  id: string,
  entry: MachineConnection,
): ReconcileLink | null {
  const hello = entry.daemon;
  if (entry.conn !== 'connected' || hello === null || entry.stateDaemon !== hello) return null;
  if (id !== activeMachineId && trustedHello(pool, trustedIds, id) !== hello) return null;
  const pinned: PinnedRequester | null = pool.pinRequester(id);
  if (pinned === null) return null;
  return {
    hello,
    revision: entry.connectionRevision,
    live: pinned.live,
    request: pinned.request,
  };
}

// ---- member states -----------------------------------------------------------------------------

export type MemberState =
  | { state: 'in_sync' }
  | { state: 'behind'; reason: 'not_connected' }
  | { state: 'behind'; reason: 'lacks_scope'; scope: Scope }
  | { state: 'behind'; reason: 'refused'; message: string; fields?: string[] }
  | { state: 'behind'; reason: 'moved' }
  | { state: 'behind'; reason: 'unverified' }
  | { state: 'too_old' };

export type MemberStates = Readonly<Record<string, MemberState>>;

const IN_SYNC: MemberState = Object.freeze({ state: 'in_sync' });
const NOT_CONNECTED: MemberState = Object.freeze({ state: 'behind', reason: 'not_connected' });
const MOVED: MemberState = Object.freeze({ state: 'behind', reason: 'moved' });
const UNVERIFIED: MemberState = Object.freeze({ state: 'behind', reason: 'unverified' });
const TOO_OLD: MemberState = Object.freeze({ state: 'too_old' });

function refusedState(message: string, fields: readonly string[] = []): MemberState {
  const state: MemberState = { state: 'behind', reason: 'refused', message };
  if (fields.length > 0) state.fields = [...new Set(fields)].sort(byCodeUnits);
  return state;
}

const EMPTY_STATES: MemberStates = Object.freeze({});

/** Values by group id, observable; a set that serialises equal to the held value notifies nobody. */
export class GroupStore<T> {
  private snapshot: Readonly<Record<string, T>> = Object.freeze({});
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  getSnapshot = (): Readonly<Record<string, T>> => this.snapshot;

  set(groupId: string, value: T | null): void {
    const held = Object.hasOwn(this.snapshot, groupId) ? this.snapshot[groupId] : undefined;
    if (value === null) {
      if (held === undefined) return;
      const rest = { ...this.snapshot };
      delete rest[groupId];
      this.replace(rest);
      return;
    }
    if (held !== undefined && JSON.stringify(held) === JSON.stringify(value)) return;
    this.replace({ ...this.snapshot, [groupId]: Object.freeze({ ...value }) });
  }

  clear(): void {
    if (Object.keys(this.snapshot).length === 0) return;
    this.replace({});
  }

  private replace(next: Record<string, T>): void {
    this.snapshot = Object.freeze(next);
    for (const listener of [...this.listeners]) listener();
  }
}

/** Member states by group id, then client machine id. */
export class ProjectMemberStore extends GroupStore<MemberStates> {
  /** The states of one group, or a shared empty object. */
  statesOf(groupId: string): MemberStates {
    const all = this.getSnapshot();
    return Object.hasOwn(all, groupId) ? (all[groupId] ?? EMPTY_STATES) : EMPTY_STATES;
  }
}

// ---- the field check ---------------------------------------------------------------------------

export interface FieldRules {
  knownField(name: string): boolean;
  /** Whether JSON null is a value (a tombstone) of this field rather than no value. */
  allowsNull(name: string): boolean;
  maxFields: number;
  maxValueBytes: number;
  /** A shape check of a known field's value: the problem, or null when it is fine. */
  valueProblem?(name: string, value: unknown): string | null;
}

export type SkipReason = 'unknown' | 'future';

export type CheckedFields =
  | { ok: true; fields: Record<string, FieldStamp>; skipped: { field: string; why: SkipReason }[] }
  | { ok: false; problem: string };

/** The UTF-8 byte length of a value's JSON encoding; infinite when it has none. */
export function encodedSize(value: unknown): number {
  try {
    const text = JSON.stringify(value);
    return typeof text === 'string' ? new TextEncoder().encode(text).length : Infinity;
  } catch {
    return Infinity;
  }
}

// Controls (C0, DEL and C1) and the invisible and direction marks a field name never holds.
const UNCLEAN_NAME =
  // eslint-disable-next-line no-control-regex -- the controls are what it looks for
  /[\u0000-\u001f\u007f-\u009f\u061c\u200b-\u200f\u2028\u2029\u202a-\u202e\u2060\u2066-\u2069\ufeff]/;

function isPositiveSafeInteger(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
}

/** A null-prototype record, so no field name read off the wire can reach a prototype. */
export function fieldRecord<T>(): Record<string, T> {
  return Object.create(null) as Record<string, T>;
}

/**
 * Checks a member's raw fields: the first problem makes the whole record malformed; a
 * well-formed field this client does not know, or one stamped more than an hour ahead of this
 * clock, is skipped; the rest are taken with exactly their value and stamp.
 */
export function checkFields(raw: unknown, now: number, rules: FieldRules): CheckedFields {
  const fields = fieldRecord<FieldStamp>();
  const skipped: { field: string; why: SkipReason }[] = [];
  if (raw === null || raw === undefined) return { ok: true, fields, skipped };
  const object = asObject(raw);
  if (object === null) return { ok: false, problem: 'the record has no fields object' };
  const names = Object.keys(object);
  if (names.length > rules.maxFields)
    return { ok: false, problem: `the record has more than ${rules.maxFields} fields` };
  for (const name of names) {
    if (name === '' || name.length > MAX_FIELD_NAME || UNCLEAN_NAME.test(name))
      return { ok: false, problem: 'the record has a field name that is not well formed' };
    const f = JSON.stringify(name);
    const stamp = asObject(object[name]);
    if (stamp === null) return { ok: false, problem: `the field ${f} is not a stamp` };
    const value = stamp.value;
    if (
      value === undefined ||
      !Object.hasOwn(stamp, 'value') ||
      (value === null && !rules.allowsNull(name))
    )
      return { ok: false, problem: `the field ${f} has no value` };
    if (!isPositiveSafeInteger(stamp.updated_at))
      return { ok: false, problem: `the field ${f} has no valid updated_at` };
    if (!isMachineId(stamp.machine_id))
      return { ok: false, problem: `the field ${f} has no valid machine_id` };
    if (encodedSize(value) > rules.maxValueBytes)
      return { ok: false, problem: `the field ${f} is over ${rules.maxValueBytes} bytes` };
    const known = rules.knownField(name);
    if (known) {
      const problem = rules.valueProblem?.(name, value) ?? null;
      if (problem !== null) return { ok: false, problem };
    }
    if (!known) {
      skipped.push({ field: name, why: 'unknown' });
      continue;
    }
    if (stamp.updated_at - now > MAX_STAMP_AHEAD_MS) {
      skipped.push({ field: name, why: 'future' });
      continue;
    }
    fields[name] = { value, updated_at: stamp.updated_at, machine_id: stamp.machine_id };
  }
  return { ok: true, fields, skipped };
}

// ---- refusals ----------------------------------------------------------------------------------

/**
 * Which sent field a `bad_request` names: a string `field` in the error's data that was sent,
 * then a whole message "unknown {noun} field " and the name as a JSON string, then a message
 * starting "{noun} field {name}: " (longer names first, so a name that prefixes another never
 * takes its place); else none.
 */
export function refusedField(
  message: string,
  sent: readonly string[],
  data: unknown,
  noun: string,
): string | null {
  const named = asObject(data)?.field;
  if (typeof named === 'string' && sent.includes(named)) return named;
  const unknown = `unknown ${noun} field `;
  if (message.startsWith(unknown)) {
    try {
      const name: unknown = JSON.parse(message.slice(unknown.length));
      if (typeof name === 'string' && sent.includes(name)) return name;
    } catch {
      // Not a JSON string: no field named this way.
    }
  }
  const byLength = [...sent].sort((a, b) => b.length - a.length);
  return byLength.find((name) => message.startsWith(`${noun} field ${name}: `)) ?? null;
}

// ---- merging -----------------------------------------------------------------------------------

export interface MergeResult {
  /** The winning stamp of every field. */
  winners: Record<string, FieldStamp>;
  /** Per record, in order: the fields it must be sent. */
  sends: Record<string, FieldStamp>[];
}

const copyStamp = (s: FieldStamp): FieldStamp => ({
  value: s.value,
  updated_at: s.updated_at,
  machine_id: s.machine_id,
});

/** The winner of every field under the rank, and what each record lacks of them. */
export function mergeFields(
  records: readonly Readonly<Record<string, FieldStamp>>[],
  rank: RecordRank,
): MergeResult {
  const winners = fieldRecord<FieldStamp>();
  for (const record of records) {
    for (const field of Object.keys(record)) {
      const stamp = record[field];
      if (stamp === undefined) continue;
      const best = winners[field];
      if (best === undefined || rank.wins(field, stamp, best)) winners[field] = stamp;
    }
  }
  const sends = records.map((record) => {
    const send = fieldRecord<FieldStamp>();
    for (const field of Object.keys(winners)) {
      const winner = winners[field];
      if (winner === undefined) continue;
      const held = Object.hasOwn(record, field) ? record[field] : undefined;
      if (held === undefined || !rank.holds(field, held, winner)) send[field] = copyStamp(winner);
    }
    return send;
  });
  const copied = fieldRecord<FieldStamp>();
  for (const field of Object.keys(winners)) {
    const winner = winners[field];
    if (winner !== undefined) copied[field] = copyStamp(winner);
  }
  return { winners: copied, sends };
}

// ---- the adapter -------------------------------------------------------------------------------

export interface RecordMember {
  machineId: string;
  digest: string;
}

export interface RecordGroup<M extends RecordMember = RecordMember> {
  id: string;
  /** Sorted by client id. */
  members: M[];
  /** Connected machines whose daemon does not know the record kind: listed, never read. */
  tooOld: string[];
}

export interface SetReply {
  record: unknown;
  accepted: unknown;
  refused?: unknown;
}

export interface RecordAdapter<M extends RecordMember = RecordMember> {
  /** For log lines: "shared workspace", "fleet". */
  noun: string;
  groups(slices: readonly ReconcileSlice[]): RecordGroup<M>[];
  /** What else about a member makes a new trigger. */
  memberKey(member: M): string;
  get(member: M, link: ReconcileLink): Promise<unknown>;
  set(
    member: M,
    link: ReconcileLink,
    groupId: string,
    fields: Record<string, FieldStamp>,
  ): Promise<SetReply>;
  checkFields(raw: unknown, now: number): CheckedFields;
  merge(records: readonly Readonly<Record<string, FieldStamp>>[]): MergeResult;
  writeScopeOf(field: string, value: unknown): Scope;
  /** A scope every write needs on top of each field's own. */
  setScope: Scope | null;
  refusedField(error: ControlError, sent: readonly string[]): string | null;
  /** What a refusal naming `field` takes out of the rest of the pass. */
  dropFor(field: string, sent: Readonly<Record<string, FieldStamp>>): string[];
  /** A set refusal saying the member left the group. */
  moved(error: unknown): boolean;
  finalKey?(field: string, stamp: FieldStamp): string;
  /** Whether per-field refusals stay final until a digest changes. */
  finalRefusals: boolean;
  /** Whether the member's daemon knows an additive field; one it does not is never sent there. */
  knows?(hello: DaemonInfo, field: string): boolean;
}

const defaultFinalKey = (field: string, stamp: FieldStamp): string =>
  [field, String(stamp.updated_at), stamp.machine_id].join('\u0000');

// ---- the reconciler ----------------------------------------------------------------------------

export interface MergedRecord {
  fields: Record<string, FieldStamp>;
  /** Sorted client ids of the members it was read from. */
  from: string[];
}

export interface TimerDeps {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: TimerDeps = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface ReconcilerOptions {
  store: ProjectMemberStore;
  debounceMs?: number;
  minIntervalMs?: number;
  maxBackoffMs?: number;
  onRecord?: (groupId: string, record: MergedRecord | null) => void;
  timers?: TimerDeps;
}

interface Task {
  timer: unknown;
  running: boolean;
  dirty: boolean;
  signature: string;
  gone: boolean;
  lastPassAt: number | null;
  failures: number;
  chained: number;
  waiters: (() => void)[];
}

interface PassOutcome {
  again: boolean;
  failed: boolean;
}

interface LiveMember<M> {
  member: M;
  link: ReconcileLink;
}

type ReadResult =
  | { ok: true; fields: Record<string, FieldStamp>; digest: string }
  | { ok: false; state: MemberState; again?: boolean; failed?: boolean };

interface WriteResult {
  /** null: holds everything it was sent. */
  state: MemberState | null;
  digest: string;
  complete: boolean;
  again?: boolean;
  failed?: boolean;
  finals: Map<string, string>;
}

interface KeptRefusals {
  context: string;
  fields: Map<string, string>;
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);

export class RecordReconciler<M extends RecordMember = RecordMember> {
  protected slices: readonly ReconcileSlice[] = [];
  protected groupList: RecordGroup<M>[] = [];
  private readonly tasks = new Map<string, Task>();
  private readonly unknownKind = new Set<string>();
  private readonly logged = new Set<string>();
  private readonly finals = new Map<string, Map<string, KeptRefusals>>();
  protected disposed = false;
  protected readonly store: ProjectMemberStore;
  private readonly debounceMs: number;
  private readonly minIntervalMs: number;
  private readonly maxBackoffMs: number;
  private readonly onRecord: ((groupId: string, record: MergedRecord | null) => void) | undefined;
  protected readonly timers: TimerDeps;

  constructor(
    protected readonly adapter: RecordAdapter<M>,
    options: ReconcilerOptions,
  ) {
    this.store = options.store;
    this.debounceMs = options.debounceMs ?? RECONCILE_DEBOUNCE_MS;
    this.minIntervalMs = options.minIntervalMs ?? PASS_MIN_INTERVAL_MS;
    this.maxBackoffMs = options.maxBackoffMs ?? MAX_BACKOFF_MS;
    this.onRecord = options.onRecord;
    this.timers = options.timers ?? realTimers;
  }

  /** The groups of the slices last given. */
  groups(): readonly RecordGroup<M>[] {
    return this.groupList;
  }

  /** The slice of a client id among those last given. */
  protected sliceOf(machineId: string): ReconcileSlice | undefined {
    return this.slices.find((s) => s.machineId === machineId);
  }

  update(slices: readonly ReconcileSlice[]): void {
    if (this.disposed) return;
    this.slices = slices;
    this.groupList = this.adapter.groups(slices);
    const present = new Set<string>();
    for (const group of this.groupList) {
      present.add(group.id);
      const signature = this.signatureOf(group);
      let task = this.tasks.get(group.id);
      if (task === undefined) {
        task = {
          timer: null,
          running: false,
          dirty: false,
          signature: '',
          gone: false,
          lastPassAt: null,
          failures: 0,
          chained: 0,
          waiters: [],
        };
        this.tasks.set(group.id, task);
      } else if (task.signature === signature) continue;
      task.signature = signature;
      this.schedule(group.id);
    }
    for (const [id, task] of [...this.tasks]) {
      if (present.has(id)) continue;
      if (task.timer !== null) this.timers.clearTimeout(task.timer);
      task.timer = null;
      if (task.running) task.gone = true;
      else this.drop(id);
    }
  }

  /** Member states by client id once a pass of the group has run now (or the running one ended). */
  async reconcileNow(groupId: string): Promise<MemberStates> {
    const task = this.tasks.get(groupId);
    if (this.disposed || task === undefined || task.gone) return this.store.statesOf(groupId);
    if (task.running) {
      await new Promise<void>((resolve) => task.waiters.push(resolve));
      return this.store.statesOf(groupId);
    }
    if (task.timer !== null) this.timers.clearTimeout(task.timer);
    task.timer = null;
    await this.run(groupId, task);
    return this.store.statesOf(groupId);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const task of this.tasks.values()) {
      if (task.timer !== null) this.timers.clearTimeout(task.timer);
      task.timer = null;
      this.wake(task);
    }
    this.tasks.clear();
  }

  private signatureOf(group: RecordGroup<M>): string {
    const lines = group.members.map((m) => {
      const link = this.sliceOf(m.machineId)?.link ?? null;
      return [
        m.machineId,
        this.adapter.memberKey(m),
        link === null ? '-' : String(link.revision),
        m.digest,
      ].join('\t');
    });
    return [...lines, 'old', ...group.tooOld].join('\n');
  }

  private schedule(groupId: string): void {
    const task = this.tasks.get(groupId);
    if (this.disposed || task === undefined || task.gone) return;
    if (task.running) {
      task.dirty = true;
      return;
    }
    const now = this.timers.now();
    let delay = this.debounceMs;
    if (task.lastPassAt !== null)
      delay = Math.max(delay, this.minIntervalMs - (now - task.lastPassAt));
    if (task.failures > 0)
      delay = Math.max(delay, Math.min(this.maxBackoffMs, this.minIntervalMs * 2 ** task.failures));
    if (task.timer !== null) this.timers.clearTimeout(task.timer);
    task.timer = this.timers.setTimeout(() => {
      task.timer = null;
      void this.run(groupId, task);
    }, delay);
  }

  private async run(groupId: string, task: Task): Promise<void> {
    task.running = true;
    task.dirty = false;
    let outcome: PassOutcome;
    try {
      outcome = await this.pass(groupId, task);
    } catch (error) {
      console.warn(`tarvo: ${this.adapter.noun} pass for ${groupId} failed:`, error);
      outcome = { again: false, failed: true };
    }
    task.running = false;
    task.chained = outcome.again ? task.chained + 1 : 0;
    const failed = outcome.failed || (outcome.again && task.chained >= MAX_CHAINED_PASSES);
    task.failures = failed ? task.failures + 1 : 0;
    this.wake(task);
    if (this.disposed) return;
    if (task.gone) {
      this.drop(groupId);
      return;
    }
    if (outcome.again || task.dirty) this.schedule(groupId);
  }

  private wake(task: Task): void {
    const waiters = task.waiters.splice(0);
    for (const wake of waiters) wake();
  }

  private drop(groupId: string): void {
    const task = this.tasks.get(groupId);
    this.tasks.delete(groupId);
    if (task !== undefined) this.wake(task);
    this.store.set(groupId, null);
    if (!this.disposed) this.onRecord?.(groupId, null);
    this.finals.delete(groupId);
  }

  private linkLive(machineId: string, link: ReconcileLink): boolean {
    return link.live() && this.sliceOf(machineId)?.link?.revision === link.revision;
  }

  private kindKey(machineId: string, link: ReconcileLink): string {
    return `${machineId}\u0000${link.revision}`;
  }

  private publish(group: RecordGroup<M>, states: Record<string, MemberState>): void {
    const out: Record<string, MemberState> = {};
    for (const m of group.members) out[m.machineId] = states[m.machineId] ?? NOT_CONNECTED;
    for (const id of group.tooOld) out[id] = states[id] ?? TOO_OLD;
    if (!this.disposed) this.store.set(group.id, out);
  }

  private async pass(groupId: string, task: Task): Promise<PassOutcome> {
    const group = this.groupList.find((g) => g.id === groupId);
    if (group === undefined || task.gone) return { again: false, failed: false };
    const states: Record<string, MemberState> = {};
    for (const id of group.tooOld) states[id] = TOO_OLD;
    const live: LiveMember<M>[] = [];
    for (const member of group.members) {
      const link = this.sliceOf(member.machineId)?.link ?? null;
      if (link === null) continue;
      if (this.unknownKind.has(this.kindKey(member.machineId, link))) {
        states[member.machineId] = TOO_OLD;
        continue;
      }
      live.push({ member, link });
    }
    const first = group.members[0]?.digest;
    const allEqual = group.members.every((m) => m.digest === first);
    for (const m of group.members) {
      if (states[m.machineId] !== undefined) continue;
      if (allEqual) states[m.machineId] = IN_SYNC;
      else if (this.sliceOf(m.machineId)?.link == null) states[m.machineId] = NOT_CONNECTED;
    }
    const liveDigests = new Set(live.map((l) => l.member.digest));
    if (allEqual || live.length < 2 || liveDigests.size === 1) {
      for (const l of live) states[l.member.machineId] ??= IN_SYNC;
      this.publish(group, states);
      if (this.onRecord !== undefined && live.length > 0) {
        const reads = await Promise.all(live.map((l) => this.read(group, l)));
        if (this.disposed || task.gone) return { again: false, failed: false };
        const readable = reads.flatMap((r, i) => (r.ok ? [{ r, l: live[i] }] : []));
        this.hand(
          groupId,
          readable.map((x) => x.r.fields),
          readable.flatMap((x) => (x.l === undefined ? [] : [x.l.member.machineId])),
        );
      }
      return { again: false, failed: false };
    }
    task.lastPassAt = this.timers.now();
    const outcome = await this.carry(group, live, states);
    if (!task.gone) this.publish(group, states);
    return outcome;
  }

  private hand(groupId: string, records: Record<string, FieldStamp>[], from: string[]): void {
    if (this.onRecord === undefined || this.disposed) return;
    if (records.length === 0) {
      this.onRecord(groupId, null);
      return;
    }
    const { winners } = this.adapter.merge(records);
    this.onRecord(groupId, { fields: winners, from: [...from].sort(byCodeUnits) });
  }

  private async carry(
    group: RecordGroup<M>,
    live: LiveMember<M>[],
    states: Record<string, MemberState>,
  ): Promise<PassOutcome> {
    let again = false;
    let failed = false;
    const reads = await Promise.all(live.map((l) => this.read(group, l)));
    const readable: { l: LiveMember<M>; fields: Record<string, FieldStamp>; digest: string }[] = [];
    reads.forEach((r, i) => {
      const l = live[i];
      if (l === undefined) return;
      if (r.ok) {
        readable.push({ l, fields: r.fields, digest: r.digest });
        return;
      }
      states[l.member.machineId] = r.state;
      again ||= r.again === true;
      failed ||= r.failed === true;
    });
    readable.sort((a, b) => byCodeUnits(a.l.member.machineId, b.l.member.machineId));
    const { winners, sends } = this.adapter.merge(readable.map((r) => r.fields));
    if (this.onRecord !== undefined && !this.disposed) {
      this.onRecord(
        group.id,
        readable.length === 0
          ? null
          : { fields: winners, from: readable.map((r) => r.l.member.machineId) },
      );
    }
    const context = readable.map((r) => `${r.l.member.machineId}\u0000${r.digest}`).join('\n');
    const writes = await Promise.all(
      readable.map((r, i) => this.write(group, r.l, r.digest, sends[i] ?? {}, context)),
    );
    const ended = readable.map(
      (r, i) => `${r.l.member.machineId}\u0000${writes[i]?.digest ?? r.digest}`,
    );
    const endContext = ended.join('\n');
    const kept = new Map<string, KeptRefusals>();
    writes.forEach((w, i) => {
      const id = readable[i]?.l.member.machineId;
      if (id !== undefined && w.finals.size > 0)
        kept.set(id, { context: endContext, fields: w.finals });
    });
    if (kept.size > 0) this.finals.set(group.id, kept);
    else this.finals.delete(group.id);
    const stale = writes.some((w) => w.state === UNVERIFIED);
    const completeDigests = new Set(writes.filter((w) => w.complete).map((w) => w.digest));
    const settled = !stale && completeDigests.size <= 1;
    writes.forEach((w, i) => {
      const id = readable[i]?.l.member.machineId;
      if (id === undefined) return;
      states[id] = w.state ?? (settled ? IN_SYNC : UNVERIFIED);
      again ||= w.again === true;
      failed ||= w.failed === true;
    });
    return { again, failed };
  }

  private async read(group: RecordGroup<M>, l: LiveMember<M>): Promise<ReadResult> {
    const { member, link } = l;
    if (!this.linkLive(member.machineId, link)) return { ok: false, state: NOT_CONNECTED };
    let raw: unknown;
    try {
      raw = await this.adapter.get(member, link);
    } catch (error) {
      if (isUnsupportedRefusal(error)) {
        this.unknownKind.add(this.kindKey(member.machineId, link));
        return { ok: false, state: TOO_OLD };
      }
      if (!this.linkLive(member.machineId, link)) return { ok: false, state: NOT_CONNECTED };
      return { ok: false, state: refusedState(messageOf(error)), failed: true };
    }
    if (!this.linkLive(member.machineId, link)) return { ok: false, state: NOT_CONNECTED };
    const record = asObject(raw);
    if (record === null || record.id !== group.id || record.digest !== member.digest)
      return { ok: false, state: MOVED, again: true };
    const checked = this.adapter.checkFields(record.fields, this.timers.now());
    if (!checked.ok)
      return {
        ok: false,
        state: refusedState(`its record was not taken: ${checked.problem}`),
        failed: true,
      };
    for (const skip of checked.skipped) this.logSkip(member.machineId, skip.field, skip.why);
    return { ok: true, fields: checked.fields, digest: member.digest };
  }

  private logSkip(machineId: string, field: string, why: SkipReason): void {
    const key = [machineId, field, why].join('\u0000');
    if (this.logged.has(key)) return;
    this.logged.add(key);
    const reason =
      why === 'unknown'
        ? 'this client does not know the field'
        : 'its stamp is more than an hour ahead of this clock';
    console.warn(
      `tarvo: not carrying the ${this.adapter.noun} field ${JSON.stringify(field)} from ${machineId}: ${reason}`,
    );
  }

  private async write(
    group: RecordGroup<M>,
    l: LiveMember<M>,
    readDigest: string,
    needed: Record<string, FieldStamp>,
    context: string,
  ): Promise<WriteResult> {
    const { member, link } = l;
    const { adapter } = this;
    const finalKey = adapter.finalKey ?? defaultFinalKey;
    const hello = link.hello;
    let skipped = false;
    let lacking: Scope | null = null;
    const allowed = fieldRecord<FieldStamp>();
    for (const field of Object.keys(needed)) {
      const stamp = needed[field];
      if (stamp === undefined) continue;
      if (adapter.knows !== undefined && !adapter.knows(hello, field)) {
        skipped = true;
        continue;
      }
      const base = adapter.setScope;
      if (base !== null && !hasScope(hello, base)) {
        lacking ??= base;
        continue;
      }
      const own = adapter.writeScopeOf(field, stamp.value);
      if (!hasScope(hello, own)) {
        lacking ??= own;
        continue;
      }
      allowed[field] = stamp;
    }
    const finals = new Map<string, string>();
    const leftOut: string[] = [];
    let message: string | null = null;
    let fresh = false;
    const kept = this.finals.get(group.id)?.get(member.machineId);
    if (kept !== undefined && kept.context === context) {
      for (const field of Object.keys(allowed)) {
        const stamp = allowed[field];
        if (stamp === undefined) continue;
        const key = finalKey(field, stamp);
        const reason = kept.fields.get(key);
        if (reason === undefined) continue;
        finals.set(key, reason);
        leftOut.push(field);
        message ??= reason;
        delete allowed[field];
      }
    }
    let digest = readDigest;
    let stale = false;
    const result = (
      r: Omit<WriteResult, 'digest' | 'finals' | 'complete'> & { complete?: boolean },
    ) => ({
      complete: false,
      ...r,
      digest,
      finals,
    });
    while (Object.keys(allowed).length > 0) {
      if (!this.linkLive(member.machineId, link)) return result({ state: NOT_CONNECTED });
      let reply: SetReply;
      try {
        reply = await adapter.set(member, link, group.id, { ...allowed });
      } catch (error) {
        if (!this.linkLive(member.machineId, link)) return result({ state: NOT_CONNECTED });
        if (adapter.moved(error)) return result({ state: MOVED, again: true });
        const perField =
          error instanceof ControlError &&
          (error.code === 'bad_request' || (error.code === 'forbidden' && adapter.finalRefusals));
        const named = perField ? adapter.refusedField(error, Object.keys(allowed)) : null;
        if (named !== null && error instanceof ControlError) {
          for (const field of adapter.dropFor(named, allowed)) {
            const stamp = allowed[field];
            if (stamp === undefined) continue;
            leftOut.push(field);
            if (adapter.finalRefusals) finals.set(finalKey(field, stamp), error.message);
            delete allowed[field];
          }
          // Every retry drops at least the named field, so the loop ends.
          delete allowed[named];
          message ??= error.message;
          fresh = true;
          continue;
        }
        return result({ state: refusedState(messageOf(error), leftOut), failed: true });
      }
      const record = asObject(reply.record);
      if (record === null || record.id !== group.id) return result({ state: MOVED, again: true });
      if (typeof record.digest === 'string') digest = record.digest;
      const accepted: JsonObject = asObject(reply.accepted) ?? {};
      const refused: JsonObject = asObject(reply.refused) ?? {};
      for (const field of Object.keys(allowed)) {
        const stamp = allowed[field];
        if (stamp === undefined) continue;
        if (Object.hasOwn(refused, field) && refused[field] === 'over_cap') {
          leftOut.push(field);
          message ??= OVER_CAP_MESSAGE;
          if (adapter.finalRefusals) finals.set(finalKey(field, stamp), OVER_CAP_MESSAGE);
        } else if (!Object.hasOwn(accepted, field) || accepted[field] !== true) stale = true;
      }
      break;
    }
    if (message !== null) return result({ state: refusedState(message, leftOut), failed: fresh });
    if (lacking !== null)
      return result({ state: { state: 'behind', reason: 'lacks_scope', scope: lacking } });
    if (stale) return result({ state: UNVERIFIED, again: true });
    return result({ state: null, complete: !skipped });
  }
}
