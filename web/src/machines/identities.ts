// Which daemon each listed machine is: the machine id a daemon states in its hello, remembered per
// client machine id and, for a paired machine, bound to the certificate fingerprint it was learnt
// under (trust on first use). A changed id or certificate waits as pending until the person
// confirms it; until then the machine is unconfirmed and has no trusted id. The rule fails
// closed: an entry this client cannot fully read is tainted and never healed by a hello.
//
// Beside it, live reach: requests over a machine's pooled connection, only while that connection's
// hello carries the trusted id.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { setOwn } from '../core/bounded';
import type { EventFrame } from '../core/controlEvents';
import { isMachineId, type DaemonInfo } from '../core/hello';
import type { RequestType } from '../core/protocol';
import { asObject, hasOwn } from '../core/shape';
import type { ConnectionPool } from './pool';
import { readStoredObject, writeStored } from '../settings/storage';
import { isLocalMachineId } from './localIds';

export const MACHINE_IDS_KEY = 'tarvo.machineIds';
export const MAX_FINGERPRINT_CHARS = 128;
export const ABORTED = 'aborted';

/** Client machine id to trusted machine id. */
export type MachineIds = Readonly<Record<string, string>>;

export interface PendingIdentity {
  machineId: string;
  fingerprint: string;
}

export interface IdentityRecord {
  machineId: string;
  /** None for an entry stored before fingerprints were kept; "" for a machine without a pinned certificate. */
  fingerprint: string | null;
  pending?: PendingIdentity;
  tainted?: true;
  awaitingId?: true;
}

/** Client machine id to its remembered identity. */
export type Identities = Readonly<Record<string, IdentityRecord>>;

export interface UnconfirmedIdentity {
  /** The id the machine answers with now; none while no hello has said. */
  machineId: string | null;
  /** The certificate fingerprint now; none when not even that is known. */
  fingerprint: string | null;
  boundMachineId: string;
}

/** The least of a listed machine the identity rules read. */
export interface IdentityMachine {
  id: string;
  caFingerprint: string;
}

export interface IdentityView {
  ids: MachineIds;
  unconfirmed: Readonly<Record<string, UnconfirmedIdentity>>;
}

const EMPTY: Identities = Object.freeze({});

function own<T>(map: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(map, key) ? map[key] : undefined;
}

function withEntry<T>(
  map: Readonly<Record<string, T>>,
  key: string,
  value: T,
): Readonly<Record<string, T>> {
  const next: Record<string, T> = { ...map };
  setOwn(next, key, value);
  return next;
}

/** The trusted machine id of a client id, by own key only. */
export function machineIdOf(ids: MachineIds, clientId: string): string | null {
  return own(ids, clientId) ?? null;
}

// ---- web storage ---------------------------------------------------------------------------

function isFingerprint(value: unknown): value is string {
  return typeof value === 'string' && value.length <= MAX_FINGERPRINT_CHARS;
}

function readRecord(value: unknown): IdentityRecord | null {
  if (typeof value === 'string')
    return isMachineId(value) ? { machineId: value, fingerprint: null } : null;
  const entry = asObject(value);
  if (entry === null || !isMachineId(entry.id)) return null;
  const fpValid = !hasOwn(entry, 'fp') || isFingerprint(entry.fp);
  const fp = hasOwn(entry, 'fp') && isFingerprint(entry.fp) ? entry.fp : null;
  let pending: PendingIdentity | undefined;
  let pendingValid = true;
  if (hasOwn(entry, 'pending')) {
    const p = asObject(entry.pending);
    if (p !== null && isMachineId(p.id) && isFingerprint(p.fp))
      pending = { machineId: p.id, fingerprint: p.fp };
    else pendingValid = false;
  }
  const awaitingValid = !hasOwn(entry, 'awaiting') || (entry.awaiting === true && fp !== null);
  const record: IdentityRecord = { machineId: entry.id, fingerprint: fp };
  if (pending) record.pending = pending;
  if (hasOwn(entry, 'awaiting') && awaitingValid) record.awaitingId = true;
  if (!fpValid || !pendingValid || !awaitingValid || entry.bad === true) record.tainted = true;
  return record;
}

/** Every remembered identity; nothing when the stored value is absent or not a JSON object. */
export function readIdentities(): Identities {
  const stored = readStoredObject(MACHINE_IDS_KEY);
  if (stored === null) return EMPTY;
  const out: Record<string, IdentityRecord> = {};
  for (const [clientId, value] of Object.entries(stored)) {
    if (clientId === '') continue;
    const record = readRecord(value);
    if (record !== null) setOwn(out, clientId, record);
  }
  return out;
}

