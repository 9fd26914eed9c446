// Peer links: two fleet members that carry the fleet's records to each other without any app
// open. This module decides which pairs can be linked, reads how each pair stands from both
// members' "peers.list", and sends the requests that link and unlink a pair. A member's CA in the
// record is writable by any device with `machine`, so it is never trusted: a link names only the
// certificate this device pinned when it paired with that machine.

import { refusalText } from '../core/controlError';
import { asObject } from '../core/shape';
import { hasScope } from '../core/trust';
import type { MachineIds } from '../machines/identities';
import {
  accessStays,
  cannotLinkNoPin,
  cannotLinkNoRemote,
  cannotLinkWindows,
  lastCarried,
  linkOneSided,
  needsScopeToLink,
  noPeerKey,
  notConnected,
  pendingLapses,
  peerStateLine,
  staysUntilReconnected,
  tooOld,
  withoutAnyApp,
} from '../machines/fleetWords';
import { compareVersions } from '../releases/versions';
import type { ApproveLink, ApproveLinks } from '../workspaces/fleetApprovals';
import type { FleetMemberEntry } from '../workspaces/fleetRecord';

export const PEERS_MIN_VERSION = '0.545.0';
/** A peer preauthorization lives long enough for the steps that follow it, and no longer. */
export const PEER_PREAUTH_MS = 300_000;
/** This computer's own native daemon, which takes no remote connections. */
export const LOCAL_WINDOWS_ID = 'local-windows';

const FINGERPRINT = /^sha256:[0-9a-f]{64}$/;
const RELEASE = /^\d+\.\d+\.\d+$/;
const MAX_NAME_CHARS = 64;

/** A stored machine row as the tab reads it. */
export interface LinkRow {
  id: string;
  name: string;
  caFingerprint: string;
  version: string | null;
}

/** One fleet member as the Links tab sees it. */
export interface LinkEnd {
  daemonId: string;
  name: string;
  clientId: string | null;
  endpoint: string | null;
  pin: string | null;
  version: string | null;
  link: ApproveLink | null;
}

export interface PeerLinkInfo {
  machine_id: string;
  name?: string;
  linked_at?: string;
  state?: string;
  last_carried_at?: string;
  last_error?: string;
}

export interface LinkPair {
  key: string;
  a: LinkEnd;
  b: LinkEnd;
  block: string | null;
}

/** Daemon id -> that member's peer list, or null when it could not be read. */
export type PeerLists = Readonly<Record<string, readonly PeerLinkInfo[] | null>>;

export type PairState =
  | { kind: 'linked' }
  | { kind: 'off' }
  | { kind: 'unknown' }
  | { kind: 'one-sided'; from: LinkEnd; to: LinkEnd };

export interface LinkOutcome {
  ok: boolean;
  problems: string[];
}

/** This device's pin as "sha256:" + 64 lower-case hex digits, or null when it is none. */
export function pinOf(caFingerprint: string | null | undefined): string | null {
  if (typeof caFingerprint !== 'string') return null;
  const hex = caFingerprint
    .trim()
    .toLowerCase()
    .replace(/^sha256:/, '')
    .replace(/[\s:]/g, '');
  return /^[0-9a-f]{64}$/.test(hex) ? `sha256:${hex}` : null;
}

/** The first live link to a daemon id in any fleet of the link store. */
function linkTo(links: ApproveLinks, daemonId: string): ApproveLink | null {
  for (const fleetId of Object.keys(links).sort()) {
    const byMember = links[fleetId];
    if (byMember !== undefined && Object.hasOwn(byMember, daemonId))
      return byMember[daemonId] ?? null;
  }
  return null;
}

export function buildEnds(input: {
  members: readonly FleetMemberEntry[];
  rows: readonly LinkRow[];
  trustedIds?: MachineIds;
  links: ApproveLinks;
}): LinkEnd[] {
  const { members, rows, trustedIds, links } = input;
  return members.map((member) => {
    const row =
      trustedIds === undefined
        ? undefined
        : rows.find(
            (r) => Object.hasOwn(trustedIds, r.id) && trustedIds[r.id] === member.machineId,
          );
    const link = linkTo(links, member.machineId);
    const liveVersion = link?.hello.build?.version;
    return {
      daemonId: member.machineId,
      name: row?.name ?? member.name,
      clientId: row?.id ?? null,
      endpoint: member.endpoint ?? null,
      pin: row === undefined ? null : pinOf(row.caFingerprint),
      version: typeof liveVersion === 'string' ? liveVersion : (row?.version ?? null),
      link,
    };
  });
}

