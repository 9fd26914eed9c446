// Preference sync: the synced subset of this device's preferences carried through every connected
// machine's daemon as one document per machine ("prefs.get" / "prefs.set"), so that a second
// device opens on the same switches. Newer wins by the document's own stamp (an equal stamp loses
// to the local copy); keys this build does not know are carried through untouched. On a fleet
// member the requester answers from the fleet record instead and the merge goes per key.

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { isUnsupportedRefusal } from '../core/controlError';
import type { EventFrame } from '../core/controlEvents';
import { emptyRecordSource, useDrawnSnapshot } from '../hooks/drawnSnapshot';
import { asObject } from '../core/shape';
import type { ControlRequester } from '../core/types/connection';
import type { MachineConnection } from '../machines/pool';
import type { LiveSource } from '../machines/identities';
import {
  APPEARANCE_STORAGE_KEYS,
  applyAppearance,
  readAppearance,
  type Appearance,
} from '../theme/appearance';
import { LEGACY_PREFERENCE_KEYS, PREFERENCE_KEYS, reloadPreferences } from './preferences';
import { readStored, subscribeStored, writeStored } from './storage';
import { mergeFleetPrefs, readFleetBase, writeFleetBase } from '../workspaces/fleetPrefs';

// ---- the synced keys ---------------------------------------------------------------------------

/** Every key of the preference, legacy and appearance tables but the device's own. */
export const SYNCED_KEYS: readonly string[] = Object.freeze(
  [
    ...new Set([
      ...Object.values(PREFERENCE_KEYS),
      ...Object.values(LEGACY_PREFERENCE_KEYS),
      ...Object.values(APPEARANCE_STORAGE_KEYS),
    ]),
  ]
    .filter((k) => !k.startsWith('tarvo.notify.') && k !== 'tarvo.theme' && k !== 'tarvo.followOs')
    .sort(),
);
const SYNCED = new Set(SYNCED_KEYS);

export { PREF_KEY_MAX_BYTES, PREF_KEY_SCOPES, prefWriteScope, type PrefScope } from './prefScopes';

export const PUSH_DEBOUNCE_MS = 1_000;
/** A document stamped further ahead of this clock is never taken: it would stamp every later push. */
export const MAX_ADOPT_AHEAD_MS = 86_400_000;

// ---- the document and the local stamps ---------------------------------------------------------

export interface PrefsDocument {
  prefs: Record<string, unknown>;
  updated_at: number;
  device: string;
}

/** A document as "prefs.get" answers it, or null when it is not usable. */
export function usableDocument(value: unknown): PrefsDocument | null {
  const doc = asObject(value);
  const prefs = asObject(doc?.prefs);
  if (doc === null || prefs === null) return null;
  const at = doc.updated_at;
  if (typeof at !== 'number' || !Number.isFinite(at) || typeof doc.device !== 'string') return null;
  return { prefs: { ...prefs }, updated_at: at, device: doc.device };
}

export const SYNC_STAMP_KEY = 'tarvo.sync.updatedAt';
export const PUSH_STAMP_KEY = 'tarvo.sync.pushedAt';
export const PUSH_DEVICE_KEY = 'tarvo.sync.pushedBy';

function positiveStamp(text: string | null): number {
  const n = text === null ? Number.NaN : Number(text);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export const readSyncStamp = (): number => positiveStamp(readStored(SYNC_STAMP_KEY));
export const writeSyncStamp = (at: number): void => {
  writeStored(SYNC_STAMP_KEY, String(at));
};
export const readPushStamp = (): number => positiveStamp(readStored(PUSH_STAMP_KEY));
export const writePushStamp = (at: number): void => {
  writeStored(PUSH_STAMP_KEY, String(at));
};
export const readPushDevice = (): string => readStored(PUSH_DEVICE_KEY) ?? '';
export const writePushDevice = (device: string): void => {
  writeStored(PUSH_DEVICE_KEY, device);
};

/** This device's stored value of every synced key; absent keys left out. */
export function readSyncedValues(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of SYNCED_KEYS) {
    const value = readStored(key);
    if (value !== null) out[key] = value;
  }
  return out;
}

const jsonOf = (value: unknown): string | undefined => JSON.stringify(value);

