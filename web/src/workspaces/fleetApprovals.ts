// Device approvals: a device whose fleet entry asks is let in by a device that administers some
// member. Allow preauthorizes the asking key on every administered member where it is not paired
// yet and then rewrites the entry without `asking`; Deny writes the entry revoked (sticky) and
// drops pending preauthorizations. An entry approved lately that has not reached an administered
// member yet makes a "too" request. The stores here are the shared state of the approval cards.

import { useSyncExternalStore } from 'react';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { asObject } from '../core/shape';
import { hasScope, isScope, scopesOf, ALL_SCOPES, type Scope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import { daemonAtLeast, PREAUTH_MIN_VERSION } from '../fleet/fleetVersions';
import type { FieldStamp } from '../records/stamps';
import type { FleetWriteResult } from './fleetCarrier';
import {
  fleetDevices,
  fleetMembers,
  scopesOnMachine,
  type FleetDeviceEntry,
  type FleetMemberEntry,
} from './fleetRecord';

export const PREAUTH_SKEW_MS = 60_000;
export const PAIRED_AT_SLACK_MS = 5_000;
export const AUTO_ALLOW_CHECK_MS = 5_000;
export const PREAUTH_LIFETIME_MS = 7 * 24 * 60 * 60 * 1000;

type Fields = Readonly<Record<string, FieldStamp>>;

// ---- small observable values -------------------------------------------------------------------

export class ValueStore<T> {
  private value: T;
  private readonly listeners = new Set<() => void>();
  constructor(initial: T) {
    this.value = initial;
  }
  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };
  get = (): T => this.value;
  set(next: T): void {
    if (Object.is(next, this.value)) return;
    this.value = next;
    for (const listener of [...this.listeners]) listener();
  }
}

export function useValueStore<T>(store: ValueStore<T>): T {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}

export interface ApproveLink {
  hello: DaemonInfo;
  revision?: number;
  live(): boolean;
  request: ControlRequester;
}

/** Fleet id -> daemon id -> a live, confirmed connection to that member. */
export type ApproveLinks = Readonly<Record<string, Readonly<Record<string, ApproveLink>>>>;

export const approveLinkStore = new ValueStore<ApproveLinks>(Object.freeze({}));
/** undefined while unknown (nothing is shown), null when this device has no key, else its fingerprint. */
export const ownKeyStore = new ValueStore<string | null | undefined>(undefined);

// ---- member devices ---------------------------------------------------------------------------------

export interface MemberDevice {
  name: string;
  enroll_key?: string;
  revoked: boolean;
  paired_at: string;
  scopes: string[];
  peer: boolean;
  connected?: boolean;
}

export interface MemberDevices {
  devices: MemberDevice[];
  preauthKeys: string[];
}

export function parseMemberDevices(reply: unknown): MemberDevices | null {
  const object = asObject(reply);
  if (object === null || !Array.isArray(object.devices)) return null;
  const devices: MemberDevice[] = [];
  for (const raw of object.devices) {
    const d = asObject(raw);
    if (d === null || typeof d.name !== 'string' || typeof d.paired_at !== 'string') continue;
    const device: MemberDevice = {
      name: d.name,
      revoked: d.revoked === true,
      paired_at: d.paired_at,
      scopes: Array.isArray(d.scopes) ? d.scopes.filter((s) => typeof s === 'string') : [],
      peer: d.peer === true,
    };
    if (typeof d.enroll_key === 'string') device.enroll_key = d.enroll_key;
    if (d.connected === true) device.connected = true;
    devices.push(device);
  }
  const preauthKeys = Array.isArray(object.preauthorizations)
    ? object.preauthorizations.flatMap((p) => {
        const key = asObject(p)?.key;
        return typeof key === 'string' ? [key] : [];
      })
    : [];
  return { devices, preauthKeys };
}

export async function readMemberDevices(link: ApproveLink): Promise<MemberDevices | null> {
  try {
    return parseMemberDevices(await link.request('devices.list'));
  } catch {
    return null;
  }
}

