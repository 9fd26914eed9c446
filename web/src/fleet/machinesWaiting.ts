// What the fleet's shared tools still wait for on each member: one rule for the next steps a share
// ends on, the "Waiting on machines" list and the rail's dot, so they never disagree. A member
// whose report was never seen is left out, and so is a server whose key binding (or an allow list
// whose rules digest) is not computed here yet: a report cannot be judged against a definition
// that is not known, and where hashing never works they stay out.

import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { MachineIds } from '../machines/identities';
import { readSettingsValue, type SettingsValue } from '../settings/share/settingsShare';
import { settingsMemberAsk } from '../settings/share/sharedSettings';
import { compareBytes } from '../records/stamps';
import type { MergedRecord } from '../workspaces/carrier';
import { canonical, sha256Hex, useCapBindings } from './capDigests';
import {
  allFleetCapabilities,
  canReadCapabilities,
  capMembers,
  capTargets,
  fleetCapabilities,
  type CapMemberRow,
  reportIsCurrent,
  type CapMember,
  type FleetCapability,
  type FleetCapabilityEntry,
} from './fleetCaps';

/** What a person still has to do for one tool on one member. */
export interface ShareAsks {
  approve?: boolean;
  keys?: readonly string[];
  /** A missing program: the reported command, "" when none was named. */
  program?: string;
  adapt?: boolean;
}

/** An ask; "pending" while the report has not caught up; null when settled. */
export type MemberAsk = ShareAsks | 'pending' | null;

export interface WaitingCounts {
  approve: number;
  keys: number;
  programs: number;
  adapt: number;
  pending: number;
}

export interface MachineWaitingSummary extends WaitingCounts {
  machineId: string;
  name: string;
  clientId: string | null;
  /** Away: the counts are from its last report. */
  offline: boolean;
}

/** A server's digest (stdio) or key binding (http, sse) by field, once computed here. */
export type CurrentDefinitions = Readonly<Record<string, string>>;

export const NO_COUNTS: WaitingCounts = Object.freeze({
  approve: 0,
  keys: 0,
  programs: 0,
  adapt: 0,
  pending: 0,
});

const entryOf = (member: CapMember, key: string): FleetCapabilityEntry | undefined =>
  member.entries?.find((e) => e.key === key);

/** The ask a reported state makes; null for a settled one or a state a newer daemon added. */
export function askOfEntry(entry: FleetCapabilityEntry): ShareAsks | null {
  switch (entry.state) {
    case 'needs_approval':
      return { approve: true, keys: entry.missing ?? [] };
    case 'missing_secret':
      return { keys: entry.missing ?? [] };
    case 'needs_adapting':
      return { adapt: true };
    case 'missing_program':
      return { program: entry.program ?? '' };
    default:
      return null;
  }
}

/**
 * What a tool owes on a member: null when it is not for the member now or the member is too old;
 * undefined while the member's report is unknown; "pending" while its entry is missing, still
 * copying or not about the current definition; else the reported state's ask.
 */
export function memberAsk(
  cap: FleetCapability,
  member: CapMember,
  current: string | undefined,
): MemberAsk | undefined {
  if (!capTargets(cap.machines, member.machineId) || member.tooOld) return null;
  if (cap.kind !== 'mcp' && member.contentTooOld) return null;
  if (member.entries === undefined || member.unreported) return undefined;
  const entry = entryOf(member, cap.key);
  if (entry === undefined || entry.state === 'content_pending') return 'pending';
  if (!reportIsCurrent(cap, entry, current)) return 'pending';
  return askOfEntry(entry);
}

/** The shared allow list and its rules digest (undefined while not computed). */
export interface SettingsWaitInput {
  allow: SettingsValue | null;
  digest: string | undefined;
}

/**
 * What the shared allow list owes on a member. Deny and ask lists never wait, and an environment
 * name without a value holds nothing back, so only the allow list is judged; never while its
 * digest is not computed.
 */
export function settingsAllowAsk(
  input: SettingsWaitInput,
  member: CapMember,
): MemberAsk | undefined {
  if (input.allow === null || input.digest === undefined) return null;
  return settingsMemberAsk(input.allow, member, input.digest);
}

