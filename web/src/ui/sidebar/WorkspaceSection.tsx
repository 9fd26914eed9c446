// The sidebar's project tree: each workspace a section with a two-row header (name, branch chip
// and actions; the folder), and under it the workspace's sessions. A project on several machines
// is one section whose members are the same project's workspaces on each machine; every member's
// rows act on that member's own machine under that machine's scopes. The sections send nothing
// themselves: every handler comes from their caller, bound to the member's machine.
//
// All sections are one windowed list (a machine may hold thousands of sessions): the section
// heads and the session rows are its rows, and only those on screen are in the document. The
// arrows walk heads and sessions; a head's name button collapses on Enter, renames on F2 and
// opens its menu on Shift+F10, a row opens its menu the same way.

import { shortPath } from './shortPath';
import { pickAttrs, useSessionPicked } from './sessionMultiSelect';
import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';
import { keptReadings } from '../../core/keptReadings';
import type { DaemonInfo } from '../../core/hello';
import { hasScope, type Scope } from '../../core/trust';
import type { Tab, Workspace } from '../../core/types/machineState';
import { formatBranchChip } from '../../git/gitLine';
import { QuilletBadges } from '../workspaces/quillet';
import { ScopesContext } from '../../hooks/scopes';
import type { ControlRequester } from '../../core/controlRequester';
import { ProjectIcon } from '../workspaces/projectIcon';
import { CompactContext } from '../kit/layout';
import { usePreferences } from '../../settings/preferences';
import type { BabysitLimits } from '../../babysit/watch';
import { useLatestSessionActions } from '../sessionActions/SessionActions';
import { resolveRemoveTarget } from '../../sessions/sessionRules';
import {
  INDICATOR_TITLE,
  workspaceIndicator,
  type WorkspaceIndicator,
} from '../../sessions/sessionState';
import { supportsSettle } from '../../sessions/settle';
import { sameRowTree } from '../../sessions/rowTree';
import {
  boostCrossing,
  boostedLevel,
  useBoostClock,
  useBoostSettings,
  type BoostContext,
} from '../../sessions/boost';
import { priorityRank } from '../../sessions/priority';
import { useContextMenu, type ContextMenuItem } from '../kit/ContextMenu';
import { InlineInput } from '../kit/controls';
import {
  ArchiveGlyph,
  BranchGlyph,
  ChevronDown,
  ChevronRight,
  CloseGlyph,
  Gear,
  More,
  Plus,
  RenameGlyph,
  RestartGlyph,
} from '../kit/glyphs';
import { RowSwipeBacking, rowSwipeActions, swipeRowProps, useRowSwipe } from '../kit/rowSwipe';
import { restartablePane, sessionMenuFor } from './sessionRowMenu';
import { SessionRowBody } from './SessionRowBody';
import { Tooltip } from '../kit/Tooltip';
import { middlePath } from '../../core/text';
import { sameBinding, useLayoutPixels, WindowedList, type RowBinding } from '../kit/windowedList';
import {
  sortedGroups,
  type SortedGroups,
  type WorktreeGroup,
  type WorktreeHandlers,
} from './worktreeGroups';
import { ActiveRow } from './ActiveRow';
import type { ActiveSession } from './activeSessions';
import { useProjectRowsView } from './projectRowsView';
import { WorktreeSection } from './WorktreeSection';
import { GitMenuButton } from '../git/GitMenuButton';
import {
  OpenNewQueue,
  OpenQueueSheet,
  QueueRow,
  queueItemKey,
  queueItems,
  type QueueItem,
  type QueueSource,
} from './queueRows';
import './workspaceSection.css';

export { sortedGroups, type SortedGroups, type WorktreeHandlers } from './worktreeGroups';

/** How much of the folder the header's second row draws. */
export const WORKSPACE_PATH_MAX = 40;

/** A session row's handlers; every id is bare, already bound to the row's machine. */
export interface SessionRowHandlers {
  onSelectSession: (workspaceId: string, tabId: string) => void;
  onRenameSession: (tabId: string, name: string) => void | Promise<unknown>;
  onDeleteSession: (tabId: string) => void;
  /** Renames the first pane of a split session. */
  onRenamePane?: (paneId: string, title: string) => void | Promise<unknown>;
  /** Archives the session and deletes its saved conversation; the shell confirms first. */
  onRemoveSession?: (tabId: string) => void;
  onSettleSession?: (tabId: string, settled: boolean) => void;
  onSnoozeSession?: (tabId: string, until: number) => void;
  /** Opens the snooze dialog of a session. */
  onOpenSnooze?: (tabId: string) => void;
  /** Opens the priority choice of a session at a point. */
  onPriority?: (tabId: string, at: { x: number; y: number }) => void;
  /** Restarts one exited pane. */
  onRestartPane?: (paneId: string) => void;
  /** Opens the Session permissions sheet of a session. */
  onOpenPermissions?: (tabId: string) => void;
}

/** One workspace of a project on its machine. */
export interface SectionMember {
  /** `refKey` of machine and workspace: unique across machines. */
  key: string;
  machineId?: string;
  workspace: Workspace;
  /** Every workspace of the member's machine. */
  machineWorkspaces?: readonly Workspace[];
  /** The machine's babysit limits (its `settings.babysit`), for the watch pill. */
  babysitLimits?: BabysitLimits;
  connected: boolean;
  /** The selected session's tab when the selection lives on this member's machine. */
  selectedTabId: string | null;
  selectedHiddenByFilter?: boolean;
  /** The machine name the member's rows must show. */
  chip?: string;
  /** The clause of a machine that dropped; its rows carry it and are dimmed. */
  unreachable?: string;
  /** The member machine's hello; its rows are judged by its scopes when given. */
  daemon?: DaemonInfo | null;
  handlers: SessionRowHandlers;
  worktrees?: WorktreeHandlers;
  /** The machine's Active entries of this workspace's sessions, by tab id, for the airy rows. */
  active?: ReadonlyMap<string, ActiveSession>;
  /** The time the Active entries are drawn at. */
  activeNow?: number;
  /** The machine's card queues; absent on a daemon without queues. */
  queues?: QueueSource;
}