/** Same number of keys and each value's JSON text equal. */
export function sameDocument(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.hasOwn(b, k) && jsonOf(a[k]) === jsonOf(b[k]));
}

export interface MergeResult {
  document: Record<string, unknown>;
  adopt: Record<string, string>;
  push: boolean;
}

/**
 * The whole-document merge: a strictly newer remote lends every synced string value that differs
 * from the local one; otherwise the local values go into the document. Unknown keys stay.
 */
export function mergePrefs(
  local: Readonly<Record<string, string>>,
  localStamp: number,
  remote: PrefsDocument,
): MergeResult {
  const newer = remote.updated_at > localStamp;
  const document: Record<string, unknown> = { ...remote.prefs };
  const adopt: Record<string, string> = {};
  for (const key of SYNCED_KEYS) {
    const value = Object.hasOwn(remote.prefs, key) ? remote.prefs[key] : undefined;
    const mine = Object.hasOwn(local, key) ? local[key] : undefined;
    if (newer && typeof value === 'string') {
      if (value !== mine) adopt[key] = value;
      continue;
    }
    if (mine !== undefined) document[key] = mine;
  }
  return { document, adopt, push: !sameDocument(document, remote.prefs) };
}

// ---- the status ----------------------------------------------------------------------------------

export type SettingsSync =
  | { state: 'off'; reason: 'disconnected' | 'unsupported' }
  | { state: 'synced'; device: string; at: number; own: boolean; refused?: string[] };

const OFF: SettingsSync = Object.freeze({ state: 'off', reason: 'disconnected' });
let status: SettingsSync = OFF;
const statusListeners = new Set<() => void>();

function sameStatus(a: SettingsSync, b: SettingsSync): boolean {
  if (a.state === 'off' || b.state === 'off')
    return (
      a.state === b.state && (a as { reason: string }).reason === (b as { reason: string }).reason
    );
  return (
    a.device === b.device &&
    a.at === b.at &&
    a.own === b.own &&
    (a.refused ?? []).join('\n') === (b.refused ?? []).join('\n')
  );
}

function setStatus(next: SettingsSync): void {
  if (sameStatus(status, next)) return;
  status = next;
  for (const listener of [...statusListeners]) listener();
}

export function settingsSyncStatus(): SettingsSync {
  return status;
}

export function subscribeSettingsSync(listener: () => void): () => void {
  const entry = () => listener();
  statusListeners.add(entry);
  return () => {
    statusListeners.delete(entry);
  };
}

export function resetSettingsSyncStatus(): void {
  setStatus(OFF);
}

export function useSettingsSyncStatus(): SettingsSync {
  return useSyncExternalStore(subscribeSettingsSync, settingsSyncStatus, settingsSyncStatus);
}

// ---- targets ---------------------------------------------------------------------------------------

export interface SyncTarget {
  /** The connection's client machine id. */
  id: string;
  /** The daemon it reaches: connections with one key are one document. */
  machineKey: string;
  revision: number;
  changed: EventFrame | null;
  /** This device holds the "machine" scope there. */
  canPush: boolean;
  /** On a fleet member: whether the per-key path may push ("view" held there). */
  fleetPush?: boolean;
  request: ControlRequester;
}

export type TargetWrap = (target: SyncTarget, entry: MachineConnection) => SyncTarget;

const hasMachineScope = (entry: MachineConnection): boolean => {
  const scopes = entry.daemon?.scopes;
  return scopes === undefined || scopes.includes('machine');
};

/**
 * The pool's connections that can carry the document: connected, with a hello, pinnable; a
 * fleet-capable hello whose tree has not arrived gives none (it may be a fleet member).
 */
export function syncTargetsOf(
  pool: Pick<LiveSource, 'pinRequester'>,
  connections: Readonly<Record<string, MachineConnection>>,
  wrap: TargetWrap = (t) => t,
): SyncTarget[] {
  const targets: SyncTarget[] = [];
  for (const id of Object.keys(connections).sort()) {
    const entry = connections[id];
    const hello = entry?.daemon ?? null;
    if (entry === undefined || entry.conn !== 'connected' || hello === null) continue;
    if (hello.fleet !== undefined && entry.stateDaemon !== hello) continue;
    const pinned = pool.pinRequester(id);
    if (pinned === null) continue;
    const target: SyncTarget = {
      id,
      machineKey: hello.machineId ?? `client:${id}`,
      revision: entry.connectionRevision,
      changed: entry.prefsChanged,
      canPush: hasMachineScope(entry),
      request: pinned.request,
    };
    targets.push(wrap(target, entry));
  }
  return targets;
}

