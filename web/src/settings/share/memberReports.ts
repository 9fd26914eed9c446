// The share views' reading of what members report of a shared item: where each shared
// environment name has a value, and what a share still waits for on one member, judged against
// the definition the fleet holds now. A report that has not caught up says nothing here; the
// views then stand in with what the kind implies.

import type { CapMember } from '../../fleet/fleetCaps';
import { allFleetCapabilities } from '../../fleet/fleetCaps';
import {
  countAsk,
  countsTotal,
  memberAsk,
  NO_COUNTS,
  settingsAllowAsk,
  type MemberAsk,
  type ShareAsks,
  type WaitingCounts,
} from '../../fleet/machinesWaiting';
import {
  NEEDS_ADAPTING_THERE,
  needsKeysThere,
  needsProgramThere,
  WAITS_APPROVAL,
  waitsApprovalAndKeys,
} from '../../machines/fleetWords';
import type { FieldStamp } from '../../records/stamps';
import { targetsMember, type SettingsValue } from './settingsShare';
import { envNotSetOn, envSetOnAll, envSetOnSome, SHARED } from './shareWords';

export interface EnvStatus {
  /** Targeted members that take shared settings. */
  total: number;
  set: CapMember[];
  notSet: CapMember[];
  /** Targeted members without a loaded report of the names. */
  unknown: number;
}

/** Where a shared name has a value: only a "loaded" environment report says so. */
export function envStatus(
  value: SettingsValue,
  name: string,
  members: readonly CapMember[],
): EnvStatus {
  const out: EnvStatus = { total: 0, set: [], notSet: [], unknown: 0 };
  for (const m of members) {
    if (!targetsMember(value.machines, m.machineId) || !m.settings) continue;
    out.total += 1;
    const entry = m.entries?.find((e) => e.key === 'cap.settings.env');
    if (entry === undefined || entry.state !== 'loaded') out.unknown += 1;
    else if ((entry.missing ?? []).includes(name)) out.notSet.push(m);
    else out.set.push(m);
  }
  return out;
}

/** The one-item words of an ask, as the next steps list it. */
export function askLine(ask: ShareAsks): string {
  if (ask.adapt === true) return NEEDS_ADAPTING_THERE;
  if (ask.approve === true)
    return (ask.keys?.length ?? 0) > 0 ? waitsApprovalAndKeys(ask.keys ?? []) : WAITS_APPROVAL;
  if (ask.program !== undefined) return needsProgramThere(ask.program);
  return needsKeysThere(ask.keys ?? []);
}

/**
 * What a shared tool owes on each member by its report against the copy the fleet holds now
 * (`current`: a server's key binding as computed here): undefined where nothing can be judged (no
 * copy, an unknown member or report, a server whose binding is not computed yet).
 */
export function capAsks(
  fields: Readonly<Record<string, FieldStamp>>,
  field: string,
  members: readonly CapMember[],
  current?: string,
): (machineId: string) => MemberAsk | undefined {
  const cap = allFleetCapabilities(fields).find((c) => c.key === field);
  const judged = cap !== undefined && (cap.kind !== 'mcp' || current !== undefined);
  return (machineId) => {
    const member = members.find((m) => m.machineId === machineId);
    return !judged || member === undefined ? undefined : memberAsk(cap, member, current);
  };
}

/** A shared skill or plugin's asks: judged by the field's own digest. */
export const contentAsks = (
  fields: Readonly<Record<string, FieldStamp>>,
  field: string,
  members: readonly CapMember[],
) => capAsks(fields, field, members);

/** The members a shared tool still waits on, by the Machines page's rule. */
export function capWaitingCount(
  fields: Readonly<Record<string, FieldStamp>>,
  field: string,
  members: readonly CapMember[],
  current?: string,
): number {
  const askOf = capAsks(fields, field, members, current);
  return members.filter((m) => {
    const ask = askOf(m.machineId);
    return ask !== null && ask !== undefined;
  }).length;
}

export const contentWaitingCount = (
  fields: Readonly<Record<string, FieldStamp>>,
  field: string,
  members: readonly CapMember[],
): number => capWaitingCount(fields, field, members);

/** The note of a shared name: where it lacks a value, where it has one, or nothing reported. */
export function envNote(status: EnvStatus): string {
  if (status.notSet.length > 0) return envNotSetOn(status.notSet.map((m) => m.name));
  if (status.set.length === 0) return SHARED;
  if (status.unknown > 0) return envSetOnSome(status.set.length, status.unknown);
  return envSetOnAll(status.set.length);
}

/**
 * The members a shared allow list still waits on: each judged against the list's rules digest,
 * none while it is not computed (a report cannot be judged without it).
 */
export function allowWaitingCount(
  value: SettingsValue,
  digest: string | undefined,
  members: readonly CapMember[],
): number {
  return members.filter((m) => {
    const ask = settingsAllowAsk({ allow: value, digest }, m);
    return ask !== null && ask !== undefined;
  }).length;
}

/** A judged next step: one item's ask, or the counts of several. */
export type StepAsk = MemberAsk | { counts: WaitingCounts };

/**
 * What several shared skills or plugins owe on each member, counted by kind of action; undefined
 * while any of them cannot be judged there (the row then stands in with what the kind implies).
 */
export function manyAsks(
  fields: Readonly<Record<string, FieldStamp>>,
  keys: readonly string[],
  members: readonly CapMember[],
): (machineId: string) => StepAsk | undefined {
  const judges = keys.map((k) => capAsks(fields, k, members));
  return (machineId) => {
    const asks = judges.map((judge) => judge(machineId));
    if (asks.length === 0 || asks.some((a) => a === undefined || a === 'pending')) return undefined;
    if (asks.length === 1) return asks[0];
    const counts = asks.reduce<WaitingCounts>((c, a) => countAsk(c, a), NO_COUNTS);
    return countsTotal(counts) === 0 ? null : { counts };
  };
}