export { shortPath };

/** A queue card's owner, as the card names it. */
export interface QueueCardOwner {
  owner_tab_id?: string;
  owner_pane_id?: string;
}

/** The header menu's entries, each only with its action. */
export function workspaceMenuItems(actions: {
  onNewSession?: () => void;
  onNewQueue?: () => void;
  onSettings?: () => void;
  onAddMachine?: () => void;
}): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (actions.onNewSession) items.push({ label: 'New session', onSelect: actions.onNewSession });
  if (actions.onNewQueue)
    items.push({
      label: 'New queue',
      description: 'Work a list of cards, a few owner sessions at a time',
      onSelect: actions.onNewQueue,
    });
  if (actions.onSettings) items.push({ label: 'Workspace settings', onSelect: actions.onSettings });
  if (actions.onAddMachine) items.push({ label: 'Add a machine…', onSelect: actions.onAddMachine });
  return items;
}

/**
 * Opens a queue card's owner session: the queue's own workspace first, then the machine's
 * others, by the owner tab, else by the tab that holds the owner pane. False when none has it.
 */
export function openQueueOwner(
  member: SectionMember,
  card: QueueCardOwner,
  queue: { workspace_id?: string },
): boolean {
  const all = member.machineWorkspaces ?? [member.workspace];
  const own = all.filter((w) => w.id === queue.workspace_id);
  for (const workspace of [...own, ...all.filter((w) => w.id !== queue.workspace_id)]) {
    const tab =
      workspace.tabs.find((t) => card.owner_tab_id !== undefined && t.id === card.owner_tab_id) ??
      workspace.tabs.find((t) =>
        t.panes.some((p) => card.owner_pane_id !== undefined && p.id === card.owner_pane_id),
      );
    if (tab !== undefined) {
      member.handlers.onSelectSession(workspace.id, tab.id);
      return true;
    }
  }
  return false;
}

/** The member's rows under its own machine's scopes when it has them, else the inherited ones. */
export function MemberScopes({ member, children }: { member: SectionMember; children: ReactNode }) {
  if (member.daemon === undefined) return children;
  return <ScopesContext.Provider value={member.daemon}>{children}</ScopesContext.Provider>;
}

/**
 * The members of the list as its latest drawing has them, by key: a row kept from an earlier
 * drawing calls the handlers of now, not those it was drawn with.
 */
const LatestMembers = createContext<{
  member(key: string): SectionMember | undefined;
  section(key: string): Section | undefined;
} | null>(null);

/** A lookup of the members and sections last drawn, read (by key) only when a person acts. */
function latestMembers() {
  let rows: readonly SectionRow[] = [];
  let members: Map<string, SectionMember> | null = null;
  let sections: Map<string, Section> | null = null;
  const index = () => {
    members = new Map();
    sections = new Map();
    for (const row of rows)
      if (row.kind === 'head') {
        sections.set(row.section.key, row.section);
        for (const m of row.section.members) members.set(m.key, m);
      }
  };
  return {
    update(next: readonly SectionRow[]) {
      if (next !== rows) members = sections = null;
      rows = next;
    },
    member(key: string): SectionMember | undefined {
      if (members === null) index();
      return members?.get(key);
    },
    section(key: string): Section | undefined {
      if (sections === null) index();
      return sections?.get(key);
    },
  };
}

/**
 * A handler's name ("onRename"): a kept row calls the latest handler of that name. Other functions
 * (a machine's requester) are values the row draws with, compared and passed as they are.
 */
const isHandlerName = (name: string) => /^on[A-Z]/.test(name);

/** `given` with each handler in it calling the one of its name `now` holds when called. */
function liveCalls<T extends object>(given: T, now: () => T | undefined): T {
  const live: Record<string, unknown> = { ...(given as Record<string, unknown>) };
  for (const [name, value] of Object.entries(given)) {
    if (typeof value !== 'function' || !isHandlerName(name)) continue;
    live[name] = (...args: unknown[]) => {
      const current = (now() ?? given) as Record<string, unknown>;
      const call = current[name];
      return typeof call === 'function'
        ? (call as (...a: unknown[]) => unknown)(...args)
        : undefined;
    };
  }
  return live as T;
}

/** The member's handlers, each calling the latest one of its kind when the person acts. */
function useLiveHandlers(member: SectionMember): SessionRowHandlers {
  const latest = useContext(LatestMembers);
  if (latest === null) return member.handlers;
  return liveCalls(member.handlers, () => latest.member(member.key)?.handlers);
}

/** The same handlers offered (which of them are given), whatever functions they are. */
function sameOffers(a: object, b: object): boolean {
  const given = (o: object) =>
    Object.entries(o)
      .filter(([, v]) => v !== undefined)
      .map(([k]) => k)
      .sort()
      .join(' ');
  return given(a) === given(b);
}

/**
 * Two members a row draws alike: every field the same but the handlers, which are live. A
 * session row of `tab` reads only its workspace's id, and of the machine's tree only what
 * `sameRowTree` compares.
 */
