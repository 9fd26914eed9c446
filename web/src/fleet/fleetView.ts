// The fleet's own parts of Settings > Machines, as pure readings of the stores: the head line and
// status strip, each machine card's place in the fleet (with Remove from fleet), the members this
// device does not list, the outcome of a removal, the Devices tab's rows and the scopes editor's
// value, and the links through which parts deep inside Settings open a member's page.

import { useMemo } from 'react';
import type { DaemonInfo } from '../core/hello';
import { ALL_SCOPES, hasScope, isScope, type Scope } from '../core/trust';
import {
  asLine,
  asSentence,
  behind,
  behindNotConnected,
  fleetHeadLine,
  identityNotConfirmed,
  inSyncAll,
  memberStateLine,
  namesAnd,
  needsScopeToChangeDevices,
  needsScopeToRemove,
  notAddedHereOf,
  notConnected,
  notInFleetYet,
  orList,
  removeNotReached,
  removeStale,
  tooOld,
  tooOldToJoin,
  waitingToReach,
} from '../machines/fleetWords';
import { isLocalMachineId } from '../machines/localIds';
import type { MemberState, MemberStates, MergedRecord } from '../workspaces/carrier';
import {
  NO_FLEET_REACH,
  type FleetWriteOptions,
  type FleetWriteResult,
} from '../workspaces/fleetCarrier';
import { listsNoRemoteListener } from '../workspaces/fleetApprovals';
import {
  fleetDevices,
  fleetMembers,
  type FleetDeviceEntry,
  type FleetMemberEntry,
} from '../workspaces/fleetRecord';
import { daemonAtLeast, FLEET_EXTRA_MIN_VERSION } from './fleetVersions';

export { fleetHeadLine };

// ---- names -------------------------------------------------------------------------------------

/** The head's words for a fleet whose record carries no name. */
export const FLEET_NAME = 'Your machines';

type Fields = MergedRecord['fields'];

/** The record's own name when it is a non-blank string, else undefined. */
export function fleetOwnName(record: MergedRecord | null): string | undefined {
  const name = record?.fields.name?.value;
  return typeof name === 'string' && name.trim() !== '' ? name : undefined;
}

/** The record's name, else "Your machines". */
export function fleetName(record: MergedRecord | null): string {
  return fleetOwnName(record) ?? FLEET_NAME;
}

// ---- the cards ---------------------------------------------------------------------------------

/** A machine row as the fleet reads it. */
export interface FleetRow {
  id: string;
  name: string;
  /** "" when none. */
  caFingerprint: string;
  seenAt: number | null;
  version: string | null;
}

export type FleetCardKind = 'member' | 'too-old' | 'not-member' | 'unconfirmed' | 'unreachable';

export interface FleetCard {
  kind: FleetCardKind;
  line: string;
  tone: 'ok' | 'warn' | 'muted';
  /** The "member.{id}" field Remove tombstones, when Remove is offered. */
  memberField?: string;
  /** Why Remove is greyed. */
  removeDenied?: string;
}

export interface AbsentMember {
  machineId: string;
  name: string;
  endpoint?: string;
  listedBy: string;
  /** The asker of an allowed ask not yet joined ("" when not noted), else undefined. */
  allowed?: string;
  noRemote: boolean;
  listens: boolean;
}

export interface FleetView {
  name: string;
  description: string;
  sentences: string[];
  cards: Readonly<Record<string, FleetCard>>;
  memberIds: string[];
  outsideIds: string[];
  absent: AbsentMember[];
}

export interface FleetViewInput {
  rows: readonly FleetRow[];
  record: MergedRecord | null;
  /** Member states by client id. */
  states: MemberStates;
  scopeOf: (id: string) => DaemonInfo | null;
  /** Client id -> the daemon id this client confirmed for it. */
  trustedIds: Readonly<Record<string, string>>;
  now: number;
  /** The asker this device noted for a machine's ask it saw, by daemon id. */
  askerOf?: (daemonId: string) => string | undefined;
}

const own = <T>(map: Readonly<Record<string, T>>, key: string): T | undefined =>
  Object.hasOwn(map, key) ? map[key] : undefined;

const bareDigest = (fingerprint: string): string =>
  fingerprint
    .trim()
    .toLowerCase()
    .replace(/^sha256:/, '')
    .replace(/:/g, '');

