// The slim row over the transcript that shows what this chat's agent may do without asking: the
// workspace's standing permissions on the left, the session's on the right. It only shows;
// nothing here grants, revokes or uses anything.

import { createContext, useContext, useMemo, useRef, useState } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { useSharedPlugins } from '../../hooks/usePlugins';
import { AnchoredPopover } from '../../ui/kit/AnchoredPopover';
import { Tooltip } from '../../ui/kit/Tooltip';
import '../../ui/kit/popover.css';
import {
  STACK_LIMIT_COMPACT,
  STACK_LIMIT_WIDE,
  sessionPermissionEntries,
  stackShown,
  workspacePermissionEntries,
  type PermissionEntry,
} from './permissionStacks';
import { readSessionGrants } from '../../sessions/sessionGrants';

/** The last "plugins.changed" event of the machine on screen: the workspace's list is read again. */
export const PluginsChangedContext = createContext<unknown>(null);

const SCOPE_WORD = { workspace: 'Workspace', session: 'Session' } as const;
const MANAGE = {
  workspace: 'Manage these in Workspace settings.',
  session: 'Manage these in Session permissions.',
} as const;

export function PermissionDetails({ entry }: { entry: PermissionEntry }) {
  return (
    <div className="permission-details">
      <p className="permission-details-title">{entry.type.label}</p>
      <p>
        {SCOPE_WORD[entry.scope]} permission: {entry.target}
      </p>
      <p className="permission-details-muted">{entry.source}</p>
      <p className="permission-details-muted">{entry.lasts}</p>
      {entry.overlap !== undefined && <p className="permission-details-muted">{entry.overlap}</p>}
    </div>
  );
}

function PermissionIcon({ entry }: { entry: PermissionEntry }) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const Icon = entry.type.icon;
  return (
    <>
      <Tooltip content={<PermissionDetails entry={entry} />}>
        <button
          ref={button}
          type="button"
          className="permission-icon"
          aria-label={`${SCOPE_WORD[entry.scope]} permission: ${entry.type.label}, ${entry.target}`}
          onClick={() => setOpen((o) => !o)}
        >
          <Icon size={14} />
        </button>
      </Tooltip>
      <AnchoredPopover
        anchor={button}
        open={open}
        onClose={() => setOpen(false)}
        role="dialog"
        label={entry.type.label}
        className="popover permission-popover"
      >
        <PermissionDetails entry={entry} />
      </AnchoredPopover>
    </>
  );
}

function Stack({
  scope,
  entries,
  compact,
}: {
  scope: 'workspace' | 'session';
  entries: readonly PermissionEntry[];
  compact: boolean;
}) {
  const chip = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  if (entries.length === 0) return null;
  const { shown, hidden } = stackShown(entries, compact ? STACK_LIMIT_COMPACT : STACK_LIMIT_WIDE);
  const title = `${SCOPE_WORD[scope]} permissions`;
  return (
    <div
      className="permission-stack"
      role="group"
      aria-label={SCOPE_WORD[scope]}
      data-scope={scope}
    >
      <span className="permission-stack-word">{SCOPE_WORD[scope]}</span>
      {shown.map((e) => (
        <PermissionIcon key={e.id} entry={e} />
      ))}
      {hidden > 0 && (
        <>
          <button
            ref={chip}
            type="button"
            className="permission-more"
            aria-label={`${hidden} more ${title.toLowerCase()}`}
            onClick={() => setOpen((o) => !o)}
          >
            +{hidden}
          </button>
          <AnchoredPopover
            anchor={chip}
            open={open}
            onClose={() => setOpen(false)}
            role="dialog"
            label={title}
            className="popover permission-popover"
          >
            <p className="permission-details-title">{title}</p>
            <ul className="permission-list">
              {entries.map((e) => (
                <li key={e.id}>
                  <PermissionDetails entry={e} />
                </li>
              ))}
            </ul>
            <p className="permission-details-muted">{MANAGE[scope]}</p>
          </AnchoredPopover>
        </>
      )}
    </div>
  );
}

export function ChatPermissionStacks({
  workspace,
  session,
  compact,
}: {
  workspace: readonly PermissionEntry[];
  session: readonly PermissionEntry[];
  compact: boolean;
}) {
  if (workspace.length === 0 && session.length === 0) return null;
  return (
    <div className="permission-stacks" role="region" aria-label="Standing permissions">
      <Stack scope="workspace" entries={workspace} compact={compact} />
      <span className="dock-card-spacer" />
      <Stack scope="session" entries={session} compact={compact} />
    </div>
  );
}

/** The stacks of a pane, read from its record and its workspace's plugin list while reachable. */
export function LiveChatPermissionStacks({
  pane,
  machineId,
  workspaceId,
  request,
  compact,
}: {
  pane: Pane;
  machineId: string | null;
  workspaceId: string | null;
  request: ControlRequester | undefined;
  compact: boolean;
}) {
  const changed = useContext(PluginsChangedContext);
  const reachable = request !== undefined && machineId !== null && workspaceId !== null;
  const plugins = useSharedPlugins(
    reachable ? request : null,
    machineId ?? '',
    workspaceId ?? undefined,
    changed,
  );
  const grants = pane.session_grants;
  const [now] = useState(() => Date.now());
  const entries = useMemo(() => {
    // A stale list never reads as a standing grant.
    const workspace =
      reachable && workspaceId !== null
        ? workspacePermissionEntries(plugins, workspaceId, now)
        : [];
    return {
      workspace,
      session: sessionPermissionEntries(readSessionGrants(grants), workspace, now),
    };
  }, [reachable, plugins, workspaceId, grants, now]);
  return (
    <ChatPermissionStacks
      workspace={entries.workspace}
      session={entries.session}
      compact={compact}
    />
  );
}
