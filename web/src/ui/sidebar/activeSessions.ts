// The Active list's entries: every open agent session of every shown machine, one per tab whose
// first pane holds an agent, read from the merged tree alone; their sort (who needs the person
// first, then priority, state and whose prompt cache closes first), the folded Working group,
// and the words of a row's time, detail and dot.

import { parentPaneId, tabAwaitText } from '../../sessions/awaits';
import { splitCacheReadShare } from '../../sessions/hud';
import { refKey } from '../../core/stateTree';
import {
  ageLabel,
  parseHealth,
  parseWorkingSince,
  silenceLabel,
  type StallInfo,
} from '../../core/trust';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import { priorityRank, sessionPriority, type PanePriority } from '../../sessions/priority';
import { isSettled, snoozedUntil } from '../../sessions/settle';
import {
  asksQuestion,
  attentionReason,
  paneWaitLabel,
  programState,
  sessionNeedsAttention,
  unseenFailedExit,
  waitsForPerson,
} from '../../sessions/waits';
import { chipFor, droppedLine, type MachineSlice } from './machineTree';
import { isParked, vendorLabel } from '../marks/marks';
import {
  filteredEmptyText,
  labelList,
  rowFilterStatuses,
  type FilterStatus,
} from './sessionStatusFilter';

export type ActiveState = 'waiting' | 'working' | 'background' | 'idle';

export const ACTIVE_TITLE: Readonly<Record<ActiveState, string>> = {
  waiting: 'Waiting for you',
  working: 'Agent working',
  background: 'Idle, background work running',
  idle: 'Idle',
};
export const POSSIBLY_STUCK = 'Possibly stuck';

export interface ActiveSession {
  /** Machine and tab, unique across machines. */
  key: string;
  machineId: string;
  /** The machine's name, when the row must name it. */
  chip?: string;
  /** The clause of a machine that dropped, such as "last connected 5m ago". */
  unreachable?: string;
  connected: boolean;
  workspaceId: string;
  workspaceName: string;
  tabId: string;
  paneIds: string[];
  name: string;
  vendor: string;
  state: ActiveState;
  exited: boolean;
  parked: boolean;
  settled: boolean;
  /** When a snoozed session wakes (epoch ms); 0 when not snoozed. */
  snoozed: number;
  waitLabel: string | null;
  /** The hold line: sub-sessions and cards it waits on, its assignment, or who awaits it. */
  awaitText: string | null;
  observed: boolean;
  /** Unix seconds; never for Codex, whose cache is not timed. */
  cacheExpiresAt: number | null;
  cacheEstimated: boolean;
  /** Codex only: the cached share of its prompt (0 to 1), null until it reported one. */
  cacheReadShare: number | null;
  tool: string | null;
  tokens: number;
  costUsd: number | null;
  workingSince: number | null;
  stall: StallInfo | null;
  needsAttention: boolean;
  /** Needs attention or waits for the person: no filter hides it. */
  needsYou: boolean;
  /** What the row is doing as the status filter reads it. */
  filterStatuses: FilterStatus[];
  /** Kept only because it is the open chat's row, though the filter hides it. */
  hiddenByFilter?: boolean;
  attentionReason: string | null;
  unseenFailure: boolean;
  /** Kept in its place after opening it cleared the failure that raised it. */
  holdSlot: boolean;
  /** Unix seconds. */
  lastActiveAt: number | null;
  priority: PanePriority | null;
  tab: Tab;
}

function driven(pane: Pane): boolean {
  return pane.agent !== undefined && pane.agent.observed !== true;
}

/** The state of an entry, from its first pane. */
function entryState(pane: Pane): ActiveState {
  if (pane.status === 'exited') return 'idle';
  if (pane.agent?.observed === true) return programState(pane) ?? 'idle';
  if (waitsForPerson(pane.agent) || asksQuestion(pane)) return 'waiting';
  if (pane.agent?.turn === 'running') return 'working';
  const background = pane.agent?.background;
  if ((background?.scripts ?? 0) > 0 || (background?.subagents ?? 0) > 0) return 'background';
  return 'idle';
}

/**
 * When the agent started its current work: only while its machine is connected, the pane runs,
 * the agent is driven, its turn runs and it waits for nobody.
 */
export function workingSince(pane: Pane, connected: boolean): number | null {
  const agent = pane.agent;
  if (!connected || pane.status !== 'running' || agent === undefined || !driven(pane)) return null;
  if (agent.turn !== 'running' || waitsForPerson(agent)) return null;
  return parseWorkingSince(agent.working_since) ?? null;
}

/** The daemon's stall reading of a running driven agent. */
export function stalledSince(pane: Pane): StallInfo | null {
  if (pane.status !== 'running' || !driven(pane)) return null;
  return parseHealth(pane.agent?.health);
}

