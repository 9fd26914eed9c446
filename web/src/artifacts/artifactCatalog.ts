// The artifact catalog's rows: every artifact of every connected machine, named and placed from
// that machine's tree, sorted newest first, filtered and grouped for the browser and the palette.
import { foreignText } from '../core/text';
import type { Workspace } from '../core/types/machineState';
import type { ArtifactItem } from './artifactTypes';

export const UNKNOWN_WORKSPACE = 'Unknown workspace';
export const SESSION_CLOSED = 'session closed';
export const SESSION_CLOSED_HEAD = 'Session closed';
export const NOT_CONNECTED_REASON = 'Its machine is not connected';
const TITLE_MAX = 200;
const NAME_MAX = 80;

export interface CatalogMachine {
  machineId: string;
  machineName: string;
  workspaces: readonly Workspace[];
}

export interface CatalogHere {
  machineId: string;
  workspaceId: string | null;
  tabId: string | null;
}

export interface CatalogSession {
  /** The tab holding the owner's pane while that session is open, else null. */
  tabId: string | null;
  name: string;
}

export interface CatalogRow {
  key: string;
  item: ArtifactItem;
  machineId: string;
  machineName: string;
  workspaceName: string;
  workspaceCwd: string;
  /** Null when nothing owns the artifact ("session closed"). */
  session: CatalogSession | null;
  /** The tab an older daemon opens the pane in; null opens it as its own session. */
  openTab: string | null;
}

export interface CatalogFilter {
  query: string;
  workspace: string;
  session: string;
  focus: string | null;
}

export const NO_FILTER: CatalogFilter = {
  query: '',
  workspace: 'all',
  session: 'all',
  focus: null,
};

export type Grouping = 'workspace' | 'session';

export interface CatalogGroup {
  key: string;
  head: string;
  second: string;
  rows: CatalogRow[];
}

export const workspaceKey = (machineId: string, workspaceId: string) =>
  `${machineId}|${workspaceId}`;

export function rowWorkspaceKey(row: CatalogRow): string {
  return workspaceKey(row.machineId, row.item.workspace_id);
}

export function sessionKey(row: CatalogRow): string {
  const base = rowWorkspaceKey(row);
  if (row.session === null) return `${base}|closed`;
  return row.session.tabId !== null
    ? `${base}|${row.session.tabId}`
    : `${base}|name:${row.session.name}`;
}

/** A row's title as drawn: the artifact's title, else its id. */
export function rowTitle(row: Pick<CatalogRow, 'item'>): string {
  return row.item.title !== '' ? row.item.title : row.item.id;
}

/** The tab an open lands in: the one in view there, else the workspace's first, else none. */
export function openTabFor(
  machineId: string,
  workspace: Workspace | null,
  here: CatalogHere,
): string | null {
  if (workspace === null) return null;
  if (
    here.machineId === machineId &&
    here.workspaceId === workspace.id &&
    here.tabId !== null &&
    workspace.tabs.some((t) => t.id === here.tabId)
  )
    return here.tabId;
  return workspace.tabs[0]?.id ?? null;
}

function sessionOf(item: ArtifactItem, workspace: Workspace | null): CatalogSession | null {
  const owner = item.owner;
  if (owner === undefined) return null;
  const ownerTitle = foreignText(owner.title, NAME_MAX);
  const tab = workspace?.tabs.find((t) => t.panes.some((p) => p.id === owner.pane_id));
  if (tab === undefined) return { tabId: null, name: ownerTitle !== '' ? ownerTitle : 'Session' };
  const name = tab.name.trim();
  return { tabId: tab.id, name: name !== '' ? name : ownerTitle !== '' ? ownerTitle : 'Session' };
}

/** One machine's items as rows, named from its tree; titles are the agents' text, cleaned. */
export function catalogRows(
  machine: CatalogMachine,
  items: readonly ArtifactItem[],
  here: CatalogHere,
): CatalogRow[] {
  return items.map((raw) => {
    const item = { ...raw, title: foreignText(raw.title, TITLE_MAX) };
    const workspace = machine.workspaces.find((w) => w.id === item.workspace_id) ?? null;
    return {
      key: `${machine.machineId}:${item.id}`,
      item,
      machineId: machine.machineId,
      machineName: machine.machineName,
      workspaceName: workspace?.name || UNKNOWN_WORKSPACE,
      workspaceCwd: workspace?.cwd ?? '',
      session: sessionOf(item, workspace),
      openTab: openTabFor(machine.machineId, workspace, here),
    };
  });
}

/** Newest publish first; ties by title, so rows never jump. */
export function sortByUpdated(rows: readonly CatalogRow[]): CatalogRow[] {
  return [...rows].sort(
    (a, b) => b.item.updated_at - a.item.updated_at || rowTitle(a).localeCompare(rowTitle(b), 'en'),
  );
}

export function filterRows(rows: readonly CatalogRow[], filter: CatalogFilter): CatalogRow[] {
  const query = filter.query.trim().toLowerCase();
  return rows.filter(
    (row) =>
      (filter.focus === null || row.item.id === filter.focus) &&
      (filter.workspace === 'all' || rowWorkspaceKey(row) === filter.workspace) &&
      (filter.session === 'all' || sessionKey(row) === filter.session) &&
      (query === '' || rowTitle(row).toLowerCase().includes(query)),
  );
}

const withMachine = (label: string, row: CatalogRow, machineCount: number) =>
  machineCount > 1 ? `${label} · ${row.machineName}` : label;

export function sessionLabel(row: CatalogRow): string {
  return row.session?.name ?? SESSION_CLOSED;
}

/** Groups in the order of each group's first row, so the newest group leads. */
export function groupRows(
  rows: readonly CatalogRow[],
  grouping: Grouping,
  machineCount: number,
): CatalogGroup[] {
  const groups = new Map<string, CatalogGroup>();
  for (const row of rows) {
    const key = grouping === 'workspace' ? rowWorkspaceKey(row) : sessionKey(row);
    let group = groups.get(key);
    if (group === undefined) {
      group =
        grouping === 'workspace'
          ? {
              key,
              head: row.workspaceName,
              second: withMachine(row.workspaceCwd, row, machineCount),
              rows: [],
            }
          : {
              key,
              head: row.session?.name ?? SESSION_CLOSED_HEAD,
              second: withMachine(row.workspaceName, row, machineCount),
              rows: [],
            };
      groups.set(key, group);
    }
    group.rows.push(row);
  }
  return [...groups.values()];
}

export interface FilterOption {
  key: string;
  label: string;
}

/** Each distinct key once, labelled, in first-seen order. */
export function filterOptions(
  rows: readonly CatalogRow[],
  keyOf: (row: CatalogRow) => string,
  labelOf: (row: CatalogRow) => string,
): FilterOption[] {
  const seen = new Map<string, string>();
  for (const row of rows) {
    const key = keyOf(row);
    if (!seen.has(key)) seen.set(key, labelOf(row));
  }
  return [...seen].map(([key, label]) => ({ key, label }));
}

export const workspaceOptionLabel = (row: CatalogRow, machineCount: number) =>
  withMachine(row.workspaceName, row, machineCount);

export const sessionOptionLabel = (row: CatalogRow) =>
  `${row.session?.name ?? SESSION_CLOSED_HEAD} · ${row.workspaceName}`;