function sameMember(a: SectionMember, b: SectionMember, tab?: Tab): boolean {
  if (a === b) return true;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)] as (keyof SectionMember)[]);
  for (const key of keys) {
    if (key === 'handlers' || key === 'worktrees') {
      if (!sameOffers(a[key] ?? {}, b[key] ?? {})) return false;
    } else if (tab !== undefined && key === 'workspace') {
      if (a.workspace.id !== b.workspace.id) return false;
    } else if (tab !== undefined && key === 'machineWorkspaces') {
      if (!sameRowTree(tab, a.machineWorkspaces, b.machineWorkspaces)) return false;
    } else if (!Object.is(a[key], b[key])) return false;
  }
  return true;
}

interface SectionSessionRowProps {
  tab: Tab;
  member: SectionMember;
  binding: RowBinding;
  setSize: number;
}

/**
 * A session row of the tree under its machine's scopes, drawn again only when what it shows
 * changed: a frame of one machine leaves every other machine's rows as they are.
 */
const SectionSessionRow = memo(
  function SectionSessionRow({ tab, member, binding, setSize }: SectionSessionRowProps) {
    return (
      <MemberScopes member={member}>
        <WorkspaceSessionRow tab={tab} member={member} binding={binding} setSize={setSize} />
      </MemberScopes>
    );
  },
  (a, b) =>
    a.tab === b.tab &&
    a.setSize === b.setSize &&
    sameBinding(a.binding, b.binding) &&
    sameMember(a.member, b.member, b.tab),
);

function openAt(event: MouseEvent<HTMLElement>): { x: number; y: number } {
  const box = event.currentTarget.getBoundingClientRect();
  return { x: box.left, y: box.bottom };
}

/**
 * One session row: the label that selects it, its editors, its buttons and its menu. In a
 * windowed list the row takes its place from `binding` and its label is the row's focus; the
 * buttons are then left out of the tab order (the menu offers the same).
 */
