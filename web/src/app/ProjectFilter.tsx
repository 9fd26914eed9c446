// The status filter of the project tree: the same saved choice as the Active list's, judged for
// every session of every machine once per change, so the projects header (its badge and funnel)
// and the tree read one outcome. It hides rows only, never one that needs the person; the open
// session stays, marked, and is not counted.

import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { refKey } from '../core/stateTree';
import type { Pane, SessionRef, Tab, Workspace } from '../core/types/machineState';
import { useSessionActions } from '../ui/sessionActions/SessionActions';
import { isHeldBack, type HeldArchives } from '../sessions/sessionRules';
import { sessionState } from '../sessions/sessionState';
import { sessionNeedsAttention } from '../sessions/waits';
import type { ProjectGroup, ProjectMember } from '../ui/sidebar/machineTree';
import { sameReading } from '../core/keptReadings';
import {
  FilterBadge,
  SessionFilterControls,
  useSessionFilters,
} from '../ui/sidebar/SessionFilters';
import {
  filteredEmptyText,
  FILTER_STATUSES,
  filterSessionRows,
  rowFilterStatuses,
  statusCounts,
  type FilterableRow,
  type FilterStatus,
} from '../ui/sidebar/sessionStatusFilter';
import '../ui/sidebar/activeSection.css';

interface TreeRow extends FilterableRow {
  key: string;
}

export interface TreeFilter {
  /** The groups with only the rows the filter keeps. */
  groups: readonly ProjectGroup[];
  /** The open session is kept only because it is open: its row is marked. */
  openHidden: boolean;
  shown: number;
  total: number;
  counts: Readonly<Record<FilterStatus, number>>;
  hiddenBy: readonly FilterStatus[];
}

function panesById(workspaces: readonly Workspace[]): Map<string, Pane> {
  const out = new Map<string, Pane>();
  for (const workspace of workspaces)
    for (const tab of workspace.tabs) for (const pane of tab.panes) out.set(pane.id, pane);
  return out;
}

function treeRow(machineId: string, tab: Tab, panes: ReadonlyMap<string, Pane>): TreeRow {
  const state = sessionState(tab);
  return {
    key: refKey(machineId, tab.id),
    filterStatuses: rowFilterStatuses(tab, panes, state),
    needsYou: sessionNeedsAttention(tab) || state === 'waiting',
  };
}

/**
 * Each machine tree's rows by tab, as last judged: a row reads its tab and the panes of its
 * machine's tree, so while that tree is the same array its rows are the same, and a frame of one
 * machine judges only that machine's rows again.
 */
const judged = new WeakMap<
  readonly Workspace[],
  { machineId: string; rows: WeakMap<Tab, TreeRow> }
>();

/** The rows of a machine's tree, judged once for that tree. */
function machineRows(machineId: string, tree: readonly Workspace[]) {
  let held = judged.get(tree);
  if (held === undefined || held.machineId !== machineId) {
    held = { machineId, rows: new WeakMap() };
    judged.set(tree, held);
  }
  const { rows } = held;
  let panes: Map<string, Pane> | null = null;
  return (tab: Tab): TreeRow => {
    let row = rows.get(tab);
    if (row === undefined) {
      panes ??= panesById(tree);
      rows.set(tab, (row = treeRow(machineId, tab, panes)));
    }
    return row;
  };
}

/** One member's part of the outcome: its rows, those kept, and the member as the tree gets it. */
interface MemberJudgement {
  total: number;
  kept: number;
  openHidden: boolean;
  counts: Readonly<Record<FilterStatus, number>>;
  hiddenBy: readonly FilterStatus[];
  member: ProjectMember;
}

/**
 * Each member judged as last time while its workspace, its machine's tree, the held archives,
 * the hidden statuses and (on the open session's machine) the open session read the same: a
 * frame of one machine judges only that machine's members again.
 */
const judgedMembers = new WeakMap<
  ProjectMember,
  { reading: readonly unknown[]; judgement: MemberJudgement }
>();

const NOTHING_HELD: HeldArchives = new Set();

const filteredGroups = new WeakMap<ProjectGroup, ProjectGroup>();