export function supportsPreauthorize(hello: DaemonInfo): boolean {
  return hello.fleet !== undefined && daemonAtLeast(hello, PREAUTH_MIN_VERSION);
}

const scopeOrder = (a: string, b: string): number => {
  const ia = (ALL_SCOPES as readonly string[]).indexOf(a);
  const ib = (ALL_SCOPES as readonly string[]).indexOf(b);
  if (ia !== ib) return (ia < 0 ? 99 : ia) - (ib < 0 ? 99 : ib);
  return a < b ? -1 : a > b ? 1 : 0;
};

export const sortScopes = (scopes: Iterable<string>): string[] =>
  [...new Set(scopes)].sort(scopeOrder);

/** The asked scopes plus view, kept only where this device holds them on that member. */
export function grantedScopes(asked: readonly Scope[], hello: DaemonInfo): Scope[] {
  const held = scopesOf(hello);
  const all = sortScopes(['view', ...asked]).filter(isScope);
  return held === null ? all : all.filter((s) => held.includes(s));
}

// ---- the requests ------------------------------------------------------------------------------------

export function askingEntries(fields: Fields, ownKey: string | null): FleetDeviceEntry[] {
  return fleetDevices(fields).filter(
    (e) => !e.revoked && e.key !== undefined && e.key !== ownKey && e.asking,
  );
}

export function approvedEntries(
  fields: Fields,
  now: number,
  ownKey: string | null,
): FleetDeviceEntry[] {
  return fleetDevices(fields).filter(
    (e) =>
      !e.revoked &&
      e.key !== undefined &&
      e.key !== ownKey &&
      !e.asking &&
      e.updatedAt >= now - PREAUTH_LIFETIME_MS,
  );
}

export type Standing =
  | { kind: 'approve'; scopes: Scope[] }
  | { kind: 'paired' }
  | { kind: 'needs_update' }
  | { kind: 'unreadable' }
  | { kind: 'needs_admin' }
  | { kind: 'no_remote' };

export interface JoinMember {
  machineId: string;
  name: string;
  standing: Standing;
  pairedAs?: string;
  pendingPreauth: boolean;
}

export interface JoinRequest {
  fleetId: string;
  kind: 'ask' | 'too';
  entry: FleetDeviceEntry;
  members: JoinMember[];
  trustedName: string;
  pairedSomewhere: boolean;
  checking: boolean;
}

/** Daemon id -> the member's devices, or null when they could not be read. */
export type MemberLists = Readonly<Record<string, MemberDevices | null>>;

/** A member value that the member stamped itself and that lists neither a CA nor an endpoint. */
export function listsNoRemoteListener(
  member: FleetMemberEntry,
  stamp: FieldStamp | undefined,
): boolean {
  return (
    stamp !== undefined &&
    stamp.machine_id === member.machineId &&
    member.ca === undefined &&
    member.endpoint === undefined
  );
}

export function joinRequest(
  fleetId: string,
  entry: FleetDeviceEntry,
  fields: Fields,
  links: Readonly<Record<string, ApproveLink>>,
  lists: MemberLists | null,
  kind: 'ask' | 'too',
): JoinRequest {
  const members = fleetMembers(fields).map((member): JoinMember => {
    const list = lists === null ? undefined : lists[member.machineId];
    const device = list?.devices.find((d) => !d.revoked && d.enroll_key === entry.key);
    const pendingPreauth =
      list != null && entry.key !== undefined && list.preauthKeys.includes(entry.key);
    const out = (standing: Standing): JoinMember => {
      const m: JoinMember = {
        machineId: member.machineId,
        name: member.name,
        standing,
        pendingPreauth,
      };
      if (device !== undefined) m.pairedAs = device.name;
      return m;
    };
    const link = Object.hasOwn(links, member.machineId) ? links[member.machineId] : undefined;
    if (device === undefined && listsNoRemoteListener(member, fields[`member.${member.machineId}`]))
      return out({ kind: 'no_remote' });
    if (link === undefined || !link.live() || !hasScope(link.hello, 'machine'))
      return out({ kind: 'needs_admin' });
    if (list == null)
      return out({ kind: supportsPreauthorize(link.hello) ? 'unreadable' : 'needs_update' });
    if (device !== undefined) return out({ kind: 'paired' });
    if (!supportsPreauthorize(link.hello)) return out({ kind: 'needs_update' });
    return out({
      kind: 'approve',
      scopes: grantedScopes(scopesOnMachine(entry, member.machineId), link.hello),
    });
  });
  const paired = members.find(
    (m) => m.pairedAs !== undefined && (lists?.[m.machineId] ?? null) !== null,
  );
  return {
    fleetId,
    kind,
    entry,
    members,
    trustedName: paired?.pairedAs ?? entry.name,
    pairedSomewhere: members.some((m) => m.pairedAs !== undefined),
    checking: lists === null,
  };
}