// ---- the hub -----------------------------------------------------------------------------------------

export interface SyncDeps {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  viewerMayAdopt?: () => boolean;
}

export const browserSyncDeps: SyncDeps = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

interface MachineRecord {
  key: string;
  fleet: boolean;
  lead: SyncTarget;
  via: SyncTarget;
  members: SyncTarget[];
  remote: Record<string, unknown>;
  remoteAt: number;
  seen: PrefsDocument | null;
  seenOrder: number;
  pullOwed: boolean;
  unsupported: boolean;
  chain: Promise<void>;
  lastChanged: Map<string, EventFrame | null>;
  refused: string[];
}

const pairKey = (at: number, device: string): string => `${at}\u0000${device}`;

function stringList(value: unknown): string[] {
  return Array.isArray(value)
    ? [...new Set(value.filter((v): v is string => typeof v === 'string'))].sort()
    : [];
}

export class SyncHub {
  private readonly records = new Map<string, MachineRecord>();
  private timer: unknown = null;
  private fresh = false;
  private adopting = false;
  private disposed = false;
  private order = 0;
  private gate = true;
  private readonly ownPushes = new Set<string>();
  private readonly stopStorage: () => void;

  constructor(
    private readonly deps: SyncDeps = browserSyncDeps,
    private readonly onAdopt: () => void = () => {},
  ) {
    this.stopStorage = subscribeStored((key) => {
      if (this.disposed || this.adopting || !SYNCED.has(key)) return;
      if ([...this.records.values()].some((r) => !r.unsupported)) this.schedule(true);
    });
  }

  /** Hands the hub the targets of a render and the app's answer of the view-only gate. */
  update(targets: readonly SyncTarget[], viewerMayAdopt = true): void {
    if (this.disposed) return;
    const groups = new Map<string, SyncTarget[]>();
    for (const t of targets) {
      const list = groups.get(t.machineKey);
      if (list === undefined) groups.set(t.machineKey, [t]);
      else list.push(t);
    }
    for (const key of [...this.records.keys()]) if (!groups.has(key)) this.records.delete(key);
    for (const [key, members] of groups) {
      const lead = members[0];
      if (lead === undefined) continue;
      const held = this.records.get(key);
      if (held === undefined || held.lead.id !== lead.id || held.lead.revision !== lead.revision) {
        const record: MachineRecord = {
          key,
          fleet: key.startsWith('fleet:'),
          lead,
          via: lead,
          members,
          remote: {},
          remoteAt: 0,
          seen: null,
          seenOrder: 0,
          pullOwed: true,
          unsupported: false,
          chain: Promise.resolve(),
          lastChanged: new Map(members.map((m) => [m.id, m.changed])),
          refused: [],
        };
        this.records.set(key, record);
        this.queue(record, () => this.pull(record, record.via, true));
        continue;
      }
      held.lead = lead;
      held.members = members;
      const via = members.find((m) => m.id === held.via.id && m.revision === held.via.revision);
      if (via === undefined) {
        held.via = lead;
        held.pullOwed = true;
      } else held.via = via;
      const moved = members.filter(
        (m) => m.changed !== null && m.changed !== (held.lastChanged.get(m.id) ?? null),
      );
      for (const m of members) held.lastChanged.set(m.id, m.changed);
      if (moved.length > 0 && !held.unsupported) {
        if (held.fleet) this.queue(held, () => this.readMembers(held, moved));
        else this.queue(held, () => this.pull(held, held.via, true));
      }
    }
    this.checkGate(viewerMayAdopt);
    this.publish();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopStorage();
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
    this.records.clear();
  }

  private current(record: MachineRecord): boolean {
    return !this.disposed && this.records.get(record.key) === record;
  }

