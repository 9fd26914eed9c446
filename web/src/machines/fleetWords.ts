// One vocabulary for every surface that speaks about a machine of the fleet: one pure function
// per state, so the same state reads the same everywhere. A daemon refusal that names a machine
// keeps the daemon's own words; this module words only what the client decides. Every relative
// time is the machines module's own.

import { namesAnd, orList } from './nameLists';
import { relativeLastSeen } from './seen';

const FIXED_STARTS = [
  'update ',
  'the folder ',
  'not on ',
  'waiting to reach ',
  'needs ',
  'cannot enrol ',
];

/** Raises the first letter of a phrase that starts with one of the fixed words; names keep case. */
export function asLine(phrase: string): string {
  if (!FIXED_STARTS.some((start) => phrase.startsWith(start))) return phrase;
  return phrase.charAt(0).toUpperCase() + phrase.slice(1);
}

export function asSentence(phrase: string): string {
  const line = asLine(phrase);
  return /[.!?]$/.test(line) ? line : `${line}.`;
}

export { namesAnd, orList };

const plural = (n: number, one: string, many = `${one}s`): string => `${n} ${n === 1 ? one : many}`;

// ---- machine states ------------------------------------------------------------------------

export const inSync = (): string => 'In sync';
export const lastConnected = (at: number, now: number = Date.now()): string =>
  `last connected ${relativeLastSeen(at, now)}`;
export function notConnected(
  machine: string,
  lastConnectedAt?: number | null,
  now: number = Date.now(),
): string {
  const base = `${machine} is not connected`;
  return typeof lastConnectedAt === 'number'
    ? `${base} (${lastConnected(lastConnectedAt, now)})`
    : base;
}
export function notConnectedAll(
  machines: readonly { name: string; lastConnectedAt?: number | null }[],
  now: number = Date.now(),
): string {
  if (machines.length === 1) {
    const only = machines[0];
    return only === undefined ? '' : notConnected(only.name, only.lastConnectedAt, now);
  }
  return `${namesAnd(machines.map((m) => m.name))} are not connected`;
}
export const behind = (machine: string, reason: string): string =>
  `${machine} is behind: ${reason}`;
export const behindNotConnected = (machine: string): string => behind(machine, 'not connected');
export const behindNeedsScope = (machine: string, scope: string): string =>
  behind(machine, `needs the ${scope} scope on ${machine}`);
export const tooOld = (machine: string): string => `update ${machine} to use this`;
export const tooOldToJoin = (machine: string): string => `update ${machine} to join the fleet`;
export const needsScopeToJoin = (machine: string, scope: string): string =>
  `needs the ${scope} scope on ${machine} to join`;
export const notInFleetYet = (): string => 'not in the fleet yet';
export const notInFleetYetOf = (machine: string): string => `${machine} is not in the fleet yet`;
export function inSyncAll(machines: readonly string[]): string {
  if (machines.length === 0) return '';
  return `${namesAnd(machines)} ${machines.length === 1 ? 'is' : 'are'} in sync.`;
}
export const identityNotConfirmed = (machine: string): string =>
  `${machine} has an identity to confirm`;

export type MemberState =
  | { state: 'in_sync' }
  | { state: 'too_old' }
  | {
      state: 'behind';
      reason: 'not_connected' | 'lacks_scope' | 'refused' | 'moved' | 'unverified';
      scope?: string;
      message?: string;
    };

export function memberStateLine(machine: string, state: MemberState): string {
  switch (state.state) {
    case 'in_sync':
      return inSync();
    case 'too_old':
      return tooOldToJoin(machine);
    case 'behind':
      switch (state.reason) {
        case 'not_connected':
          return behindNotConnected(machine);
        case 'lacks_scope':
          return behindNeedsScope(machine, state.scope ?? 'machine');
        case 'refused':
          return behind(machine, state.message ?? '');
        case 'moved':
          return behind(machine, 'still catching up');
        case 'unverified':
          return behind(machine, 'not confirmed yet');
      }
  }
}

export const folderGone = (machine: string, path?: string): string =>
  path !== undefined && path !== ''
    ? `the folder ${path} is gone on ${machine}`
    : `the folder is gone on ${machine}`;
