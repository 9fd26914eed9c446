// Past conversations a person can resume: the vendor CLI's own saved conversations for a folder,
// as the daemon reads them from disk (untrusted: titles are whatever a CLI wrote), merged with
// the workspace's own exited agent panes into one list of rows, newest first.

import { isPlainObject } from '../core/read';
import type { Workspace } from '../core/types/machineState';
import { validBranchName, type ResumableSession } from './start/startRequest';
import { sessionSpend } from '../sessions/hud';
import { vendorLabel } from '../ui/marks/marks';

export const MAX_SESSIONS = 30;
export const TITLE_LIMIT = 120;
export const FILTER_THRESHOLD = 6;
export const RECENT_LIMIT = 5;
export const ASKING_LINE = 'Looking for past conversations in this folder.';
export const NOTHING_TO_RESUME = 'Nothing to resume in this folder yet.';
export const CATALOG_FAILED = 'Past conversations could not be listed.';
export const TRUNCATED_LINE = `Only the newest ${MAX_SESSIONS} are shown.`;
export const NO_MATCHES = 'No session matches that filter.';
export const RUNNING_REASON = 'Open in another pane';
export const RESUME_LABEL = 'Or resume';
export const FILTER_LABEL = 'Filter past sessions';

export interface CatalogSession {
  sessionId: string;
  updatedAt: number;
  title?: string;
  turns?: number;
  tokens?: number;
  costUsd?: number;
  paneId?: string;
  profileId?: string;
  worktreeBranch?: string;
  vendor?: string;
  capabilities?: string[];
}

export interface AgentSessionsAnswer {
  sessions: CatalogSession[];
  truncated: boolean;
}

export interface ResumeRow {
  sessionId: string;
  profileId?: string;
  vendor?: string;
  worktreeBranch?: string;
  title: string;
  when: string;
  tokens?: number;
  costUsd?: number;
  turns?: number;
  running: boolean;
  canDelete?: boolean;
}

const above0 = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const text = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** One saved conversation, or null when it cannot be read; a bad profile or branch drops it. */
function readSession(value: unknown): CatalogSession | null {
  if (!isPlainObject(value) || !text(value.session_id) || !above0(value.updated_at)) return null;
  const row: CatalogSession = { sessionId: value.session_id, updatedAt: value.updated_at };
  if (text(value.title)) row.title = value.title.slice(0, TITLE_LIMIT);
  if (above0(value.turns)) row.turns = Math.floor(value.turns);
  if (above0(value.tokens)) row.tokens = Math.floor(value.tokens);
  if (above0(value.cost_usd)) row.costUsd = value.cost_usd;
  if (text(value.pane_id)) row.paneId = value.pane_id;
  if (text(value.vendor)) row.vendor = value.vendor;
  if (value.profile_id !== undefined) {
    if (!text(value.profile_id)) return null;
    row.profileId = value.profile_id;
  }
  if (value.worktree_branch !== undefined) {
    if (!text(value.worktree_branch) || !validBranchName(value.worktree_branch)) return null;
    row.worktreeBranch = value.worktree_branch;
  }
  if (Array.isArray(value.capabilities))
    row.capabilities = value.capabilities.filter((c): c is string => typeof c === 'string');
  return row;
}

/** The answer narrowed; anything unreadable gives an empty answer, never an error. */
export function readAgentSessions(reply: unknown): AgentSessionsAnswer {
  if (!isPlainObject(reply) || !Array.isArray(reply.sessions))
    return { sessions: [], truncated: false };
  const sessions: CatalogSession[] = [];
  for (const item of reply.sessions) {
    if (sessions.length >= MAX_SESSIONS) break;
    const row = readSession(item);
    if (row !== null) sessions.push(row);
  }
  return { sessions, truncated: reply.truncated === true };
}

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function localDay(ms: number): number {
  const d = new Date(ms);
  return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;
}

/** "today", "yesterday", a weekday within the week, else day and month (and a past year). */
export function relativeDay(moment: number, now: number): string {
  const back = localDay(now) - localDay(moment);
  if (back <= 0) return 'today';
  if (back === 1) return 'yesterday';
  const d = new Date(moment);
  if (back < 7) return WEEKDAYS[d.getDay()] ?? '';
  const day = `${d.getDate()} ${MONTHS[d.getMonth()] ?? ''}`;
  return d.getFullYear() === new Date(now).getFullYear() ? day : `${day} ${d.getFullYear()}`;
}