export function writeIdentities(records: Identities): void {
  const out: Record<string, unknown> = {};
  for (const [clientId, record] of Object.entries(records)) {
    const entry: Record<string, unknown> = { id: record.machineId };
    if (record.fingerprint !== null) entry.fp = record.fingerprint;
    if (record.pending)
      entry.pending = { id: record.pending.machineId, fp: record.pending.fingerprint };
    if (record.awaitingId) entry.awaiting = true;
    if (record.tainted) entry.bad = true;
    setOwn(out, clientId, entry);
  }
  writeStored(MACHINE_IDS_KEY, JSON.stringify(out));
}

// ---- the rules -----------------------------------------------------------------------------

/** The ids of the records with nothing to confirm and nothing awaited. */
export function trustedIds(records: Identities): MachineIds {
  const ids: Record<string, string> = {};
  for (const [clientId, r] of Object.entries(records)) {
    if (!r.pending && !r.tainted && !r.awaitingId) setOwn(ids, clientId, r.machineId);
  }
  return ids;
}

export function readMachineIds(): MachineIds {
  return trustedIds(readIdentities());
}

/** What the person would be asked to confirm for one record, or null when it is trusted. */
function unconfirmedRule(
  record: IdentityRecord,
  current: string | null,
): UnconfirmedIdentity | null {
  const bound = record.machineId;
  if (record.pending)
    return {
      machineId: record.pending.machineId,
      fingerprint: record.pending.fingerprint,
      boundMachineId: bound,
    };
  if (
    record.tainted ||
    (current !== null && record.fingerprint !== null && current !== record.fingerprint)
  ) {
    return { machineId: null, fingerprint: record.tainted ? null : current, boundMachineId: bound };
  }
  return null;
}

/** The ids consumers may rely on and every machine the person has to confirm, against the list. */
export function identityView(
  records: Identities,
  machines: readonly IdentityMachine[] | null,
): IdentityView {
  const listed = new Map((machines ?? []).map((m) => [m.id, m.caFingerprint]));
  const ids: Record<string, string> = {};
  const unconfirmed: Record<string, UnconfirmedIdentity> = {};
  for (const [clientId, record] of Object.entries(records)) {
    const shown = unconfirmedRule(record, listed.get(clientId) ?? null);
    if (shown !== null) setOwn(unconfirmed, clientId, shown);
    else if (!record.awaitingId) setOwn(ids, clientId, record.machineId);
  }
  return { ids, unconfirmed };
}

export function unconfirmedOf(records: Identities): Readonly<Record<string, UnconfirmedIdentity>> {
  return identityView(records, null).unconfirmed;
}

function samePending(a: PendingIdentity | undefined, id: string, fingerprint: string): boolean {
  return a !== undefined && a.machineId === id && a.fingerprint === fingerprint;
}

/** The plain id rule: a known machine may come back with a new id unless another listed one holds it. */
export function upsertMachineId(
  map: MachineIds,
  clientId: string,
  machineId: string,
  listedIds?: readonly string[],
): MachineIds {
  const current = own(map, clientId);
  if (current === machineId) return map;
  if (current !== undefined) {
    const others = listedIds ?? Object.keys(map);
    if (others.some((k) => k !== clientId && own(map, k) === machineId)) return map;
  }
  return withEntry(map, clientId, machineId);
}

export function learnMachineId(
  map: MachineIds,
  clientId: string,
  hello: DaemonInfo | null,
  listedIds?: readonly string[],
): MachineIds {
  const id = hello?.machineId;
  if (!isMachineId(id)) return map;
  return upsertMachineId(map, clientId, id, listedIds);
}

function learnLocal(
  records: Identities,
  clientId: string,
  hello: DaemonInfo,
  listedIds?: readonly string[],
): Identities {
  const plain: Record<string, string> = {};
  for (const [k, r] of Object.entries(records)) setOwn(plain, k, r.machineId);
  const id = own(learnMachineId(plain, clientId, hello, listedIds), clientId);
  if (id === undefined) return records;
  const record = own(records, clientId);
  if (
    record &&
    record.machineId === id &&
    record.fingerprint === '' &&
    !record.pending &&
    !record.tainted &&
    !record.awaitingId
  )
    return records;
  return withEntry(records, clientId, { machineId: id, fingerprint: '' });
}

