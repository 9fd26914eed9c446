// One row per machine of the Machines section: the version its daemon runs, how that stands
// against the feed's daemon release, when it was seen, what the section's own check found and how
// an update of that machine is going. Pure: the runner in refresh.ts drives the two maps.

import { daemonUpdateLine } from '../core/trust';
import type { DaemonUpdateEvent } from '../core/controlEvents';
import type { DaemonInfo } from '../core/hello';
import { daemonInfoForVersion, daemonVerdict, type DaemonVerdict } from '../releases/daemonVerdict';
import { lastConnected } from './fleetWords';
import type { UpdateFailure } from './peek';
import type { Machine } from './records';
import { isLocalMachineId, LOCAL_MACHINE_ID, LOCAL_WINDOWS_MACHINE_ID } from './localIds';
import { remoteText } from './remoteText';
import type { SeenDaemons } from './seen';

export type MachineReach =
  | 'checking'
  | 'unreachable'
  | 'refused'
  | 'certificate-mismatch'
  | 'timeout'
  | 'malformed'
  | 'unavailable';

export const REACH_NOTE: Readonly<Record<MachineReach, string>> = {
  checking: 'checking',
  unreachable: 'unreachable',
  refused: 'refused the connection',
  'certificate-mismatch': 'certificate mismatch',
  timeout: 'no answer',
  malformed: 'unexpected answer',
  unavailable: 'cannot check from here',
};

export type ReachMap = Readonly<Record<string, MachineReach>>;

export type MachineUpdateState =
  | { kind: 'updating'; phase: DaemonUpdateEvent | null }
  | { kind: 'updated'; restarted?: true }
  | { kind: 'update-failed'; message: string; unconfirmed?: true; restarted?: true };

export type UpdateMap = Readonly<Record<string, MachineUpdateState>>;

export interface MachineVersion {
  id: string;
  name: string;
  endpoint: string;
  state: string;
  connected: boolean;
  version: string | null;
  verdict: DaemonVerdict;
  seenAt: number | null;
  reach?: MachineReach;
  update?: MachineUpdateState;
  caFingerprint: string;
}

export const NOT_CONNECTED_REASON = 'connect to update';
export const CURRENT_ACTION_TEXT = 'Current';
export const UNKNOWN_VERSION_CELL = '?';
export const CHECKING_CELL = 'checking';
export const UNREACHABLE_CELL = 'unreachable';
export const LOCAL_DAEMON_PRESENT_REASON =
  'This device already runs a daemon; update it from About';
export const UPDATE_STARTING_NOTE = 'Starting';
export const UPDATED_NOTE = 'Updated';
export const RESTARTED_NOTE = 'Restarted';
export const UPDATE_UNCONFIRMED_NOTE = 'restarted, but it has not answered yet';
export const UNAVAILABLE_UPDATE_NOTE = 'cannot update from here';
export const ADMIN_UPDATE_UNAVAILABLE = 'not available for administrator daemons yet';

export const UPDATE_FAILURE_NOTE: Readonly<Record<UpdateFailure, string>> = {
  failed: 'The update failed',
  refused: 'The daemon refused the update',
  unreachable: 'Could not reach the daemon',
  malformed: 'The daemon answered something this client cannot read',
  timeout: 'The daemon stopped reporting',
  closed: 'The connection closed before the daemon restarted',
  unsupported: NOT_CONNECTED_REASON,
};

/** How an update or restart ended, as the runner hands it to the rows. */
export type UpdateOutcome =
  | { ok: true; confirmed?: boolean }
  | { ok: false; reason: UpdateFailure; message?: string; unconfirmed?: true };

// ---- rows ----------------------------------------------------------------------------------