export function approveTargets(req: JoinRequest): JoinMember[] {
  if (req.checking) return [];
  return req.members.filter(
    (m) => m.standing.kind === 'approve' && (req.kind === 'ask' || !m.pendingPreauth),
  );
}

export function grantedAtMost(req: JoinRequest): string[] {
  const targets = approveTargets(req);
  if (targets.length === 0) return sortScopes(['view', ...req.entry.scopes]);
  return sortScopes(
    targets.flatMap((m) => (m.standing.kind === 'approve' ? m.standing.scopes : [])),
  );
}

export function pairedEverywhere(req: JoinRequest, noRemote: readonly string[] = []): boolean {
  if (req.checking) return false;
  const counted = req.members.filter(
    (m) => m.standing.kind !== 'no_remote' && !noRemote.includes(m.machineId),
  );
  return counted.length > 0 && counted.every((m) => m.standing.kind === 'paired');
}

export function fleetJoinRequests(
  fleetId: string,
  fields: Fields,
  links: Readonly<Record<string, ApproveLink>>,
  lists: MemberLists | null,
  now: number,
  ownKey: string | null,
): JoinRequest[] {
  const asks = askingEntries(fields, ownKey).map((e) =>
    joinRequest(fleetId, e, fields, links, lists, 'ask'),
  );
  if (lists === null) return asks;
  const too = approvedEntries(fields, now, ownKey)
    .map((e) => joinRequest(fleetId, e, fields, links, lists, 'too'))
    .filter((r) => approveTargets(r).length > 0);
  return [...asks, ...too];
}

export function administersAny(links: Readonly<Record<string, ApproveLink>>): boolean {
  return Object.values(links).some((l) => l.live() && hasScope(l.hello, 'machine'));
}

