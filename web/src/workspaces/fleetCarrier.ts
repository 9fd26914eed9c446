// The fleet carrier: which machines are members of which fleet, the fleet adapter of the record
// carrier, the one write path surfaces use to change the record (`writeFleetFields`, which mints
// the stamp on this device's clock), and the app-wide stores of each fleet's member states,
// merged record and join candidates.

import { useSyncExternalStore } from 'react';
import { ControlError } from '../core/controlError';
import type { DaemonInfo, FleetMark } from '../core/hello';
import { asObject, type JsonObject } from '../core/shape';
import { hasScope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import type { MachineConnection } from '../machines/pool';
import { canonicalJson, type FieldStamp } from '../records/stamps';
import {
  GroupStore,
  ProjectMemberStore,
  RecordReconciler,
  refusedField,
  type MemberStates,
  type MergedRecord,
  type RecordAdapter,
  type RecordGroup,
  type RecordMember,
  type ReconcileSlice,
  type ReconcilerOptions,
} from './carrier';
import {
  checkFleetFields,
  fleetFieldKnown,
  fleetWriteScopeOf,
  isFleetId,
  isMachineId,
  mergeFleetFields,
} from './fleetRecord';
import { contentMembers, mountFleetContentCarrier } from './fleetContent';
import { useSlicesFeed, type ReconcilerInputs } from './projectCarrier';

// ---- membership ------------------------------------------------------------------------------

const wellFormed = (mark: FleetMark | null | undefined): mark is FleetMark =>
  mark != null && isFleetId(mark.id) && typeof mark.digest === 'string';

/** The slice's fleet mark, unless its live hello has no `fleet` (a daemon too old for fleets). */
export function memberFleetOf(slice: ReconcileSlice): FleetMark | undefined {
  if (slice.link !== null && slice.link.hello.fleet === undefined) return undefined;
  return wellFormed(slice.machineFleet) ? slice.machineFleet : undefined;
}

/** A hello and a tree mark: the mark's fleet id, never the hello's own connect-time snapshot. */
export function liveFleetId(
  hello: DaemonInfo | null | undefined,
  mark: FleetMark | null | undefined,
): string | undefined {
  if (hello == null || hello.fleet === undefined) return undefined;
  return wellFormed(mark) ? mark.id : undefined;
}

export function treeIsLive(entry: MachineConnection): boolean {
  return entry.conn === 'connected' && entry.daemon !== null && entry.stateDaemon === entry.daemon;
}

export function liveFleetMarkOf(entry: MachineConnection): FleetMark | undefined {
  return treeIsLive(entry) ? entry.state.machine?.fleet : undefined;
}

/**
 * undefined outside a fleet or on a daemon too old; null while a fleet-capable hello's tree has
 * not arrived (callers that act on membership wait); else the fleet id.
 */
export function liveFleetIdOf(entry: MachineConnection): string | null | undefined {
  const hello = entry.daemon;
  if (hello === null || hello.fleet === undefined) return undefined;
  if (!treeIsLive(entry)) return null;
  return liveFleetId(hello, entry.state.machine?.fleet);
}

/** One group per fleet, each member once; connected daemons too old for fleets in every group. */
export function fleetGroups(slices: readonly ReconcileSlice[]): RecordGroup[] {
  const byId = new Map<string, RecordMember[]>();
  const tooOld: string[] = [];
  for (const slice of slices) {
    if (slice.link !== null && slice.link.hello.fleet === undefined) tooOld.push(slice.machineId);
    const mark = memberFleetOf(slice);
    if (mark === undefined) continue;
    const members = byId.get(mark.id) ?? [];
    if (!members.some((m) => m.machineId === slice.machineId))
      members.push({ machineId: slice.machineId, digest: mark.digest });
    byId.set(mark.id, members);
  }
  const order = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return [...byId.keys()].sort(order).map((id) => ({
    id,
    members: (byId.get(id) ?? []).sort((a, b) => order(a.machineId, b.machineId)),
    tooOld: [...tooOld].sort(order),
  }));
}

/** The single id when there is exactly one; no write or hook that names no fleet picks one of two. */
export function onlyFleet(ids: readonly string[]): string | undefined {
  return ids.length === 1 ? ids[0] : undefined;
}

// ---- the adapter -------------------------------------------------------------------------------

const MOVED_REASONS = new Set(['not_in_fleet', 'other_fleet']);

function requestOf(link: { request: ControlRequester }) {
  return link.request;
}

export const fleetAdapter: RecordAdapter = Object.freeze({
  noun: 'fleet',
  groups: fleetGroups,
  memberKey: () => '',
  get: async (_member: RecordMember, link: { request: ControlRequester }) =>
    asObject(await requestOf(link)('fleet.get'))?.fleet,
  set: async (
    _member: RecordMember,
    link: { request: ControlRequester },
    groupId: string,
    fields: Record<string, FieldStamp>,
  ) => {
    const reply = asObject(
      await requestOf(link)('fleet.set', { fleet: { id: groupId, fields }, carry: true }),
    );
    return { record: reply?.fleet, accepted: reply?.accepted, refused: reply?.refused };
  },
  checkFields: checkFleetFields,
  merge: mergeFleetFields,
  writeScopeOf: (field: string) => fleetWriteScopeOf(field),
  setScope: null,
  // A `forbidden` names its field only through the data; a `bad_request` also in its words.
  refusedField: (error: ControlError, sent: readonly string[]) => {
    if (error.code === 'forbidden') {
      const named = asObject(error.data)?.field;
      return typeof named === 'string' && sent.includes(named) ? named : null;
    }
    return refusedField(error.message, sent, error.data, 'fleet');
  },
  dropFor: (field: string) => [field],
  moved: (error: unknown) =>
    error instanceof ControlError &&
    error.code === 'invalid_state' &&
    MOVED_REASONS.has(String(asObject(error.data)?.reason)),
  // Two values can share one stamp, so a refusal of one says nothing of the other.
  finalKey: (field: string, stamp: FieldStamp) =>
    [field, String(stamp.updated_at), stamp.machine_id, canonicalJson(stamp.value)].join('\u0000'),
  finalRefusals: true,
  knows: (hello: DaemonInfo, field: string) => fleetFieldKnown(hello, field),
});

// ---- writing from a surface -----------------------------------------------------------------------

export type FleetWriteOutcome =
  | { result: 'saved' }
  | { result: 'stale' }
  | { result: 'refused'; message: string; fields?: string[] }
  | { result: 'lacks_scope' }
  | { result: 'not_connected' }
  | { result: 'too_old' };

export type FleetWriteResult = { machineId: string; lacked?: string[] } & FleetWriteOutcome;

export const NO_MACHINE_CONNECTED = 'No machine is connected, so nothing was saved.';
export const TWO_FLEETS_VISIBLE =
  'More than one fleet is visible, so the write must name the fleet.';
export const NO_FLEET_REACH = 'This device may not change the fleet on any connected machine.';

export interface FleetWriteOptions {
  /** A device's own "device." field, which a member takes at `view`. */
  ownEntry?: string;
}

export class FleetReconciler extends RecordReconciler {
  constructor(options: ReconcilerOptions) {
    super(fleetAdapter, options);
  }

  /**
   * Writes `values` as this device, the originator: members one after another, the first
   * acceptance's stamp reused by every later member. Callers read the outcomes; a refusal does
   * not reject.
   */
  async writeFleetFields(
    values: Readonly<Record<string, unknown>>,
    fleetId?: string,
    options: FleetWriteOptions = {},
  ): Promise<FleetWriteResult[]> {
    const names = Object.keys(values);
    if (names.length === 0) return [];
    const groups = this.groups();
    if (fleetId === undefined && groups.length > 1) throw new Error(TWO_FLEETS_VISIBLE);
    const group = fleetId === undefined ? groups[0] : groups.find((g) => g.id === fleetId);
    if (group === undefined || this.disposed) throw new Error(NO_MACHINE_CONNECTED);
    const outcomes = new Map<string, FleetWriteResult>();
    const reachable: {
      machineId: string;
      lacked: string[];
      hello: DaemonInfo;
      request: ControlRequester;
      live: () => boolean;
    }[] = [];
    for (const member of group.members) {
      const link = this.sliceOf(member.machineId)?.link ?? null;
      if (link === null || !link.live()) {
        outcomes.set(member.machineId, { machineId: member.machineId, result: 'not_connected' });
        continue;
      }
      const lacked = names.filter(
        (f) => !hasScope(link.hello, f === options.ownEntry ? 'view' : fleetWriteScopeOf(f)),
      );
      if (lacked.length === names.length) {
        outcomes.set(member.machineId, {
          machineId: member.machineId,
          result: 'lacks_scope',
          lacked,
        });
        continue;
      }
      reachable.push({
        machineId: member.machineId,
        lacked,
        hello: link.hello,
        request: link.request,
        live: link.live,
      });
    }
    const connected =
      group.members.length -
      [...outcomes.values()].filter((o) => o.result === 'not_connected').length;
    if (connected === 0) throw new Error(NO_MACHINE_CONNECTED);
    if (reachable.length === 0) throw new Error(NO_FLEET_REACH);
    const updatedAt = this.timers.now();
    const minted = new Map<string, FieldStamp>();
    const answered = new Set<string>();
    for (const member of reachable) {
      const withLacked = (o: FleetWriteOutcome): FleetWriteResult =>
        member.lacked.length > 0
          ? { machineId: member.machineId, lacked: member.lacked, ...o }
          : { machineId: member.machineId, ...o };
      const fields: Record<string, Partial<FieldStamp>> = {};
      for (const field of names) {
        if (member.lacked.includes(field)) continue;
        const stamp = minted.get(field);
        if (stamp !== undefined) fields[field] = { ...stamp };
        else if (!answered.has(field))
          fields[field] = { value: values[field], updated_at: updatedAt };
      }
      const sent = Object.keys(fields);
      if (sent.length === 0) {
        outcomes.set(member.machineId, withLacked({ result: 'stale' }));
        continue;
      }
      let reply: JsonObject | null;
      try {
        reply = asObject(
          await member.request('fleet.set', { fleet: { id: group.id, fields }, carry: true }),
        );
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        outcomes.set(
          member.machineId,
          withLacked(member.live() ? { result: 'refused', message } : { result: 'not_connected' }),
        );
        continue;
      }
      if (asObject(reply?.fleet)?.id !== group.id) {
        outcomes.set(
          member.machineId,
          withLacked({ result: 'refused', message: 'that machine is no longer in this fleet' }),
        );
        continue;
      }
      const accepted = asObject(reply?.accepted) ?? {};
      const refused = asObject(reply?.refused) ?? {};
      for (const field of sent) {
        answered.add(field);
        if (accepted[field] === true && !minted.has(field) && isMachineId(member.hello.machineId))
          minted.set(field, {
            value: values[field],
            updated_at: updatedAt,
            machine_id: member.hello.machineId,
          });
      }
      const overCap = sent.filter((f) => refused[f] === 'over_cap').sort();
      if (overCap.length > 0) {
        outcomes.set(
          member.machineId,
          withLacked({
            result: 'refused',
            message: `over a cap of the fleet record: ${overCap.join(', ')}`,
            fields: overCap,
          }),
        );
        continue;
      }
      const all = sent.every((f) => accepted[f] === true);
      outcomes.set(member.machineId, withLacked({ result: all ? 'saved' : 'stale' }));
    }
    return [
      ...group.members.flatMap((m) => {
        const o = outcomes.get(m.machineId);
        return o === undefined ? [] : [o];
      }),
      ...group.tooOld.map((machineId): FleetWriteResult => ({ machineId, result: 'too_old' })),
    ];
  }
}

// ---- the app's stores ----------------------------------------------------------------------------

export const fleetMemberStore = new ProjectMemberStore();

/** Merged record by fleet id; notifies only on a change of the serialised record. */
export class FleetRecordStore extends GroupStore<MergedRecord> {}

export const fleetRecordStore = new FleetRecordStore();
let mounted: FleetReconciler | null = null;

/** The app's fleet write: refused while no reconciler is mounted. */
export function writeFleetFields(
  values: Readonly<Record<string, unknown>>,
  fleetId?: string,
  options?: FleetWriteOptions,
): Promise<FleetWriteResult[]> {
  return mounted === null
    ? Promise.reject(new Error(NO_MACHINE_CONNECTED))
    : mounted.writeFleetFields(values, fleetId, options);
}

/** Member states once a pass of the fleet (the only one when none is named) has run now. */
export function reconcileFleetNow(fleetId?: string): Promise<MemberStates> {
  const id = fleetId ?? onlyFleet(Object.keys(fleetMemberStore.getSnapshot()));
  if (id === undefined) return Promise.resolve({});
  return mounted === null
    ? Promise.resolve(fleetMemberStore.statesOf(id))
    : mounted.reconcileNow(id);
}

export function useReconcileFleetNow(): typeof reconcileFleetNow {
  return reconcileFleetNow;
}

// ---- join candidates -------------------------------------------------------------------------------

export interface LiveCandidate {
  machineId: string;
  name: string;
  hello: DaemonInfo | null;
  /** The tree's settings block; one shared empty object for a tree without one; undefined before a tree. */
  settings: Readonly<Record<string, unknown>> | undefined;
  inFleet: boolean;
  lastConnectedAt: number | null;
  request: ControlRequester | null;
  revision: number | null;
}

const NO_SETTINGS: Readonly<Record<string, unknown>> = Object.freeze({});

export function fleetCandidates(
  slices: readonly ReconcileSlice[],
  connections: Readonly<Record<string, MachineConnection>>,
): LiveCandidate[] {
  return slices.map((slice) => {
    const entry = Object.hasOwn(connections, slice.machineId)
      ? connections[slice.machineId]
      : undefined;
    const hello = slice.link?.hello ?? null;
    const treeArrived = entry?.stateDaemon != null;
    return {
      machineId: slice.machineId,
      name: hello?.machineName ?? entry?.state.machine?.name ?? slice.machineId,
      hello,
      settings: treeArrived ? (entry?.state.settings ?? NO_SETTINGS) : undefined,
      inFleet: memberFleetOf(slice) !== undefined,
      lastConnectedAt: entry?.lastConnectedAt ?? null,
      request: slice.link?.request ?? null,
      revision: slice.link?.revision ?? null,
    };
  });
}

let candidates: readonly LiveCandidate[] = Object.freeze([]);
const candidateListeners = new Set<() => void>();

function sameCandidate(a: LiveCandidate, b: LiveCandidate): boolean {
  return (
    a.machineId === b.machineId &&
    a.name === b.name &&
    a.hello === b.hello &&
    a.settings === b.settings &&
    a.inFleet === b.inFleet &&
    a.lastConnectedAt === b.lastConnectedAt &&
    (a.request === null) === (b.request === null) &&
    a.revision === b.revision
  );
}

export function publishFleetCandidates(list: readonly LiveCandidate[]): void {
  if (
    list.length === candidates.length &&
    list.every((c, i) => sameCandidate(c, candidates[i] as LiveCandidate))
  )
    return;
  candidates = Object.freeze([...list]);
  for (const listener of [...candidateListeners]) listener();
}

export function fleetCandidatesNow(): readonly LiveCandidate[] {
  return candidates;
}

function subscribeCandidates(listener: () => void): () => void {
  const entry = () => listener();
  candidateListeners.add(entry);
  return () => {
    candidateListeners.delete(entry);
  };
}

export function useFleetCandidates(): readonly LiveCandidate[] {
  return useSyncExternalStore(subscribeCandidates, fleetCandidatesNow, fleetCandidatesNow);
}

// ---- the hooks --------------------------------------------------------------------------------------

/** Mounted once by the app beside the shared workspace reconciler. */
export function useFleetReconciler(inputs: ReconcilerInputs): void {
  const pool = inputs.pool;
  useSlicesFeed(
    inputs,
    () => {
      const reconciler = new FleetReconciler({
        store: fleetMemberStore,
        onRecord: (id, record) => fleetRecordStore.set(id, record),
      });
      mounted = reconciler;
      // Shared skills and plugins are copied between the same slices' daemons.
      const content = mountFleetContentCarrier();
      return {
        update: (slices) => {
          reconciler.update(slices);
          if (pool !== null)
            content.update(
              contentMembers(slices, pool.getSnapshot(), (slice) => memberFleetOf(slice)?.id),
            );
        },
        dispose: () => {
          if (mounted === reconciler) mounted = null;
          content.dispose();
          reconciler.dispose();
          fleetMemberStore.clear();
          fleetRecordStore.clear();
          publishFleetCandidates([]);
        },
      };
    },
    (slices) => {
      if (pool !== null) publishFleetCandidates(fleetCandidates(slices, pool.getSnapshot()));
    },
  );
}

const NO_STATES: MemberStates = Object.freeze({});

export function useFleetMemberStates(fleetId?: string): MemberStates {
  const all = useSyncExternalStore(fleetMemberStore.subscribe, fleetMemberStore.getSnapshot);
  const id = fleetId ?? onlyFleet(Object.keys(all));
  return id !== undefined && Object.hasOwn(all, id) ? (all[id] ?? NO_STATES) : NO_STATES;
}

export function useFleetRecord(fleetId?: string): MergedRecord | null {
  const all = useSyncExternalStore(fleetRecordStore.subscribe, fleetRecordStore.getSnapshot);
  const id = fleetId ?? onlyFleet(Object.keys(all));
  return id !== undefined && Object.hasOwn(all, id) ? (all[id] ?? null) : null;
}