export function machineVersions(
  machines: readonly Machine[],
  states: Readonly<Record<string, string>>,
  facadeId: string,
  facadeHello: DaemonInfo | null,
  seen: SeenDaemons,
  latest: string | null,
): MachineVersion[] {
  return machines.map((m) => {
    const connected = m.id === facadeId && facadeHello !== null;
    const remembered = Object.hasOwn(seen, m.id) ? seen[m.id] : undefined;
    const version = connected
      ? (facadeHello.build?.version ?? null)
      : (remembered?.version ?? null);
    const verdict = connected
      ? daemonVerdict(facadeHello, latest)
      : daemonVerdict(daemonInfoForVersion(version), latest);
    return {
      id: m.id,
      name: m.name,
      endpoint: `${m.host}:${m.port}`,
      state: (Object.hasOwn(states, m.id) ? states[m.id] : undefined) ?? 'disconnected',
      connected,
      version,
      verdict,
      seenAt: connected ? null : (remembered?.observedAt ?? null),
      caFingerprint: m.caFingerprint,
    };
  });
}

/** The row as the machine's own live pooled connection states it. */
export function liveMachineVersion(
  row: MachineVersion,
  hello: DaemonInfo,
  latest: string | null,
): MachineVersion {
  const live: MachineVersion = {
    ...row,
    state: 'connected',
    connected: true,
    version: hello.build?.version ?? null,
    verdict: daemonVerdict(hello, latest),
    seenAt: null,
  };
  delete live.reach;
  return live;
}

export function machineVersionCell(row: Pick<MachineVersion, 'version' | 'reach'>): string {
  if (row.version !== null) return row.version;
  if (row.reach === 'checking') return CHECKING_CELL;
  if (row.reach !== undefined && row.reach !== 'unavailable') return UNREACHABLE_CELL;
  return UNKNOWN_VERSION_CELL;
}

export function machineStatusText(row: Pick<MachineVersion, 'verdict'>): string {
  return row.verdict.kind === 'unknown' ? 'unknown' : row.verdict.status;
}

export function machineSeenNote(
  row: Pick<MachineVersion, 'connected' | 'seenAt'>,
  now: number,
): string | null {
  if (row.connected || row.seenAt === null) return null;
  return lastConnected(row.seenAt, now);
}

export function machineActionReason(
  row: Pick<MachineVersion, 'connected' | 'reach' | 'verdict'>,
): string | null {
  if (row.connected) return null;
  if (row.reach !== undefined) return REACH_NOTE[row.reach];
  if (row.verdict.kind === 'current') return null;
  return NOT_CONNECTED_REASON;
}

/**
 * Whether this device already is a machine, so no daemon install is offered on it: none when the
 * client lists no local machine (the phone app); otherwise only when every local endpoint has a
 * listed machine that the probe found present (`present`), that is connected, or whose
 * state is "connected". On a Windows desktop client one answering daemon leaves the other place.
 */
export function localDaemonReason(
  rows: readonly { id: string; connected?: boolean; state?: string }[],
  present: (id: string) => boolean,
  windowsDesktop: boolean,
): string | null {
  if (!rows.some((r) => isLocalMachineId(r.id))) return null;
  const endpoints = windowsDesktop
    ? [LOCAL_MACHINE_ID, LOCAL_WINDOWS_MACHINE_ID]
    : [LOCAL_MACHINE_ID];
  const answers = (id: string) =>
    rows.some(
      (r) => r.id === id && (present(id) || r.connected === true || r.state === 'connected'),
    );
  return endpoints.every(answers) ? LOCAL_DAEMON_PRESENT_REASON : null;
}

// ---- reach map -----------------------------------------------------------------------------

const PEEK_REASONS = ['unreachable', 'refused', 'certificate-mismatch', 'timeout'] as const;

/** The code a peek refusal starts with, as the whole text or followed by ":". */
export function peekReason(failure: unknown): MachineReach {
  const text =
    typeof failure === 'string'
      ? failure
      : failure instanceof Error
        ? failure.message
        : typeof (failure as { message?: unknown } | null)?.message === 'string'
          ? (failure as { message: string }).message
          : '';
  const trimmed = text.trim();
  for (const code of PEEK_REASONS)
    if (trimmed === code || trimmed.startsWith(`${code}:`)) return code;
  return 'unreachable';
}

export function beginChecking(map: ReachMap, ids: readonly string[]): ReachMap {
  const next: Record<string, MachineReach> = { ...map };
  for (const id of ids) next[id] = 'checking';
  return next;
}

