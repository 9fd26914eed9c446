// The command palette's rules: the query's prefix and term, the scopes, the fuzzy ranking, id
// matching, and which sessions a query lists (filtered, cut, and what was hidden). No view code.

import { refKey } from '../../core/stateTree';
import type { Tab } from '../../core/types/machineState';
import { sessionState, type SessionState } from '../../sessions/sessionState';
import { isSettled, snoozedUntil } from '../../sessions/settle';
import type { ProjectGroup } from '../sidebar/machineTree';
import { LAYOUT_SLOTS, type LayoutId } from '../sessionView/paneLayout';

export type PaletteGroup = 'Sessions' | 'Artifacts' | 'Actions' | 'Tools' | 'Slash';

export const SESSION_RESULT_LIMIT = 50;
export const ID_FRAGMENT_MIN = 8;

export type QueryMode = 'all' | 'actions' | 'sessions' | 'slash' | 'session-id';

const PREFIXES: Readonly<Record<string, QueryMode>> = {
  '>': 'actions',
  '@': 'sessions',
  '/': 'slash',
  ':': 'session-id',
};

export interface ParsedQuery {
  mode: QueryMode;
  term: string;
}

export function parseQuery(query: string): ParsedQuery {
  const lead = query.trimStart();
  const first = lead.charAt(0);
  if (Object.hasOwn(PREFIXES, first))
    return { mode: PREFIXES[first] ?? 'all', term: lead.slice(1).trim() };
  return { mode: 'all', term: query.trim() };
}

/** The groups a query mode lists, in their order. */
export function groupsFor(mode: QueryMode): readonly PaletteGroup[] {
  switch (mode) {
    case 'all':
      return ['Sessions', 'Artifacts', 'Actions', 'Tools'];
    case 'actions':
      return ['Actions'];
    case 'sessions':
    case 'session-id':
      return ['Sessions'];
    case 'slash':
      return ['Slash'];
  }
}

// ---- scopes -------------------------------------------------------------------------------

export type PaletteScope = 'all' | 'workspace' | 'session';

/** Where the palette stands, for the rows that follow its scope. */
export interface ArtifactScopeHere {
  scope: PaletteScope;
  machineId: string;
  workspaceId: string | null;
  tabId: string | null;
}

export const SCOPE_LABELS: Readonly<Record<PaletteScope, string>> = {
  all: 'All workspaces',
  workspace: 'This workspace',
  session: 'This session',
};

export function scopeHint(
  scope: PaletteScope,
  workspaceName: string | null,
  sessionName: string | null,
): string {
  if (scope === 'workspace') return `Only sessions in ${workspaceName ?? ''}`;
  if (scope === 'session') return `Only ${sessionName ?? ''}`;
  return 'Every workspace on every machine';
}

export function offeredScopes(hasWorkspace: boolean, hasSession: boolean): PaletteScope[] {
  if (!hasWorkspace) return ['all'];
  return hasSession ? ['all', 'workspace', 'session'] : ['all', 'workspace'];
}

export function nextScope(scope: PaletteScope, offered: readonly PaletteScope[]): PaletteScope {
  const at = offered.indexOf(scope);
  return offered[(at + 1) % offered.length] ?? 'all';
}

// ---- fuzzy ranking ------------------------------------------------------------------------

const WORD_CHAR = /[\p{L}\p{N}]/u;

/**
 * The term's characters (spaces skipped) found in order in the text, case-insensitively, or null
 * when one is missing. Each match scores 1, 4 more right after the previous match, 3 more at the
 * start of a word.
 */
export function fuzzyScore(text: string, term: string): number | null {
  const hay = Array.from(text.toLowerCase());
  let at = 0;
  let last = -2;
  let score = 0;
  for (const ch of Array.from(term.toLowerCase())) {
    if (/\s/u.test(ch)) continue;
    let found = -1;
    for (let i = at; i < hay.length; i++)
      if (hay[i] === ch) {
        found = i;
        break;
      }
    if (found < 0) return null;
    score += 1;
    if (found === last + 1) score += 4;
    if (found === 0 || !WORD_CHAR.test(hay[found - 1] ?? '')) score += 3;
    last = found;
    at = found + 1;
  }
  return score;
}

