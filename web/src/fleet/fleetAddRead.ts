// The read behind adding a machine to the fleet (and behind its ask): the one fleet this device
// sees, the machine outside it, the members that can be read, their records checked to agree,
// and the plan made from the first one. A read answers a review, a sentence, or "still waiting".

import { readClaudeToolSwitches } from '../core/claudeTools';
import { isMachineId } from '../core/hello';
import { asObject } from '../core/shape';
import { hasScope } from '../core/trust';
import type { ControlRequester } from '../core/types/connection';
import {
  askNotAllowedNow,
  askDenied,
  asSentence,
  fleetCatchingUp,
  notConnected,
} from '../machines/fleetWords';
import { canonicalJson, type FieldStamp } from '../records/stamps';
import type { MemberStates } from '../workspaces/carrier';
import { parseMemberDevices, type ApproveLinks } from '../workspaces/fleetApprovals';
import { onlyFleet, type LiveCandidate } from '../workspaces/fleetCarrier';
import { fleetMembers } from '../workspaces/fleetRecord';
import {
  addPlan,
  addStatus,
  adminMembers,
  askMembers,
  readFleet,
  recordFleetName,
  type AddLink,
  type AddMember,
  type AddPlan,
  type OwnSettingNames,
} from './fleetAdd';
import { askView, memberFieldState, type StoredAsk } from './fleetAsks';

export type AddMode = 'add' | 'ask' | 'finish';

export interface ReviewLink extends AddLink {
  hello: NonNullable<LiveCandidate['hello']>;
  revision: number | null;
}

export interface Review {
  mode: AddMode;
  machine: { machineId: string; name: string; daemonId: string };
  fleet: { id: string; name: string };
  plan: AddPlan;
  target: ReviewLink;
  readers: ReviewLink[];
  admins: ReviewLink[];
  /** Names of the members the record lists that were not read: they learn it from the first admin. */
  others: string[];
}

export type Approval = 'denied' | 'lagging';

export type GatherResult = Review | { error: string; approval?: Approval } | { waiting: true };

export const isReview = (r: GatherResult): r is Review => 'plan' in r;

/** What the read looks at: the app's stores, or a test's. */
export interface AddSource {
  states(): Readonly<Record<string, MemberStates>>;
  candidates(): readonly LiveCandidate[];
  links(): ApproveLinks;
  storedAsk(fleetId: string, daemonId: string): StoredAsk | undefined;
  now(): number;
}

export const NOT_ONE_FLEET = 'These machines are not one fleet, so there is nothing to add it to.';
export const couldNotReadFleet = (names: readonly string[]): string =>
  `Could not read the fleet from ${names.join(', ')}, so nothing was changed.`;
export const couldNotReadDevices = (machine: string): string =>
  `Could not read the devices paired with ${machine}, so nothing was changed.`;
export const couldNotRead = (machine: string, message: string): string =>
  `Could not read ${machine} and the fleet: ${message}`;
export const PLUGINS_NOT_LIST = 'the plugins did not come back as a list';
export const CLAUDE_TOOLS_NOT_LIST = 'the Claude tools did not come back as a list';

const HOUR_MS = 60 * 60 * 1000;

/** Client ids of the fleet's member states, less the daemons too old for fleets. */
export function memberIdsOf(states: MemberStates): string[] {
  return Object.keys(states)
    .filter((id) => states[id]?.state !== 'too_old')
    .sort();
}

/** The candidate outside the fleet, or null when it is a member, in a fleet, or unknown. */
export function fleetSide(
  clientId: string,
  candidates: readonly LiveCandidate[],
  memberIds: readonly string[],
): LiveCandidate | null {
  const c = candidates.find((x) => x.machineId === clientId);
  if (c === undefined || c.inFleet || memberIds.includes(clientId)) return null;
  return c;
}

/** The live link of a candidate, with its daemon's id. */
export function linkOf(candidate: LiveCandidate): ReviewLink | null {
  const hello = candidate.hello;
  const daemonId = hello?.machineId;
  if (candidate.request === null || hello === null || !isMachineId(daemonId)) return null;
  return {
    machineId: candidate.machineId,
    name: candidate.name,
    daemonId,
    request: candidate.request,
    hello,
    revision: candidate.revision,
  };
}

/** The live link of the same daemon now, else null. */
export function freshLink(
  link: ReviewLink,
  candidates: readonly LiveCandidate[],
): ReviewLink | null {
  const c = candidates.find((x) => x.machineId === link.machineId);
  const fresh = c === undefined ? null : linkOf(c);
  return fresh !== null && fresh.daemonId === link.daemonId ? fresh : null;
}