export function namesLine(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1] ?? ''}`;
}

export function approvedValue(entry: FleetDeviceEntry, name: string): Record<string, unknown> {
  const value: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(entry.rest)) if (k !== 'asking') value[k] = v;
  value.name = name;
  if (entry.key !== undefined) value.key = entry.key;
  value.scopes = [...entry.scopes];
  if (Object.keys(entry.except).length > 0) value.except = structuredClone(entry.except);
  return value;
}

export function revokedValue(entry: FleetDeviceEntry): Record<string, unknown> {
  return { name: entry.name, key: entry.key, revoked: true };
}

export const joinKey = (fleetId: string, entry: FleetDeviceEntry): string =>
  `${fleetId}/${entry.id}/${entry.updatedAt}`;

// ---- allow and deny -------------------------------------------------------------------------------------

export type FleetWrite = (
  values: Readonly<Record<string, unknown>>,
  fleetId: string,
) => Promise<FleetWriteResult[]>;

/** The entry as the merged record holds it now; null when it is gone. */
export type EntryReader = () => FleetDeviceEntry | null;

export interface MemberFailure {
  machineId: string;
  name: string;
  reason: string;
}

export interface AllowOutcome {
  done: string[];
  landed: string[];
  failed: MemberFailure[];
  noRemote: string[];
  entryWritten: boolean;
  entryError?: string;
  elsewhere?: 'denied' | 'answered' | 'gone';
  revokeFailed: MemberFailure[];
}

export interface DenyOutcome {
  written: boolean;
  error?: string;
  elsewhere?: 'answered';
  revokeFailed: MemberFailure[];
}

export const NOT_CONNECTED = 'It is not connected.';
export const NOBODY_TOOK = 'No machine you administer took it.';
export const NO_ANSWER = 'It did not answer.';
export const SAME_MOMENT = 'Another device changed this at the same moment. Try again.';

export function answeredNoRemote(error: unknown): boolean {
  return (
    error instanceof ControlError &&
    error.code === 'invalid_state' &&
    asObject(error.data)?.reason === 'no_remote'
  );
}

const messageOf = (error: unknown): string => {
  const text = error instanceof Error ? error.message : String(error ?? '');
  return text === '' ? NO_ANSWER : text;
};

type EntryWrite =
  | { kind: 'saved' }
  | { kind: 'stale'; elsewhere?: 'denied' | 'answered' }
  | { kind: 'failed'; message: string };

async function writeEntry(
  req: JoinRequest,
  value: unknown,
  write: FleetWrite,
  read: EntryReader,
): Promise<EntryWrite> {
  const field = `device.${req.entry.id}`;
  let results: FleetWriteResult[];
  try {
    results = await write({ [field]: value }, req.fleetId);
  } catch (error) {
    return { kind: 'failed', message: messageOf(error) };
  }
  const counted = results.filter((r) => !(r.lacked ?? []).includes(field));
  if (counted.some((r) => r.result === 'stale')) {
    const now = read();
    if (now?.revoked === true) return { kind: 'stale', elsewhere: 'denied' };
    if (now !== null && !now.asking) return { kind: 'stale', elsewhere: 'answered' };
    return { kind: 'stale' };
  }
  if (counted.some((r) => r.result === 'saved')) return { kind: 'saved' };
  const refusal = counted.find((r) => r.result === 'refused');
  return {
    kind: 'failed',
    message: refusal?.result === 'refused' ? refusal.message : NOBODY_TOOK,
  };
}

const inOrder = (req: JoinRequest, ids: Iterable<string>): string[] => {
  const set = new Set(ids);
  return req.members.map((m) => m.machineId).filter((id) => set.has(id));
};

const failuresInOrder = (req: JoinRequest, failures: MemberFailure[]): MemberFailure[] =>
  inOrder(
    req,
    failures.map((f) => f.machineId),
  ).map((id) => failures.find((f) => f.machineId === id) as MemberFailure);

async function revokeOn(
  req: JoinRequest,
  links: Readonly<Record<string, ApproveLink>>,
  ids: readonly string[],
): Promise<MemberFailure[]> {
  const failures: MemberFailure[] = [];
  await Promise.all(
    ids.map(async (id) => {
      const name = req.members.find((m) => m.machineId === id)?.name ?? id;
      const link = Object.hasOwn(links, id) ? links[id] : undefined;
      if (link === undefined || !link.live()) {
        failures.push({ machineId: id, name, reason: NOT_CONNECTED });
        return;
      }
      try {
        await link.request('devices.revoke_preauth', { key: req.entry.key });
      } catch (error) {
        failures.push({ machineId: id, name, reason: messageOf(error) });
      }
    }),
  );
  return failuresInOrder(req, failures);
}

export async function allowJoin(
  req: JoinRequest,
  links: Readonly<Record<string, ApproveLink>>,
  write: FleetWrite,
  now: number,
  read: EntryReader,
  previous?: AllowOutcome,
): Promise<AllowOutcome> {
  const outcome: AllowOutcome = {
    done: [...(previous?.done ?? [])],
    landed: [...(previous?.landed ?? [])],
    failed: [],
    noRemote: [...(previous?.noRemote ?? [])],
    entryWritten: previous?.entryWritten ?? false,
    revokeFailed: [],
  };
  const current = read();
  if (current === null) return { ...outcome, elsewhere: 'gone' };
  if (current.revoked) {
    outcome.revokeFailed = await revokeOn(req, links, outcome.landed);
    return { ...outcome, elsewhere: 'denied' };
  }
  const failedIds = new Set(previous?.failed.map((f) => f.machineId) ?? []);
  const targets =
    previous === undefined
      ? approveTargets(req)
      : req.members.filter((m) => failedIds.has(m.machineId));
  for (const m of req.members)
    if (m.standing.kind === 'paired' && !outcome.done.includes(m.machineId))
      outcome.done.push(m.machineId);
  const failed: MemberFailure[] = [];
  await Promise.all(
    targets.map(async (member) => {
      const link = Object.hasOwn(links, member.machineId) ? links[member.machineId] : undefined;
      if (link === undefined || !link.live()) {
        failed.push({ machineId: member.machineId, name: member.name, reason: NOT_CONNECTED });
        return;
      }
      const scopes =
        member.standing.kind === 'approve'
          ? member.standing.scopes
          : grantedScopes(scopesOnMachine(req.entry, member.machineId), link.hello);
      try {
        await link.request('devices.preauthorize', {
          key: req.entry.key,
          name: req.trustedName,
          scopes,
          // Unix milliseconds, as the daemon takes them.
          expires_at: now + PREAUTH_LIFETIME_MS - PREAUTH_SKEW_MS,
        });
        if (!outcome.done.includes(member.machineId)) outcome.done.push(member.machineId);
        if (!outcome.landed.includes(member.machineId)) outcome.landed.push(member.machineId);
      } catch (error) {
        if (answeredNoRemote(error)) {
          if (!outcome.noRemote.includes(member.machineId)) outcome.noRemote.push(member.machineId);
        } else
          failed.push({ machineId: member.machineId, name: member.name, reason: messageOf(error) });
      }
    }),
  );
  outcome.done = inOrder(req, outcome.done);
  outcome.landed = inOrder(req, outcome.landed);
  outcome.noRemote = inOrder(req, outcome.noRemote);
  outcome.failed = failuresInOrder(req, failed);
  if (req.kind === 'too' || outcome.entryWritten) return { ...outcome, entryWritten: true };
  if (outcome.landed.length === 0 && !pairedEverywhere(req, outcome.noRemote)) return outcome;
  const written = await writeEntry(req, approvedValue(req.entry, req.trustedName), write, read);
  if (written.kind === 'saved') return { ...outcome, entryWritten: true };
  if (written.kind === 'failed') return { ...outcome, entryError: written.message };
  if (written.elsewhere === 'answered')
    return { ...outcome, entryWritten: true, elsewhere: 'answered' };
  if (written.elsewhere === 'denied') {
    // The Deny won: the preauthorizations this approval sent must not outlive it.
    outcome.revokeFailed = await revokeOn(req, links, outcome.landed);
    return { ...outcome, elsewhere: 'denied' };
  }
  return { ...outcome, entryError: SAME_MOMENT };
}

export async function denyJoin(
  req: JoinRequest,
  links: Readonly<Record<string, ApproveLink>>,
  write: FleetWrite,
  read: EntryReader,
  previous?: DenyOutcome,
): Promise<DenyOutcome> {
  if (previous?.written !== true) {
    const written = await writeEntry(req, revokedValue(req.entry), write, read);
    if (written.kind === 'failed')
      return { written: false, error: written.message, revokeFailed: [] };
    if (written.kind === 'stale' && written.elsewhere === 'answered')
      return { written: false, elsewhere: 'answered', revokeFailed: [] };
    if (written.kind === 'stale' && written.elsewhere !== 'denied')
      return { written: false, error: SAME_MOMENT, revokeFailed: [] };
  }
  const targets =
    previous?.written === true
      ? previous.revokeFailed.map((f) => f.machineId)
      : req.members
          .map((m) => m.machineId)
          .filter((id) => {
            const link = Object.hasOwn(links, id) ? links[id] : undefined;
            return (
              link !== undefined &&
              link.live() &&
              hasScope(link.hello, 'machine') &&
              supportsPreauthorize(link.hello)
            );
          });
  return { written: true, revokeFailed: await revokeOn(req, links, targets) };
}

export function allowSettled(outcome: AllowOutcome): boolean {
  return (
    outcome.failed.length === 0 &&
    outcome.entryError === undefined &&
    outcome.revokeFailed.length === 0
  );
}

export function denySettled(outcome: DenyOutcome): boolean {
  return outcome.error === undefined && outcome.revokeFailed.length === 0;
}

// ---- auto-allow ---------------------------------------------------------------------------------------------

export interface PairingWindow {
  mintedAt: number;
  expiresAt: number;
}

export function autoAllowMatch(
  req: JoinRequest,
  local: MemberDevices | null,
  window: PairingWindow,
): boolean {
  if (local === null) return false;
  const asked = new Set<string>([...req.entry.scopes, ...grantedAtMost(req)]);
  asked.delete('view');
  if (asked.has('machine')) return false;
  return local.devices.some((d) => {
    if (d.revoked || d.enroll_key !== req.entry.key) return false;
    if (![...asked].every((s) => d.scopes.includes(s))) return false;
    const at = Date.parse(d.paired_at);
    return (
      Number.isFinite(at) &&
      at >= window.mintedAt - PAIRED_AT_SLACK_MS &&
      at <= window.expiresAt + PAIRED_AT_SLACK_MS
    );
  });
}

// ---- the member lists: one shared read ------------------------------------------------------------------

export interface MemberListsState {
  signature: string;
  lists: Readonly<Record<string, MemberLists>> | null;
}

export const memberListsStore = new ValueStore<MemberListsState>({ signature: '', lists: null });
let runningSignature: string | null = null;

export interface MemberRead {
  fleetId: string;
  daemonId: string;
  link: ApproveLink;
}

/** Starts one read per signature; a stored or running read of the same signature is reused. */
export function ensureMemberLists(signature: string, reads: readonly MemberRead[]): void {
  const held = memberListsStore.get();
  if (held.signature === signature && held.lists !== null) return;
  if (runningSignature === signature) return;
  runningSignature = signature;
  if (held.signature !== signature) memberListsStore.set({ signature, lists: null });
  void Promise.all(
    reads.map(async (r) => [r.fleetId, r.daemonId, await readMemberDevices(r.link)] as const),
  ).then((answers) => {
    // A read whose signature was overtaken is dropped.
    if (runningSignature !== signature) return;
    runningSignature = null;
    const lists: Record<string, Record<string, MemberDevices | null>> = {};
    for (const [fleetId, daemonId, list] of answers) {
      lists[fleetId] ??= {};
      (lists[fleetId] as Record<string, MemberDevices | null>)[daemonId] = list;
    }
    memberListsStore.set({ signature, lists });
  });
}

export function resetMemberLists(): void {
  runningSignature = null;
  memberListsStore.set({ signature: '', lists: null });
}

// ---- join states --------------------------------------------------------------------------------------

export interface JoinState {
  req: JoinRequest;
  auto: boolean;
  status: 'checking' | 'running' | 'done' | 'denied';
  outcome?: AllowOutcome;
  deny?: DenyOutcome;
  at: number;
}

export const joinStateStore = new ValueStore<Readonly<Record<string, JoinState>>>(
  Object.freeze({}),
);

export function setJoinState(key: string, state: JoinState | null): void {
  const all = joinStateStore.get();
  if (state === null) {
    if (!Object.hasOwn(all, key)) return;
    const rest = { ...all };
    delete rest[key];
    joinStateStore.set(Object.freeze(rest));
    return;
  }
  joinStateStore.set(Object.freeze({ ...all, [key]: state }));
}

export function pruneJoinStates(fleetIds: readonly string[], now: number): void {
  const all = joinStateStore.get();
  const kept = Object.entries(all).filter(
    ([, s]) => fleetIds.includes(s.req.fleetId) && s.at >= now - PREAUTH_LIFETIME_MS,
  );
  if (kept.length !== Object.keys(all).length)
    joinStateStore.set(Object.freeze(Object.fromEntries(kept)));
}