/** Counts one ask; an approval that also lacks keys counts under both. */
export function countAsk(counts: WaitingCounts, ask: MemberAsk | undefined): WaitingCounts {
  if (ask === null || ask === undefined) return counts;
  if (ask === 'pending') return { ...counts, pending: counts.pending + 1 };
  if (ask.adapt === true) return { ...counts, adapt: counts.adapt + 1 };
  if (ask.approve === true) {
    const keys = (ask.keys?.length ?? 0) > 0 ? 1 : 0;
    return { ...counts, approve: counts.approve + 1, keys: counts.keys + keys };
  }
  if (ask.program !== undefined) return { ...counts, programs: counts.programs + 1 };
  return { ...counts, keys: counts.keys + 1 };
}

export const countsTotal = (c: WaitingCounts): number =>
  c.approve + c.keys + c.programs + c.adapt + c.pending;

/**
 * The members that still owe something, in the record's member order: not too old, with a report
 * this client has seen, and at least one count. A server whose definition is not computed yet is
 * left out.
 */
export function machinesWaiting(
  members: readonly CapMember[],
  caps: readonly FleetCapability[],
  current: CurrentDefinitions,
  settings: SettingsWaitInput | null,
): MachineWaitingSummary[] {
  const judged = caps.filter((c) => c.kind !== 'mcp' || Object.hasOwn(current, c.key));
  return members.flatMap((m) => {
    if (m.tooOld || m.entries === undefined || m.unreported) return [];
    let counts = NO_COUNTS;
    for (const cap of judged) counts = countAsk(counts, memberAsk(cap, m, current[cap.key]));
    if (settings !== null) counts = countAsk(counts, settingsAllowAsk(settings, m));
    if (countsTotal(counts) === 0) return [];
    return [
      {
        ...counts,
        machineId: m.machineId,
        name: m.name,
        clientId: m.clientId,
        offline: !m.connected,
      },
    ];
  });
}

/**
 * Whether a summary is work a person can do from here now: online and owing an approval, a key
 * or a program. An adaptation keeps the list but not the dot, so a signal that is always on never
 * stays lit for work nobody can do from here.
 */
export const actionableNow = (s: MachineWaitingSummary): boolean =>
  !s.offline && s.approve + s.keys + s.programs > 0;

// ---- the app-wide summaries ---------------------------------------------------------------------

export interface WaitingView {
  fleetId: string;
  /** The record's members as the waiting rule reads them, for the share views' own judging. */
  members: readonly CapMember[];
  /** The members that still owe something; empty when none does. */
  summaries: readonly MachineWaitingSummary[];
}

export interface WaitingSources {
  /** The merged record of each fleet this device reads. */
  records: Readonly<Record<string, MergedRecord>>;
  rows: readonly CapMemberRow[];
  trustedIds: MachineIds;
  scopeOf: (clientId: string) => DaemonInfo | null;
}

/**
 * Each fleet whose "cap." fields this device can read, with its members and those that still owe
 * something (none while nothing is shared). `current` holds the servers' key bindings (a stdio
 * server's is its digest) and `allowDigests` each fleet's allow list digest, as far as computed.
 */
export function waitingViews(
  input: WaitingSources,
  current: CurrentDefinitions = {},
  allowDigests: Readonly<Record<string, string>> = {},
): WaitingView[] {
  return Object.keys(input.records)
    .sort()
    .flatMap((fleetId) => {
      const record = input.records[fleetId];
      if (record === undefined || !canReadCapabilities(record, input.scopeOf)) return [];
      const members = capMembers({ record, rows: input.rows, trustedIds: input.trustedIds });
      const caps = allFleetCapabilities(record.fields);
      const allow = readSettingsValue(record.fields, 'allow');
      const summaries =
        caps.length === 0 && allow === null
          ? []
          : machinesWaiting(members, caps, current, { allow, digest: allowDigests[fleetId] });
      return [{ fleetId, members, summaries }];
    });
}