/** The links a machine's ask is written through. */
export function askLinks(members: readonly ReviewLink[]): ReviewLink[] {
  return askMembers(members);
}

/**
 * Null when every answering member lists the machine as a member (not an ask); else "denied"
 * when every answer is a tombstone and the newest is a denial of this ask, else "lagging".
 */
export function approvalOf(
  answered: readonly Readonly<Record<string, FieldStamp>>[],
  daemonId: string,
  stored: StoredAsk | undefined,
): Approval | null {
  const states = answered.map((fields) => memberFieldState(fields, daemonId));
  if (states.length > 0 && states.every((s) => s.kind === 'member')) return null;
  if (states.length > 0 && states.every((s) => s.kind === 'tombstone')) {
    const newest = states.reduce((a, b) =>
      (b as { updatedAt: number }).updatedAt > (a as { updatedAt: number }).updatedAt ? b : a,
    );
    if (askView(newest, stored).kind === 'denied') return 'denied';
  }
  return 'lagging';
}

function trustedFields(
  fields: Readonly<Record<string, FieldStamp>>,
  now: number,
): Record<string, FieldStamp> {
  const out: Record<string, FieldStamp> = {};
  for (const [field, stamp] of Object.entries(fields)) {
    const at = stamp.updated_at;
    if (!isMachineId(stamp.machine_id)) continue;
    if (!Number.isSafeInteger(at) || at <= 0 || at > now + HOUR_MS) continue;
    out[field] = stamp;
  }
  return out;
}

async function readOwnNames(request: ControlRequester): Promise<OwnSettingNames | string> {
  const [plugins, claude] = await Promise.all([
    request('plugins.list', {}).then(
      (r) => r,
      () => null,
    ),
    request('claude_tools.list', {}).then(
      (r) => r,
      () => null,
    ),
  ]);
  const list = asObject(plugins)?.plugins;
  if (!Array.isArray(list)) return PLUGINS_NOT_LIST;
  const switches = readClaudeToolSwitches(claude);
  if (switches === null) return CLAUDE_TOOLS_NOT_LIST;
  return {
    // Only the names matter here: each plugin's id and its tools' names.
    plugins: list.flatMap((raw) => {
      const p = asObject(raw);
      if (p === null || typeof p.id !== 'string') return [];
      const tools = Array.isArray(p.tools) ? p.tools : [];
      return [
        {
          name: p.id,
          tools: tools.flatMap((t) => {
            const name = asObject(t)?.name;
            return typeof name === 'string' ? [name] : [];
          }),
        },
      ];
    }),
    claudeServers: Object.keys(switches.machine.servers).sort(),
    claudePlugins: Object.keys(switches.machine.plugins).sort(),
  };
}

interface MemberAnswer {
  link: ReviewLink;
  fields: Record<string, FieldStamp>;
  digest: string | null;
}

async function readMember(
  link: ReviewLink,
  fleetId: string,
  now: number,
): Promise<MemberAnswer | null> {
  const read = await readFleet(link.request);
  if (!read.ok || read.id !== fleetId) return null;
  const digest = link.hello.fleet?.id === fleetId ? (link.hello.fleet.digest ?? null) : null;
  return { link, fields: trustedFields(read.fields, now), digest };
}

function recordsAgree(answers: readonly MemberAnswer[]): boolean {
  if (answers.length < 2) return true;
  const keyOf = (a: MemberAnswer) =>
    answers.every((x) => x.digest !== null) ? (a.digest as string) : canonicalJson(a.fields);
  const first = keyOf(answers[0] as MemberAnswer);
  return answers.every((a) => keyOf(a) === first);
}