function judgeMember(
  member: ProjectMember,
  tree: readonly Workspace[],
  hidden: ReadonlySet<FilterStatus>,
  openKey: string | null,
  held: HeldArchives,
): MemberJudgement {
  const reading = [member.workspace, tree, hidden, openKey, held];
  const kept = judgedMembers.get(member);
  if (kept !== undefined && sameReading(kept.reading, reading)) return kept.judgement;
  const { machineId } = member;
  const isOpen = (row: TreeRow) => row.key === openKey;
  const rowOf = machineRows(machineId, tree);
  const rows: TreeRow[] = [];
  for (const tab of member.workspace.tabs)
    if (!isHeldBack(held, machineId, tab.id)) rows.push(rowOf(tab));
  const outcome = filterSessionRows(rows, hidden, isOpen);
  let shownMember = member;
  if (outcome.rows.length !== member.workspace.tabs.length) {
    const keep = new Set(outcome.rows.map((r) => r.key));
    const tabs = member.workspace.tabs.filter((t) => keep.has(refKey(machineId, t.id)));
    if (tabs.length !== member.workspace.tabs.length)
      shownMember = { ...member, workspace: { ...member.workspace, tabs } };
  }
  const judgement: MemberJudgement = {
    total: rows.length,
    kept: outcome.rows.length,
    openHidden: outcome.rows.some((r) => r.hiddenByFilter),
    counts: statusCounts(rows, isOpen),
    hiddenBy: outcome.hiddenBy,
    member: shownMember,
  };
  judgedMembers.set(member, { reading, judgement });
  return judgement;
}

/** Judges every listed session against the hidden statuses; held-back archives are not listed. */
export function filterTree(
  groups: readonly ProjectGroup[],
  machineWorkspaces: (machineId: string) => readonly Workspace[],
  hidden: ReadonlySet<FilterStatus>,
  shown: SessionRef | null,
  held: HeldArchives = NOTHING_HELD,
): TreeFilter {
  const openKey = shown === null ? null : refKey(shown.machineId, shown.tabId);
  const trees = new Map<string, readonly Workspace[]>();
  const treeOf = (machineId: string) => {
    let tree = trees.get(machineId);
    if (tree === undefined) trees.set(machineId, (tree = machineWorkspaces(machineId)));
    return tree;
  };
  const counts = Object.fromEntries(FILTER_STATUSES.map((s) => [s, 0])) as Record<
    FilterStatus,
    number
  >;
  const hiddenBy = new Set<FilterStatus>();
  let total = 0;
  let kept = 0;
  let openHidden = false;
  // A group none of whose sessions is hidden is handed on as it came.
  const filtered = groups.map((group) => {
    const members = group.members.map((member) => {
      const judged = judgeMember(
        member,
        treeOf(member.machineId),
        hidden,
        shown !== null && shown.machineId === member.machineId ? openKey : null,
        held,
      );
      total += judged.total;
      kept += judged.kept;
      openHidden ||= judged.openHidden;
      for (const status of FILTER_STATUSES) counts[status] += judged.counts[status];
      for (const status of judged.hiddenBy) hiddenBy.add(status);
      return judged.member;
    });
    if (members.every((m, i) => m === group.members[i])) return group;
    // The group with filtered members is handed on as the same object while they stay.
    const before = filteredGroups.get(group);
    if (before !== undefined && before.members.every((m, i) => m === members[i])) return before;
    const made = { ...group, members };
    filteredGroups.set(group, made);
    return made;
  });
  return {
    groups: kept === total ? groups : filtered,
    openHidden,
    shown: kept,
    total,
    counts,
    hiddenBy: FILTER_STATUSES.filter((status) => hiddenBy.has(status)),
  };
}

const TreeFilterContext = createContext<TreeFilter | null>(null);

/** Judges the tree once for the header and the tree under it. */
export function TreeFilterScope({
  groups,
  shown,
  machineWorkspaces,
  children,
}: {
  groups: readonly ProjectGroup[];
  shown: SessionRef | null;
  machineWorkspaces: (machineId: string) => readonly Workspace[];
  children: ReactNode;
}) {
  const { hidden } = useSessionFilters();
  const held = useSessionActions()?.undo.hidden;
  const outcome = useMemo(
    () => filterTree(groups, machineWorkspaces, hidden, shown, held),
    [groups, machineWorkspaces, hidden, shown, held],
  );
  return <TreeFilterContext.Provider value={outcome}>{children}</TreeFilterContext.Provider>;
}

/** The tree's filter outcome, or null outside a scope (nothing is filtered). */
export function useTreeFilter(): TreeFilter | null {
  return useContext(TreeFilterContext);
}

/** The projects header's badge and funnel. */
export function TreeFilterHead() {
  const filters = useSessionFilters();
  const outcome = useTreeFilter();
  if (outcome === null) return null;
  return (
    <>
      <FilterBadge shown={outcome.shown} total={outcome.total} />
      <span className="active-head-spacer" />
      <SessionFilterControls
        filters={filters}
        counts={outcome.counts}
        active={outcome.shown < outcome.total}
        hiddenWorkspaceLabels={[]}
      />
    </>
  );
}

/** What the tree says when the filter left every row out. */
export function treeEmptyText(outcome: TreeFilter | null): string | null {
  if (outcome === null || outcome.shown > 0 || outcome.hiddenBy.length === 0) return null;
  return filteredEmptyText(outcome.hiddenBy);
}
