// Every listed machine's sessions as the project tree: one section per project group, whose
// members are the group's workspaces on each machine, the first of them the lead. Every member's
// handlers are bound to its own machine and its rows are judged by that machine's scopes; a
// machine that is away still draws its rows, dimmed with when it last connected, and is offered
// nothing it cannot do. Archived sessions waiting out their undo window are left out, and so
// are the rows the status filter hides (the open one stays, marked).

import type { ControlRequester } from '../core/controlRequester';
import { useEffect, useMemo, useRef, useState } from 'react';
import type { DaemonInfo } from '../core/hello';
import { refKey } from '../core/stateTree';
import type { SessionRef, Workspace } from '../core/types/machineState';
import {
  NOT_CONNECTED,
  tabLookup,
  useLatestSessionActions,
  useSessionActions,
  type InboxUndo,
  type RowActions,
  type SessionActionsApi,
} from '../ui/sessionActions/SessionActions';
import { keptReadings, keptTokens } from '../core/keptReadings';
import { isHeldBack, type HeldArchives } from '../sessions/sessionRules';
import {
  droppedLine,
  leadIndex,
  type ProjectGroup,
  type ProjectMember,
} from '../ui/sidebar/machineTree';
import { hasScope } from '../core/trust';
import { FlatProjectList } from '../ui/sidebar/FlatProjectList';
import { ShareOffer, type ShareOfferMember } from '../ui/sidebar/share/ShareOffer';
import { ShareReviewHost } from '../ui/sidebar/share/ShareReviewHost';
import { activeSessions } from '../ui/sidebar/activeSessions';
import { useProjectRowsView } from '../ui/sidebar/projectRowsView';
import {
  WorkspaceSections,
  sectionMembers,
  type SectionMember,
  type SessionRowHandlers,
  type WorkspaceSectionProps,
  type WorktreeHandlers,
} from '../ui/sidebar/WorkspaceSection';
import { useClock } from './MachineLine';
import { treeEmptyText, useTreeFilter } from './ProjectFilter';
import type { SidebarRowActions } from './rowActions';
import type { BabysitLimits } from '../babysit/watch';
import type { QueueSource } from '../ui/sidebar/queueRows';

/** What the tree needs of each machine, read by its client id. */
export interface ProjectMachines {
  actionsOf(machineId: string): SidebarRowActions;
  /** The machine's hello, whose scopes judge its rows; undefined leaves the enclosing ones. */
  daemonOf(machineId: string): DaemonInfo | null | undefined;
  /** Every workspace of the machine, for the lookups of its rows. */
  workspacesOf(machineId: string): Workspace[];
  /** The machine's babysit limits, for its rows' watch pills. */
  babysitLimitsOf?(machineId: string): BabysitLimits;
  homeOf?(machineId: string): string | null | undefined;
  /** Opens the removal of a session's saved conversation, which asks first. */
  removeSession?(ref: { machineId: string; tabId: string }): void;
  /** The machine's requester while it is connected (project icons). */
  requestOf?(machineId: string): ControlRequester | null;
  /** The machine's card queues with the means to change them; absent without queues. */
  queuesOf?(machineId: string): QueueSource | undefined;
  /** Opens a workspace's settings, from the section it leads. */
  openSettings?(ref: { machineId: string; workspaceId: string; sectionKey: string }): void;
  /** Opens Add a machine for the workspace, or null while no machine can be added to it. */
  addMachineOf?(ref: { machineId: string; workspaceId: string }): (() => void) | null;
}

/**
 * Add a machine when the workspace may have one now; the setup is asked of the machines as they
 * stand when the person opens it, so a kept section opens it from the latest trees.
 */
function addMachineProp(offered: boolean, latest: () => ProjectMachines, ref: WorkspaceRef) {
  return offered ? { onAddMachine: () => latest().addMachineOf?.(ref)?.() } : {};
}

interface WorkspaceRef {
  machineId: string;
  workspaceId: string;
}

/** The session actions a row opens, read as they stand when the person acts. */
type LatestActions = () => SessionActionsApi | null;

/** The member's workspace without its held-back archives; the same object when none is held. */
function withoutHeld(held: HeldArchives, machineId: string, workspace: Workspace): Workspace {
  if (held.size === 0 || !workspace.tabs.some((t) => isHeldBack(held, machineId, t.id)))
    return workspace;
  return { ...workspace, tabs: workspace.tabs.filter((t) => !isHeldBack(held, machineId, t.id)) };
}

/**
 * A machine's row actions, through the undo of archives when there is one: the same object while
 * its actions stay, so the sections that hold it can be kept.
 */