/** Every item for an empty term; otherwise the matches by score, ties in the incoming order. */
export function rankBy<T>(items: readonly T[], term: string, textOf: (item: T) => string): T[] {
  if (term === '') return [...items];
  const scored: { item: T; score: number; at: number }[] = [];
  items.forEach((item, at) => {
    const score = fuzzyScore(textOf(item), term);
    if (score !== null) scored.push({ item, score, at });
  });
  scored.sort((a, b) => b.score - a.score || a.at - b.at);
  return scored.map((s) => s.item);
}

// ---- sessions -----------------------------------------------------------------------------

export type Standing = 'parked' | 'snoozed' | 'settled';

export interface ScopedSessionAcross {
  machineId: string;
  machineName: string;
  /** The machine's name when the row must name it. */
  chip?: string;
  workspaceId: string;
  workspaceName: string;
  tabId: string;
  name: string;
  kind: 'agent' | 'plugin' | 'terminal';
  vendor?: string;
  model?: string;
  state: SessionState;
  standing?: Standing;
  priority?: string;
  /** The agent's conversation id, only for a session this client drives (not observed). */
  sessionId?: string;
  offline: boolean;
  settled: boolean;
  snoozedUntil: number;
}

/** One session of one machine's workspace as the palette lists it. */
export function scopedSession(
  machineId: string,
  machineName: string,
  chip: string | undefined,
  workspace: { id: string; name: string },
  tab: Tab,
): ScopedSessionAcross {
  const pane = tab.panes[0];
  const kind = pane?.kind === 'agent' ? 'agent' : pane?.kind === 'plugin' ? 'plugin' : 'terminal';
  const agent = pane?.agent;
  const settled = isSettled(tab);
  const wake = snoozedUntil(tab);
  const standing: Standing | undefined =
    pane?.parked === true ? 'parked' : wake > 0 ? 'snoozed' : settled ? 'settled' : undefined;
  const out: ScopedSessionAcross = {
    machineId,
    machineName,
    workspaceId: workspace.id,
    workspaceName: workspace.name,
    tabId: tab.id,
    name: tab.name !== '' ? tab.name : (pane?.title ?? '') || tab.id,
    kind,
    state: sessionState(tab),
    offline: pane !== undefined && pane.status === 'exited' && pane.parked !== true,
    settled,
    snoozedUntil: wake,
  };
  if (chip !== undefined) out.chip = chip;
  if (standing !== undefined) out.standing = standing;
  if (agent?.vendor !== undefined) out.vendor = agent.vendor;
  if (agent?.model !== undefined) out.model = agent.model;
  if (pane?.priority !== undefined) out.priority = pane.priority;
  if (agent?.session_id !== undefined && agent.observed !== true) out.sessionId = agent.session_id;
  return out;
}

/** Every listed session of every machine, in the project tree's order. */
export function scopedSessions(groups: readonly ProjectGroup[]): ScopedSessionAcross[] {
  const out: ScopedSessionAcross[] = [];
  for (const group of groups)
    for (const member of group.members)
      for (const tab of member.workspace.tabs)
        out.push(
          scopedSession(member.machineId, member.machineName, member.chip, member.workspace, tab),
        );
  return out;
}

export type IdMatch = 'exact' | 'partial';

export function sessionIdMatch(
  term: string,
  session: Pick<ScopedSessionAcross, 'tabId' | 'sessionId'>,
): IdMatch | null {
  const t = term.trim().toLowerCase();
  if (t === '') return null;
  const ids = [session.tabId, session.sessionId ?? ''].map((id) => id.toLowerCase());
  if (ids.some((id) => id !== '' && id === t)) return 'exact';
  if (ids.some((id) => id !== '' && id.includes(t))) return 'partial';
  return null;
}