export const notThereYet = (machine: string): string => `not on ${machine} yet`;
export const waitingToReach = (machine: string): string => `waiting to reach ${machine}`;
export const doesNotReport = (machine: string): string => `${machine} does not report this`;

// ---- membership, removal, adding -------------------------------------------------------------

export const needsScopeToRemove = (machine: string, scope: string): string =>
  `needs the ${scope} scope on ${machine} to remove it from the fleet`;
export const needsScopeToChangeDevices = (machines: readonly string[], scope: string): string =>
  `needs the ${scope} scope on ${orList(machines)} to change devices`;
export const needsScopeToAdd = (members: readonly string[], scope: string): string =>
  `needs the ${scope} scope on ${orList(members)} to add it`;
export const cannotEnrolNoRemote = (machine: string): string =>
  `cannot enrol on ${machine}: it takes no remote connections`;
export const noRemoteForDevice = (machine: string, device: string): string =>
  `${machine} takes no remote connections, so ${device} cannot use it.`;
export const leftFleetSince = (machine: string, fleet: string): string =>
  `${machine} left ${fleet} since; open the review again`;
export const couldNotKeepDevice = (machine: string, device: string, why: string): string =>
  `${machine} could not keep ${device}'s access, so it was not added: ${why}`;
export const deviceAccessFull = (device: string, machine: string): string =>
  `${device} already has its own access on 32 machines, so ${machine} cannot keep it. Remove machines that left the fleet from its access first.`;
export const fleetCatchingUp = (): string =>
  "The fleet's machines are still catching up with each other. Try again in a moment.";
export const recordFull = (): string => 'the fleet record is full there';
export const notTaken = (machine: string, what: string, why: string): string =>
  behind(machine, `did not take ${what}: ${why}`);
export const removeStale = (machine: string): string =>
  `the fleet record already holds a newer change for ${machine}`;
export const removeNotReached = (machine: string): string =>
  `saved on the other machines; ${machine} leaves the fleet when it is reached`;
export const alreadyInFleet = (machine: string): string => `${machine} is already in a fleet`;
export const didNotKeep = (machine: string): string =>
  `${machine}'s daemon did not keep its own settings, so update it and try again.`;
export const alreadyInThisFleet = (machine: string, fleet: string): string =>
  `${machine} is already in ${fleet}.`;
export function fleetHeadLine(
  fleet: string,
  members: number,
  notAdded: number,
  outside: number,
): string {
  let line = `${fleet} · ${plural(members, 'fleet machine')}`;
  if (notAdded > 0) line += `, ${notAdded} not added on this device`;
  if (outside > 0) line += ` · ${plural(outside, 'machine')} outside the fleet`;
  return line;
}
export const notAddedHere = (): string => 'not added on this device';
export const notAddedHereOf = (machine: string): string => `${machine} is not added on this device`;
export const takesNoRemote = (machine: string): string =>
  `${machine} takes no remote connections, so this device cannot add it.`;
export const addItWithAddMachine = (): string => 'Add it with Add a machine.';
export const addItWithItsAddress = (listens: boolean): string =>
  listens
    ? 'It listens for remote devices: add it with Add a machine and its address.'
    : 'Add it with Add a machine and its address.';
export const listedInRecord = (): string => 'Listed in the fleet record';
export const inTheFleetHeading = (fleet: string): string => `In the fleet · ${fleet}`;
export const notInTheFleetHeading = (): string => 'Not in the fleet';
export const removeFromFleetItem = (): string => 'Remove from fleet…';
export const removeFromFleetItemNote = (machine: string, fleet: string): string =>
  `${machine} leaves ${fleet} and stops following its defaults. Its sessions stay.`;
export const forgetItem = (): string => 'Forget on this device…';
export const forgetItemNote = (machine: string, inFleet: boolean): string =>
  inFleet
    ? `This device stops listing it. ${machine} and the fleet are not changed.`
    : `This device stops listing it. ${machine} is not changed.`;