export function WorkspaceSessionRow({
  tab,
  member,
  projectName,
  binding,
  setSize,
}: {
  tab: Tab;
  member: SectionMember;
  projectName?: string;
  binding?: RowBinding;
  /** The number of rows of the list `binding` places the row in. */
  setSize?: number;
}) {
  const scopes = useContext(ScopesContext);
  const has = (scope: Scope) => hasScope(scopes, scope);
  const canEdit = has('workspace');
  const canMachine = has('machine');
  const menu = useContextMenu();
  const [editing, setEditing] = useState<'tab' | 'pane' | null>(null);
  const handlers = useLiveHandlers(member);
  const { workspace } = member;
  const pane = tab.panes[0];
  const kind = pane?.kind ?? 'terminal';
  const name = tab.name !== '' ? tab.name : 'Session';
  const selected = member.selectedTabId === tab.id;
  const filtered = selected && member.selectedHiddenByFilter === true;
  const restartable = restartablePane(tab, has, handlers.onRestartPane !== undefined);
  const removable =
    handlers.onRemoveSession !== undefined &&
    resolveRemoveTarget(workspace.id, tab, { workspace: canEdit, machine: canMachine }) !== null;
  const settles = handlers.onSettleSession !== undefined && supportsSettle(tab);
  const renamePane = handlers.onRenamePane;

  const { snoozeMorningHour } = usePreferences();
  const { onSnoozeSession, onOpenSnooze, onPriority } = handlers;
  const sessionActionsNow = useLatestSessionActions();
  const machineId = member.machineId;
  const items = (at: { x: number; y: number }) => {
    const sessionActions = sessionActionsNow();
    return sessionMenuFor({
      morningHour: snoozeMorningHour,
      tab,
      has,
      tools:
        sessionActions === null || machineId === undefined
          ? undefined
          : sessionActions.toolEntriesFor(
              { machineId, workspaceId: workspace.id, tabId: tab.id },
              at,
            ),
      handlers: {
        onRename: () => setEditing('tab'),
        onRenamePane: renamePane && pane ? () => setEditing('pane') : undefined,
        onDelete: () => handlers.onDeleteSession(tab.id),
        onRemove: removable ? () => handlers.onRemoveSession?.(tab.id) : undefined,
        onSettle: settles ? (settled) => handlers.onSettleSession?.(tab.id, settled) : undefined,
        onSnooze: onSnoozeSession ? (until) => onSnoozeSession(tab.id, until) : undefined,
        onOpenSnooze: onOpenSnooze ? () => onOpenSnooze(tab.id) : undefined,
        onPriority: onPriority ? () => onPriority(tab.id, at) : undefined,
        onPermissions: handlers.onOpenPermissions
          ? () => handlers.onOpenPermissions?.(tab.id)
          : undefined,
        onRestartPane: handlers.onRestartPane,
      },
    });
  };
  const picked = useSessionPicked(member.machineId, tab.id);
  // On the phone the row also swipes to settle or snooze, as its menu offers.
  const swipe = useRowSwipe(
    rowSwipeActions({
      tab,
      mayEditLayout: canEdit,
      onSettle: settles ? handlers.onSettleSession : null,
      onOpenSnooze,
    }),
    useContext(CompactContext),
  );
  const openMenu = (at: { x: number; y: number }) => {
    const list = items(at);
    if (list.length === 0) return false;
    return menu.open({ items: list, at, label: `Session ${name}` }) !== null;
  };

  const className = [
    'session-row',
    selected && 'is-selected',
    picked && 'is-picked',
    filtered && 'is-filtered',
    member.unreachable !== undefined && 'is-unreachable',
    swipe.active && 'row-swipe',
  ]
    .filter(Boolean)
    .join(' ');

  let label: ReactNode;
  if (editing === 'pane' && pane && renamePane) {
    label = (
      <InlineInput
        key="pane-editor"
        initial={pane.title}
        placeholder="Pane name"
        onSubmit={(title) => renamePane(pane.id, title)}
        onCancel={() => setEditing(null)}
        onDone={() => setEditing(null)}
      />
    );
  } else if (editing === 'tab' && canEdit) {
    label = (
      <InlineInput
        key="tab-editor"
        initial={tab.name}
        placeholder="Session name"
        onSubmit={(text) => handlers.onRenameSession(tab.id, text)}
        onCancel={() => setEditing(null)}
        onDone={() => setEditing(null)}
      />
    );
  } else {
    label = (
      <button
        type="button"
        className="plain-row session-row-label"
        ref={binding?.attach}
        tabIndex={binding?.tabIndex}
        onFocus={binding?.onFocus}
        data-testid="session-row"
        data-machine={member.machineId}
        data-tab={tab.id}
        {...pickAttrs(member.machineId, tab.id)}
        aria-current={selected || undefined}
        onClick={() => handlers.onSelectSession(workspace.id, tab.id)}
        onDoubleClick={() => {
          if (canEdit) setEditing('tab');
        }}
      >
        <SessionRowBody
          tab={tab}
          machineId={member.machineId}
          machineWorkspaces={member.machineWorkspaces}
          babysitLimits={member.babysitLimits}
          machineName={member.chip}
          unreachable={member.unreachable}
          projectName={projectName}
          filtered={filtered}
        />
      </button>
    );
  }

  // Airy rows are the Active list's rows, under the member's scopes as the dense ones are.
  const { density } = useProjectRowsView();
  const { showSessionTokens } = usePreferences();
  const entry = density === 'airy' ? member.active?.get(tab.id) : undefined;
  if (entry !== undefined && editing === null)
    return (
      <ActiveRow
        row={entry}
        now={member.activeNow ?? 0}
        selected={selected}
        underProject={projectName === undefined}
        showTokens={showSessionTokens}
        filtered={filtered}
        onSelect={() => handlers.onSelectSession(workspace.id, tab.id)}
        onMenu={(_row, event, at) => {
          if (openMenu(at)) event.preventDefault();
        }}
        babysitLimits={member.babysitLimits}
        machineWorkspaces={member.machineWorkspaces}
        binding={binding}
        setSize={setSize}
      />
    );

  const halted = restartable?.restart_halted;
  const inList = binding === undefined ? undefined : -1;
  return (
    <li
      className={className}
      {...swipeRowProps(swipe, binding?.style)}
      aria-posinset={binding === undefined ? undefined : binding.index + 1}
      aria-setsize={binding === undefined ? undefined : setSize}
      data-member={member.key}
      onContextMenu={(event) => {
        if (editing !== null) return;
        if (openMenu({ x: event.clientX, y: event.clientY })) event.preventDefault();
      }}
      onKeyDown={(event: KeyboardEvent<HTMLLIElement>) => {
        const asked = event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey);
        if (!asked || editing !== null) return;
        const box = (event.target as HTMLElement).getBoundingClientRect();
        if (openMenu({ x: box.left, y: box.bottom })) event.preventDefault();
      }}
    >
      <RowSwipeBacking swipe={swipe} />
      {label}
      {editing === null && (
        <span className="session-row-actions">
          {restartable && typeof halted === 'string' && halted !== '' && (
            <RowButton
              label={`Restart session ${name}`}
              title={halted}
              tone="restart"
              tabIndex={inList}
              onClick={() => handlers.onRestartPane?.(restartable.id)}
            >
              <RestartGlyph size={14} />
            </RowButton>
          )}
          {canEdit && (
            <RowButton
              label={`Rename session ${name}`}
              title="Rename this session"
              tabIndex={inList}
              onClick={() => setEditing('tab')}
            >
              <RenameGlyph size={14} />
            </RowButton>
          )}
          {canEdit && settles && (
            <RowButton
              label={`Session actions ${name}`}
              title="Session actions"
              menu
              tabIndex={inList}
              onClick={(event) => openMenu(openAt(event))}
            >
              <More size={14} />
            </RowButton>
          )}
          {canEdit && (
            <RowButton
              label={`${kind === 'agent' ? 'Archive' : 'Close'} session ${name}`}
              title={kind === 'agent' ? 'Archive session' : 'Close session'}
              tabIndex={inList}
              onClick={() => handlers.onDeleteSession(tab.id)}
            >
              {kind === 'agent' ? <ArchiveGlyph size={14} /> : <CloseGlyph size={14} />}
            </RowButton>
          )}
        </span>
      )}
    </li>
  );
}

/** A row's small glyph button (a session row's hover actions, a head's menu), named by its label. */
function RowButton(props: {
  label: string;
  title: string;
  tone?: 'restart';
  /** It opens the row's actions menu. */
  menu?: boolean;
  tabIndex: number | undefined;
  /** Why the button does nothing now; it is then greyed with this as its title. */
  disabled?: string;
  onClick: (event: MouseEvent<HTMLButtonElement>) => void;
  children: ReactNode;
}) {
  const { disabled } = props;
  return (
    <button
      type="button"
      className={
        props.tone === 'restart' ? 'session-row-button session-row-restart' : 'session-row-button'
      }
      tabIndex={props.tabIndex}
      aria-label={props.label}
      title={disabled ?? props.title}
      aria-haspopup={props.menu ? 'menu' : undefined}
      aria-disabled={disabled !== undefined || undefined}
      onClick={disabled === undefined ? props.onClick : undefined}
    >
      {props.children}
    </button>
  );
}

function IndicatorDot({ indicator }: { indicator: WorkspaceIndicator }) {
  return (
    <span
      className="state-dot"
      data-state={indicator === 'done' ? 'done' : indicator}
      role="img"
      aria-label={INDICATOR_TITLE[indicator]}
      title={INDICATOR_TITLE[indicator]}
    />
  );
}