export function settleReach(
  map: ReachMap,
  id: string,
  outcome: { ok: true } | { ok: false; reason: MachineReach },
): ReachMap {
  const next: Record<string, MachineReach> = { ...map };
  if (outcome.ok) delete next[id];
  else next[id] = outcome.reason;
  return next;
}

export function applyReach(rows: readonly MachineVersion[], map: ReachMap): MachineVersion[] {
  return rows.map((r) => (Object.hasOwn(map, r.id) ? { ...r, reach: map[r.id] } : r));
}

// ---- update map ----------------------------------------------------------------------------

export function beginUpdating(map: UpdateMap, ids: readonly string[]): UpdateMap {
  const next: Record<string, MachineUpdateState> = { ...map };
  for (const id of ids) next[id] = { kind: 'updating', phase: null };
  return next;
}

export function noteUpdateEvent(map: UpdateMap, id: string, frame: DaemonUpdateEvent): UpdateMap {
  const current = Object.hasOwn(map, id) ? map[id] : undefined;
  if (current?.kind !== 'updating') return map;
  return { ...map, [id]: { kind: 'updating', phase: frame } };
}

export function settleUpdate(
  map: UpdateMap,
  id: string,
  outcome: UpdateOutcome,
  restart: boolean,
): UpdateMap {
  if (outcome.ok)
    return { ...map, [id]: restart ? { kind: 'updated', restarted: true } : { kind: 'updated' } };
  const message =
    outcome.message !== undefined && outcome.message !== ''
      ? remoteText(outcome.message)
      : (UPDATE_FAILURE_NOTE[outcome.reason] ?? UPDATE_FAILURE_NOTE.failed);
  const failed: MachineUpdateState = { kind: 'update-failed', message };
  if (outcome.unconfirmed === true) {
    failed.unconfirmed = true;
    if (restart) failed.restarted = true;
  }
  return { ...map, [id]: failed };
}

export function confirmRestart(map: UpdateMap, id: string): UpdateMap {
  const current = Object.hasOwn(map, id) ? map[id] : undefined;
  if (current?.kind !== 'update-failed' || current.unconfirmed !== true) return map;
  return {
    ...map,
    [id]: current.restarted === true ? { kind: 'updated', restarted: true } : { kind: 'updated' },
  };
}

/** Why no connection could be opened, in the words the check used for the same reason. */
export function reachFailure(reach: MachineReach): UpdateOutcome {
  return {
    ok: false,
    reason: 'unreachable',
    message: reach === 'unavailable' ? UNAVAILABLE_UPDATE_NOTE : REACH_NOTE[reach],
  };
}

export const restartUnconfirmed = (): UpdateOutcome => ({
  ok: false,
  reason: 'unreachable',
  message: UPDATE_UNCONFIRMED_NOTE,
  unconfirmed: true,
});

export function machineUpdateNote(state: MachineUpdateState | undefined): string | null {
  if (state === undefined) return null;
  if (state.kind === 'updated') return state.restarted === true ? RESTARTED_NOTE : UPDATED_NOTE;
  if (state.kind === 'update-failed') return state.message;
  return state.phase === null
    ? UPDATE_STARTING_NOTE
    : (daemonUpdateLine(state.phase) ?? UPDATE_STARTING_NOTE);
}

export function anyUpdating(map: UpdateMap): boolean {
  return Object.values(map).some((s) => s.kind === 'updating');
}

export function applyUpdate(rows: readonly MachineVersion[], map: UpdateMap): MachineVersion[] {
  return rows.map((r) => (Object.hasOwn(map, r.id) ? { ...r, update: map[r.id] } : r));
}

/** The progress About shows for a machine whose update runs through these rows. */
export function rowUpdateProgress(
  state: MachineUpdateState | undefined,
): { phase: string; message?: string } | null {
  if (state === undefined || state.kind === 'updated') return null;
  if (state.kind === 'update-failed') return { phase: 'failed', message: state.message };
  return state.phase === null ? { phase: 'downloading' } : state.phase;
}
