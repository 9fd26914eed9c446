// The usage-limit banner's words and choices, worked out from the pane record alone: the line that
// says which pool ran out, the pools and vendors a session can continue on, the confirmation's
// body, and when a prompt held until the reset is due. Plain functions; the views draw them.

import type { FeedRow } from '../feedState';
import type { Pane } from '../../core/types/machineState';
import type { Catalog } from '../catalog';
import { catalogVendors, vendorDisplayName } from '../catalog';
import type { ProviderProfile } from '../start/startHelpers';
import {
  SCHEDULE_MAX_AHEAD_MS,
  SCHEDULE_MAX_INSTRUCTION,
  SCHEDULE_MIN_AHEAD_MS,
  limitWindowWords,
  readSchedules,
  resumeTimeText,
  scheduleEnded,
} from '../../schedules/schedule';

export const LOGIN_POOL = 'Claude subscription (your login)';
export const PROFILE_UNAVAILABLE_LINE = "This session's API profile is no longer available.";
export const INTERRUPT_TURN_CLAUSE = 'The turn in progress is interrupted.';
export const STOP_CLI_CLAUSE = 'The running CLI is stopped first.';
export const COST_CLAUSE = 'Its turns from now on count against that pool, which may cost money.';
export const CONTINUE_ON_ACCOUNT_LABEL = 'Continue on another account…';
/** Added to the reported reset, as the daemon's own continuation adds. */
export const RESET_MARGIN_MS = 60_000;

export const HOLD_ONLY_TEXT =
  'Only text can be held: remove the images, skills and references first.';
export const HOLD_TOO_LONG = `A held prompt holds up to ${SCHEDULE_MAX_INSTRUCTION} characters.`;
export const HOLD_HAS_SCHEDULE = 'This session already has a schedule. Cancel it to hold a prompt.';

export interface PoolTarget {
  /** The profile id `pane.restart` takes; empty for the CLI's own login. */
  id: string;
  label: string;
}

export interface VendorTarget {
  vendor: string;
  /** Absent for that vendor's own login. */
  profileId?: string;
  label: string;
}

export interface PoolOut {
  reason?: string;
  window?: string;
  resets_at?: number;
}

/** The pane's `agent.pool_out`, read field by field; undefined when absent. */
export function readPoolOut(pane: Pane): PoolOut | undefined {
  const raw = pane.agent?.pool_out;
  if (raw === undefined || raw === null || typeof raw !== 'object') return undefined;
  const out: PoolOut = {};
  if (typeof raw.reason === 'string' && raw.reason !== '') out.reason = raw.reason;
  if (typeof raw.window === 'string' && raw.window !== '') out.window = raw.window;
  if (typeof raw.resets_at === 'number' && Number.isFinite(raw.resets_at))
    out.resets_at = raw.resets_at;
  return out;
}

function poolName(pane: Pane): string {
  const name = pane.agent?.profile?.name;
  return name !== undefined && name !== '' ? name : LOGIN_POOL;
}

function followUp(pane: Pane, pool: PoolOut, now: number, zone: string): string {
  const schedules = readSchedules(pane);
  const daemonLive = schedules.find((s) => s.by === 'daemon' && !scheduleEnded(s));
  if (daemonLive !== undefined) {
    if (daemonLive.status === 'scheduled' && daemonLive.next_due !== undefined)
      return ` Resumes automatically at ${resumeTimeText(daemonLive.next_due, now, zone)}.`;
    if (daemonLive.status === 'pending') return ' Resumes automatically once the session is free.';
    return '';
  }
  const daemonDone = schedules.find(
    (s) => s.by === 'daemon' && s.status === 'completed' && s.reason !== undefined,
  );
  if (daemonDone?.reason !== undefined && daemonDone.reason !== 'ran once')
    return ` Not resuming automatically: ${daemonDone.reason}.`;
  const anyLive = schedules.some((s) => !scheduleEnded(s));
  if (pool.resets_at === undefined && !anyLive) return ' Reset time unavailable, not scheduled.';
  return '';
}

/** The banner's line, or undefined while no pool is out. */
export function poolOutLine(pane: Pane, now: number, zone: string): string | undefined {
  const pool = readPoolOut(pane);
  if (pool === undefined) return undefined;
  const name = poolName(pane);
  const head =
    pool.reason === 'credit'
      ? `${name} is out of credit.`
      : `${name} reached its ${limitWindowWords(pool.window)} limit.`;
  return head + followUp(pane, pool, now, zone);
}

/** The login first when the session is on a profile, then every other saved claude profile. */
export function poolTargets(pane: Pane, profiles: readonly ProviderProfile[]): PoolTarget[] {
  const current = pane.agent?.profile?.id;
  const onProfile = current !== undefined && current !== '';
  const out: PoolTarget[] = onProfile ? [{ id: '', label: LOGIN_POOL }] : [];
  for (const p of profiles)
    if (p.vendor === 'claude' && p.id !== current) out.push({ id: p.id, label: p.name });
  return out;
}