function machineRows(
  machineId: string,
  live: boolean,
  actions: RowActions,
  machines: ProjectMachines,
  undo: InboxUndo | null,
): RowActions {
  if (undo === null) return actions;
  const trees = { [machineId]: machines.workspacesOf(machineId) };
  return undo.wrap(
    machineId,
    actions,
    tabLookup(trees, machineId),
    () => live,
    `tree:${live ? 'live' : 'away'}`,
  );
}

function handlersFor(
  member: ProjectMember,
  rows: RowActions,
  machines: ProjectMachines,
  latestMachines: () => ProjectMachines,
  sessionActions: LatestActions | null,
  onSelect: (session: SessionRef) => void,
): SessionRowHandlers {
  const { machineId } = member;
  const workspaceId = member.workspace.id;
  const live = member.reach === 'live';
  return {
    onSelectSession: (workspaceId, tabId) => onSelect({ machineId, workspaceId, tabId }),
    onRenameSession: rows.renameSession,
    onRenamePane: rows.renamePane,
    onDeleteSession: rows.archive,
    onSettleSession: live ? rows.settle : undefined,
    onRestartPane: live ? rows.restartPane : undefined,
    onSnoozeSession: live ? rows.snooze : undefined,
    onOpenSnooze:
      live && rows.snooze && sessionActions
        ? (tabId) =>
            sessionActions()?.openSnooze([{ machineId, workspaceId, tabId }], (until) =>
              rows.snooze?.(tabId, until),
            )
        : undefined,
    onPriority:
      live && rows.setPriority && sessionActions
        ? (tabId, at) => sessionActions()?.openPriority({ machineId, workspaceId, tabId }, at)
        : undefined,
    onOpenPermissions:
      live && rows.revokeGrants && sessionActions
        ? (tabId) => sessionActions()?.openPermissions({ machineId, workspaceId, tabId })
        : undefined,
    onRemoveSession:
      live && machines.removeSession
        ? (tabId) => latestMachines().removeSession?.({ machineId, tabId })
        : undefined,
  };
}