function BranchChip({
  workspace,
  gitRequest,
}: {
  workspace: Workspace;
  /** With a requester the chip opens the git menu. */
  gitRequest?: ControlRequester;
}) {
  if (workspace.git === undefined) return null;
  const chip = formatBranchChip(workspace.git);
  const title = `On ${chip.branch}${chip.dirty ? ', uncommitted changes' : ''}`;
  const content = (
    <>
      <BranchGlyph size={12} />
      <span className="branch-chip-name">{chip.short}</span>
      {chip.dirty && (
        <span className="branch-chip-dirty" role="img" aria-label="Uncommitted changes" />
      )}
    </>
  );
  if (gitRequest !== undefined)
    return (
      <GitMenuButton
        source={{ request: gitRequest, workspace }}
        className="branch-chip"
        title={title}
      >
        {content}
      </GitMenuButton>
    );
  return (
    <span className="branch-chip" title={title}>
      {content}
    </span>
  );
}

export interface WorkspaceSectionProps {
  workspace: Workspace;
  /** Drawn under the head: the offer to share a group that spans machines. */
  shareOffer?: ReactNode;
  connected?: boolean;
  selectedTabId: string | null;
  selectedHiddenByFilter?: boolean;
  /** The lead's row handlers and worktree actions, bound to its machine. */
  handlers: SessionRowHandlers;
  worktrees?: WorktreeHandlers;
  /** The lead machine's hello; the header and the lead's rows are judged by its scopes. */
  daemon?: DaemonInfo | null;
  /** When absent the header offers no new session. */
  onNewSession?: (workspaceId: string) => void;
  onRenameWorkspace?: (workspaceId: string, name: string) => void | Promise<unknown>;
  /** The lead machine's requester, for the project icon; without one no icon is asked for. */
  iconRequest?: ControlRequester | null;
  /** Opens the workspace's settings; without it the head offers none. */
  onWorkspaceSettings?: (workspaceId: string) => void;
  /** Opens Add a machine for the workspace; absent while no machine can be added. */
  onAddMachine?: () => void;
  /** The project's name when it spans machines; else the workspace's own name is shown. */
  projectName?: string;
  /** The section's own key (its project group's), kept while its lead changes. */
  sectionKey?: string;
  memberKey?: string;
  machineId?: string;
  machineWorkspaces?: readonly Workspace[];
  babysitLimits?: BabysitLimits;
  chip?: string;
  unreachable?: string;
  /** The same project's workspaces on other machines. */
  peers?: readonly SectionMember[];
  /** Why rename, settings and new session are greyed (no member of a shared workspace is up). */
  actionsDisabled?: string;
  /** The lead machine's home folder, for the path row. */
  home?: string | null;
  /** The lead machine's requester while connected: the branch chip opens the git menu. */
  gitRequest?: ControlRequester;
  /** The lead's Active entries and their time, for the airy rows. */
  active?: ReadonlyMap<string, ActiveSession>;
  activeNow?: number;
  queues?: QueueSource;
}

/** A section as the list draws it: its key, its members (the lead first) and its shown name. */
interface Section {
  key: string;
  props: WorkspaceSectionProps;
  lead: SectionMember;
  members: SectionMember[];
  name: string;
}

/** A section's members, the lead first, as its rows are drawn. */
export function sectionMembers(props: WorkspaceSectionProps): SectionMember[] {
  return sectionOf(props).members;
}

function sectionOf(props: WorkspaceSectionProps): Section {
  const { workspace } = props;
  const lead: SectionMember = {
    key: props.memberKey ?? workspace.id,
    machineId: props.machineId,
    workspace,
    machineWorkspaces: props.machineWorkspaces,
    babysitLimits: props.babysitLimits,
    connected: props.connected ?? true,
    selectedTabId: props.selectedTabId,
    selectedHiddenByFilter: props.selectedHiddenByFilter,
    chip: props.chip,
    unreachable: props.unreachable,
    daemon: props.daemon,
    handlers: props.handlers,
    worktrees: props.worktrees,
    active: props.active,
    activeNow: props.activeNow,
    queues: props.queues,
  };
  return {
    key: props.sectionKey ?? lead.key,
    props,
    lead,
    members: [lead, ...(props.peers ?? [])],
    name: props.projectName ?? workspace.name,
  };
}

type SectionRow =
  | { kind: 'head'; section: Section }
  | { kind: 'offer'; section: Section }
  | { kind: 'worktree'; section: Section; member: SectionMember; group: WorktreeGroup }
  | { kind: 'session'; section: Section; member: SectionMember; tab: Tab }
  | { kind: 'queue'; section: Section; member: SectionMember; item: QueueItem };

/** A worktree head's collapse key. */
const worktreeKey = (section: Section, member: SectionMember, group: WorktreeGroup) =>
  JSON.stringify(['worktree', section.key, member.key, group.path]);

/** A row's key: its kind and ids as a JSON list, so no id can forge another's. */
function rowKeyOf(row: SectionRow | undefined): string {
  if (row === undefined) return '';
  if (row.kind === 'worktree') return worktreeKey(row.section, row.member, row.group);
  return JSON.stringify(
    row.kind === 'head' || row.kind === 'offer'
      ? [row.kind, row.section.key]
      : row.kind === 'queue'
        ? ['queue', row.section.key, row.member.key, queueItemKey(row.item)]
        : ['session', row.section.key, row.member.key, row.tab.id],
  );
}

/**
 * Every section's head and, unless it is collapsed, every member's sessions, the lead's first,
 * each member's most urgent first.
 */
