// A machine's ask to join a fleet: the asks this device wrote (kept in local storage so a join
// finishes after a restart), how the record answers one, and the writes that make and withdraw it.

import { useSyncExternalStore } from 'react';
import { ControlError } from '../core/controlError';
import type { DaemonInfo } from '../core/hello';
import { asObject } from '../core/shape';
import { hasScope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import { supportsFleetAsk } from './fleetVersions';
import type { FieldStamp } from '../records/stamps';
import { recordFull } from '../machines/fleetWords';
import { isAskingValue, isFleetId, isMachineId, TOMBSTONE } from '../workspaces/fleetRecord';

export const ASKS_KEY = 'tarvo.fleetAsks';
export const FINISH_RETRY_MS = 30_000;
/** Daemons from this version take a machine's ask at `view`. */

export interface StoredAsk {
  reviewedPart: string;
  askedAt: number;
  stampAt?: number;
  cancelledAt?: number;
}

export type StoredAsks = Readonly<Record<string, Readonly<Record<string, StoredAsk>>>>;

const isPositiveSafe = (v: unknown): v is number =>
  typeof v === 'number' && Number.isSafeInteger(v) && v > 0;

function parseAsks(text: string | null): StoredAsks {
  if (text === null) return {};
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return {};
  }
  const out: Record<string, Record<string, StoredAsk>> = {};
  for (const [fleetId, machines] of Object.entries(asObject(raw) ?? {})) {
    if (!isFleetId(fleetId)) continue;
    for (const [machineId, value] of Object.entries(asObject(machines) ?? {})) {
      const v = asObject(value);
      if (!isMachineId(machineId) || v === null) continue;
      if (typeof v.reviewedPart !== 'string' || !isPositiveSafe(v.askedAt)) continue;
      const ask: StoredAsk = { reviewedPart: v.reviewedPart, askedAt: v.askedAt };
      if (isPositiveSafe(v.stampAt)) ask.stampAt = v.stampAt;
      if (isPositiveSafe(v.cancelledAt)) ask.cancelledAt = v.cancelledAt;
      (out[fleetId] ??= {})[machineId] = ask;
    }
  }
  return out;
}

// Storage that failed once is stale for the rest of the run: the asks then live in memory.
let stale = false;
let memory: StoredAsks = {};
let lastText: string | null | undefined;
const listeners = new Set<() => void>();

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readAsks(): StoredAsks {
  if (stale) return memory;
  let text: string | null;
  try {
    text = storage()?.getItem(ASKS_KEY) ?? null;
  } catch {
    return memory;
  }
  if (text !== lastText) {
    lastText = text;
    memory = parseAsks(text);
  }
  return memory;
}

function save(next: StoredAsks): void {
  memory = next;
  if (!stale) {
    try {
      const store = storage();
      if (store === null) throw new Error('no storage');
      if (Object.keys(next).length === 0) store.removeItem(ASKS_KEY);
      else store.setItem(ASKS_KEY, JSON.stringify(next));
      lastText = store.getItem(ASKS_KEY);
    } catch {
      stale = true;
    }
  }
  for (const listener of [...listeners]) listener();
}

export function storedAsk(fleetId: string, daemonId: string): StoredAsk | undefined {
  const fleet = readAsks()[fleetId];
  return fleet !== undefined && Object.hasOwn(fleet, daemonId) ? fleet[daemonId] : undefined;
}

export function rememberAsk(fleetId: string, daemonId: string, ask: StoredAsk): void {
  const all = readAsks();
  save({ ...all, [fleetId]: { ...(all[fleetId] ?? {}), [daemonId]: { ...ask } } });
}

export function forgetAsk(fleetId: string, daemonId: string): void {
  const all = readAsks();
  const fleet = all[fleetId];
  if (fleet === undefined || !Object.hasOwn(fleet, daemonId)) return;
  const rest = { ...fleet };
  delete rest[daemonId];
  const next = { ...all };
  if (Object.keys(rest).length === 0) delete next[fleetId];
  else next[fleetId] = rest;
  save(next);
}

export function markCancelled(fleetId: string, daemonId: string, at: number): void {
  const held = storedAsk(fleetId, daemonId);
  if (held === undefined) return;
  rememberAsk(fleetId, daemonId, { ...held, cancelledAt: Math.max(at, held.cancelledAt ?? 0) });
}