async function gather(clientId: string, mode: AddMode, source: AddSource): Promise<GatherResult> {
  const all = source.states();
  const fleetId = onlyFleet(Object.keys(all));
  const candidates = source.candidates();
  if (fleetId === undefined) return { error: NOT_ONE_FLEET };
  const memberIds = memberIdsOf(all[fleetId] ?? {});
  const candidate = fleetSide(clientId, candidates, memberIds);
  if (candidate === null) return { error: NOT_ONE_FLEET };
  const members: (AddMember & { link: ReviewLink | null })[] = memberIds.flatMap((id) => {
    const c = candidates.find((x) => x.machineId === id);
    if (c === undefined) return [];
    const link = linkOf(c);
    // The link store's connection to that daemon, where the enrolment published one.
    const stored = link === null ? undefined : source.links()[fleetId]?.[link.daemonId];
    const linked =
      link !== null && stored !== undefined && stored.live()
        ? { ...link, request: stored.request, hello: stored.hello }
        : link;
    return [
      {
        machineId: c.machineId,
        name: c.name,
        hello: linked === null ? null : linked.hello,
        lastConnectedAt: c.lastConnectedAt,
        link: linked,
      },
    ];
  });
  const now = source.now();
  const status = addStatus(candidate, members, now);
  if (!status.joins && (mode === 'add' || status.ask !== true))
    return { error: asSentence(status.line) };
  const readable = (mode === 'add' ? adminMembers(members) : askMembers(members)).flatMap((m) =>
    m.link === null ? [] : [m.link],
  );
  const target = linkOf(candidate);
  if (target === null) return { error: asSentence(notConnected(candidate.name)) };
  if (candidate.settings === undefined) return { waiting: true };
  const names = members.map((m) => m.name);
  if (readable.length === 0) return { error: couldNotReadFleet(names) };
  const [devicesReply, own, answers] = await Promise.all([
    target.request('devices.list').then(
      (r) => r,
      () => null,
    ),
    mode === 'add' ? Promise.resolve(undefined) : readOwnNames(target.request),
    Promise.all(readable.map((link) => readMember(link, fleetId, now))),
  ]);
  const devices = parseMemberDevices(devicesReply);
  if (devices === null) return { error: couldNotReadDevices(candidate.name) };
  if (typeof own === 'string') return { error: couldNotRead(candidate.name, own) };
  const answering = answers.filter((a): a is MemberAnswer => a !== null);
  const first = answering[0];
  const fleetName = recordFleetName;
  if (mode === 'finish' && first !== undefined) {
    const approval = approvalOf(
      answering.map((a) => a.fields),
      target.daemonId,
      source.storedAsk(fleetId, target.daemonId),
    );
    if (approval !== null)
      return {
        error:
          approval === 'denied'
            ? askDenied(fleetName(first.fields), candidate.name)
            : askNotAllowedNow(fleetName(first.fields), candidate.name),
        approval,
      };
  }
  if (!recordsAgree(answering)) return { error: fleetCatchingUp() };
  const listed = (a: MemberAnswer) =>
    fleetMembers(a.fields).some((m) => m.machineId === a.link.daemonId);
  const readers = answering.filter(listed).map((a) => a.link);
  const record = answering.find(listed);
  if (record === undefined || readers.length === 0) return { error: couldNotReadFleet(names) };
  const admins = mode === 'add' ? readers : readers.filter((l) => hasScope(l.hello, 'machine'));
  const readerIds = new Set(readers.map((r) => r.daemonId));
  const others = fleetMembers(record.fields)
    .filter((m) => !readerIds.has(m.machineId) && m.machineId !== target.daemonId)
    .map((m) => m.name);
  const plan = addPlan({
    fleetId,
    fields: record.fields,
    daemonId: target.daemonId,
    settings: candidate.settings,
    devices,
    hello: target.hello,
    ...(own === undefined ? {} : { own }),
    name: candidate.name,
  });
  return {
    mode,
    machine: { machineId: candidate.machineId, name: candidate.name, daemonId: target.daemonId },
    fleet: { id: fleetId, name: fleetName(record.fields) },
    plan,
    target,
    readers,
    admins,
    others,
  };
}

/** The read, with a thrown error turned into its sentence. */
export async function gatherOrError(
  clientMachineId: string,
  mode: AddMode,
  source: AddSource,
): Promise<GatherResult> {
  try {
    return await gather(clientMachineId, mode, source);
  } catch (error) {
    const name =
      source.candidates().find((c) => c.machineId === clientMachineId)?.name ?? clientMachineId;
    return { error: couldNotRead(name, error instanceof Error ? error.message : String(error)) };
  }
}

/** The parts of a review that decide what the person agreed to; equal parts, same review. */
export function reviewedPart(review: Review): string {
  const p = review.plan;
  const ownKept = new Set(p.ownKept);
  return canonicalJson({
    fleet: p.fleetId,
    readers: review.readers.map((r) => r.daemonId).sort(),
    keep: p.keep.filter((k) => !ownKept.has(k)),
    ownKept: p.ownKept.length > 0,
    ownKeptCapped: p.ownKeptCapped,
    overrides: p.overrideLines.map((l) => [l.key, l.own]),
    unkept: p.unkeptDefaults,
    updates: p.deviceUpdates.map((u) => [u.name, u.scopes]),
    preauths: p.preauths,
    ownPairings: p.ownPairings,
    revokedHere: p.revokedHere,
    splitKeys: p.splitKeys,
    unkeepable: p.unkeepableDevices,
  });
}