export function looksLikeIdFragment(term: string): boolean {
  return Array.from(term).length >= ID_FRAGMENT_MIN && !/\s/u.test(term);
}

/** "tab id" or "tab id · conversation id": what a row found by id shows as its context. */
export function idsLine(session: Pick<ScopedSessionAcross, 'tabId' | 'sessionId'>): string {
  return session.sessionId === undefined
    ? session.tabId
    : `${session.tabId} · ${session.sessionId}`;
}

const STANDING_WORDS: Readonly<Record<SessionState, string>> = {
  working: 'working',
  waiting: 'needs you',
  done: 'exited',
  background: 'idle, background work',
  idle: 'idle',
};

export function stateWord(session: Pick<ScopedSessionAcross, 'standing' | 'state'>): string {
  return session.standing ?? STANDING_WORDS[session.state];
}

export function sessionContext(
  session: Pick<ScopedSessionAcross, 'workspaceName' | 'chip'>,
  manyMachines: boolean,
): string {
  return manyMachines && session.chip !== undefined
    ? `${session.workspaceName} · ${session.chip}`
    : session.workspaceName;
}

/** What the ranking reads of a session: its name, then its context and state word. */
export function sessionRankText(session: ScopedSessionAcross, manyMachines: boolean): string {
  return `${session.name} ${sessionContext(session, manyMachines)} · ${stateWord(session)}`;
}

export interface SessionFilters {
  /** Picked workspaces by `workspaceKey`; empty is every workspace. */
  workspaces: ReadonlySet<string>;
  hideSnoozed: boolean;
  hideSettled: boolean;
}

export function workspaceKey(s: Pick<ScopedSessionAcross, 'machineId' | 'workspaceId'>): string {
  return refKey(s.machineId, s.workspaceId);
}

/** One workspace the restriction may pick: its key, its label and how many sessions it holds. */
export interface PaletteWorkspaceChoice {
  key: string;
  label: string;
  count: number;
}

/**
 * Every workspace with sessions, in list order, labelled by its name, or "<name> · <machine>"
 * where two choices share a name.
 */
export function paletteWorkspaceChoices(
  sessions: readonly ScopedSessionAcross[],
): PaletteWorkspaceChoice[] {
  const seen = new Map<string, { name: string; machine: string; count: number }>();
  for (const s of sessions) {
    const key = workspaceKey(s);
    const held = seen.get(key);
    if (held === undefined)
      seen.set(key, { name: s.workspaceName, machine: s.machineName, count: 1 });
    else held.count += 1;
  }
  const byName = new Map<string, number>();
  for (const { name } of seen.values()) byName.set(name, (byName.get(name) ?? 0) + 1);
  return [...seen].map(([key, { name, machine, count }]) => ({
    key,
    label: (byName.get(name) ?? 0) > 1 ? `${name} · ${machine}` : name,
    count,
  }));
}

/** The picked keys that still name a workspace with sessions; none left is no restriction. */
export function restrictionOf(
  picked: ReadonlySet<string>,
  choices: readonly PaletteWorkspaceChoice[],
): ReadonlySet<string> {
  return new Set(choices.filter((c) => picked.has(c.key)).map((c) => c.key));
}

/** The chip's words: every workspace, the one picked, or how many are. */
export function workspaceChipLabel(
  restriction: ReadonlySet<string>,
  choices: readonly PaletteWorkspaceChoice[],
): string {
  if (restriction.size === 0) return 'All workspaces';
  if (restriction.size === 1) {
    const only = choices.find((c) => restriction.has(c.key));
    if (only !== undefined) return only.label;
  }
  return `${restriction.size} workspaces`;
}

export interface HiddenCounts {
  workspace: number;
  snoozed: number;
  settled: number;
}