function subscribe(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  const onStorage = (event: StorageEvent) => {
    if (event.key === null || event.key === ASKS_KEY) listener();
  };
  globalThis.addEventListener?.('storage', onStorage);
  return () => {
    listeners.delete(entry);
    globalThis.removeEventListener?.('storage', onStorage);
  };
}

export function useStoredAsks(): StoredAsks {
  return useSyncExternalStore(subscribe, readAsks, readAsks);
}

/** For tests: forget the run's storage state. */
export function resetAskStorage(): void {
  stale = false;
  memory = {};
  lastText = undefined;
  askers.clear();
}

// The asker's name per daemon id, kept because an approved value drops `asked_by`.
const askers = new Map<string, string>();

export function noteAskedBy(daemonId: string, by: string): void {
  askers.set(daemonId, by);
}

export function askedByOf(daemonId: string): string | undefined {
  return askers.get(daemonId);
}

// ---- how the record answers ----------------------------------------------------------------------

export type MemberFieldState =
  | { kind: 'absent' }
  | { kind: 'asking'; askedBy?: string; updatedAt: number }
  | { kind: 'member'; updatedAt: number; byItself: boolean }
  | { kind: 'tombstone'; updatedAt: number };

export function memberFieldState(
  fields: Readonly<Record<string, FieldStamp>>,
  daemonId: string,
): MemberFieldState {
  const field = `member.${daemonId}`;
  const stamp = Object.hasOwn(fields, field) ? fields[field] : undefined;
  if (stamp === undefined) return { kind: 'absent' };
  if (stamp.value === TOMBSTONE) return { kind: 'tombstone', updatedAt: stamp.updated_at };
  const value = asObject(stamp.value);
  if (value === null) return { kind: 'absent' };
  if (isAskingValue(value)) {
    const state: MemberFieldState = { kind: 'asking', updatedAt: stamp.updated_at };
    if (typeof value.asked_by === 'string') state.askedBy = value.asked_by;
    return state;
  }
  return { kind: 'member', updatedAt: stamp.updated_at, byItself: stamp.machine_id === daemonId };
}

export type AskView =
  | { kind: 'none' }
  | { kind: 'asked'; askedBy?: string }
  | { kind: 'pending'; askedAt: number }
  | { kind: 'approved' }
  | { kind: 'denied' };

export function askView(field: MemberFieldState, stored: StoredAsk | undefined): AskView {
  if (field.kind === 'asking' && stored === undefined) {
    return field.askedBy === undefined
      ? { kind: 'asked' }
      : { kind: 'asked', askedBy: field.askedBy };
  }
  if (field.kind === 'asking') return { kind: 'pending', askedAt: (stored as StoredAsk).askedAt };
  if (stored === undefined) return { kind: 'none' };
  if (field.kind === 'member') return { kind: 'approved' };
  // A tombstone at or before the ask or this device's own withdrawal is not a denial.
  const since = Math.max(stored.stampAt ?? stored.askedAt, stored.cancelledAt ?? 0);
  if (field.kind === 'tombstone' && field.updatedAt > since) return { kind: 'denied' };
  return { kind: 'pending', askedAt: stored.askedAt };
}

export interface FinishAttempt {
  key: string;
  at: number;
  retry: boolean;
}

export function attemptDue(
  last: FinishAttempt | undefined,
  key: string,
  now: number,
): { due: boolean; retryAt?: number } {
  if (last === undefined) return { due: true };
  if (last.key === key && !last.retry) return { due: false };
  const retryAt = last.at + FINISH_RETRY_MS;
  return now >= retryAt ? { due: true } : { due: false, retryAt };
}

// ---- writing the ask --------------------------------------------------------------------------------

export interface AskLink {
  machineId: string;
  name: string;
  daemonId?: string;
  hello: DaemonInfo;
  request: ControlRequester;
}

export type KeptAnswer = 'denied' | 'approved' | 'asking';

export interface AskOutcome {
  asked: string[];
  failed: Record<string, string>;
  answered: Record<string, KeptAnswer>;
  stampAt?: number;
}

export interface WithdrawOutcome {
  failed: Record<string, string>;
  answered: Record<string, KeptAnswer>;
}

export const NO_LONGER_IN_FLEET = 'that machine is no longer in this fleet';
export const NEWER_ASK = 'it holds a newer ask';

/** A link where this device may write an ask: `view` there and a daemon that takes one. */
export function takesAsk(link: AskLink): boolean {
  if (!hasScope(link.hello, 'view') || link.hello.fleet === undefined) return false;
  return supportsFleetAsk(link.hello);
}