/** The confirmed daemon id, counted only while the row's own hello names it. */
function confirmedHere(
  trustedIds: Readonly<Record<string, string>>,
  id: string,
  hello: DaemonInfo | null,
): string | undefined {
  const confirmed = own(trustedIds, id);
  return confirmed !== undefined && hello?.machineId === confirmed ? confirmed : undefined;
}

function cardOf(
  row: FleetRow,
  state: MemberState | undefined,
  hello: DaemonInfo | null,
  confirmed: string | undefined,
  members: readonly FleetMemberEntry[],
  input: FleetViewInput,
): FleetCard {
  const name = row.name;
  const unconfirmed: FleetCard = {
    kind: 'unconfirmed',
    line: identityNotConfirmed(name),
    tone: 'warn',
  };
  if (state === undefined || state.state === 'too_old') {
    if (state?.state === 'too_old' || (hello !== null && hello.fleet === undefined))
      return { kind: 'too-old', line: tooOldToJoin(name), tone: 'warn' };
    if (hello !== null && confirmed === undefined) return unconfirmed;
    if (hello === null) {
      const pinned = own(input.trustedIds, row.id);
      const listed = pinned !== undefined && members.some((m) => m.machineId === pinned);
      return {
        kind: 'unreachable',
        line: listed ? behindNotConnected(name) : notConnected(name, row.seenAt, input.now),
        tone: 'warn',
      };
    }
    return { kind: 'not-member', line: notInFleetYet(), tone: 'muted' };
  }
  if (hello !== null && confirmed === undefined) return unconfirmed;
  const card: FleetCard = {
    kind: 'member',
    line: memberStateLine(name, state),
    tone: state.state === 'in_sync' ? 'ok' : 'warn',
  };
  // Another member must remain, and the target itself must take the tombstone to leave.
  if (
    hello !== null &&
    confirmed !== undefined &&
    !isLocalMachineId(row.id) &&
    members.length >= 2 &&
    members.some((m) => m.machineId === confirmed)
  ) {
    card.memberField = `member.${confirmed}`;
    if (!hasScope(hello, 'machine')) card.removeDenied = needsScopeToRemove(name, 'machine');
  }
  return card;
}

/** The fleet's reading of the machine rows, or null when the machines are not one fleet. */
export function fleetView(input: FleetViewInput): FleetView | null {
  const { rows, record, states } = input;
  const stateList = Object.values(states);
  if (record === null && !stateList.some((s) => s.state !== 'too_old')) return null;
  const fields: Fields = record?.fields ?? {};
  const members = fleetMembers(fields);
  const memberSet = new Set(members.map((m) => m.machineId));
  const cards: Record<string, FleetCard> = {};
  const memberIds: string[] = [];
  const outsideIds: string[] = [];
  const claimed = new Set<string>();
  for (const row of rows) {
    const hello = input.scopeOf(row.id);
    const confirmed = confirmedHere(input.trustedIds, row.id, hello);
    const card = cardOf(row, own(states, row.id), hello, confirmed, members, input);
    cards[row.id] = card;
    const pin = bareDigest(row.caFingerprint);
    const claim =
      own(input.trustedIds, row.id) ??
      (hello?.machineId !== undefined && memberSet.has(hello.machineId)
        ? hello.machineId
        : undefined) ??
      (pin !== '' ? members.find((m) => m.ca !== undefined && bareDigest(m.ca) === pin) : undefined)
        ?.machineId;
    const inGroup = card.kind === 'member' || (claim !== undefined && memberSet.has(claim));
    if (claim !== undefined && memberSet.has(claim)) claimed.add(claim);
    (inGroup ? memberIds : outsideIds).push(row.id);
  }
  const absent = members
    .filter((m) => !claimed.has(m.machineId))
    .map((m): AbsentMember => {
      const stamp = fields[`member.${m.machineId}`];
      const noRemote = listsNoRemoteListener(m, stamp);
      const asker = input.askerOf?.(m.machineId);
      const out: AbsentMember = {
        machineId: m.machineId,
        name: m.name,
        listedBy: 'Listed in the fleet record',
        noRemote,
        listens: m.ca !== undefined,
      };
      if (m.endpoint !== undefined) out.endpoint = m.endpoint;
      if (
        asker !== undefined &&
        m.ca === undefined &&
        m.endpoint === undefined &&
        stamp?.machine_id !== m.machineId
      )
        out.allowed = asker;
      return out;
    });
  const name = fleetName(record);
  const count =
    record !== null ? members.length : stateList.filter((s) => s.state !== 'too_old').length;
  const nameOf = new Map(rows.map((r) => [r.id, r.name]));
  const groupCards = memberIds.map((id) => ({ id, card: cards[id] as FleetCard }));
  const sentences: string[] = [];
  const synced = groupCards.filter((c) => c.card.kind === 'member' && c.card.tone === 'ok');
  const inSyncLine = inSyncAll(synced.map((c) => nameOf.get(c.id) ?? c.id));
  if (inSyncLine !== '') sentences.push(inSyncLine);
  for (const c of groupCards) if (c.card.tone !== 'ok') sentences.push(asSentence(c.card.line));
  for (const a of absent) sentences.push(asSentence(notAddedHereOf(a.name)));
  return {
    name,
    description: fleetHeadLine(name, count, absent.length, outsideIds.length),
    sentences,
    cards,
    memberIds,
    outsideIds,
    absent,
  };
}