export interface SessionResults {
  rows: { session: ScopedSessionAcross; showIds: boolean }[];
  hidden: HiddenCounts;
  /** Matches past the cut. */
  more: number;
}

/**
 * The sessions a term lists. Under ":" only id matches (all for an empty term); otherwise the
 * sessions an id names first (a partial one only for a term that looks like an id), then the
 * rest by title. The filters hide what they hide, each match counted under the first that does,
 * and the list is cut to 50.
 */
export function sessionResults(
  sessions: readonly ScopedSessionAcross[],
  term: string,
  idsOnly: boolean,
  filters: SessionFilters,
  now: number,
  manyMachines: boolean,
): SessionResults {
  let rows: { session: ScopedSessionAcross; showIds: boolean }[];
  if (idsOnly) {
    if (term === '') rows = sessions.map((session) => ({ session, showIds: true }));
    else {
      const exact = sessions.filter((s) => sessionIdMatch(term, s) === 'exact');
      const partial = sessions.filter((s) => sessionIdMatch(term, s) === 'partial');
      rows = [...exact, ...partial].map((session) => ({ session, showIds: true }));
    }
  } else {
    const fragment = looksLikeIdFragment(term);
    const byId = new Set<ScopedSessionAcross>();
    const exact = sessions.filter((s) => sessionIdMatch(term, s) === 'exact');
    const partial = fragment ? sessions.filter((s) => sessionIdMatch(term, s) === 'partial') : [];
    for (const s of [...exact, ...partial]) byId.add(s);
    const rest = rankBy(
      sessions.filter((s) => !byId.has(s)),
      term,
      (s) => sessionRankText(s, manyMachines),
    );
    rows = [
      ...[...byId].map((session) => ({ session, showIds: true })),
      ...rest.map((session) => ({ session, showIds: false })),
    ];
  }
  const hidden: HiddenCounts = { workspace: 0, snoozed: 0, settled: 0 };
  const kept = rows.filter(({ session }) => {
    if (filters.workspaces.size > 0 && !filters.workspaces.has(workspaceKey(session))) {
      hidden.workspace += 1;
      return false;
    }
    if (filters.hideSnoozed && session.snoozedUntil > now) {
      hidden.snoozed += 1;
      return false;
    }
    if (filters.hideSettled && session.settled) {
      hidden.settled += 1;
      return false;
    }
    return true;
  });
  return {
    rows: kept.slice(0, SESSION_RESULT_LIMIT),
    hidden,
    more: Math.max(0, kept.length - SESSION_RESULT_LIMIT),
  };
}

export function moreLine(more: number): string {
  return `${more} more ${more === 1 ? 'match' : 'matches'}, refine your search`;
}

const sessions = (n: number) => (n === 1 ? 'session' : 'sessions');

/** The line over the results saying what the filters hid, or null when they hid nothing. */
export function hiddenLine(hidden: HiddenCounts): string | null {
  const parts: string[] = [];
  const standing: string[] = [];
  if (hidden.settled > 0) standing.push(`${hidden.settled} settled`);
  if (hidden.snoozed > 0) standing.push(`${hidden.snoozed} snoozed`);
  if (standing.length > 0)
    parts.push(`${standing.join(' and ')} ${sessions(hidden.settled + hidden.snoozed)} hidden`);
  if (hidden.workspace > 0)
    parts.push(`${hidden.workspace} ${sessions(hidden.workspace)} in other workspaces hidden`);
  return parts.length === 0 ? null : parts.join('; ');
}

/**
 * The layout a split of a session with `panes` panes asks for: the remembered one while it has a
 * free slot, else the next one up; null when even a grid is full.
 */
export function splitLayoutFor(panes: number, remembered: LayoutId): LayoutId | null {
  if (LAYOUT_SLOTS[remembered] > panes) return remembered;
  for (const layout of ['split-h', 'grid'] as const)
    if (LAYOUT_SLOTS[layout] > panes) return layout;
  return null;
}