/** The records after one hello, had over a connection dialled for `fingerprint`. */
export function learnIdentity(
  records: Identities,
  clientId: string,
  hello: DaemonInfo | null,
  fingerprint: string,
  listedIds?: readonly string[],
): Identities {
  const id = hello?.machineId;
  if (clientId === '' || hello === null || !isMachineId(id)) return records;
  if (isLocalMachineId(clientId)) return learnLocal(records, clientId, hello, listedIds);
  const record = own(records, clientId);
  if (record === undefined) return withEntry(records, clientId, { machineId: id, fingerprint });
  const asPending = (): Identities =>
    samePending(record.pending, id, fingerprint)
      ? records
      : withEntry(records, clientId, { ...record, pending: { machineId: id, fingerprint } });
  if (record.tainted) return asPending();
  if (record.awaitingId) {
    return fingerprint === record.fingerprint
      ? withEntry(records, clientId, { machineId: id, fingerprint })
      : asPending();
  }
  if (
    id === record.machineId &&
    (record.fingerprint === null || record.fingerprint === fingerprint)
  ) {
    if (record.fingerprint === fingerprint && !record.pending) return records;
    return withEntry(records, clientId, { machineId: id, fingerprint });
  }
  return asPending();
}

/** Adopts what the person was shown, unless the change moved since. */
export function trustIdentity(
  records: Identities,
  clientId: string,
  shown: UnconfirmedIdentity,
  currentFingerprint: string | null,
): Identities {
  const record = own(records, clientId);
  if (record === undefined) return records;
  const now = unconfirmedRule(record, currentFingerprint);
  if (
    now === null ||
    now.machineId !== shown.machineId ||
    now.fingerprint !== shown.fingerprint ||
    now.boundMachineId !== shown.boundMachineId
  )
    return records;
  if (record.pending) return withEntry(records, clientId, { ...record.pending });
  const fingerprint = shown.fingerprint ?? currentFingerprint;
  if (fingerprint === null) return forgetIdentity(records, clientId);
  return withEntry(records, clientId, {
    machineId: record.machineId,
    fingerprint,
    awaitingId: true,
  });
}

/** Drops the record, so the next hello binds afresh. */
export function forgetIdentity(records: Identities, clientId: string): Identities {
  if (!Object.hasOwn(records, clientId)) return records;
  const next = { ...records };
  delete next[clientId];
  return next;
}

// ---- live reach ----------------------------------------------------------------------------

/** What live reach reads of the pool. */
export type LiveSource = Pick<
  ConnectionPool,
  'getSnapshot' | 'clientFor' | 'pinRequester' | 'subscribe'
>;

/** A request's own time budget, for a peek; the pool's client keeps its own limits. */
export interface RequestBudget {
  timeoutMs?: number;
}

export type LiveRequest = (
  type: RequestType,
  params?: Record<string, unknown>,
  options?: RequestBudget,
) => Promise<unknown>;

export interface LiveReach {
  request: LiveRequest;
  hello: DaemonInfo;
}

/** A run over one machine: what a peek and live reach both hand it. */
export type MachineRun<T> = (request: LiveRequest, hello: DaemonInfo) => Promise<T>;

export type PeekFunction = <T>(
  machine: { id: string },
  run: MachineRun<T>,
  signal?: AbortSignal,
) => Promise<T>;

/**
 * The hello of the live connection to a machine, or none unless that connection is up, its hello
 * names the trusted id, and the pool's client still holds that very hello (a new handshake the
 * entry has not caught up with is never used).
 */
export function trustedHello(
  pool: LiveSource,
  ids: MachineIds,
  clientId: string,
): DaemonInfo | null {
  const entry = own(pool.getSnapshot(), clientId);
  if (entry === undefined || entry.conn !== 'connected') return null;
  const hello = entry.daemon;
  if (hello === null || !isMachineId(hello.machineId)) return null;
  if (hello.machineId !== machineIdOf(ids, clientId)) return null;
  return pool.clientFor(clientId)?.daemonInfo === hello ? hello : null;
}

/** Requests pinned to a machine's verified live connection, or none. */
export function liveReach(pool: LiveSource, ids: MachineIds, clientId: string): LiveReach | null {
  const hello = trustedHello(pool, ids, clientId);
  if (hello === null) return null;
  const pinned = pool.pinRequester(clientId);
  if (pinned === null) return null;
  // The pooled client keeps its own time limits; a caller's budget is not passed on.
  return { hello, request: (type, params = {}) => pinned.request(type, params) };
}

export function reachFinder(
  getPool: () => LiveSource | null,
  getIds: () => MachineIds,
): (clientId: string) => LiveReach | null {
  return (clientId) => {
    const pool = getPool();
    return pool === null ? null : liveReach(pool, getIds(), clientId);
  };
}

/**
 * Runs `run` over a live connection the way a peek would. An abort fails the run and every later
 * send with "aborted"; the connection stays open, since it is the pool's.
 */
