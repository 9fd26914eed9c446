// Every listed machine's sessions as one list of projects: workspaces of several machines that
// are one project sit under one heading, and a machine line names the machine where the project
// spans machines or its machine is away. A press selects the session on its own machine. The
// rows are drawn windowed: machines may hold thousands of them, and only those on screen are in
// the document.

import { useCallback, useMemo } from 'react';
import type { SessionRef, Tab } from '../core/types/machineState';
import type { ProjectGroup, ProjectMember } from '../ui/machineTree';
import { droppedLine } from '../ui/machineTree';
import { WindowedList, useLayoutPixels, type RowBinding } from '../ui/windowedList';
import { useClock } from './MachineLine';
import './projectList.css';

type Row =
  | { kind: 'project'; group: ProjectGroup }
  | { kind: 'machine'; group: ProjectGroup; member: ProjectMember; chip: string }
  | { kind: 'session'; group: ProjectGroup; member: ProjectMember; tab: Tab };

const ROW_HEIGHTS = {
  project: { name: '--layout-workspace-head-height', fallback: 44 },
  machine: { name: '--layout-workspace-row-height', fallback: 30 },
  session: { name: '--layout-session-row-height', fallback: 32 },
} as const;

/** A row's key: its kind and ids as a JSON list, so no id can forge another's. */
function keyOf(row: Row | undefined): string {
  if (row === undefined) return '';
  if (row.kind === 'project') return JSON.stringify(['project', row.group.key]);
  const { machineId, workspace } = row.member;
  return JSON.stringify(
    row.kind === 'machine'
      ? ['machine', row.group.key, machineId, workspace.id]
      : ['session', row.group.key, machineId, workspace.id, row.tab.id],
  );
}

function rowsOf(groups: readonly ProjectGroup[]): Row[] {
  const rows: Row[] = [];
  for (const group of groups) {
    rows.push({ kind: 'project', group });
    for (const member of group.members) {
      if (member.chip !== undefined)
        rows.push({ kind: 'machine', group, member, chip: member.chip });
      for (const tab of member.workspace.tabs) rows.push({ kind: 'session', group, member, tab });
    }
  }
  return rows;
}

function isShown(shown: SessionRef | null, member: ProjectMember, tab: Tab): boolean {
  return (
    shown !== null &&
    shown.machineId === member.machineId &&
    shown.workspaceId === member.workspace.id &&
    shown.tabId === tab.id
  );
}

export function ProjectList({
  groups,
  shown,
  onSelect,
}: {
  groups: readonly ProjectGroup[];
  /** The session on screen. */
  shown: SessionRef | null;
  onSelect: (session: SessionRef) => void;
}) {
  const rows = useMemo(() => rowsOf(groups), [groups]);
  const now = useClock(
    groups.some((g) => g.members.some((m) => m.chip !== undefined && m.reach !== 'live')),
  );
  const heights = useLayoutPixels(ROW_HEIGHTS);
  const rowHeight = useCallback(
    (index: number) => heights[rows[index]?.kind ?? 'session'],
    [rows, heights],
  );
  const focusable = useCallback((index: number) => rows[index]?.kind === 'session', [rows]);
  const rowKey = useCallback((index: number) => keyOf(rows[index]), [rows]);
  const current = rows.findIndex((r) => r.kind === 'session' && isShown(shown, r.member, r.tab));
  const firstSession = rows.findIndex((row) => row.kind === 'session');

  const renderRow = (binding: RowBinding) => {
    const row = rows[binding.index];
    if (row === undefined) return null;
    const place = { 'aria-posinset': binding.index + 1, 'aria-setsize': rows.length };
    if (row.kind === 'project') {
      return (
        <li
          key={keyOf(row)}
          className="project-list-project"
          style={binding.style}
          data-testid="project"
          data-key={row.group.key}
          data-spans={row.group.spansMachines || undefined}
          {...place}
        >
          <span className="project-list-name">{row.group.name}</span>
        </li>
      );
    }
    const { member } = row;
    const away = member.reach !== 'live';
    if (row.kind === 'machine') {
      return (
        <li
          key={keyOf(row)}
          className="project-list-machine"
          style={binding.style}
          data-machine={member.machineId}
          data-away={away || undefined}
          {...place}
        >
          <span className="project-list-chip" data-testid="machine-chip">
            {row.chip}
          </span>
          {away && member.lastConnectedAt !== null && (
            <span className="project-list-away">{droppedLine(member.lastConnectedAt, now)}</span>
          )}
        </li>
      );
    }
    const { tab } = row;
    const { machineId, workspace } = member;
    return (
      <li
        key={keyOf(row)}
        className="project-list-session"
        style={binding.style}
        data-away={away || undefined}
        {...place}
      >
        <button
          type="button"
          ref={binding.attach}
          tabIndex={binding.tabIndex}
          onFocus={binding.onFocus}
          className="project-list-row"
          data-testid="session-row"
          data-machine={machineId}
          data-tab={tab.id}
          aria-current={isShown(shown, member, tab) || undefined}
          onClick={() => onSelect({ machineId, workspaceId: workspace.id, tabId: tab.id })}
        >
          <span className="project-list-name">{tab.name !== '' ? tab.name : 'Session'}</span>
        </button>
      </li>
    );
  };

  if (rows.length === 0) return null;
  return (
    <WindowedList
      label="Projects"
      className="project-list"
      count={rows.length}
      rowHeight={rowHeight}
      focusable={focusable}
      rowKey={rowKey}
      initialCaret={current >= 0 ? current : Math.max(0, firstSession)}
      renderRow={renderRow}
    />
  );
}