  private queue(record: MachineRecord, task: () => Promise<unknown>): void {
    record.chain = record.chain.then(task).then(
      () => undefined,
      () => undefined,
    );
  }

  private gateOpen(): boolean {
    return this.gate && (this.deps.viewerMayAdopt?.() ?? true);
  }

  private checkGate(answer: boolean): void {
    const was = this.gate;
    this.gate = answer;
    if (was || !answer) return;
    for (const record of this.records.values()) {
      if (record.lead.canPush || record.unsupported || record.seen === null) continue;
      this.queue(record, () => this.pull(record, record.via, true));
    }
  }

  private adoptable(record: MachineRecord, doc: PrefsDocument): boolean {
    if (doc.updated_at - this.deps.now() > MAX_ADOPT_AHEAD_MS) return false;
    if (record.lead.canPush) return true;
    const administered = [...this.records.values()].some((r) => r.lead.canPush);
    return !administered && this.gateOpen();
  }

  private pushable(record: MachineRecord): boolean {
    return record.lead.canPush || record.lead.fleetPush === true;
  }

  /** Raises the local stamp; answers whether it rose. */
  private raiseStamp(at: number): boolean {
    if (at <= readSyncStamp()) return false;
    writeSyncStamp(at);
    return true;
  }

  private observe(record: MachineRecord, doc: PrefsDocument): void {
    const seen = record.seen;
    if (seen === null || seen.updated_at !== doc.updated_at || seen.device !== doc.device) {
      this.order += 1;
      record.seenOrder = this.order;
    }
    record.seen = doc;
  }

  /** Writes adopted values to storage and fans out; answers whether anything was adopted. */
  private adopt(values: Readonly<Record<string, string>>): boolean {
    const keys = Object.keys(values);
    if (keys.length === 0) return false;
    this.adopting = true;
    try {
      for (const key of keys) writeStored(key, values[key] ?? '');
    } finally {
      this.adopting = false;
    }
    reloadPreferences();
    this.onAdopt();
    this.fanOut();
    return true;
  }

  /** After an adoption the machines left behind are brought up to the adopted copy. */
  private fanOut(): void {
    if ([...this.records.values()].some((r) => this.pushable(r) && !r.unsupported))
      this.schedule(false);
  }

  private settleBase(
    record: MachineRecord,
    doc: PrefsDocument,
    given?: Record<string, unknown>,
  ): void {
    const base: Record<string, unknown> = { ...(given ?? readFleetBase(record.key) ?? {}) };
    const local = readSyncedValues();
    for (const key of SYNCED_KEYS) {
      const mine = Object.hasOwn(local, key) ? local[key] : undefined;
      const theirs = Object.hasOwn(doc.prefs, key) ? doc.prefs[key] : undefined;
      if (mine !== undefined && jsonOf(mine) === jsonOf(theirs)) base[key] = mine;
      else if (mine === undefined && theirs === undefined) delete base[key];
    }
    writeFleetBase(record.key, base);
  }

  /** Reads the document through `conn`; answers whether it was read. */
  private async pull(
    record: MachineRecord,
    conn: SyncTarget,
    pushAfter: boolean,
    base?: Record<string, unknown>,
  ): Promise<boolean> {
    let answer: unknown;
    try {
      answer = await conn.request('prefs.get');
    } catch (error) {
      if (!this.current(record)) return false;
      if (isUnsupportedRefusal(error)) record.unsupported = true;
      else record.pullOwed = true;
      this.publish();
      return false;
    }
    if (!this.current(record)) return false;
    const doc = usableDocument(answer);
    if (doc === null) {
      record.pullOwed = true;
      this.publish();
      return false;
    }
    record.pullOwed = false;
    record.via = conn;
    record.remote = doc.prefs;
    record.remoteAt = doc.updated_at;
    this.observe(record, doc);
    if (this.adoptable(record, doc)) {
      const fleetBase = record.fleet ? (base ?? readFleetBase(record.key)) : null;
      const local = readSyncedValues();
      const merged =
        fleetBase !== null
          ? mergeFleetPrefs(local, fleetBase, doc, SYNCED_KEYS)
          : mergePrefs(local, readSyncStamp(), doc);
      const rose = this.raiseStamp(doc.updated_at);
      // A copy taken at a newer stamp goes to the machines left behind, even when its values
      // were here already (another window of this device may have written them first).
      if (!this.adopt(merged.adopt) && rose) this.fanOut();
      if (record.fleet) this.settleBase(record, doc, base);
    } else if (record.fleet) {
      const stored = readFleetBase(record.key);
      this.settleBase(record, doc, stored ?? this.ownSynced(doc));
    }
    this.publish();
    if (pushAfter && this.current(record)) await this.push(record);
    return true;
  }

