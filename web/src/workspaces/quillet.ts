// A workspace's link to a Quillet board: the block the daemon writes on the workspace (counts,
// the board's address, how the last read went), the words of its header badge, the project list
// the settings sheet picks from, and the refresh rule that keeps the counts fresh without polling.

import { foreignText } from '../core/text';
import { relativeLastSeen } from '../machines/seen';

export const QUILLET_FIELD_LABEL = 'Quillet project';
export const QUILLET_SIGN_IN_NOTE = 'Sign in to Quillet in Settings > Tools to link a project';
export const QUILLET_REFRESH_THROTTLE_MS = 15_000;

export type QuilletStatus =
  'ok' | 'failed' | 'signed_out' | 'expired' | 'not_found' | 'unavailable';

export interface WorkspaceQuillet {
  project: string;
  /** The board's address; kept only when it is an https address. */
  board_url?: string;
  status: QuilletStatus;
  unassigned?: number;
  mine?: number;
  /** Seconds since the epoch of the last successful check. */
  checked_at?: number;
}

export interface QuilletProject {
  slug: string;
  name: string;
}

export type QuilletProjectsFeed =
  | { state: 'idle' }
  | { state: 'loading' }
  | { state: 'error'; message: string }
  | { state: 'ready'; projects: QuilletProject[] };

const MAX_SLUG = 200;
const MAX_NAME = 200;
const STATUSES: readonly string[] = ['ok', 'failed', 'signed_out', 'expired', 'not_found'];

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const count = (v: unknown) =>
  typeof v === 'number' && Number.isSafeInteger(v) && v >= 0 ? v : undefined;

/** An https address, or undefined: the badge opens nothing else. */
export function httpsUrl(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  try {
    return new URL(value).protocol === 'https:' ? value : undefined;
  } catch {
    return undefined;
  }
}

/** The workspace's block, or null when it carries none. */
export function readWorkspaceQuillet(value: unknown): WorkspaceQuillet | null {
  if (!isRecord(value) || typeof value.project !== 'string') return null;
  const project = foreignText(value.project, MAX_SLUG);
  if (project === '') return null;
  const status =
    typeof value.status === 'string' && STATUSES.includes(value.status)
      ? (value.status as QuilletStatus)
      : 'unavailable';
  const block: WorkspaceQuillet = { project, status };
  const url = httpsUrl(value.board_url);
  if (url !== undefined) block.board_url = url;
  const unassigned = count(value.unassigned);
  const mine = count(value.mine);
  if (unassigned !== undefined) block.unassigned = unassigned;
  if (mine !== undefined) block.mine = mine;
  if (typeof value.checked_at === 'number' && Number.isFinite(value.checked_at))
    block.checked_at = value.checked_at;
  return block;
}

/** Whether the machine's daemon is signed in to Quillet (the tree's `quillet.status`). */
export function quilletSignedIn(machineQuillet: unknown): boolean {
  return isRecord(machineQuillet) && machineQuillet.status === 'signed_in';
}

export interface QuilletBadge {
  text: string;
  title: string;
  label: string;
  muted: boolean;
  /** The board to open, or null: the badge is then text. */
  href: string | null;
}

/** The badge's words by the block's status; anything but a fresh read is muted. */
export function quilletBadge(block: WorkspaceQuillet, now: number): QuilletBadge {
  const { project, status, unassigned, mine } = block;
  const numbers =
    unassigned !== undefined && mine !== undefined
      ? `${unassigned} unassigned · ${mine} mine`
      : null;
  const when =
    block.checked_at === undefined
      ? ''
      : `; last checked ${relativeLastSeen(block.checked_at * 1000, now)}`;
  const open = `Open the ${project} board in Quillet`;
  const failed = `Could not refresh from Quillet${when}`;
  const href = block.board_url ?? null;
  const badge = (text: string, title: string, muted: boolean, label = text): QuilletBadge => ({
    text,
    title,
    label,
    muted,
    href,
  });
  switch (status) {
    case 'ok':
      return numbers === null
        ? badge('Quillet: reading', 'Reading the board from Quillet', true)
        : badge(
            numbers,
            open,
            false,
            `Open Quillet board ${project}: ${unassigned} unassigned, ${mine} mine`,
          );
    case 'failed':
      return numbers === null
        ? badge('Quillet unavailable', failed, true)
        : badge(
            numbers,
            failed,
            true,
            `Open Quillet board ${project}: ${numbers.replace(' · ', ', ')}. ${failed}`,
          );
    case 'signed_out':
      return badge('Quillet: sign in', 'Sign in to Quillet in Settings > Tools', true);
    case 'expired':
      return badge(
        'Quillet: sign in',
        'The Quillet sign-in expired. Sign in again in Settings > Tools',
        true,
      );
    case 'not_found':
      return badge('Quillet project not found', `No Quillet project called "${project}"`, true);
    default:
      return badge('Quillet unavailable', open, true);
  }
}

/** The projects of a "quillet.projects" answer; a malformed entry is dropped alone. */
export function readQuilletProjects(answer: unknown): QuilletProject[] {
  if (!isRecord(answer) || !Array.isArray(answer.projects)) return [];
  const out: QuilletProject[] = [];
  for (const raw of answer.projects) {
    if (!isRecord(raw) || typeof raw.slug !== 'string' || typeof raw.name !== 'string') continue;
    const slug = foreignText(raw.slug, MAX_SLUG);
    if (slug === '' || out.some((p) => p.slug === slug)) continue;
    out.push({ slug, name: foreignText(raw.name, MAX_NAME) || slug });
  }
  return out;
}

/**
 * The refresh rule's memory: an ask is let through at once for a new key, then at most once per
 * throttle window, whatever mix of focus and visibility events arrives.
 */
export class RefreshThrottle {
  private key: string | undefined = undefined;
  private last = -Infinity;

  constructor(private readonly windowMs = QUILLET_REFRESH_THROTTLE_MS) {}

  /** Whether an ask for `key` at `now` goes out; a new key starts afresh. */
  take(key: string, now: number): boolean {
    if (key !== this.key) {
      this.key = key;
      this.last = -Infinity;
    }
    if (now - this.last < this.windowMs) return false;
    this.last = now;
    return true;
  }
}