function rowsOf(
  sections: readonly Section[],
  collapsed: ReadonlySet<string>,
  groupsOf: (workspace: Workspace) => SortedGroups,
  finishedOpen: ReadonlySet<string>,
): SectionRow[] {
  const rows: SectionRow[] = [];
  for (const section of sections) {
    rows.push({ kind: 'head', section });
    if (section.props.shareOffer !== undefined) rows.push({ kind: 'offer', section });
    if (collapsed.has(section.key)) continue;
    for (const member of section.members)
      for (const item of queueItems(
        member.queues,
        member.workspace.id,
        finishedOpen.has(member.key),
      ))
        rows.push({ kind: 'queue', section, member, item });
    for (const member of section.members) {
      const groups = groupsOf(member.workspace);
      for (const tab of groups.main) rows.push({ kind: 'session', section, member, tab });
      for (const group of groups.worktrees) {
        rows.push({ kind: 'worktree', section, member, group });
        if (collapsed.has(worktreeKey(section, member, group))) continue;
        for (const tab of group.tabs) rows.push({ kind: 'session', section, member, tab });
      }
    }
  }
  return rows;
}

const ROW_HEIGHTS = {
  head: { name: '--layout-workspace-head-height', fallback: 44 },
  session: { name: '--layout-session-row-height', fallback: 32 },
  worktree: { name: '--layout-session-row-height', fallback: 32 },
  airy: { name: '--layout-airy-session-row-height', fallback: 66 },
  queue: { name: '--layout-queue-row-height', fallback: 30 },
  offer: { name: '--layout-share-offer-height', fallback: 96 },
} as const;

/** Two sections whose heads draw alike: their handlers are live, so only which are given counts. */
function sameSection(a: Section, b: Section): boolean {
  if (a === b) return true;
  if (a.key !== b.key || a.name !== b.name || a.members.length !== b.members.length) return false;
  if (!a.members.every((m, i) => sameMember(m, b.members[i]!))) return false;
  const keys = new Set([...Object.keys(a.props), ...Object.keys(b.props)]);
  for (const key of keys as Set<keyof WorkspaceSectionProps>) {
    const [x, y] = [a.props[key], b.props[key]];
    if (key === 'peers' || key === 'handlers' || key === 'worktrees') continue;
    if (isHandlerName(key) && (typeof x === 'function' || typeof y === 'function')) {
      if (typeof x !== typeof y) return false;
    } else if (!Object.is(x, y)) return false;
  }
  return true;
}

interface SectionHeadProps {
  section: Section;
  collapsed: boolean;
  onToggle: () => void;
  renaming: boolean;
  /** Opens (true) or ends (false) the rename of this section's lead. */
  onRename: (open: boolean) => void;
  binding: RowBinding;
  setSize: number;
  /** Opens the New queue dialog for the lead's workspace. */
  onNewQueue: () => void;
}

/**
 * A head drawn again only when what it shows changed. Its toggle and rename act on the section
 * by its key, which a kept head shares with the latest one.
 */
const KeptSectionHead = memo(
  SectionHead,
  (a: SectionHeadProps, b: SectionHeadProps) =>
    a.collapsed === b.collapsed &&
    a.renaming === b.renaming &&
    a.setSize === b.setSize &&
    sameBinding(a.binding, b.binding) &&
    sameSection(a.section, b.section),
);