export const forgetTitle = (machine: string): string => `Forget ${machine} on this device?`;
export function forgetBody(
  machine: string,
  { inFleet, thisComputer }: { inFleet: boolean; thisComputer: boolean },
): string {
  const who = thisComputer ? "This computer's own daemon" : machine;
  const rest = inFleet
    ? `${who} keeps running its sessions, keeps its settings, and the fleet is not changed. Add it again any time.`
    : `${who} keeps running its sessions and keeps its settings.`;
  return `This device stops listing it and closes its connection. ${rest}`;
}

// ---- fleet defaults ----------------------------------------------------------------------------

export const usesOwn = (machine: string, value?: string): string =>
  value !== undefined ? `${machine} uses its own: ${value}` : `${machine} uses its own`;
export const usesOwnAll = (entries: readonly { machine: string; value?: string }[]): string =>
  entries.map((e) => usesOwn(e.machine, e.value)).join(', ');
export const defaultsSummary = (n: number, m: number): string =>
  `${plural(n, 'default')}${m > 0 ? ` · ${m} overridden on a machine` : ''}`;
export const showAllDefaults = (): string => 'Show all fleet defaults';
export const allDefaultsTitle = (): string => 'All fleet defaults';
export const allDefaultsLine = (fleet: string, n: number, m: number): string =>
  `${fleet} · ${plural(n, 'default')} · ${m} overridden on a machine`;
export const allCount = (n: number): string => `All ${n}`;
export const overriddenCount = (m: number): string => `${m} overridden`;
export const thisComputer = (): string => 'this computer';
export const connectedNow = (): string => 'connected';
export const notConnectedNow = (): string => 'not connected';
export const itsOwn = (): string => 'its own';
export const notKnown = (): string => 'not known';
export const useFleetDefaultOn = (machine: string): string => `Use fleet default on ${machine}`;
export const needsScopeToUseDefault = (machine: string, scope: string): string =>
  `needs the ${scope} scope on ${machine} to use the fleet default`;
export const settingColumn = (): string => 'Setting';
export const fleetDefaultColumn = (): string => 'Fleet default';
export const lastKnown = (): string => 'last known';
export const noOverrides = (): string => 'No machine uses its own value.';
export const onEachMachine = (setting: string): string => `${setting} on each machine`;
export const needsScopeToChangeDefaults = (scope: string): string =>
  `needs the ${scope} scope on a machine of the fleet to change the defaults`;

// ---- peer links --------------------------------------------------------------------------------

export const lastCarried = (at: number, now: number = Date.now()): string =>
  `last carried ${relativeLastSeen(at, now)}`;
export const pendingLapses = (from: string, to: string): string =>
  `a pending permission for ${from} on ${to} will lapse in 5 minutes`;
export const linkLabel = (a: string, b: string): string =>
  `Let ${a} and ${b} keep each other up to date`;
export const linkExplain = (): string =>
  'Linked machines carry the fleet and shared workspace records to each other without any app open, over your own network.';
export const linkAgain = (): string => 'Link again';
export const withoutAnyApp = (): string => 'without any app open';
// This computer's own daemon is the one that takes no remote connections here.
export const cannotLinkWindows = (machine: string): string =>
  `${machine} cannot link: this computer's own daemon takes no remote connections`;
export const cannotLinkNoRemote = (machine: string): string =>
  `${machine} cannot link: it takes no remote connections`;
export const cannotLinkNoPin = (machine: string): string =>
  `${machine} cannot link: this device has no pinned certificate for it`;
export const needsScopeToLink = (machine: string, scope: string): string =>
  `needs the ${scope} scope on ${machine} to link it`;
export const linkOneSided = (from: string, to: string): string =>
  `${from} links to ${to}, but ${to} does not link back`;
export const noPeerKey = (from: string): string => `${from} did not answer with its peer key`;
export const accessStays = (other: string, from: string): string =>
  `${other} could not be reached, so ${from}'s access there stays until it is removed in ${other}'s devices`;
export const staysUntilReconnected = (machine: string): string =>
  `${machine} is not connected, so its link stays until it is reconnected and unlinked`;
/** A linked direction's state as its `peers.list` entry reports it. */
export function peerStateLine(from: string, to: string, state: string): string {
  if (state === 'unreachable') return `${from} cannot reach ${to}`;
  if (state === 'ca_changed') return `${to} has a new certificate: link them again`;
  if (state === 'refused') return `${to} refused ${from}: link them again`;
  if (state === 'no_member') return `${to} is no longer listed in the fleet`;
  return `${from} is connecting to ${to}`;
}

