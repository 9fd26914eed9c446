// The babysit watch as this client reads it off a session's driven agent pane: the record, its
// targets and the blocks an older daemon may leave out. The readers are in watchRead.ts; this
// file holds the shapes they and the babysit words share.

export type WatchStatus = 'watching' | 'paused' | 'attention' | 'completed';

export const WATCH_REASONS = [
  'wakeup_limit',
  'duration_limit',
  'no_gh',
  'signed_out',
  'rate_limited',
  'failing',
  'session_stopped',
  'quillet_signed_out',
  'card_not_found',
] as const;
export type WatchReason = (typeof WATCH_REASONS)[number];

export function readReason(value: unknown): WatchReason | undefined {
  return (WATCH_REASONS as readonly unknown[]).includes(value) ? (value as WatchReason) : undefined;
}

/** What keeps updates from the session: the daemon's five, and two of this client's own. */
export type HoldReason =
  'settled' | 'approval' | 'sub_sessions' | 'busy' | 'usage_limit' | 'snoozed' | 'other';

export interface WatchCadence {
  interval_s: number;
  reason: 'normal' | 'quiet' | 'backoff';
  quiet_since?: number;
}

interface TargetCommon {
  reason?: WatchReason;
  next_check_at?: number;
  cadence?: WatchCadence;
  since?: number;
}

export interface WatchPr extends TargetCommon {
  url: string;
  state?: 'open' | 'merged' | 'closed';
  head?: string;
}

export interface WatchCard extends TargetCommon {
  ref: string;
  state?: 'open' | 'done';
  board_url?: string;
}

export interface WatchCIRun {
  id: number;
  status: string;
  workflow?: string;
  conclusion?: string;
  url: string;
}

export interface WatchCI extends TargetCommon {
  repo: string;
  commit?: string;
  run_id?: number;
  state?: 'waiting' | 'running' | 'completed' | 'no_run';
  runs?: WatchCIRun[];
}

export interface WatchSession {
  pane: string;
  when: 'report' | 'turn_end';
  state?: 'watching' | 'reported' | 'idle' | 'unavailable';
  outcome?: string;
  at?: number;
  since?: number;
}

export type CoverageState = 'covered' | 'unreadable' | 'ended' | 'none';
export type Channel = 'pr' | 'card' | 'ci';

export interface WatchManualResume {
  reason: WatchReason | 'other';
  next_actor: 'agent' | 'user';
  channel?: Channel;
  exit_cause?: 'unexpected_exit' | 'restart_halted' | 'stopped_by_person' | 'unknown';
  exit_code?: number;
}

export interface WatchCoverage {
  pr?: CoverageState;
  card?: CoverageState;
  ci?: CoverageState;
  session?: CoverageState;
  manual_resume?: WatchManualResume;
}

export interface WatchRenewal {
  at: number;
  by_pane: string;
  by_title?: string;
  route: 'grant' | 'card';
  expires_at: number;
  max_wakeups: number;
}

export interface PaneWatch {
  id: string;
  pr?: WatchPr;
  card?: WatchCard;
  ci?: WatchCI;
  session?: WatchSession;
  status: WatchStatus;
  reason?: WatchReason;
  held_by?: HoldReason[];
  coverage?: WatchCoverage;
  paused_by?: 'user' | 'agent';
  next_check_at?: number;
  pending: number;
  wakeups: number;
  max_wakeups: number;
  max_wakeups_per_hour?: number;
  rate_held_until?: number;
  by: 'user' | 'agent';
  started_at: number;
  expires_at: number;
  checked_at?: number;
  last_wakeup_at?: number;
  renewals?: WatchRenewal[];
}

/** The polled targets, as the target kind and the retries look at them. */
export type WatchTargets = Pick<PaneWatch, 'pr' | 'card' | 'ci'>;

/** One row of the inspector's facts; `late` marks a "Last check" that is late. */
export interface WatchFact {
  name: string;
  value: string;
  late?: boolean;
}

/** The machine's babysit limits, as `settings.babysit` sends them (only what differs). */
export interface BabysitLimits {
  pr_interval_s?: number;
  backoff_max_s?: number;
  quiet_max_s?: number;
  batch_s?: number;
  cooldown_s?: number;
  max_wakeups?: number;
  max_wakeups_per_hour?: number;
  max_hours?: number;
  lifetime?: 'until_done' | 'limited';
}

/** A time: a finite number above 0. */
export function readTime(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined;
}

/** A count: a finite number above 0, rounded down; anything else is 0. */
export function readCount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}