/** A section's head: the name with its toggle, rename, branch chip, count, dot and menu. */
function SectionHead({
  section,
  collapsed,
  onToggle,
  renaming,
  onRename,
  binding,
  setSize,
  onNewQueue,
}: SectionHeadProps) {
  const { lead, members, name: shownName } = section;
  const latest = useContext(LatestMembers);
  const props =
    latest === null
      ? section.props
      : liveCalls(section.props, () => latest.section(section.key)?.props);
  const { workspace } = props;
  const { style, attach, tabIndex, onFocus, index } = binding;
  const inherited = useContext(ScopesContext);
  const canEdit = hasScope(props.daemon === undefined ? inherited : props.daemon, 'workspace');
  const disabled = props.actionsDisabled;
  const live = lead.connected && disabled === undefined;
  const menu = useContextMenu();
  const onNewSession = props.onNewSession;
  const onSettings = props.onWorkspaceSettings;
  // While the actions are held back for a reason, the entries they would have are still drawn
  // as greyed buttons that say why.
  const offered = lead.connected || disabled !== undefined;
  const settings = offered && onSettings ? () => onSettings(workspace.id) : undefined;
  const items = workspaceMenuItems({
    onNewSession: canEdit && offered && onNewSession ? () => onNewSession(workspace.id) : undefined,
    onNewQueue: live && lead.queues?.canDrive && lead.queues.request ? onNewQueue : undefined,
    onSettings: settings,
    onAddMachine: live ? props.onAddMachine : undefined,
  });
  const openMenu = (at: { x: number; y: number }) =>
    live && items.length > 0 && menu.open({ items, at, label: `Workspace ${shownName}` }) !== null;
  const startRename = () => {
    if (canEdit && live && props.onRenameWorkspace) onRename(true);
  };
  const total = members.reduce((n, m) => n + m.workspace.tabs.length, 0);
  const indicator = collapsed ? workspaceIndicator(members.flatMap((m) => m.workspace.tabs)) : null;
  const folder = workspace.cwd;
  const toggleLabel = `${collapsed ? 'Expand' : 'Collapse'} workspace ${shownName}`;

  return (
    <li
      className="workspace-head"
      style={style}
      aria-posinset={index + 1}
      aria-setsize={setSize}
      aria-label={`Workspace ${shownName}`}
      data-collapsed={collapsed || undefined}
      data-member={lead.key}
      onContextMenu={(event) => {
        const target = event.target as HTMLElement;
        if (target.closest('input, textarea, [contenteditable]:not([contenteditable="false"])'))
          return;
        if (openMenu({ x: event.clientX, y: event.clientY })) event.preventDefault();
      }}
    >
      <div className="workspace-head-row">
        <button
          type="button"
          className="workspace-toggle"
          tabIndex={-1}
          aria-label={toggleLabel}
          aria-expanded={!collapsed}
          onClick={onToggle}
        >
          {collapsed ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
        </button>
        <ProjectIcon
          machineId={lead.machineId ?? ''}
          workspaceId={workspace.id}
          choice={workspace.icon_path}
          request={props.iconRequest ?? null}
        />
        {renaming && props.onRenameWorkspace ? (
          <InlineInput
            initial={workspace.name}
            placeholder="Workspace name"
            onSubmit={(name) => props.onRenameWorkspace?.(workspace.id, name)}
            onCancel={() => onRename(false)}
            onDone={() => onRename(false)}
          />
        ) : (
          <Tooltip
            content={
              <span className="workspace-tip">
                <span>{shownName}</span>
                {folder !== '' && <span className="workspace-tip-path">{folder}</span>}
              </span>
            }
          >
            <button
              type="button"
              className="workspace-name"
              ref={attach}
              tabIndex={tabIndex}
              onFocus={onFocus}
              aria-expanded={!collapsed}
              onClick={onToggle}
              onDoubleClick={startRename}
              onKeyDown={(event) => {
                if (event.key === 'F2') {
                  event.preventDefault();
                  startRename();
                } else if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
                  const box = event.currentTarget.getBoundingClientRect();
                  if (openMenu({ x: box.left, y: box.bottom })) event.preventDefault();
                }
              }}
            >
              {shownName}
            </button>
          </Tooltip>
        )}
        <QuilletBadges block={workspace.quillet} />
        <BranchChip workspace={workspace} gitRequest={props.gitRequest} />
        {collapsed && (
          <span className="workspace-count" title={`${total} sessions`}>
            {total}
          </span>
        )}
        {indicator !== null && <IndicatorDot indicator={indicator} />}
        <span className="workspace-spacer" />
        {canEdit && offered && onNewSession && (
          <RowButton
            label={`New session in ${shownName}`}
            title="New session"
            tabIndex={-1}
            disabled={disabled}
            onClick={() => onNewSession(workspace.id)}
          >
            <Plus size={14} />
          </RowButton>
        )}
        {settings && (
          <RowButton
            label={`Workspace settings ${shownName}`}
            title="Workspace settings"
            tabIndex={-1}
            disabled={disabled}
            onClick={settings}
          >
            <Gear size={14} />
          </RowButton>
        )}
        {items.length > 0 && (
          <RowButton
            label={`Workspace actions ${workspace.name}`}
            title="Workspace actions"
            menu
            tabIndex={-1}
            disabled={disabled}
            onClick={(event) => openMenu(openAt(event))}
          >
            <More size={14} />
          </RowButton>
        )}
      </div>
      {folder !== '' && (
        <div className="workspace-path" title={folder}>
          {middlePath(shortPath(folder, props.home), WORKSPACE_PATH_MAX)}
        </div>
      )}
    </li>
  );
}

/**
 * Every section of the tree as one windowed list. Collapse and the open workspace rename are
 * held here, by section: a rename belongs to the lead it was opened for, so a section whose lead
 * changes drops it. None of it is stored; a reload starts every section expanded.
 */