function finite(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export interface ActiveInput {
  slices: readonly MachineSlice[];
  /** Machine-and-workspace keys of workspaces whose project spans machines. */
  spanning: ReadonlySet<string>;
  now: number;
  /** Sessions left out of every list (archives waiting out their undo). */
  isHeld?: (machineId: string, tabId: string) => boolean;
  /** Whether the sidebar shows this agent's cost. */
  costShown?: (pane: Pane) => boolean;
}

function panesById(workspaces: readonly Workspace[]): Map<string, Pane> {
  const out = new Map<string, Pane>();
  for (const workspace of workspaces)
    for (const tab of workspace.tabs) for (const pane of tab.panes) out.set(pane.id, pane);
  return out;
}

/** What a machine's entries were made from, besides the slice itself. */
interface SliceReading {
  entries: ActiveSession[];
  /** Whether each of the slice's workspaces spans machines, in order. */
  spans: boolean[];
  machineCount: number;
  /** The clock the entries read; only a dropped machine's entries read it. */
  now: number | null;
  isHeld: ActiveInput['isHeld'];
  costShown: ActiveInput['costShown'];
}

/**
 * Each machine's entries as last made: a frame of one machine leaves the other machines' slices
 * as they were, and their entries are not made again.
 */
const sliceReadings = new WeakMap<MachineSlice, SliceReading>();

/** One entry per tab whose first pane has an agent, machine by machine in tree order. */
export function activeSessions(input: ActiveInput): ActiveSession[] {
  const out: ActiveSession[] = [];
  for (const slice of input.slices) {
    const spans = slice.workspaces.map((w) => input.spanning.has(refKey(slice.machineId, w.id)));
    const now = slice.reach === 'live' ? null : input.now;
    const last = sliceReadings.get(slice);
    if (
      last !== undefined &&
      last.machineCount === input.slices.length &&
      last.now === now &&
      last.isHeld === input.isHeld &&
      last.costShown === input.costShown &&
      last.spans.every((span, i) => span === spans[i])
    ) {
      out.push(...last.entries);
      continue;
    }
    const entries = sliceEntries(slice, spans, input);
    sliceReadings.set(slice, {
      entries,
      spans,
      machineCount: input.slices.length,
      now,
      isHeld: input.isHeld,
      costShown: input.costShown,
    });
    out.push(...entries);
  }
  return out;
}

/** What one workspace's entries were made from, besides the workspace itself. */
interface WorkspaceReading {
  entries: ActiveSession[];
  machineId: string;
  chip: string | undefined;
  reach: MachineSlice['reach'];
  lastConnectedAt: number | null;
  now: number | null;
  isHeld: ActiveInput['isHeld'];
  costShown: ActiveInput['costShown'];
}

/**
 * Each workspace's entries as last made: a frame that changed one workspace of a machine makes
 * only that workspace's entries again. Kept only for workspaces whose entries read nothing of the
 * others (see `readsOtherWorkspaces`).
 */
const workspaceReadings = new WeakMap<Workspace, WorkspaceReading>();

/**
 * Whether some pane of the workspace names a parent session: its row's hold line and filter
 * statuses then read the parent, which may sit in another workspace.
 */
function readsOtherWorkspaces(workspace: Workspace): boolean {
  return workspace.tabs.some((tab) => tab.panes.some((pane) => parentPaneId(pane) !== undefined));
}

const NO_PANES: ReadonlyMap<string, Pane> = new Map();

function sliceEntries(slice: MachineSlice, spans: boolean[], input: ActiveInput): ActiveSession[] {
  const out: ActiveSession[] = [];
  const now = slice.reach === 'live' ? null : input.now;
  let panes: Map<string, Pane> | null = null;
  for (const [index, workspace] of slice.workspaces.entries()) {
    const chip = chipFor(
      spans[index] === true,
      slice.reach,
      slice.machineName,
      input.slices.length,
    );
    const crosses = readsOtherWorkspaces(workspace);
    const last = crosses ? undefined : workspaceReadings.get(workspace);
    if (
      last !== undefined &&
      last.machineId === slice.machineId &&
      last.chip === chip &&
      last.reach === slice.reach &&
      last.lastConnectedAt === slice.lastConnectedAt &&
      last.now === now &&
      last.isHeld === input.isHeld &&
      last.costShown === input.costShown
    ) {
      out.push(...last.entries);
      continue;
    }
    // Only a row naming a parent looks panes up by id.
    const lookup = crosses ? (panes ??= panesById(slice.workspaces)) : NO_PANES;
    const entries = workspaceEntries(slice, workspace, chip, lookup, input);
    if (!crosses)
      workspaceReadings.set(workspace, {
        entries,
        machineId: slice.machineId,
        chip,
        reach: slice.reach,
        lastConnectedAt: slice.lastConnectedAt,
        now,
        isHeld: input.isHeld,
        costShown: input.costShown,
      });
    out.push(...entries);
  }
  return out;
}

function workspaceEntries(
  slice: MachineSlice,
  workspace: Workspace,
  chip: string | undefined,
  panes: ReadonlyMap<string, Pane>,
  input: ActiveInput,
): ActiveSession[] {
  const out: ActiveSession[] = [];
  const connected = slice.reach === 'live';
  for (const tab of workspace.tabs) {
    const pane = tab.panes[0];
    const agent = pane?.agent;
    if (pane === undefined || agent === undefined) continue;
    if (input.isHeld?.(slice.machineId, tab.id) === true) continue;
    const state = entryState(pane);
    const codex = agent.vendor === 'codex';
    const expires = codex ? null : finite(agent.cache_expires_at);
    const cost = finite(agent.cost_usd);
    const needsAttention = sessionNeedsAttention(tab);
    out.push({
      key: refKey(slice.machineId, tab.id),
      machineId: slice.machineId,
      ...(chip === undefined ? {} : { chip }),
      ...(slice.reach !== 'live' && slice.lastConnectedAt !== null
        ? { unreachable: droppedLine(slice.lastConnectedAt, input.now) }
        : {}),
      connected,
      workspaceId: workspace.id,
      workspaceName: workspace.name,
      tabId: tab.id,
      paneIds: tab.panes.map((p) => p.id),
      name: tab.name !== '' ? tab.name : pane.title !== '' ? pane.title : 'Session',
      vendor: agent.vendor,
      state,
      exited: pane.status === 'exited' && !isParked(pane),
      parked: isParked(pane),
      settled: isSettled(tab),
      snoozed: snoozedUntil(tab),
      waitLabel: state === 'waiting' ? paneWaitLabel(pane) : null,
      awaitText: tabAwaitText(tab, slice.workspaces) ?? null,
      observed: agent.observed === true,
      cacheExpiresAt: expires,
      cacheEstimated: agent.cache_source === 'estimate',
      cacheReadShare: codex ? splitCacheReadShare(agent.token_split) : null,
      tool:
        pane.status === 'running' && typeof agent.tool === 'string' && agent.tool !== ''
          ? agent.tool
          : null,
      tokens: finite(agent.tokens) ?? 0,
      costUsd: cost !== null && (input.costShown?.(pane) ?? true) ? cost : null,
      workingSince: workingSince(pane, connected),
      stall: stalledSince(pane),
      needsAttention,
      needsYou: needsAttention || state === 'waiting',
      filterStatuses: rowFilterStatuses(tab, panes, state),
      attentionReason: attentionReason(tab),
      unseenFailure: tab.panes.some(unseenFailedExit),
      holdSlot: false,
      lastActiveAt: finite(agent.last_active_at),
      priority: sessionPriority(tab),
      tab,
    });
  }
  return out;
}

const STATE_RANK: Readonly<Record<ActiveState, number>> = {
  waiting: 0,
  working: 1,
  background: 2,
  idle: 3,
};

/**
 * The list's order, stable: who needs the person (or holds a slot) first, then priority, then
 * state, then whose cache closes first (a row without an expiry after every row with one).
 */
export function sortActive(
  rows: readonly ActiveSession[],
  priorityOf: (row: ActiveSession) => PanePriority | null = (row) => row.priority,
): ActiveSession[] {
  const ranked = rows.map((row, index) => ({
    row,
    index,
    group: row.needsAttention || row.holdSlot ? 0 : 1,
    priority: priorityRank(priorityOf(row)),
    state: STATE_RANK[row.state],
    expiry: row.cacheExpiresAt ?? Number.POSITIVE_INFINITY,
  }));
  ranked.sort(
    (a, b) =>
      a.group - b.group ||
      a.priority - b.priority ||
      a.state - b.state ||
      (a.expiry === b.expiry ? 0 : a.expiry < b.expiry ? -1 : 1) ||
      a.index - b.index,
  );
  return ranked.map((r) => r.row);
}

/**
 * Rows that are only busy (working or background, needing nobody, not urgent or high, not the
 * open row) fold into the Working group at the bottom; the rest keep their order.
 */
export function foldWorkingRows(
  rows: readonly ActiveSession[],
  isOpen: (row: ActiveSession) => boolean,
  priorityOf: (row: ActiveSession) => PanePriority | null = (row) => row.priority,
): { rows: ActiveSession[]; working: ActiveSession[] } {
  const shown: ActiveSession[] = [];
  const working: ActiveSession[] = [];
  for (const row of rows) {
    const level = priorityOf(row);
    const folds =
      (row.state === 'working' || row.state === 'background') &&
      !row.needsAttention &&
      level !== 'urgent' &&
      level !== 'high' &&
      !isOpen(row);
    (folds ? working : shown).push(row);
  }
  return { rows: shown, working };
}

/** The row whose prompt cache closes first, among those with one still open. */
export function nextToExpire(rows: readonly ActiveSession[], nowMs: number): ActiveSession | null {
  let best: ActiveSession | null = null;
  for (const row of rows) {
    const at = row.cacheExpiresAt;
    if (at === null || at * 1000 <= nowMs) continue;
    if (best === null || at < (best.cacheExpiresAt ?? Infinity)) best = row;
  }
  return best;
}

/** "<1s", "42s", "3m", "3m 5s", "2h", "2h 4m". */
export function workingTime(start: number, now: number): string {
  const seconds = Math.floor((now - start) / 1000);
  if (!(seconds >= 1)) return '<1s';
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) {
    const m = Math.floor(seconds / 60);
    const s = seconds % 60;
    return s === 0 ? `${m}m` : `${m}m ${s}s`;
  }
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

/** What the row's time slot says, and its title. */
export function rowTime(row: ActiveSession, now: number): { text: string; title?: string } | null {
  if (row.workingSince !== null) return { text: `Working ${workingTime(row.workingSince, now)}` };
  if (row.stall !== null) {
    const silence = silenceLabel(now - row.stall.lastActivityAt);
    return { text: `No activity for ${silence}`, title: stallTitle(row.stall, silence) };
  }
  if (row.lastActiveAt === null) return null;
  const age = ageLabel(now - row.lastActiveAt * 1000);
  return { text: age, title: `Last active ${age === 'now' ? 'just now' : `${age} ago`}` };
}

/** Why the row reads as stuck, and that nothing was stopped. */
export function stallTitle(stall: StallInfo, silence: string): string {
  const during =
    stall.quiet === 'tool'
      ? ' while a long command runs'
      : stall.quiet === 'subagent'
        ? ' while a subagent or background task runs'
        : stall.quiet === 'sub_session'
          ? ' while a linked session runs'
          : '';
  return `Possibly stuck: the agent has produced no activity for ${silence}${during}. Open the session to check; nothing was stopped.`;
}

/** The row's third line before its pills: what the session is doing, in a few words. */
export function rowDetail(row: ActiveSession): string {
  if (row.parked) return 'parked';
  if (row.exited) return 'exited';
  if (row.observed) return `${vendorLabel(row.vendor)} in terminal`;
  if (row.awaitText !== null && row.state !== 'waiting') return row.awaitText;
  if (row.attentionReason !== null) return row.attentionReason;
  if (row.tool !== null) return row.tool;
  if (row.stall !== null) return 'possibly stuck';
  if (row.state === 'waiting') return 'needs you';
  if (row.state === 'working') return 'working';
  if (row.state === 'background') return 'idle, background work';
  return 'idle';
}

/** The state dot's label. */
export function dotLabel(row: ActiveSession): string {
  if (row.waitLabel !== null) return row.waitLabel;
  if (row.attentionReason !== null)
    return row.stall !== null ? `${row.attentionReason}. ${POSSIBLY_STUCK}` : row.attentionReason;
  if (row.stall !== null) return POSSIBLY_STUCK;
  return ACTIVE_TITLE[row.state];
}

/** Count of rows waiting and working, for the header. */
export function stateCounts(rows: readonly ActiveSession[]): { waiting: number; working: number } {
  let waiting = 0;
  let working = 0;
  for (const row of rows) {
    if (row.state === 'waiting' || row.needsAttention) waiting += 1;
    else if (row.state === 'working') working += 1;
  }
  return { waiting, working };
}

export type ActiveView = 'inbox' | 'settled' | 'snoozed';

/**
 * What an empty list says: what the filters hid, when they hid rows, else that the view has no
 * sessions.
 */
export function emptyText(
  view: ActiveView,
  hiddenBy: readonly FilterStatus[],
  hiddenWorkspaces: readonly string[],
): string {
  const byWorkspace = `Hidden by the workspace filter: ${labelList(hiddenWorkspaces)}.`;
  if (hiddenBy.length > 0)
    return hiddenWorkspaces.length > 0
      ? `${filteredEmptyText(hiddenBy)} ${byWorkspace}`
      : filteredEmptyText(hiddenBy);
  if (hiddenWorkspaces.length > 0) return `No sessions to show. ${byWorkspace}`;
  if (view === 'settled') return 'No settled agent sessions.';
  if (view === 'snoozed') return 'No snoozed agent sessions.';
  return 'No agent sessions.';
}