/** The rules digest of each fleet's shared allow list, once computed here. */
function useAllowDigests(
  records: Readonly<Record<string, MergedRecord>>,
): Readonly<Record<string, string>> {
  const sources = useMemo(() => {
    const out: [string, string][] = [];
    for (const id of Object.keys(records).sort()) {
      const allow = readSettingsValue(records[id]?.fields ?? {}, 'allow');
      if (allow !== null) out.push([id, rulesDigestSource(allow.items)]);
    }
    return JSON.stringify(out);
  }, [records]);
  const [held, setHeld] = useState<{ sources: string; digests: Record<string, string> }>({
    sources: '[]',
    digests: {},
  });
  useEffect(() => {
    let live = true;
    const pairs = JSON.parse(sources) as [string, string][];
    void Promise.all(pairs.map(async ([id, text]) => [id, await sha256Hex(text)] as const)).then(
      (done) => {
        if (!live) return;
        const digests: Record<string, string> = {};
        for (const [id, digest] of done) if (digest !== null) digests[id] = digest;
        setHeld({ sources, digests });
      },
    );
    return () => {
      live = false;
    };
  }, [sources]);
  return held.sources === sources ? held.digests : NO_DIGESTS;
}

const NO_DIGESTS: Readonly<Record<string, string>> = Object.freeze({});

/** The rules digest of the list shown, once computed here; undefined until then. */
export function useRulesDigest(rules: readonly string[] | null): string | undefined {
  const source = rules === null ? null : rulesDigestSource(rules);
  const [held, setHeld] = useState<{ source: string; digest: string } | null>(null);
  useEffect(() => {
    if (source === null) return;
    let live = true;
    void sha256Hex(source).then((digest) => {
      if (live && digest !== null) setHeld({ source, digest });
    });
    return () => {
      live = false;
    };
  }, [source]);
  return source !== null && held?.source === source ? held.digest : undefined;
}

/** What an allow list's approval names: the rules sorted as UTF-8 bytes, in the digest form. */
export const rulesDigestSource = (rules: readonly string[]): string =>
  canonical({ rules: [...rules].sort(compareBytes) });

/**
 * The same summaries, worked out again only when a record or a machine's report changes, or a
 * server's key binding or an allow list's digest has been computed.
 */
export function useWaitingMachines(input: WaitingSources): readonly WaitingView[] {
  const { records, rows, trustedIds, scopeOf } = input;
  const servers = useMemo(
    () => Object.values(records).flatMap((r) => fleetCapabilities(r.fields)),
    [records],
  );
  const bindings = useCapBindings(servers);
  const allowDigests = useAllowDigests(records);
  return useMemo(
    () => waitingViews({ records, rows, trustedIds, scopeOf }, bindings, allowDigests),
    [records, rows, trustedIds, scopeOf, bindings, allowDigests],
  );
}

const NOTHING: readonly WaitingView[] = Object.freeze([]);
let published: readonly WaitingView[] = NOTHING;
const listeners = new Set<() => void>();

/** Published by the app; read by the Machines list, its navigation row and the rail. */
export function publishWaiting(views: readonly WaitingView[]): void {
  if (JSON.stringify(views) === JSON.stringify(published)) return;
  published = views.length === 0 ? NOTHING : Object.freeze([...views]);
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  const entry = () => listener();
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/** The waiting members as the app last published them. */
export function useMachinesWaitingNow(): readonly WaitingView[] {
  return useSyncExternalStore(subscribe, () => published);
}

/** The members of one fleet as last published; none while its record cannot be read. */
export function useCapMembersNow(fleetId: string | undefined): readonly CapMember[] {
  return useWaitingViewNow(fleetId)?.members ?? NO_MEMBERS;
}

/** One fleet's published view, or undefined while its record cannot be read. */
export function useWaitingViewNow(fleetId: string | undefined): WaitingView | undefined {
  return useMachinesWaitingNow().find((v) => v.fleetId === fleetId);
}

const NO_MEMBERS: readonly CapMember[] = Object.freeze([]);

/** The members the dots count. */
export function actionableCount(views: readonly WaitingView[]): number {
  return views.reduce((n, v) => n + v.summaries.filter(actionableNow).length, 0);
}