/** The fleet writer bound to the fleet: values and options to each member's outcome. */
export type FleetWrite = (
  values: Readonly<Record<string, unknown>>,
  options?: FleetWriteOptions,
) => Promise<FleetWriteResult[]>;

// ---- removing a member -------------------------------------------------------------------------

export type RemoveOutcome =
  | { kind: 'done'; notice?: string }
  | { kind: 'notice'; text: string }
  | { kind: 'error'; text: string };

/** What a removal's answers say: only the target's own "saved" makes it leave. */
export function removeOutcome(
  results: readonly FleetWriteResult[],
  targetId: string,
  name: string,
  nameOf: (id: string) => string,
): RemoveOutcome {
  const refusals = results.flatMap((r) =>
    r.machineId !== targetId && r.result === 'refused'
      ? [behind(nameOf(r.machineId), r.message)]
      : [],
  );
  const target = results.find((r) => r.machineId === targetId);
  switch (target?.result) {
    case 'saved':
      return refusals.length > 0 ? { kind: 'done', notice: refusals.join('. ') } : { kind: 'done' };
    case 'lacks_scope':
      return { kind: 'error', text: needsScopeToRemove(name, 'machine') };
    case 'refused':
      return { kind: 'error', text: target.message };
    case 'stale':
      return { kind: 'error', text: removeStale(name) };
  }
  if (results.some((r) => r.machineId !== targetId && r.result === 'saved'))
    return { kind: 'notice', text: [removeNotReached(name), ...refusals].join('. ') };
  return { kind: 'error', text: NO_FLEET_REACH };
}

// ---- the Devices tab ---------------------------------------------------------------------------

const SCOPE_LABELS: Readonly<Record<Scope, string>> = {
  view: 'View',
  terminal: 'Terminal',
  agent: 'Agent',
  workspace: 'Workspace',
  machine: 'Machine',
};

/** The scopes' labels in the editor's order. */
export function scopeLabels(scopes: Iterable<string>): string[] {
  const held = new Set(scopes);
  return ALL_SCOPES.filter((s) => held.has(s)).map((s) => SCOPE_LABELS[s]);
}

export interface DeviceTabMember {
  machineId: string;
  name: string;
  clientId?: string;
  /** This device holds `machine` there on the confirmed identity. */
  admin: boolean;
  /** Its daemon applies `extra`. */
  addsScopes: boolean;
  addReason?: string;
}

export interface FleetDeviceRow {
  id: string;
  field: string;
  name: string;
  own: boolean;
  revoked: boolean;
  connected: boolean;
  scopesLine: string;
  exceptions: string[];
  waiting: string[];
  entry: FleetDeviceEntry;
}

export interface FleetDevicesView {
  members: DeviceTabMember[];
  rows: FleetDeviceRow[];
  denied?: string;
  own?: FleetDeviceRow;
  ownLeft: boolean;
  /** Members this device reaches through its own pinned pairing while no entry holds its key. */
  ownPairingOn: string[];
  ownAsking: boolean;
}

export interface FleetDevicesInput {
  record: MergedRecord | null;
  rows: readonly { id: string; name: string }[];
  trustedIds: Readonly<Record<string, string>>;
  scopeOf: (id: string) => DaemonInfo | null;
  /** Member states by client id. */
  states: MemberStates;
  /** This device's own enrolment key. */
  ownKey: string | null;
  /** Keys some member reports a live pairing of connected. */
  connectedKeys: ReadonlySet<string>;
  /** Names of members reached over a pinned remote connection. */
  pinnedRemote?: readonly string[];
}