/** A plain x.y.z version below the peers' first one; a development build counts as current. */
function knownTooOld(version: string | null): boolean {
  if (version === null || !RELEASE.test(version)) return false;
  return (compareVersions(version, PEERS_MIN_VERSION) ?? 0) < 0;
}

/** Why this end cannot be linked, in the order a person can act on it, or null. */
export function endBlock(end: LinkEnd): string | null {
  const m = end.name;
  if (end.clientId === LOCAL_WINDOWS_ID) return cannotLinkWindows(m);
  if (knownTooOld(end.version)) return tooOld(m);
  if (end.endpoint === null) return cannotLinkNoRemote(m);
  if (end.pin === null) return cannotLinkNoPin(m);
  if (end.link === null) return notConnected(m);
  if (!hasScope(end.link.hello, 'machine')) return needsScopeToLink(m, 'machine');
  return null;
}

export const pairBlock = (a: LinkEnd, b: LinkEnd): string | null => endBlock(a) ?? endBlock(b);

/** Every pair of members, in the record's member order. */
export function listPairs(ends: readonly LinkEnd[]): LinkPair[] {
  const pairs: LinkPair[] = [];
  for (let i = 0; i < ends.length; i += 1)
    for (let j = i + 1; j < ends.length; j += 1) {
      const a = ends[i] as LinkEnd;
      const b = ends[j] as LinkEnd;
      pairs.push({ key: `${a.daemonId}+${b.daemonId}`, a, b, block: pairBlock(a, b) });
    }
  return pairs;
}

const text = (value: unknown): string | undefined =>
  typeof value === 'string' ? value : undefined;

/** A "peers.list" reply's entries; entries without a machine id are dropped, no list is empty. */
export function parsePeerList(reply: unknown): PeerLinkInfo[] {
  const peers = asObject(reply)?.peers;
  if (!Array.isArray(peers)) return [];
  return peers.flatMap((raw) => {
    const entry = asObject(raw);
    if (entry === null || typeof entry.machine_id !== 'string') return [];
    const info: PeerLinkInfo = { machine_id: entry.machine_id };
    for (const key of ['name', 'linked_at', 'state', 'last_carried_at', 'last_error'] as const) {
      const value = text(entry[key]);
      if (value !== undefined) info[key] = value;
    }
    return [info];
  });
}

/** Whether this end's list can be asked for at all. */
function listable(end: LinkEnd): end is LinkEnd & { link: ApproveLink } {
  return (
    end.clientId !== LOCAL_WINDOWS_ID &&
    !knownTooOld(end.version) &&
    end.link !== null &&
    hasScope(end.link.hello, 'machine')
  );
}

export async function readPeerLists(ends: readonly LinkEnd[]): Promise<PeerLists> {
  const read = await Promise.all(
    ends.map(async (end): Promise<[string, PeerLinkInfo[] | null]> => {
      if (!listable(end)) return [end.daemonId, null];
      try {
        return [end.daemonId, parsePeerList(await end.link.request('peers.list', {}))];
      } catch {
        return [end.daemonId, null];
      }
    }),
  );
  return Object.fromEntries(read);
}

const listOf = (lists: PeerLists, end: LinkEnd): readonly PeerLinkInfo[] | null =>
  Object.hasOwn(lists, end.daemonId) ? (lists[end.daemonId] ?? null) : null;

const entryFor = (list: readonly PeerLinkInfo[] | null, other: LinkEnd) =>
  list?.find((p) => p.machine_id === other.daemonId);

export function pairState(a: LinkEnd, b: LinkEnd, lists: PeerLists): PairState {
  const la = listOf(lists, a);
  const lb = listOf(lists, b);
  if (la === null || lb === null) return { kind: 'unknown' };
  const ab = entryFor(la, b) !== undefined;
  const ba = entryFor(lb, a) !== undefined;
  if (ab && ba) return { kind: 'linked' };
  if (ab) return { kind: 'one-sided', from: a, to: b };
  if (ba) return { kind: 'one-sided', from: b, to: a };
  return { kind: 'off' };
}