  /** The document's own synced keys, as the base a device starts from when it takes nothing. */
  private ownSynced(doc: PrefsDocument): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (const key of SYNCED_KEYS) if (Object.hasOwn(doc.prefs, key)) out[key] = doc.prefs[key];
    return out;
  }

  /** Several members of a fleet announced a change: read each against one earlier base. */
  private async readMembers(record: MachineRecord, moved: readonly SyncTarget[]): Promise<void> {
    const base = readFleetBase(record.key) ?? {};
    const order = [...moved].sort((a, b) => stampOf(b.changed) - stampOf(a.changed));
    let missed = false;
    for (const member of order) {
      if (!this.current(record)) return;
      const read = await this.pull(record, member, false, base);
      if (!read) {
        record.lastChanged.delete(member.id);
        missed = true;
      }
    }
    if (!this.current(record)) return;
    if (missed) record.pullOwed = true;
    await this.push(record);
  }

  private async push(record: MachineRecord, roundStamp?: number): Promise<void> {
    if (!this.pushable(record) || record.unsupported || record.pullOwed) return;
    const local = readSyncedValues();
    const document: Record<string, unknown> = { ...record.remote };
    const base = record.fleet ? (readFleetBase(record.key) ?? {}) : null;
    for (const key of Object.keys(local)) {
      if (base !== null && jsonOf(local[key]) === jsonOf(base[key])) continue;
      document[key] = local[key];
    }
    if (sameDocument(document, record.remote)) return;
    const localStamp = readSyncStamp();
    let minted = roundStamp !== undefined;
    let stamp: number;
    if (roundStamp !== undefined) stamp = roundStamp;
    else if (record.remoteAt < localStamp) stamp = localStamp;
    else {
      stamp = Math.max(this.deps.now(), localStamp + 1);
      minted = true;
    }
    let answer: unknown;
    try {
      answer = await record.via.request('prefs.set', { prefs: document, updated_at: stamp });
    } catch {
      // The connection reports its own trouble; the next change tries again.
      return;
    }
    if (!this.current(record)) return;
    const doc = usableDocument(answer);
    if (doc === null) return;
    const adoptable = this.adoptable(record, doc);
    if (adoptable) this.raiseStamp(doc.updated_at);
    if (doc.updated_at === stamp && minted) {
      writePushStamp(stamp);
      writePushDevice(doc.device);
      this.ownPushes.add(pairKey(stamp, doc.device));
    }
    this.observe(record, doc);
    record.remote = doc.prefs;
    record.remoteAt = doc.updated_at;
    if (record.fleet) record.refused = stringList(asObject(answer)?.refused);
    if (doc.updated_at !== stamp && adoptable) {
      const now = readSyncedValues();
      let merged: MergeResult;
      if (base !== null) {
        const withRefused: Record<string, unknown> = { ...base };
        for (const key of record.refused) withRefused[key] = now[key];
        merged = mergeFleetPrefs(now, withRefused, doc, SYNCED_KEYS);
      } else merged = mergePrefs(now, 0, doc);
      this.adopt(merged.adopt);
    }
    if (record.fleet) this.settleBase(record, doc);
    this.publish();
  }

  private schedule(fresh: boolean): void {
    if (this.disposed) return;
    this.fresh ||= fresh;
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = this.deps.setTimeout(() => this.round(), PUSH_DEBOUNCE_MS);
  }

  private round(): void {
    this.timer = null;
    if (this.disposed) return;
    let stamp: number | undefined;
    if (this.fresh) {
      // One stamp for every machine, floored above the local stamp so that a clock running
      // behind never loses this change.
      stamp = Math.max(this.deps.now(), readSyncStamp() + 1);
      writeSyncStamp(stamp);
    }
    this.fresh = false;
    for (const record of this.records.values()) {
      if (record.unsupported) continue;
      this.queue(record, async () => {
        if (record.pullOwed) await this.pull(record, record.via, false);
        if (this.current(record)) await this.push(record, stamp);
      });
    }
  }

  private isOwn(doc: PrefsDocument): boolean {
    if (doc.updated_at <= 0) return false;
    if (readPushStamp() === doc.updated_at && readPushDevice() === doc.device) return true;
    return this.ownPushes.has(pairKey(doc.updated_at, doc.device));
  }

  private publish(): void {
    if (this.disposed) return;
    const records = [...this.records.values()];
    if (records.length === 0) {
      setStatus(OFF);
      return;
    }
    let best: { doc: PrefsDocument; own: boolean; order: number } | null = null;
    for (const r of records) {
      if (r.seen === null || r.unsupported) continue;
      const candidate = { doc: r.seen, own: this.isOwn(r.seen), order: r.seenOrder };
      if (
        best === null ||
        candidate.doc.updated_at > best.doc.updated_at ||
        (candidate.doc.updated_at === best.doc.updated_at &&
          ((candidate.own && !best.own) ||
            (candidate.own === best.own && candidate.order < best.order)))
      )
        best = candidate;
    }
    if (best !== null) {
      const refused = [...new Set(records.flatMap((r) => r.refused))].sort();
      const next: SettingsSync = {
        state: 'synced',
        device: best.doc.device,
        at: best.doc.updated_at,
        own: best.own,
      };
      if (refused.length > 0) next.refused = refused;
      setStatus(next);
      return;
    }
    if (records.every((r) => r.unsupported)) setStatus({ state: 'off', reason: 'unsupported' });
  }
}