const listOn = (map: Readonly<Record<string, readonly Scope[]>>, id: string): readonly Scope[] =>
  own(map, id) ?? [];

/** The tab's members, rows, and whether this device may change devices at all. */
export function fleetDevicesView(input: FleetDevicesInput): FleetDevicesView {
  const fields: Fields = input.record?.fields ?? {};
  const members = fleetMembers(fields).map((m): DeviceTabMember => {
    const clientId = input.rows.find((r) => own(input.trustedIds, r.id) === m.machineId)?.id;
    const name = input.rows.find((r) => r.id === clientId)?.name ?? m.name;
    if (clientId === undefined)
      return {
        machineId: m.machineId,
        name,
        admin: false,
        addsScopes: false,
        addReason: notConnected(name),
      };
    const hello = input.scopeOf(clientId);
    if (hello === null || hello.machineId !== m.machineId)
      return {
        machineId: m.machineId,
        name,
        clientId,
        admin: false,
        addsScopes: false,
        addReason: hello === null ? notConnected(name) : identityNotConfirmed(name),
      };
    const addsScopes = daemonAtLeast(hello, FLEET_EXTRA_MIN_VERSION);
    const member: DeviceTabMember = {
      machineId: m.machineId,
      name,
      clientId,
      admin: hasScope(hello, 'machine'),
      addsScopes,
    };
    if (!addsScopes) member.addReason = asLine(tooOld(name));
    return member;
  });
  const unsynced = members.filter(
    (m) => m.clientId === undefined || own(input.states, m.clientId)?.state !== 'in_sync',
  );
  let ownLeft = false;
  let ownAsking = false;
  const live: FleetDeviceRow[] = [];
  const revoked: FleetDeviceRow[] = [];
  for (const entry of fleetDevices(fields)) {
    const mine = input.ownKey !== null && entry.key === input.ownKey;
    if (entry.asking) {
      if (mine) ownAsking = true;
      continue;
    }
    const base = {
      id: entry.id,
      field: `device.${entry.id}`,
      name: entry.name,
      own: mine,
      revoked: entry.revoked,
      connected: entry.key !== undefined && input.connectedKeys.has(entry.key),
      entry,
    };
    if (entry.revoked) {
      if (mine) {
        ownLeft = true;
        continue;
      }
      if (unsynced.length === 0) continue;
      revoked.push({
        ...base,
        scopesLine: 'Removed',
        exceptions: [],
        waiting: unsynced.map((m) => waitingToReach(m.name)),
      });
      continue;
    }
    const exceptions = members.flatMap((m) => {
      const except = listOn(entry.except, m.machineId);
      const taken = entry.scopes.filter((s) => s !== 'view' && except.includes(s));
      const added = listOn(entry.extra, m.machineId).filter(
        (s) => !entry.scopes.includes(s) && !except.includes(s),
      );
      const lines: string[] = [];
      if (taken.length > 0) lines.push(`Exception: no ${orList(scopeLabels(taken))} on ${m.name}`);
      if (added.length > 0)
        lines.push(`Exception: also ${namesAnd(scopeLabels(added))} on ${m.name}`);
      return lines;
    });
    const row: FleetDeviceRow = {
      ...base,
      scopesLine: `On every machine: ${scopeLabels(entry.scopes).join(', ')}`,
      exceptions: exceptions.length > 0 ? exceptions : ['No exceptions'],
      waiting: [],
    };
    if (mine) live.unshift(row);
    else live.push(row);
  }
  const admins = members.filter((m) => m.admin);
  const view: FleetDevicesView = {
    members,
    rows: [...live, ...revoked],
    ownLeft,
    ownPairingOn: [],
    ownAsking,
  };
  if (admins.length === 0 && members.length > 0)
    view.denied = needsScopeToChangeDevices(
      members.map((m) => m.name),
      'machine',
    );
  const ownRow = live.find((r) => r.own);
  if (ownRow !== undefined) view.own = ownRow;
  const holdsOwnKey = fleetDevices(fields).some(
    (e) => input.ownKey !== null && e.key === input.ownKey,
  );
  if (!holdsOwnKey) view.ownPairingOn = [...(input.pinnedRemote ?? [])];
  return view;
}

const sortedScopes = (scopes: Iterable<Scope>): Scope[] => {
  const held = new Set(scopes);
  return ALL_SCOPES.filter((s) => held.has(s));
};