const keptAnswer = (value: unknown): KeptAnswer | null => {
  if (value === TOMBSTONE) return 'denied';
  const object = asObject(value);
  if (object === null) return null;
  return isAskingValue(object) ? 'asking' : 'approved';
};

const refusalWords = (reason: unknown): string =>
  reason === 'over_cap' ? recordFull() : String(reason);

interface OneWrite {
  took: boolean;
  failed?: string;
  kept?: KeptAnswer;
  stamp?: number;
  forbidden?: boolean;
}

async function writeMemberField(
  link: AskLink,
  fleetId: string,
  daemonId: string,
  value: unknown,
  now: number,
): Promise<OneWrite> {
  const field = `member.${daemonId}`;
  let reply: ReturnType<typeof asObject>;
  try {
    reply = asObject(
      await link.request('fleet.set', {
        fleet: { id: fleetId, fields: { [field]: { value, updated_at: now } } },
        carry: true,
      }),
    );
  } catch (error) {
    const failed = error instanceof Error ? error.message : String(error);
    return error instanceof ControlError && error.code === 'forbidden'
      ? { took: false, failed, forbidden: true }
      : { took: false, failed };
  }
  const fleet = asObject(reply?.fleet);
  if (fleet?.id !== fleetId) return { took: false, failed: NO_LONGER_IN_FLEET };
  const refused = asObject(reply?.refused) ?? {};
  if (Object.hasOwn(refused, field)) return { took: false, failed: refusalWords(refused[field]) };
  const accepted = asObject(reply?.accepted) ?? {};
  const held = asObject(asObject(fleet.fields)?.[field]);
  if (accepted[field] === false) {
    // The member kept a newer value; it is never this device's own write.
    if (held === null || !Object.hasOwn(held, 'value'))
      return { took: false, failed: `Could not read ${link.name}'s answer.` };
    const kept = keptAnswer(held.value);
    if (kept === null) return { took: false, failed: `Could not read ${link.name}'s answer.` };
    return { took: false, kept };
  }
  const stamp = held?.updated_at;
  return isPositiveSafe(stamp) ? { took: true, stamp } : { took: true };
}

export async function sendAsk(
  links: readonly AskLink[],
  fleetId: string,
  daemonId: string,
  name: string,
  now: number,
): Promise<AskOutcome> {
  const outcome: AskOutcome = { asked: [], failed: {}, answered: {} };
  for (const link of links.filter(takesAsk)) {
    const one = await writeMemberField(link, fleetId, daemonId, { name, asking: true }, now);
    if (one.took) {
      outcome.asked.push(link.machineId);
      if (one.stamp !== undefined) outcome.stampAt = Math.max(outcome.stampAt ?? 0, one.stamp);
    } else if (one.kept === 'asking') outcome.failed[link.machineId] = NEWER_ASK;
    else if (one.kept !== undefined) outcome.answered[link.machineId] = one.kept;
    else outcome.failed[link.machineId] = one.failed ?? '';
  }
  return outcome;
}

async function showsNoAsk(link: AskLink, daemonId: string): Promise<boolean> {
  try {
    const fleet = asObject(asObject(await link.request('fleet.get'))?.fleet);
    const held = asObject(asObject(fleet?.fields)?.[`member.${daemonId}`]);
    return held === null || held.value === TOMBSTONE;
  } catch {
    return false;
  }
}

export async function withdrawAsk(
  links: readonly AskLink[],
  fleetId: string,
  daemonId: string,
  now: number,
): Promise<WithdrawOutcome> {
  const outcome: WithdrawOutcome = { failed: {}, answered: {} };
  for (const link of links.filter(takesAsk)) {
    const one = await writeMemberField(link, fleetId, daemonId, TOMBSTONE, now);
    if (one.took) continue;
    if (one.kept === 'denied' || one.kept === 'approved') {
      outcome.answered[link.machineId] = one.kept;
      continue;
    }
    if (one.kept === 'asking') {
      outcome.failed[link.machineId] = NEWER_ASK;
      continue;
    }
    // A refusal for lack of scope is settled where that member holds no ask anyway.
    if (one.forbidden === true && (await showsNoAsk(link, daemonId))) continue;
    outcome.failed[link.machineId] = one.failed ?? '';
  }
  return outcome;
}