export function WorkspaceSections({
  sections: given,
  label = 'Workspaces',
  onKeyDown,
}: {
  sections: readonly WorkspaceSectionProps[];
  label?: string;
  /** Keys anywhere on the list (undo of the last archive). */
  onKeyDown?: (event: KeyboardEvent) => void;
}) {
  // A section, its rows and its next boost crossing are kept while its props and what its rows
  // read stay: a frame of one machine makes only that machine's sections again.
  const [kept] = useState(() => ({
    sections: new WeakMap<WorkspaceSectionProps, Section>(),
    rows: keptReadings<Section, SectionRow[]>(),
    crossings: keptReadings<Section, number | undefined>(),
  }));
  const sections = useMemo(
    () =>
      given.map((props) => {
        let section = kept.sections.get(props);
        if (section === undefined) kept.sections.set(props, (section = sectionOf(props)));
        return section;
      }),
    [given, kept],
  );
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const [renaming, setRenaming] = useState<{ section: string; lead: string } | null>(null);
  // The New queue dialog belongs to the lead it was opened for, like a rename; the sheet to its
  // member and queue id, so it follows the queue as it stops or finishes.
  const [newQueue, setNewQueue] = useState<{ section: string; lead: string } | null>(null);
  const [sheet, setSheet] = useState<{ member: string; queueId: string } | null>(null);
  const [finishedOpen, setFinishedOpen] = useState<ReadonlySet<string>>(() => new Set());
  // A session sorts at the level its row shows, boosted while its prompt cache runs out; the
  // list wakes at the next moment any boost starts or ends.
  const boostContext = useBoostSettings();
  const boostNow = useBoostClock(
    useCallback(
      (at: number) =>
        sections.map((section) =>
          kept.crossings.get(section, [at, boostContext], () => {
            let first: number | undefined;
            for (const member of section.members)
              for (const tab of member.workspace.tabs) {
                const crossing = boostCrossing(tab, boostContext, at);
                if (
                  crossing !== undefined &&
                  crossing > at &&
                  (first === undefined || crossing < first)
                )
                  first = crossing;
              }
            return first;
          }),
        ),
      [sections, boostContext, kept],
    ),
  );
  // Each workspace's sessions sorted once per clock reading: a frame of one machine leaves the
  // other machines' workspaces as they were, and they are not sorted again.
  const [sortedOf] = useState(
    () => new WeakMap<Workspace, { now: number; context: BoostContext; groups: SortedGroups }>(),
  );
  const rows = useMemo(() => {
    const groupsOf = (workspace: Workspace) => {
      const held = sortedOf.get(workspace);
      if (held !== undefined && held.now === boostNow && held.context === boostContext)
        return held.groups;
      const groups = sortedGroups(
        workspace,
        (tab) => -priorityRank(boostedLevel(tab, boostNow, boostContext)),
      );
      sortedOf.set(workspace, { now: boostNow, context: boostContext, groups });
      return groups;
    };
    return sections.flatMap((section) =>
      kept.rows.get(section, [collapsed, finishedOpen, boostNow, boostContext], () =>
        rowsOf([section], collapsed, groupsOf, finishedOpen),
      ),
    );
  }, [sections, collapsed, boostNow, boostContext, finishedOpen, sortedOf, kept]);
  const heights = useLayoutPixels(ROW_HEIGHTS);
  // An airy session row is an Active entry, taller than a dense one.
  const { density } = useProjectRowsView();
  const rowHeight = useCallback(
    (index: number) => {
      const row = rows[index];
      if (row?.kind === 'session' && density === 'airy' && row.member.active?.has(row.tab.id))
        return heights.airy;
      return heights[row?.kind ?? 'session'];
    },
    [rows, heights, density],
  );
  const rowKey = useCallback((index: number) => rowKeyOf(rows[index]), [rows]);
  const current = rows.findIndex(
    (row) => row.kind === 'session' && row.member.selectedTabId === row.tab.id,
  );
  const toggle = (key: string) =>
    setCollapsed((now) => {
      const next = new Set(now);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const renderRow = (binding: RowBinding) => {
    const row = rows[binding.index];
    if (row === undefined) return null;
    const { section } = row;
    if (row.kind === 'head') {
      return (
        <KeptSectionHead
          key={rowKeyOf(row)}
          section={section}
          collapsed={collapsed.has(section.key)}
          onToggle={() => toggle(section.key)}
          renaming={renaming?.section === section.key && renaming.lead === section.lead.key}
          onRename={(open) =>
            setRenaming(open ? { section: section.key, lead: section.lead.key } : null)
          }
          binding={binding}
          setSize={rows.length}
          onNewQueue={() => setNewQueue({ section: section.key, lead: section.lead.key })}
        />
      );
    }
    if (row.kind === 'offer') {
      return (
        <li key={rowKeyOf(row)} className="workspace-offer-row" style={binding.style}>
          {section.props.shareOffer}
        </li>
      );
    }
    if (row.kind === 'queue') {
      const memberKey = row.member.key;
      return (
        <QueueRow
          key={rowKeyOf(row)}
          item={row.item}
          binding={binding}
          setSize={rows.length}
          onOpen={(queueId) => setSheet({ member: memberKey, queueId })}
          onToggleFinished={() =>
            setFinishedOpen((now) => {
              const next = new Set(now);
              if (!next.delete(memberKey)) next.add(memberKey);
              return next;
            })
          }
        />
      );
    }
    if (row.kind === 'worktree') {
      const key = rowKeyOf(row);
      // A project on several machines names the machine on each of its worktree groups.
      const machineName = row.section.members.length > 1 ? row.member.chip : undefined;
      return (
        <MemberScopes key={key} member={row.member}>
          <WorktreeSection
            group={row.group}
            workspaceId={row.member.workspace.id}
            workspace={row.member.workspace}
            handlers={row.member.worktrees}
            machineName={machineName}
            collapsed={collapsed.has(key)}
            onToggle={() => toggle(key)}
            now={boostNow}
            binding={binding}
            setSize={rows.length}
          />
        </MemberScopes>
      );
    }
    return (
      <SectionSessionRow
        key={rowKeyOf(row)}
        tab={row.tab}
        member={row.member}
        binding={binding}
        setSize={rows.length}
      />
    );
  };
  // The latest members by key, for the rows kept from earlier drawings.
  const [latest] = useState(latestMembers);
  useEffect(() => latest.update(rows));

  const sheetMember =
    sheet === null
      ? undefined
      : sections.flatMap((s) => s.members).find((m) => m.key === sheet.member);
  const newQueueSection =
    newQueue === null
      ? undefined
      : sections.find((s) => s.key === newQueue.section && s.lead.key === newQueue.lead);

  if (rows.length === 0) return null;
  return (
    <div className="workspace-sections" onKeyDown={onKeyDown}>
      {sheet !== null && sheetMember !== undefined && (
        <OpenQueueSheet
          source={sheetMember.queues}
          queueId={sheet.queueId}
          openOwner={(card, queue) => {
            // The member as it is at the press, not as it was when the sheet opened.
            const now = sections.flatMap((s) => s.members).find((m) => m.key === sheet.member);
            if (now === undefined) return false;
            const owner: QueueCardOwner = {};
            if (card.ownerTabId !== undefined) owner.owner_tab_id = card.ownerTabId;
            if (card.ownerPaneId !== undefined) owner.owner_pane_id = card.ownerPaneId;
            return openQueueOwner(now, owner, { workspace_id: queue.workspaceId });
          }}
          onClose={() => setSheet(null)}
        />
      )}
      {newQueueSection !== undefined && (
        <OpenNewQueue
          source={newQueueSection.lead.queues}
          workspaceId={newQueueSection.lead.workspace.id}
          workspaceName={newQueueSection.name}
          onClose={() => setNewQueue(null)}
          onCreated={(queueId) => setSheet({ member: newQueueSection.lead.key, queueId })}
        />
      )}
      <LatestMembers.Provider value={latest}>
        <WindowedList
          label={label}
          className="workspace-sections-list"
          count={rows.length}
          rowHeight={rowHeight}
          rowKey={rowKey}
          initialCaret={Math.max(0, current)}
          renderRow={renderRow}
        />
      </LatestMembers.Provider>
    </div>
  );
}