/** Each other vendor of the catalog: its login, then its saved profiles. */
export function otherVendorTargets(
  pane: Pane,
  profiles: readonly ProviderProfile[],
  catalog: Catalog | null | undefined,
): VendorTarget[] {
  const own = pane.agent?.vendor;
  const out: VendorTarget[] = [];
  for (const vendor of catalogVendors(catalog)) {
    if (vendor === own) continue;
    out.push({ vendor, label: `${vendorDisplayName(vendor)} (your login)` });
    for (const p of profiles)
      if (p.vendor === vendor) out.push({ vendor, profileId: p.id, label: p.name });
  }
  return out;
}

/** The confirmation of a pool pick; `running` says the CLI is live. */
export function poolConfirmBody(pane: Pane, target: PoolTarget, running: boolean): string {
  let body = `This session restarts on ${target.label} and resumes with its history.`;
  if (running) {
    const turn = pane.agent?.turn;
    body += ` ${turn === 'running' || turn === 'awaiting_permission' ? INTERRUPT_TURN_CLAUSE : STOP_CLI_CLAUSE}`;
  }
  return `${body} ${COST_CLAUSE}`;
}

/** The confirmation of a continue on another vendor. */
export function vendorConfirmBody(target: VendorTarget): string {
  const body =
    `Tarvo starts a new ${vendorDisplayName(target.vendor)} session in this folder, seeded with this session's handoff ` +
    '(Tarvo builds one from the transcript if there is none). The old transcript, including tool results, ' +
    'is read by the new session. It starts in Manual permission mode.';
  return target.profileId === undefined ? body : `${body} ${COST_CLAUSE}`;
}

/** When a prompt held until the reset is due (ms), or undefined. */
export function heldPromptDue(resetSeconds: number | undefined, now: number): number | undefined {
  if (resetSeconds === undefined || !Number.isFinite(resetSeconds) || resetSeconds <= 0)
    return undefined;
  const due = Math.max(resetSeconds * 1000 + RESET_MARGIN_MS, now + SCHEDULE_MIN_AHEAD_MS);
  return due - now > SCHEDULE_MAX_AHEAD_MS ? undefined : due;
}

/** Why the typed prompt cannot be held, or undefined. */
export function heldPromptBlocker(
  pane: Pane,
  text: string,
  hasAttachments: boolean,
): string | undefined {
  if (hasAttachments) return HOLD_ONLY_TEXT;
  if ([...text].length > SCHEDULE_MAX_INSTRUCTION) return HOLD_TOO_LONG;
  // A daemon continuation is replaced by the held prompt; one the person set is not.
  if (readSchedules(pane).some((s) => s.by !== 'daemon' && !scheduleEnded(s)))
    return HOLD_HAS_SCHEDULE;
  return undefined;
}

const CLI_RAN = new Set<FeedRow['kind']>([
  'assistant',
  'tool',
  'thinking',
  'permission',
  'plugin_call',
]);

/** Whether the newest error, with no CLI activity after it, says the profile cannot start. */
export function profileUnavailableIn(rows: readonly FeedRow[]): boolean {
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i];
    if (row === undefined) continue;
    if (CLI_RAN.has(row.kind)) return false;
    if (row.kind === 'error') return row.reason === 'profile_unavailable';
  }
  return false;
}

/** The pane's `agent.capacity_recovery`, read field by field; undefined unless both are texts. */
export function readCapacityRecovery(pane: Pane): { id: string; state: string } | undefined {
  const raw: unknown = pane.agent?.capacity_recovery;
  if (raw === null || typeof raw !== 'object') return undefined;
  const { id, state } = raw as Record<string, unknown>;
  return typeof id === 'string' && typeof state === 'string' ? { id, state } : undefined;
}

export interface CapacityContinueOffer {
  recoveryId: string;
  send: () => Promise<unknown>;
}

/** An offer only for a recovery the daemon calls eligible. */
export function capacityContinueOffer(
  recovery: { id: string; state: string } | undefined,
  send: (recoveryId: string) => Promise<unknown>,
): CapacityContinueOffer | null {
  if (recovery === undefined || recovery.state !== 'eligible' || recovery.id === '') return null;
  return { recoveryId: recovery.id, send: () => send(recovery.id) };
}

/** Whether this row is the one error row the offer belongs to. */
export function offersContinue(row: FeedRow, offer: CapacityContinueOffer | null): boolean {
  return offer !== null && row.kind === 'error' && row.capacityRecoveryId === offer.recoveryId;
}