// ---- a machine's ask ---------------------------------------------------------------------------

export const askToJoinLabel = (fleet: string): string => `Ask to join ${fleet}…`;
export const askToAdd = (machine: string, fleet: string): string =>
  `Ask to add ${machine} to ${fleet}`;
export const askConfirm = (): string => 'Ask to join';
export const devicesSetUpOnJoin = (machine: string): string =>
  `Devices are set up when ${machine} joins.`;
export const waitingToLetIn = (fleet: string, askedAt: number, now: number = Date.now()): string =>
  `Waiting for ${fleet} to let it in · asked ${relativeLastSeen(askedAt, now)}`;
export const cancelAskLabel = (): string => 'Cancel ask';
export const askDenied = (fleet: string, machine: string): string =>
  `${fleet} did not let ${machine} in`;
export const allowedReviewAgain = (): string => 'Allowed · review again to finish';
export const askNotAllowedNow = (fleet: string, machine: string): string =>
  `${fleet} does not let ${machine} in right now, so nothing was changed.`;
export const keepsUnreadSettings = (machine: string, fleet: string): string =>
  `${machine} keeps its own value for every setting this device cannot read in ${fleet}`;
export const keepsFirstUnreadSettings = (machine: string, count: number, fleet: string): string =>
  `${machine} keeps its own value for the first ${count} settings this device cannot read in ${fleet}`;
export const answerUnread = (member: string): string => `Could not read ${member}'s answer.`;
export const cancelAskUnreached = (fleet: string): string =>
  `Could not reach ${fleet} to cancel the ask. Try again when a machine of it is connected.`;
export const allowedFinishing = (): string => 'Allowed · finishing the join…';
export const reviewAgainLabel = (): string => 'Review again…';
export const askNotTaken = (member: string, why: string): string =>
  `${member} did not take the ask: ${why}`;
export const newerAskThere = (): string => 'it holds a newer ask';
export const askNotDropped = (member: string, why: string): string =>
  `${member} did not drop the ask: ${why}`;
export const entryNotTaken = (member: string, machine: string, why: string): string =>
  `${member} did not take ${machine}'s entry: ${why}`;
export const asksToJoin = (machine: string, fleet: string): string =>
  `${machine} asks to join ${fleet}`;
export function askedFrom(by: string | undefined, at: number, now: number = Date.now()): string {
  const when = relativeLastSeen(at, now);
  return by !== undefined && by !== '' ? `Asked from ${by} ${when}.` : `Asked ${when}.`;
}
export const askPendingFrom = (by: string): string => `Asked from ${by}`;
export const sameNameAsMember = (fleet: string): string =>
  `Another machine in ${fleet} has this name. Allow only if this is a different machine you own.`;
export const deniedEarlier = (at: number, now: number = Date.now()): string =>
  `Denied earlier (${relativeLastSeen(at, now)}), now asked again.`;
export const askIdConnection = (name?: string): string =>
  name !== undefined && name !== ''
    ? `This id is ${name}, a machine this device is connected to.`
    : 'This id is not a machine this device is connected to.';
export const machineIdLine = (id: string): string => `Machine id ${id}`;
export const allowCaution = (fleet: string): string =>
  `Allow lists it in the fleet, so the devices of ${fleet} trust it. Allow only a machine you own.`;
export const allowedJoinsWhen = (by?: string): string =>
  by !== undefined && by !== ''
    ? `Allowed · joins when ${by} reaches it`
    : 'Allowed · joins when it is reached';

// ---- enrolment -------------------------------------------------------------------------------

export const needsNewApproval = (machine: string): string => `${machine} needs a new approval`;
export const didNotProveMachine = (machine: string): string =>
  `${machine} did not prove it is the machine your fleet lists`;
export const stopWaiting = (): string => 'Stop waiting';
export const stopWaitingFor = (machine: string): string => `Stop waiting for ${machine}`;

// ---- waiting on machines ----------------------------------------------------------------------

export * from './fleetWaitingWords';
