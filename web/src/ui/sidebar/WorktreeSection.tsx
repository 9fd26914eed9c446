// A worktree's head under its workspace: the branch (titled with its folder, what a person
// checks before removing anything), where cleanup stands, and the actions its handlers allow.
// Its session rows follow it in the workspace list.

import type { ReactNode } from 'react';
import type { Workspace } from '../../core/types/machineState';
import type { Worktree } from '../../git/worktree';
import { BranchGlyph, ChevronDown, ChevronRight, Plus, RemoveGlyph } from '../kit/glyphs';
import type { RowBinding } from '../kit/windowedList';
import { MachineChip } from '../machines/marks';
import { worktreeState, type WorktreeGroup, type WorktreeHandlers } from './worktreeGroups';

const PILL_TONE = {
  removed: 'quiet',
  in_use: 'quiet',
  retained: 'quiet',
  attention: 'warning',
  pending: 'plain',
} as const;

export function WorktreeStatePill({
  workspace,
  record,
  now,
}: {
  workspace: Workspace;
  record: Worktree;
  now: number;
}) {
  const view = worktreeState(workspace.tabs, record, now);
  return (
    <span
      className="worktree-pill"
      data-tone={PILL_TONE[view.state]}
      data-state={view.state}
      role="img"
      aria-label={`${view.word}: ${view.title}`}
      title={view.title}
    >
      {view.word}
    </span>
  );
}

function HeadButton(props: {
  label: string;
  title: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className="session-row-button"
      tabIndex={-1}
      aria-label={props.label}
      title={props.title}
      aria-disabled={props.disabled || undefined}
      onClick={props.disabled ? undefined : props.onClick}
    >
      {props.children}
    </button>
  );
}

export function WorktreeSection({
  group,
  workspaceId,
  workspace,
  handlers,
  machineName,
  collapsed,
  onToggle,
  now,
  binding,
  setSize,
}: {
  group: WorktreeGroup;
  workspaceId: string;
  workspace: Workspace;
  handlers?: WorktreeHandlers;
  machineName?: string;
  collapsed: boolean;
  onToggle: () => void;
  now: number;
  binding: RowBinding;
  setSize: number;
}) {
  const { branch, record } = group;
  const { style, attach, tabIndex, onFocus, index } = binding;
  const raw = record?.raw;
  const made = raw !== undefined && raw.origin === 'created' && raw.removed_at === undefined;
  const kept = raw?.keep === true;
  const attention =
    record !== undefined && worktreeState(workspace.tabs, record, now).state === 'attention';
  const onNew = handlers?.onNewSessionIn;
  const onKeep = handlers?.onKeepWorktree;
  const onCheck = handlers?.onCheckWorktree;
  const onRemove = handlers?.onRemoveWorktree;
  const removeTitle =
    group.removePaneId === undefined
      ? group.runningSession !== undefined
        ? `${group.runningSession} is still running in this worktree`
        : 'No finished session to remove it from'
      : group.mergedRunning
        ? 'Remove worktree: its pull request is merged; closes the sessions still running there'
        : group.path;
  return (
    <li
      className="worktree-head"
      style={style}
      aria-posinset={index + 1}
      aria-setsize={setSize}
      aria-label={`Worktree ${branch}`}
      data-collapsed={collapsed || undefined}
    >
      <button
        type="button"
        className="workspace-toggle"
        tabIndex={-1}
        aria-label={collapsed ? 'Expand' : 'Collapse'}
        aria-expanded={!collapsed}
        onClick={onToggle}
      >
        {collapsed ? <ChevronRight size={12} /> : <ChevronDown size={12} />}
      </button>
      <span className="spoken-only"> worktree </span>
      <button
        type="button"
        className="plain-row worktree-branch"
        ref={attach}
        tabIndex={tabIndex}
        onFocus={onFocus}
        aria-expanded={!collapsed}
        title={group.path}
        onClick={onToggle}
      >
        <BranchGlyph size={12} />
        <span className="worktree-branch-name">{branch}</span>
      </button>
      {machineName !== undefined && <MachineChip name={machineName} />}
      {record !== undefined && (
        <WorktreeStatePill workspace={workspace} record={record} now={now} />
      )}
      {collapsed && (
        <span
          className="workspace-count"
          role="img"
          aria-label={`${group.tabs.length} sessions`}
          title={`${group.tabs.length} sessions`}
        >
          {group.tabs.length}
        </span>
      )}
      <span className="workspace-spacer" />
      {onNew && (
        <HeadButton
          label={`New session in worktree ${branch}`}
          title="New session in this worktree"
          onClick={() => onNew(workspaceId, branch)}
        >
          <Plus size={14} />
        </HeadButton>
      )}
      {made && onKeep && record !== undefined && (
        <button
          type="button"
          className="pill-button worktree-keep"
          tabIndex={-1}
          aria-pressed={kept}
          aria-label={kept ? `Stop keeping worktree ${branch}` : `Keep worktree ${branch}`}
          title={
            kept
              ? 'Let Tarvo remove this worktree when it is finished with'
              : 'Keep this worktree: Tarvo will not remove it automatically'
          }
          onClick={() => onKeep(workspaceId, record.id, !kept)}
        >
          Keep
        </button>
      )}
      {made && attention && onCheck && record !== undefined && (
        <button
          type="button"
          className="pill-button"
          tabIndex={-1}
          aria-label={`Check worktree ${branch} again`}
          title="Look at this worktree again now"
          onClick={() => onCheck(workspaceId, record.id)}
        >
          Check again
        </button>
      )}
      {onRemove && (
        <HeadButton
          label={`Remove worktree ${branch}`}
          title={removeTitle}
          disabled={group.removePaneId === undefined}
          onClick={() => {
            if (group.removePaneId !== undefined) onRemove(group.removePaneId);
          }}
        >
          <RemoveGlyph size={14} />
        </HeadButton>
      )}
    </li>
  );
}
