// One machine's workspaces and their sessions as rows; a press on a session selects it, and the
// session view then shows it on its machine. The rows are drawn windowed: a machine may hold
// thousands of them, and only those on screen are in the document.

import { useCallback, useMemo } from 'react';
import type { SessionRef, Tab, Workspace } from '../core/types/machineState';
import { WindowedList, useLayoutPixels, type RowBinding } from '../ui/windowedList';
import './sessionList.css';

type Row =
  { kind: 'workspace'; workspace: Workspace } | { kind: 'session'; workspace: Workspace; tab: Tab };

const ROW_HEIGHTS = {
  workspace: { name: '--layout-workspace-head-height', fallback: 44 },
  session: { name: '--layout-session-row-height', fallback: 32 },
} as const;

/** A row's key: its kind and ids as a JSON list, so no id can forge another's. */
function keyOf(row: Row | undefined): string {
  if (row === undefined) return '';
  return JSON.stringify(
    row.kind === 'workspace'
      ? ['workspace', row.workspace.id]
      : ['session', row.workspace.id, row.tab.id],
  );
}

function rowsOf(workspaces: readonly Workspace[]): Row[] {
  const rows: Row[] = [];
  for (const workspace of workspaces) {
    rows.push({ kind: 'workspace', workspace });
    for (const tab of workspace.tabs) rows.push({ kind: 'session', workspace, tab });
  }
  return rows;
}

export function SessionList({
  machineId,
  workspaces,
  selected,
  onSelect,
}: {
  machineId: string;
  workspaces: readonly Workspace[];
  /** The session on screen, when it is one of this machine's. */
  selected: SessionRef | null;
  onSelect: (session: SessionRef) => void;
}) {
  const rows = useMemo(() => rowsOf(workspaces), [workspaces]);
  const heights = useLayoutPixels(ROW_HEIGHTS);
  const rowHeight = useCallback(
    (index: number) => heights[rows[index]?.kind ?? 'session'],
    [rows, heights],
  );
  const focusable = useCallback((index: number) => rows[index]?.kind === 'session', [rows]);
  const rowKey = useCallback((index: number) => keyOf(rows[index]), [rows]);
  const isCurrent = (row: Row) =>
    row.kind === 'session' &&
    selected !== null &&
    selected.machineId === machineId &&
    selected.workspaceId === row.workspace.id &&
    selected.tabId === row.tab.id;
  const current = rows.findIndex(isCurrent);
  const firstSession = rows.findIndex((row) => row.kind === 'session');

  const renderRow = (binding: RowBinding) => {
    const row = rows[binding.index];
    if (row === undefined) return null;
    const place = { 'aria-posinset': binding.index + 1, 'aria-setsize': rows.length };
    if (row.kind === 'workspace') {
      return (
        <li key={keyOf(row)} className="session-list-workspace" style={binding.style} {...place}>
          <span className="session-list-name">{row.workspace.name}</span>
        </li>
      );
    }
    const { workspace, tab } = row;
    return (
      <li key={keyOf(row)} className="session-list-session" style={binding.style} {...place}>
        <button
          type="button"
          ref={binding.attach}
          tabIndex={binding.tabIndex}
          onFocus={binding.onFocus}
          data-testid="session-row"
          data-machine={machineId}
          data-tab={tab.id}
          aria-current={isCurrent(row) || undefined}
          onClick={() => onSelect({ machineId, workspaceId: workspace.id, tabId: tab.id })}
        >
          <span className="session-list-name">{tab.name !== '' ? tab.name : 'Session'}</span>
        </button>
      </li>
    );
  };

  if (workspaces.length === 0) return null;
  return (
    <WindowedList
      label="Workspaces"
      className="session-list"
      count={rows.length}
      rowHeight={rowHeight}
      focusable={focusable}
      rowKey={rowKey}
      initialCaret={current >= 0 ? current : Math.max(0, firstSession)}
      renderRow={renderRow}
    />
  );
}