export function sessionDateName(moment: number): string {
  const d = new Date(moment);
  return `Session from ${d.getDate()} ${MONTHS[d.getMonth()] ?? ''}`;
}

export function turnsLabel(turns: number | undefined): string | undefined {
  if (turns === undefined || turns < 1) return undefined;
  return turns === 1 ? '1 turn' : `${turns} turns`;
}

/** Every pane of every workspace by id with its status. */
export function paneStatuses(workspaces: readonly Workspace[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const w of workspaces)
    for (const t of w.tabs) for (const p of t.panes) out.set(p.id, p.status);
  return out;
}

export function mergeResumeRows({
  exited,
  catalog,
  panes,
  now,
}: {
  exited: readonly ResumableSession[];
  catalog: readonly CatalogSession[];
  panes: ReadonlyMap<string, string>;
  now: number;
}): ResumeRow[] {
  const byId = new Map<string, ResumableSession>();
  for (const e of exited) if (!byId.has(e.sessionId)) byId.set(e.sessionId, e);
  const seen = new Set<string>();
  const dated: { at: number; row: ResumeRow }[] = [];
  for (const c of catalog) {
    if (seen.has(c.sessionId)) continue;
    seen.add(c.sessionId);
    const pane = byId.get(c.sessionId);
    const row: ResumeRow = {
      sessionId: c.sessionId,
      title: pane?.title ?? c.title ?? sessionDateName(c.updatedAt),
      when: relativeDay(c.updatedAt, now),
      running: false,
    };
    const profile = pane?.profileId ?? c.profileId;
    if (profile !== undefined) row.profileId = profile;
    if (c.vendor !== undefined) row.vendor = c.vendor;
    if (c.worktreeBranch !== undefined) row.worktreeBranch = c.worktreeBranch;
    // Tokens and cost come together from one side, never one from each.
    const spend = pane?.tokens !== undefined ? pane : c;
    if (spend.tokens !== undefined) row.tokens = spend.tokens;
    if (spend.costUsd !== undefined) row.costUsd = spend.costUsd;
    if (c.turns !== undefined) row.turns = c.turns;
    // A pane id this client cannot see proves nothing.
    const status = c.paneId !== undefined ? panes.get(c.paneId) : undefined;
    row.running = status !== undefined && status !== 'exited';
    if (c.paneId === undefined && c.capabilities?.includes('delete_saved') === true)
      row.canDelete = true;
    dated.push({ at: c.updatedAt, row });
  }
  dated.sort((a, b) => b.at - a.at);
  const rows = dated.map((d) => d.row);
  for (const e of exited) {
    if (seen.has(e.sessionId)) continue;
    seen.add(e.sessionId);
    const row: ResumeRow = {
      sessionId: e.sessionId,
      title: e.title,
      when: 'exited',
      running: false,
    };
    if (e.profileId !== undefined) row.profileId = e.profileId;
    if (e.vendor !== undefined) row.vendor = e.vendor;
    if (e.tokens !== undefined) row.tokens = e.tokens;
    if (e.costUsd !== undefined) row.costUsd = e.costUsd;
    rows.push(row);
  }
  return rows;
}

export function filterResumeRows(rows: readonly ResumeRow[], query: string): ResumeRow[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...rows];
  return rows.filter(
    (r) => r.title.toLowerCase().includes(q) || r.sessionId.toLowerCase().includes(q),
  );
}

/**
 * A row's meta line: when, the vendor where several are listed, the worktree branch, the spend,
 * the turns, and that a running pane holds it ("today · Claude · branch fix · 12k · 3 turns").
 */
export function resumeMeta(row: ResumeRow, withVendor: boolean): string {
  const parts = [row.when];
  if (withVendor && row.vendor !== undefined) parts.push(vendorLabel(row.vendor));
  if (row.worktreeBranch !== undefined) parts.push(`branch ${row.worktreeBranch}`);
  const spend = sessionSpend(row.tokens ?? 0, row.costUsd);
  if (spend !== null) parts.push(spend);
  const turns = turnsLabel(row.turns);
  if (turns !== undefined) parts.push(turns);
  if (row.running) parts.push(RUNNING_REASON);
  return parts.join(' · ');
}