/** The line under a pair: its block, a one-sided link, a direction's trouble, or how it carries. */
export function pairStatus(
  pair: LinkPair,
  state: PairState,
  lists: PeerLists,
  now: number,
): string | null {
  if (pair.block !== null) return pair.block;
  if (state.kind === 'one-sided') return linkOneSided(state.from.name, state.to.name);
  if (state.kind !== 'linked') return null;
  const directions: [LinkEnd, LinkEnd][] = [
    [pair.a, pair.b],
    [pair.b, pair.a],
  ];
  const problems: string[] = [];
  let carried: number | null = null;
  for (const [from, to] of directions) {
    const entry = entryFor(listOf(lists, from), to);
    if (entry?.state !== undefined && entry.state !== 'reachable')
      problems.push(peerStateLine(from.name, to.name, entry.state));
    const at = entry?.last_carried_at === undefined ? NaN : Date.parse(entry.last_carried_at);
    if (Number.isFinite(at) && (carried === null || at > carried)) carried = at;
  }
  if (problems.length > 0) return problems.join('. ');
  return carried === null ? withoutAnyApp() : `${withoutAnyApp()} · ${lastCarried(carried, now)}`;
}

/** A name a daemon answered, made safe to show and to store: no control or format characters. */
export function peerName(raw: unknown): string {
  if (typeof raw !== 'string') return 'peer';
  const cleaned = raw.replace(/[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}]/gu, '').trim();
  const cut = [...cleaned].slice(0, MAX_NAME_CHARS).join('').trim();
  return cut === '' ? 'peer' : cut;
}

type Linked = LinkEnd & { link: ApproveLink; pin: string };

/** `from` enrols on `to` as a peer; the problem in words, or null when it is linked. */
async function enrol(from: Linked, to: Linked, now: number): Promise<string | null> {
  let key: string;
  let name: string;
  try {
    const answer = asObject(await from.link.request('peers.key', {}));
    const answered = answer?.key;
    if (
      typeof answered !== 'string' ||
      !FINGERPRINT.test(answered) ||
      answer?.machine_id !== from.daemonId
    )
      return noPeerKey(from.name);
    key = answered;
    name = peerName(answer?.name);
  } catch (error) {
    return refusalText(error);
  }
  try {
    await to.link.request('devices.preauthorize', {
      key,
      name,
      scopes: ['peer'],
      expires_at: now + PEER_PREAUTH_MS,
    });
  } catch (error) {
    return refusalText(error);
  }
  try {
    await from.link.request('peers.link', { machine_id: to.daemonId, ca: to.pin });
    return null;
  } catch (error) {
    const problem = refusalText(error);
    try {
      await to.link.request('devices.revoke_preauth', { key });
      return problem;
    } catch {
      return `${problem}. ${pendingLapses(from.name, to.name)}`;
    }
  }
}

const linked = (end: LinkEnd): end is Linked => end.link !== null && end.pin !== null;

/** Links a to b, then b to a; a failed second half takes the first back. */
export async function linkPair(a: LinkEnd, b: LinkEnd, now: number): Promise<LinkOutcome> {
  const block = pairBlock(a, b);
  if (block !== null) return { ok: false, problems: [block] };
  if (!linked(a)) return { ok: false, problems: [cannotLinkNoPin(a.name)] };
  if (!linked(b)) return { ok: false, problems: [cannotLinkNoPin(b.name)] };
  const first = await enrol(a, b, now);
  if (first !== null) return { ok: false, problems: [first] };
  const second = await enrol(b, a, now);
  if (second === null) return { ok: true, problems: [] };
  const problems = [second];
  try {
    await a.link.request('peers.unlink', { machine_id: b.daemonId });
  } catch (error) {
    problems.push(refusalText(error));
  }
  return { ok: false, problems };
}

/**
 * Unlinks both directions; an end out of reach keeps its link until it is reconnected, and a
 * peer that could not be told keeps the other's access until it is removed there.
 */
export async function unlinkPair(a: LinkEnd, b: LinkEnd, lists?: PeerLists): Promise<LinkOutcome> {
  const problems: string[] = [];
  const directions: [LinkEnd, LinkEnd][] = [
    [a, b],
    [b, a],
  ];
  for (const [from, other] of directions) {
    if (from.link === null) {
      problems.push(staysUntilReconnected(from.name));
      continue;
    }
    try {
      const answer = asObject(
        await from.link.request('peers.unlink', { machine_id: other.daemonId }),
      );
      // An unread list counts as holding the link.
      const list = lists === undefined ? null : listOf(lists, from);
      const held = list === null || entryFor(list, other) !== undefined;
      if (held && answer?.revoked_remote === false)
        problems.push(accessStays(other.name, from.name));
    } catch (error) {
      problems.push(refusalText(error));
    }
  }
  return { ok: problems.length === 0, problems };
}