/**
 * The value the scopes editor saves: the template ("view" always), exceptions for current members
 * on template scopes, extras for current members on scopes the template lacks (never "view"),
 * the stored lists of machines that are not current members as they were, and every unknown key.
 */
export function deviceTemplateValue(
  entry: FleetDeviceEntry,
  scopes: Iterable<string>,
  except: Readonly<Record<string, readonly string[]>>,
  memberIds: readonly string[],
  extra: Readonly<Record<string, readonly string[]>>,
): Record<string, unknown> {
  const template = sortedScopes(['view', ...[...scopes].filter(isScope)]);
  const lists = (
    asked: Readonly<Record<string, readonly string[]>>,
    stored: Readonly<Record<string, readonly Scope[]>>,
    keep: (s: Scope) => boolean,
  ): Record<string, Scope[]> => {
    const out: Record<string, Scope[]> = {};
    for (const id of Object.keys(stored).sort())
      if (!memberIds.includes(id)) out[id] = [...(stored[id] ?? [])];
    for (const id of memberIds) {
      const list = sortedScopes((own(asked, id) ?? []).filter(isScope).filter(keep));
      if (list.length > 0) out[id] = list;
    }
    for (const id of Object.keys(out)) if (out[id]?.length === 0) delete out[id];
    return out;
  };
  const exceptOut = lists(except, entry.except, (s) => s !== 'view' && template.includes(s));
  const extraOut = lists(extra, entry.extra, (s) => s !== 'view' && !template.includes(s));
  const value: Record<string, unknown> = { ...entry.rest, name: entry.name };
  if (entry.key !== undefined) value.key = entry.key;
  value.scopes = template;
  if (Object.keys(exceptOut).length > 0) value.except = exceptOut;
  if (Object.keys(extraOut).length > 0) value.extra = extraOut;
  return value;
}

/** After a revoke: members whose answer was neither saved nor stale, and members without a client. */
export function notReachedNames(
  results: readonly FleetWriteResult[],
  members: readonly DeviceTabMember[],
): string[] {
  return members.flatMap((m) => {
    if (m.clientId === undefined) return [m.name];
    const answer = results.find((r) => r.machineId === m.clientId)?.result;
    return answer === 'saved' || answer === 'stale' ? [] : [m.name];
  });
}

/** Whether a scopes save would take `machine` from this device anywhere it holds it now. */
export function losesMachineScope(
  entry: FleetDeviceEntry,
  next: Record<string, unknown>,
  memberIds: readonly string[],
): boolean {
  const scopesNow = (e: FleetDeviceEntry, id: string): Scope[] => {
    const except = listOn(e.except, id);
    const all = [...e.scopes, ...listOn(e.extra, id)];
    return all.filter((s) => !except.includes(s));
  };
  const read = (v: Record<string, unknown>): FleetDeviceEntry => ({
    ...entry,
    scopes: Array.isArray(v.scopes) ? (v.scopes as unknown[]).filter(isScope) : [],
    except: (v.except as Record<string, Scope[]> | undefined) ?? {},
    extra: (v.extra as Record<string, Scope[]> | undefined) ?? {},
  });
  const after = read(next);
  return memberIds.some(
    (id) => scopesNow(entry, id).includes('machine') && !scopesNow(after, id).includes('machine'),
  );
}

// ---- member page links -------------------------------------------------------------------------

export type FleetOpen = (machineId: string) => (() => void) | null;

/** The client whose confirmed id is the machine id and whose page can be drawn; none, no action. */
export function fleetMachineLinkOf(
  trustedIds: Readonly<Record<string, string>>,
  canOpen: (clientId: string) => boolean,
  open: (clientId: string) => void,
): FleetOpen {
  return (machineId) => {
    const clientId = Object.keys(trustedIds)
      .sort()
      .find((c) => trustedIds[c] === machineId && canOpen(c));
    return clientId === undefined ? null : () => open(clientId);
  };
}

export interface FleetLinks {
  open: FleetOpen;
  openMachines: () => void;
}

export interface FleetLinksInput {
  trustedIds: Readonly<Record<string, string>>;
  canOpen: (clientId: string) => boolean;
  open: (clientId: string) => void;
  openMachines: () => void;
}

export function useFleetLinksValue(input: FleetLinksInput): FleetLinks {
  const { trustedIds, canOpen, open, openMachines } = input;
  return useMemo(
    () => ({
      open: fleetMachineLinkOf(trustedIds, canOpen, open),
      openMachines,
    }),
    [trustedIds, canOpen, open, openMachines],
  );
}