function stampOf(frame: EventFrame | null): number {
  const at = frame?.updated_at;
  return typeof at === 'number' && Number.isFinite(at) ? at : 0;
}

// ---- the appearance after an adoption --------------------------------------------------------------

/** Re-reads the stored appearance and applies it to the page, without writing storage again. */
export function applyAdoptedAppearance(root: HTMLElement): Appearance {
  const record = readAppearance();
  applyAppearance(record, root);
  return record;
}

// ---- the hook ------------------------------------------------------------------------------------------

export interface SettingsSyncOptions {
  onAdopt?: () => void;
  /** Client machine id to yes/no: the trust gate. */
  filter?: (id: string) => boolean;
  /** The active machine's own target, standing in for its pool entry; null while not connected. */
  active?: SyncTarget | null;
  activeId?: string;
  viewerMayAdopt?: boolean;
  wrap?: TargetWrap;
  deps?: SyncDeps;
}

/** The targets of one render: the pool's trusted ones but the active machine's, then its own. */
export function targetsFor(
  pool: Pick<LiveSource, 'pinRequester'>,
  connections: Readonly<Record<string, MachineConnection>>,
  options: SettingsSyncOptions,
): SyncTarget[] {
  const filter = options.filter ?? (() => true);
  const targets = syncTargetsOf(pool, connections, options.wrap).filter(
    (t) => t.id !== options.activeId && filter(t.id),
  );
  if (options.active) targets.push(options.active);
  return targets.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

/** Drives the sync through every connection of the pool; answers the status. */
export function useSettingsSyncAll(
  pool: LiveSource | null,
  options: SettingsSyncOptions,
): SettingsSync {
  // Read as the page draws the pool, so a state frame reaches the sync with the views.
  const connections = useDrawnSnapshot<Readonly<Record<string, MachineConnection>>>(
    pool ?? emptyRecordSource<MachineConnection>(),
  );
  const deps = options.deps ?? browserSyncDeps;
  const [hub, setHub] = useState<SyncHub | null>(null);
  const adopted = useRef(options.onAdopt);
  useEffect(() => {
    adopted.current = options.onAdopt;
  });
  useEffect(() => {
    const made = new SyncHub(deps, () => adopted.current?.());
    setHub(made);
    return () => made.dispose();
  }, [deps]);
  useEffect(() => {
    if (hub === null || pool === null) return;
    hub.update(targetsFor(pool, connections, options), options.viewerMayAdopt ?? true);
  });
  return useSettingsSyncStatus();
}