export function runLive<T>(reach: LiveReach, run: MachineRun<T>, signal?: AbortSignal): Promise<T> {
  if (signal?.aborted) return Promise.reject(new Error(ABORTED));
  const request: LiveRequest = (type, params) =>
    signal?.aborted ? Promise.reject(new Error(ABORTED)) : reach.request(type, params);
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new Error(ABORTED));
    signal?.addEventListener('abort', onAbort, { once: true });
    const done = () => signal?.removeEventListener('abort', onAbort);
    let running: Promise<T>;
    try {
      running = run(request, reach.hello);
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(
      (value) => {
        done();
        resolve(value);
      },
      (error: unknown) => {
        done();
        reject(error);
      },
    );
  });
}

/** A peek that runs over the machine's verified live connection when there is one, else the fallback. */
export function liveFirst(
  finder: (clientId: string) => LiveReach | null,
  fallback: PeekFunction,
): PeekFunction {
  return <T>(machine: { id: string }, run: MachineRun<T>, signal?: AbortSignal) => {
    const reach = finder(machine.id);
    return reach === null ? fallback(machine, run, signal) : runLive(reach, run, signal);
  };
}

/** Hands the listener each "plugins.changed" frame that arrives on that machine's connection from now on. */
export function onPluginsChanged(
  pool: LiveSource,
  clientId: string,
  listener: (frame: EventFrame) => void,
): () => void {
  let last = own(pool.getSnapshot(), clientId)?.pluginsChanged ?? null;
  return pool.subscribe(() => {
    const frame = own(pool.getSnapshot(), clientId)?.pluginsChanged ?? null;
    if (frame === last) return;
    last = frame;
    if (frame !== null) listener(frame);
  });
}

// ---- the hook ------------------------------------------------------------------------------

export interface MachineIdsApi extends IdentityView {
  records: Identities;
  /** Adopts what the person was shown for one machine. */
  trust(clientId: string, shown: UnconfirmedIdentity): void;
  forget(clientId: string): void;
  /** Learns from a hello read over a throwaway connection, pinned to the listed certificate. */
  learn(clientId: string, hello: DaemonInfo): void;
}

/**
 * The identity store: read from storage once, taught by every pooled connection's hello once per
 * hello, under the fingerprint that connection was dialled for (never the one the list carries
 * later: a re-pair under the same client id must not file the old connection's hello under the
 * new certificate). A hello of a machine not yet listed waits for it.
 */
export function useMachineIds(
  machines: readonly IdentityMachine[],
  pool: LiveSource | null,
): MachineIdsApi {
  const [records, setRecords] = useState<Identities>(readIdentities);
  const current = useRef(records);
  const listed = useRef(machines);
  const learnt = useRef(new Map<string, DaemonInfo>());

  const commit = useCallback((next: Identities) => {
    if (next === current.current) return;
    current.current = next;
    writeIdentities(next);
    setRecords(next);
  }, []);

  useEffect(() => {
    listed.current = machines;
    if (pool === null) return undefined;
    const learn = () => {
      const list = listed.current;
      const listedIds = list.map((m) => m.id);
      const seen = learnt.current;
      let next = current.current;
      for (const [clientId, entry] of Object.entries(pool.getSnapshot())) {
        const hello = entry.daemon;
        if (hello === null) {
          seen.delete(clientId);
          continue;
        }
        if (seen.get(clientId) === hello || entry.caFingerprint === null) continue;
        if (!list.some((m) => m.id === clientId)) continue;
        seen.set(clientId, hello);
        next = learnIdentity(next, clientId, hello, entry.caFingerprint, listedIds);
      }
      commit(next);
    };
    learn();
    return pool.subscribe(learn);
  }, [pool, machines, commit]);

  const view = useMemo(() => identityView(records, machines), [records, machines]);

  const trust = useCallback(
    (clientId: string, shown: UnconfirmedIdentity) => {
      const fingerprint = listed.current.find((m) => m.id === clientId)?.caFingerprint ?? null;
      commit(trustIdentity(current.current, clientId, shown, fingerprint));
    },
    [commit],
  );
  const forget = useCallback(
    (clientId: string) => commit(forgetIdentity(current.current, clientId)),
    [commit],
  );

  const learn = useCallback(
    (clientId: string, hello: DaemonInfo) => {
      const list = listed.current;
      const machine = list.find((m) => m.id === clientId);
      if (machine === undefined) return;
      const ids = list.map((m) => m.id);
      commit(learnIdentity(current.current, clientId, hello, machine.caFingerprint, ids));
    },
    [commit],
  );

  return { ...view, records, trust, forget, learn };
}