export function ProjectSections({
  groups: listed,
  shown,
  onSelect,
  machines,
  onNewSession,
}: {
  groups: readonly ProjectGroup[];
  /** The session on screen. */
  shown: SessionRef | null;
  onSelect: (session: SessionRef) => void;
  machines: ProjectMachines;
  /** Opens the New session sheet on a machine's workspace; absent offers no new session. */
  onNewSession?: (ref: {
    machineId: string;
    workspaceId: string;
    kind?: 'agent';
    worktreeBranch?: string;
  }) => void;
}) {
  const sessionActions = useSessionActions();
  // The sections hold the actions as they stand when the person acts, not the api of this
  // drawing, which is new on each one: only its presence and its undo decide what they show.
  const latestActions = useLatestSessionActions();
  const actionsReader = sessionActions === null ? null : latestActions;
  const filter = useTreeFilter();
  const groups = filter?.groups ?? listed;
  const openHidden = filter?.openHidden === true;
  const undo = sessionActions?.undo ?? null;
  const held = undo?.hidden;
  const { density, layout } = useProjectRowsView();
  // The clock runs for a dropped machine's line, and for the airy rows' times.
  const now = useClock(
    density === 'airy' || groups.some((g) => g.members.some((m) => m.reach !== 'live')),
  );
  // The machines as they stand, for a kept section's handlers when the person acts.
  const machinesNow = useRef(machines);
  useEffect(() => {
    machinesNow.current = machines;
  });
  const [latestMachines] = useState(() => () => machinesNow.current);
  // Each group's section, kept while the group and what it reads of its machines stay.
  const [keptSections] = useState(() => keptReadings<ProjectGroup, WorkspaceSectionProps[]>());
  const [machineTokens] = useState(keptTokens);

  const sections = useMemo(() => {
    // Made once per machine (and reach) rather than once per workspace: a tree of thousands of
    // workspaces on one machine would otherwise make its actions thousands of times.
    const actions = new Map<string, SidebarRowActions>();
    const actionsOf = (machineId: string) => {
      let made = actions.get(machineId);
      if (made === undefined) actions.set(machineId, (made = machines.actionsOf(machineId)));
      return made;
    };
    const rows = new Map<string, RowActions>();
    const rowsOf = (machineId: string, live: boolean) => {
      const key = `${live ? 'live' : 'away'}:${machineId}`;
      let made = rows.get(key);
      if (made === undefined) {
        made = machineRows(machineId, live, actionsOf(machineId).rows, machines, undo);
        rows.set(key, made);
      }
      return made;
    };
    // A worktree section's actions: the machine's own, and New session opens the start sheet on
    // the worktree's branch.
    const worktreesOf = (machineId: string): WorktreeHandlers | undefined => {
      const own = actionsOf(machineId).worktrees;
      if (own === undefined) return undefined;
      return onNewSession === undefined
        ? own
        : {
            ...own,
            onNewSessionIn: (workspaceId, branch) =>
              onNewSession({ machineId, workspaceId, kind: 'agent', worktreeBranch: branch }),
          };
    };
    // Airy rows draw each session as the Active list does, from the same classifier.
    const activeOf = (member: ProjectMember, workspace: Workspace) => {
      if (density !== 'airy') return {};
      const entries = activeSessions({
        slices: [
          {
            machineId: member.machineId,
            machineName: member.machineName,
            reach: member.reach,
            lastConnectedAt: member.lastConnectedAt,
            workspaces: [workspace],
          },
        ],
        spanning: new Set(),
        now,
      });
      return { active: new Map(entries.map((e) => [e.tabId, e])), activeNow: now };
    };
    const shownWorkspace = (member: ProjectMember) =>
      held === undefined ? member.workspace : withoutHeld(held, member.machineId, member.workspace);
    const selectedIn = (member: ProjectMember) =>
      shown !== null &&
      shown.machineId === member.machineId &&
      shown.workspaceId === member.workspace.id
        ? shown.tabId
        : null;
    const memberOf = (member: ProjectMember): SectionMember => {
      const { machineId } = member;
      const workspace = shownWorkspace(member);
      return {
        ...activeOf(member, workspace),
        key: refKey(machineId, member.workspace.id),
        machineId,
        workspace,
        machineWorkspaces: machines.workspacesOf(machineId),
        babysitLimits: machines.babysitLimitsOf?.(machineId),
        connected: member.reach === 'live',
        selectedTabId: selectedIn(member),
        selectedHiddenByFilter: openHidden,
        chip: member.chip,
        unreachable:
          member.reach !== 'live' && member.lastConnectedAt !== null
            ? droppedLine(member.lastConnectedAt, now)
            : undefined,
        daemon: machines.daemonOf(machineId),
        worktrees: worktreesOf(machineId),
        queues: machines.queuesOf?.(machineId),
        handlers: handlersFor(
          member,
          rowsOf(machineId, member.reach === 'live'),
          machines,
          latestMachines,
          actionsReader,
          onSelect,
        ),
      };
    };
    const groupKeys = groups.map((g) => g.key);
    const groupKeysRead = groupKeys.join('\n');
    const offersShare = (group: ProjectGroup) =>
      group.spansMachines && group.byOrigin && group.projectId === undefined;
    // A group on several machines, joined by its origin and not shared yet, is offered sharing;
    // each member brings its requester while live and its hello's scopes.
    const shareOfferOf = (group: ProjectGroup) => {
      if (!offersShare(group)) return undefined;
      const offered: ShareOfferMember[] = group.members.map((m) => {
        const daemon = machines.daemonOf(m.machineId) ?? null;
        const live = m.reach === 'live';
        const request = live ? actionsOf(m.machineId).toolApprovals?.request : undefined;
        return {
          machineId: m.machineId,
          machineName: m.machineName,
          workspace: m.workspace,
          live,
          canWorkspace: hasScope(daemon, 'workspace'),
          canMachine: hasScope(daemon, 'machine'),
          ...(request !== undefined ? { request } : {}),
        };
      });
      return (
        <ShareOffer
          groupKey={group.key}
          groupKeys={groupKeys}
          name={group.name}
          members={offered}
        />
      );
    };
    const addMachineOffered = (machineId: string, workspaceId: string) =>
      (machines.addMachineOf?.({ machineId, workspaceId }) ?? null) !== null;
    // The lead is the first live member this device may edit, else the first live one, else
    // the first, whose header is then greyed: no member can act.
    const leadAt = ({ members }: ProjectGroup) => {
      const writable = leadIndex(members, (m) =>
        hasScope(machines.daemonOf(m.machineId) ?? null, 'workspace'),
      );
      return writable >= 0
        ? writable
        : Math.max(
            0,
            members.findIndex((m) => m.reach === 'live'),
          );
    };
    const sectionOf = (
      group: ProjectGroup,
      at: number,
      offersAdd: boolean,
    ): WorkspaceSectionProps[] => {
      const { members } = group;
      const first = members[at];
      if (first === undefined) return [];
      const rest = members.filter((_, i) => i !== at);
      const anyLive = members.some((m) => m.reach === 'live');
      const lead = memberOf(first);
      const openSettings = machines.openSettings;
      return [
        {
          sectionKey: group.key,
          memberKey: lead.key,
          workspace: lead.workspace,
          machineId: lead.machineId,
          machineWorkspaces: lead.machineWorkspaces,
          babysitLimits: lead.babysitLimits,
          connected: lead.connected,
          selectedTabId: lead.selectedTabId,
          selectedHiddenByFilter: lead.selectedHiddenByFilter,
          chip: lead.chip,
          unreachable: lead.unreachable,
          daemon: lead.daemon,
          handlers: lead.handlers,
          worktrees: lead.worktrees,
          active: lead.active,
          activeNow: lead.activeNow,
          gitRequest: actionsOf(first.machineId).gitRequest,
          queues: lead.queues,
          home: machines.homeOf?.(first.machineId),
          projectName: group.spansMachines ? group.name : undefined,
          onRenameWorkspace: actionsOf(first.machineId).renameWorkspace,
          iconRequest: machines.requestOf?.(first.machineId) ?? null,
          onWorkspaceSettings:
            openSettings === undefined
              ? undefined
              : (workspaceId: string) =>
                  latestMachines().openSettings?.({
                    machineId: first.machineId,
                    workspaceId,
                    sectionKey: group.key,
                  }),
          ...addMachineProp(offersAdd, latestMachines, {
            machineId: first.machineId,
            workspaceId: lead.workspace.id,
          }),
          onNewSession:
            onNewSession === undefined
              ? undefined
              : (workspaceId: string) => onNewSession({ machineId: first.machineId, workspaceId }),
          peers: rest.map(memberOf),
          shareOffer: shareOfferOf(group),
          ...(anyLive ? {} : { actionsDisabled: NOT_CONNECTED }),
        },
      ];
    };
    // What a member's section reads of its machine, asked once a drawing for each machine: the
    // same token while every reading stays.
    const readThisDrawing = new Map<string, object>();
    const machineRead = (machineId: string, live: boolean) => {
      const key = `${live ? 'live' : 'away'}:${machineId}`;
      let token = readThisDrawing.get(key);
      if (token === undefined) {
        token = machineTokens.get(key, [
          machines.workspacesOf(machineId),
          machines.babysitLimitsOf?.(machineId),
          machines.daemonOf(machineId),
          actionsOf(machineId),
          rowsOf(machineId, live),
          machines.queuesOf?.(machineId),
          machines.homeOf?.(machineId),
          machines.requestOf?.(machineId) ?? null,
        ]);
        readThisDrawing.set(key, token);
      }
      return token;
    };
    // What a section reads beyond its group: the same for every group, then per member.
    const shared = [
      openHidden,
      onSelect,
      onNewSession,
      undo,
      actionsReader,
      density,
      machines.openSettings === undefined,
      machines.removeSession === undefined,
    ];
    const readingOf = (group: ProjectGroup, at: number, offersAdd: boolean) => {
      const reading: unknown[] = [...shared, at, offersAdd];
      if (offersShare(group)) reading.push(groupKeysRead);
      if (density === 'airy' || group.members.some((m) => m.reach !== 'live')) reading.push(now);
      for (const member of group.members)
        reading.push(
          shownWorkspace(member),
          selectedIn(member),
          machineRead(member.machineId, member.reach === 'live'),
        );
      return reading;
    };
    return groups.flatMap((group) => {
      const at = leadAt(group);
      const first = group.members[at];
      const offersAdd =
        first !== undefined && addMachineOffered(first.machineId, first.workspace.id);
      return keptSections.get(group, readingOf(group, at, offersAdd), () =>
        sectionOf(group, at, offersAdd),
      );
    });
  }, [
    groups,
    shown,
    openHidden,
    onSelect,
    machines,
    actionsReader,
    undo,
    held,
    now,
    onNewSession,
    density,
    latestMachines,
    keptSections,
    machineTokens,
  ]);

  const flat = useMemo(
    () =>
      layout === 'flat'
        ? sections.map((props) => ({
            group: { name: props.projectName ?? props.workspace.name },
            members: sectionMembers(props),
          }))
        : null,
    [layout, sections],
  );
  const empty = treeEmptyText(filter);
  return (
    <>
      <ShareReviewHost />
      {empty !== null && (
        <p className="sidebar-note" data-testid="projects-filtered">
          {empty}
        </p>
      )}
      {flat !== null ? (
        <div onKeyDown={undo?.onKeyDown}>
          <FlatProjectList groups={flat} />
        </div>
      ) : (
        <WorkspaceSections sections={sections} label="Projects" onKeyDown={undo?.onKeyDown} />
      )}
    </>
  );
}
