// One owner for a session's actions: the actions menu that the sidebar rows and the pane header
// open, the rename dialog, and the undo of the last settle, snooze or archive. An archive of a
// session without a process waits out its undo window with the row held back from every list;
// nothing is sent until the window ends, so leaving the app inside it leaves the session as it was.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type KeyboardEvent,
  type ReactNode,
  type SetStateAction,
} from 'react';
import { hasDaemonFeature, type DaemonInfo } from '../../core/hello';
import { findSession, refKey, treeOf } from '../../core/stateTree';
import { hasScope, scopeDenial } from '../../core/trust';
import type { SessionRef, Tab, Trees, Workspace } from '../../core/types/machineState';
import type { ControlRequester } from '../../core/types/connection';
import {
  addOtherCards,
  MAX_OTHER_CARDS,
  primaryCard,
  readOtherCards,
} from '../../agent/boardCards/cardLink';
import { CardLinkDialog } from '../../agent/boardCards/CardLinkDialog';
import { BlockingCardsDialog } from '../../agent/boardCards/CardBlockStrip';
import { usePreferences } from '../../settings/preferences';
import { useContextMenu, type ContextMenuItem } from '../kit/ContextMenu';
import { rowSwipeActions, type RowSwipeActions } from '../kit/rowSwipe';
import { sessionMenuFor, type SessionToolEntries } from '../sidebar/sessionRowMenu';
import type { BabysitApi, SessionBabysit } from '../../babysit/babysitting';
import { babysitMenuAction } from '../../babysit/babysitting';
import { useBabysit } from '../../babysit/useBabysit';
import {
  scheduleMenuAction,
  type ScheduleApi,
  type SessionScheduling,
} from '../../schedules/schedule';
import { useScheduleSurfaces } from '../../schedules/useScheduleSurfaces';
import { handoffPane, writeHandoff, type SidebarHandoff } from '../../handoff/handoff';
import { HandoffDialog } from '../../handoff/HandoffDialog';
import type { PaneFocusApi } from '../../sessions/paneFocus';
import { SnoozeDialog } from './SnoozeDialog';
import { useToasts } from '../kit/toast';
import { priorityMenuItems, sessionPriority, type PriorityChoice } from '../../sessions/priority';
import { RenameSessionDialog } from './RenameSessionDialog';
import { MoveSessionDialog } from './MoveSessionDialog';
import { ContinueOnMachineDialog } from './ContinueOnMachineDialog';
import { MachineReachContext, otherMachines } from '../../machines/reach';
import {
  canContinueOnMachine,
  continueTargets,
  peerTreesOf,
  type ContinueTarget,
} from '../../sessions/continueOnMachine';
import { projectIdOf } from '../../workspaces/projects';
import { projectAt } from '../../agent/start/projectCarry';
import { NoteDialog } from './NoteDialog';
import { setNoteHidden } from '../../agent/work';
import { accountPickerFor } from '../../agent/limits/accountPicker';
import { CONTINUE_ON_ACCOUNT_LABEL } from '../../agent/limits/pool';
import { SessionPermissionsSheet } from './SessionPermissionsDialog';
import { sessionsLabel } from '../../sessions/sessionRules';
import {
  ARCHIVE_HIDE_GRACE_MS,
  archivesWithoutAsk,
  heldKey,
  UNDO_WINDOW_MS,
  withoutHidden,
  type HeldArchives,
} from '../../sessions/sessionRules';
import { isSettled, snoozedUntil } from '../../sessions/settle';
import { drivenSessionPane } from '../../sessions/awaits';
import {
  blockedByPicker,
  connectPicker,
  CONNECT_FEATURE,
  referencePicker,
  waitForPicker,
  type ReferenceMachine,
  type SessionPicker,
  type SessionReference,
} from '../../sessions/pickers';
import { SessionPickerHost, useSessionPicker } from '../sessionPicker/SessionPickerPopover';
import { typingIn } from '../kit/focus';

export { NOT_CONNECTED } from '../../core/text';
import { NOT_CONNECTED } from '../../core/text';

/** What the sidebar can do to one machine's sessions; every id is that machine's own. */
export interface RowActions {
  renameSession(tabId: string, name: string): Promise<unknown>;
  renamePane?(paneId: string, title: string): Promise<unknown>;
  /** Moves the whole tab to another workspace of its machine ("tab.move"). */
  moveTab?(tabId: string, workspaceId: string): Promise<unknown>;
  /**
   * Archives the session through the shell (which asks first for a terminal); a promise says
   * whether the archive went out.
   */
  archive(tabId: string): Promise<boolean> | void;
  /** Settles or unsettles every pane; true when every pane took it. */
  settle?(tabId: string, settled: boolean): Promise<boolean>;
  /** Snoozes every pane until a time; true when every pane took it. */
  snooze?(tabId: string, until: number): Promise<boolean>;
  /** Sets the session's priority on its driven agent pane; "none" clears it. */
  setPriority?(tabId: string, priority: PriorityChoice): void;
  restartPane?(paneId: string): void;
  /** Makes the target a sub-session the parent waits for; a refusal goes on the error line. */
  attachAwait?(parentId: string, targetPaneId: string): void;
  /** Blocks the session until the target settles; the outcome goes on the error line. */
  addBlocker?(paneId: string, targetPaneId: string): void;
  /** Links the child session below the parent, nothing held; a refusal goes on the error line. */
  connectSubSession?(parentId: string, childId: string): void;
  /** Saves the person's note on the pane; an empty text removes it. */
  setNote?(paneId: string, text: string): Promise<unknown>;
  /** Puts a reference chip in the pane's unsent message; nothing is sent. */
  addReference?(paneId: string, reference: SessionReference): boolean;
  /** Takes back a pane's session grant by its key, or all of them without one. */
  revokeGrants?(paneId: string, key?: string): Promise<unknown>;
  /** The machine's requests for a session's board cards; refused at once while not connected. */
  cardRequest?: ControlRequester;
}

export interface InboxUndo {
  /** The held-back sessions' keys. */
  hidden: HeldArchives;
  /** The row actions with settle, snooze and archive made undoable. */
  wrap(
    machineId: string,
    actions: RowActions,
    tabOf: (tabId: string) => Tab | null,
    canArchiveNow?: () => boolean,
    /**
     * A caller that wraps on every drawing names its place: it gets back the same object while
     * the actions stay, reading the tab lookup and the connection check it passed last.
     */
    slot?: string,
  ): RowActions;
  /** Undoes the most recent action still inside its window; false when there is none. */
  undoLast(): boolean;
  /** Ctrl+Z (Cmd+Z) on the session list, outside any text field. */
  onKeyDown(event: KeyboardEvent): void;
}

/** The held set kept above the toasts, so the main view leaves a held-back session too. */
export interface HeldArchivesState {
  held: HeldArchives;
  setHeld: Dispatch<SetStateAction<HeldArchives>>;
}

interface UndoEntry {
  id: number;
  toast: string;
  timer: ReturnType<typeof setTimeout> | undefined;
  undo: () => void;
  commit?: () => void;
  abandon?: () => void;
}

const sessionName = (tab: Tab) => (tab.name !== '' ? tab.name : 'Session');

const EMPTY_HELD: HeldArchives = new Set();

/** What a wrapped row reads when it acts: what its caller passed last. */
interface WrapReads {
  tabOf: (tabId: string) => Tab | null;
  canArchiveNow: () => boolean;
}

interface KeptWrap {
  reads: WrapReads;
  wrapped: RowActions;
  /** The hook's helpers it was made over. */
  over: readonly unknown[];
}

export function useInboxUndo(kept?: HeldArchivesState): InboxUndo {
  const toasts = useToasts();
  const [ownHeld, setOwnHeld] = useState<HeldArchives>(EMPTY_HELD);
  const held = kept?.held ?? ownHeld;
  const setHeld = kept?.setHeld ?? setOwnHeld;
  const entries = useRef<UndoEntry[]>([]);
  const graces = useRef(new Set<ReturnType<typeof setTimeout>>());
  const newest = useRef(new Map<string, { actions: RowActions; canArchiveNow: () => boolean }>());
  const lastId = useRef(0);

  const hold = useCallback(
    (key: string, on: boolean) =>
      setHeld((current) => {
        if (current.has(key) === on) return current;
        const next = new Set(current);
        if (on) next.add(key);
        else next.delete(key);
        return next;
      }),
    [setHeld],
  );

  const offer = useCallback(
    (title: string, undo: () => void, commit?: () => void, abandon?: () => void): void => {
      const take = (id: number): UndoEntry | null => {
        const at = entries.current.findIndex((e) => e.id === id);
        if (at < 0) return null;
        const [entry] = entries.current.splice(at, 1);
        return entry ?? null;
      };
      lastId.current += 1;
      const id = lastId.current;
      const entry: UndoEntry = { id, toast: '', timer: undefined, undo, commit, abandon };
      entry.timer = setTimeout(() => {
        if (take(id) !== null) entry.commit?.();
      }, UNDO_WINDOW_MS);
      // The button can outlive its entry by a frame, so it undoes only while the entry is listed.
      entry.toast = toasts.push({
        title,
        action: {
          label: 'Undo',
          onSelect: () => {
            if (take(id) === null) return;
            clearTimeout(entry.timer);
            entry.undo();
          },
        },
      });
      entries.current.push(entry);
    },
    [toasts],
  );

  // The owner going away inside a window gives every hold back and sends nothing.
  useEffect(() => {
    const pending = entries.current;
    const timers = graces.current;
    return () => {
      for (const entry of pending.splice(0)) {
        clearTimeout(entry.timer);
        entry.abandon?.();
      }
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  const undoLast = useCallback(() => {
    const entry = entries.current.pop();
    if (entry === undefined) return false;
    clearTimeout(entry.timer);
    toasts.dismiss(entry.toast);
    entry.undo();
    return true;
  }, [toasts]);

  // The objects handed to callers that name a slot, by their actions, slot and machine; one made
  // over other helpers of this hook (a new toast host) is made again.
  const [wraps] = useState(() => new WeakMap<RowActions, Map<string, KeptWrap>>());

  const wrap = useCallback<InboxUndo['wrap']>(
    (machineId, actions, tabOf, canArchiveNow = () => true, slot) => {
      newest.current.set(machineId, { actions, canArchiveNow });
      const slotKey = `${slot ?? ''}\n${machineId}`;
      const held = slot === undefined ? undefined : wraps.get(actions)?.get(slotKey);
      const over = [hold, offer, toasts];
      if (held !== undefined && held.over.every((made, i) => made === over[i])) {
        held.reads.tabOf = tabOf;
        held.reads.canArchiveNow = canArchiveNow;
        return held.wrapped;
      }
      const reads: WrapReads = { tabOf, canArchiveNow };
      const current = () => newest.current.get(machineId) ?? null;
      const wrapped: RowActions = {
        ...actions,
        archive(tabId) {
          const tab = reads.tabOf(tabId);
          if (tab === null || !archivesWithoutAsk(tab) || !reads.canArchiveNow()) {
            actions.archive(tabId);
            return;
          }
          const key = heldKey(machineId, tabId);
          const name = sessionName(tab);
          hold(key, true);
          offer(
            `Archived ${name}`,
            () => hold(key, false),
            () => {
              const now = current();
              if (now === null || !now.canArchiveNow()) {
                toasts.push({
                  tone: 'warn',
                  title: `Could not archive ${name}`,
                  detail: NOT_CONNECTED,
                });
                hold(key, false);
                return;
              }
              now.actions.archive(tabId);
              // The row stays hidden a little longer, so the daemon's tree can catch up.
              const timer = setTimeout(() => {
                graces.current.delete(timer);
                hold(key, false);
              }, ARCHIVE_HIDE_GRACE_MS);
              graces.current.add(timer);
            },
            () => hold(key, false),
          );
        },
      };
      const settle = actions.settle;
      if (settle) {
        wrapped.settle = (tabId, settled) => {
          const tab = reads.tabOf(tabId);
          const sent = settle(tabId, settled);
          if (settled && tab !== null && !isSettled(tab))
            offer(
              `Settled ${sessionName(tab)}`,
              () => void current()?.actions.settle?.(tabId, false),
            );
          return sent;
        };
      }
      const snooze = actions.snooze;
      if (snooze) {
        wrapped.snooze = (tabId, until) => {
          const tab = reads.tabOf(tabId);
          const wake = tab === null ? 0 : snoozedUntil(tab);
          const wasSettled = tab !== null && isSettled(tab);
          const sent = snooze(tabId, until);
          if (tab === null) return sent;
          offer(`Snoozed ${sessionName(tab)}`, () => {
            const now = current()?.actions;
            if (wake > Date.now()) void now?.snooze?.(tabId, wake);
            else void now?.settle?.(tabId, wasSettled);
          });
          return sent;
        };
      }
      if (slot !== undefined) {
        let bySlot = wraps.get(actions);
        if (bySlot === undefined) wraps.set(actions, (bySlot = new Map()));
        bySlot.set(slotKey, { reads, wrapped, over });
      }
      return wrapped;
    },
    [wraps, hold, offer, toasts],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent) => {
      const chord = (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey;
      if (!chord || event.key.toLowerCase() !== 'z' || typingIn(event.target)) return;
      if (undoLast()) event.preventDefault();
    },
    [undoLast],
  );

  // The same object while nothing is held or let go, so the lists that read it stay kept.
  return useMemo(
    () => ({ hidden: held, wrap, undoLast, onKeyDown }),
    [held, wrap, undoLast, onKeyDown],
  );
}

export type RenameTarget = 'session' | 'pane';

/** The dialogs a machine's sessions open; only rename exists so far. */
export interface SessionDialogOpeners {
  startRename(ref: SessionRef, target: RenameTarget): void;
}

export interface SessionActionsApi {
  handlersFor(machineId: string): SessionDialogOpeners;
  /** The session the headers show. */
  selected: SessionRef | null;
  openMenu(ref: SessionRef, at: { x: number; y: number }, lead?: ContextMenuItem[]): boolean;
  startRename(ref: SessionRef, target: RenameTarget): void;
  /** Opens the snooze dialog over one session or several; `onSnooze` gets the wake time. */
  openSnooze(refs: SessionRef[], onSnooze: (until: number) => void): void;
  /** Opens the priority choice of a session at a point. */
  openPriority(ref: SessionRef, at: { x: number; y: number }): void;
  /** Opens the Session permissions sheet of a session. */
  openPermissions(ref: SessionRef): void;
  /** Opens Move to project for a session. */
  openMove(ref: SessionRef): void;
  /** Opens Continue on another machine for a session of the machine in front. */
  openContinue(ref: SessionRef): void;
  /** What a swipe of the session's row does on the phone: what its menu offers to settle or snooze. */
  swipeFor(ref: SessionRef): RowSwipeActions;
  undo: InboxUndo;
  /** Every machine's tree without the held-back archives. */
  shownTrees: Trees;
  /** The machine's row actions as they are, without undo: for one summary over many sessions. */
  plainActions(machineId: string): RowActions | null;
  /** The babysit entry points of a machine's rows, or null where it offers no babysitting. */
  babysitFor(machineId: string): SessionBabysit | null;
  /** The schedule entry points of a machine's rows, or null where it offers no schedules. */
  schedulingFor(machineId: string): SessionScheduling | null;
  /** The session-tool entries of a session's menu opened at a point; every menu takes these. */
  toolEntriesFor(ref: SessionRef, at: { x: number; y: number }): SessionToolEntries;
}

/** Every machine's tree and what the sidebar may do on each, as the shell hands them over. */
export interface SessionActionsSources {
  /** The full tree, held-back archives included. */
  trees: Trees;
  rowActions(machineId: string): RowActions | null;
  /** Whether the machine's identity holds, so its tree counts as read. */
  admitted?: (machineId: string) => boolean;
  /** The machine's hello, whose scopes gate its entries; null is full trust. */
  daemon(machineId: string): DaemonInfo | null;
  /** The archive can go out now: real row actions and a connected machine. */
  canArchiveNow(machineId: string): boolean;
  selected: SessionRef | null;
  held?: HeldArchivesState;
  /** Opens the removal of the session's saved conversation; null where it cannot be removed. */
  removeOf?(ref: SessionRef): (() => void) | null;
  /** The machine's babysit operations: only while connected, trusted and granted "agent". */
  babysitApi?(machineId: string): BabysitApi | null;
  /** The machine's schedule operations: only while connected, trusted and granted "agent". */
  scheduleApi?(machineId: string): ScheduleApi | null;
  /** The machine's handoff requests: only while connected and trusted. */
  handoffApi?(machineId: string): SidebarHandoff | null;
  /** Opens a session of a machine (a continued handoff's new session). */
  openSession?(ref: SessionRef): void;
  /** The pane focus of one machine: selects a session there and focuses the pane. */
  paneFocusOn?(machineId: string): PaneFocusApi | null;
  /** The machine in front: only its rows offer Continue on another machine. */
  activeId?: string | null;
}

const NO_BABYSIT = () => null;

/** The reference of a tab of a machine in the shown trees, resolved when asked. */
function refOfTab(trees: Trees, machineId: string, tabId: string): SessionRef | null {
  const tree = Object.hasOwn(trees, machineId) ? trees[machineId] : undefined;
  const workspace = tree?.find((w) => w.tabs.some((t) => t.id === tabId));
  return workspace === undefined ? null : { machineId, workspaceId: workspace.id, tabId };
}

const SessionActionsContext = createContext<SessionActionsApi | null>(null);

/** The session actions of the nearest provider; null outside one. */
export function useSessionActions(): SessionActionsApi | null {
  return useContext(SessionActionsContext);
}

const NO_ACTIONS = (): SessionActionsApi | null => null;
const LatestSessionActionsContext = createContext<() => SessionActionsApi | null>(NO_ACTIONS);

/**
 * The session actions as they stand when called, for a handler: a view that reads them only
 * when the person acts (a row's menu) takes this one, which never changes, rather than the
 * actions themselves, which are new on every drawing and would draw it again each time.
 */
export function useLatestSessionActions(): () => SessionActionsApi | null {
  return useContext(LatestSessionActionsContext);
}

export function tabLookup(trees: Trees, machineId: string): (tabId: string) => Tab | null {
  return (tabId) => {
    const tree = Object.hasOwn(trees, machineId) ? trees[machineId] : undefined;
    for (const workspace of tree ?? []) {
      const tab = workspace.tabs.find((t) => t.id === tabId);
      if (tab !== undefined) return tab;
    }
    return null;
  };
}

/** The session actions of every list, with the window's one session picker. */
export function SessionActionsProvider(props: {
  sources: SessionActionsSources;
  children: ReactNode;
}) {
  return (
    <SessionPickerHost>
      <SessionActionsBody {...props} />
    </SessionPickerHost>
  );
}

function SessionActionsBody({
  sources,
  children,
}: {
  sources: SessionActionsSources;
  children: ReactNode;
}) {
  const undo = useInboxUndo(sources.held);
  const pickers = useSessionPicker();
  const machineNameOf = (machineId: string) => sources.daemon(machineId)?.machineName;
  const menu = useContextMenu();
  const [renaming, setRenaming] = useState<{ ref: SessionRef; target: RenameTarget } | null>(null);
  const startRename = useCallback(
    (ref: SessionRef, target: RenameTarget) => setRenaming({ ref, target }),
    [],
  );
  const shown = withoutHidden(sources.trees, undo.hidden);
  const { snoozeMorningHour } = usePreferences();
  const [snoozing, setSnoozing] = useState<{
    refs: SessionRef[];
    onSnooze: (until: number) => void;
  } | null>(null);
  const openSnooze = useCallback(
    (refs: SessionRef[], onSnooze: (until: number) => void) =>
      setSnoozing(refs.length === 0 ? null : { refs, onSnooze }),
    [],
  );

  const [noting, setNoting] = useState<SessionRef | null>(null);
  const [carding, setCarding] = useState<{
    ref: SessionRef;
    mode: 'link' | 'add' | 'block';
  } | null>(null);
  const [handingOff, setHandingOff] = useState<SessionRef | null>(null);
  const { handoffPrompt } = usePreferences();
  const [permissionsOf, setPermissionsOf] = useState<SessionRef | null>(null);
  const openPermissions = useCallback((ref: SessionRef) => setPermissionsOf(ref), []);
  const [movingOf, setMovingOf] = useState<SessionRef | null>(null);
  const reach = useContext(MachineReachContext);
  const [continuing, setContinuing] = useState<{
    ref: SessionRef;
    targets: ContinueTarget[];
    source: Workspace;
  } | null>(null);
  const peerTrees = () =>
    peerTreesOf(
      sources.trees,
      (id) => Object.hasOwn(reach.states, id) && reach.states[id] === 'connected',
      sources.admitted ?? (() => true),
    );
  /** The targets a session of the machine in front can continue on, or null where it cannot. */
  const continueFor = (ref: SessionRef) => {
    const activeId = sources.activeId ?? null;
    if (activeId === null || ref.machineId !== activeId) return null;
    const daemon = sources.daemon(activeId);
    if (!hasScope(daemon, 'workspace') || !hasScope(daemon, 'agent')) return null;
    const found = findSession(shown, ref);
    if (found === null) return null;
    const targets = continueTargets(
      found.workspace,
      otherMachines(reach, activeId),
      peerTrees(),
      {},
    );
    return canContinueOnMachine(found.tab, found.workspace, targets)
      ? { targets, source: found.workspace }
      : null;
  };
  const openContinue = (ref: SessionRef) => {
    const offer = continueFor(ref);
    if (offer !== null) setContinuing({ ref, ...offer });
  };
  const openMove = useCallback((ref: SessionRef) => setMovingOf(ref), []);

  // One start dialog and one inspector for every list that shows sessions.
  const babysit = useBabysit(
    sources.babysitApi ?? NO_BABYSIT,
    (ref) => findSession(shown, ref)?.tab ?? null,
    (machineId, tabId) => refOfTab(shown, machineId, tabId),
    sources.paneFocusOn ?? NO_BABYSIT,
  );
  const schedules = useScheduleSurfaces(
    sources.scheduleApi ?? NO_BABYSIT,
    (ref) => findSession(shown, ref)?.tab ?? null,
    (machineId, tabId) => refOfTab(shown, machineId, tabId),
  );
  const toolEntriesFor: SessionActionsApi['toolEntriesFor'] = (ref, at) => {
    const found = findSession(shown, ref);
    if (found === null) return {};
    const entries: SessionToolEntries = {};
    const entry = babysitMenuAction(found.tab, babysit.babysitFor(ref.machineId), at);
    if (entry !== null) entries.babysit = entry;
    const schedule = scheduleMenuAction(found.tab, schedules.schedulingFor(ref.machineId), at);
    if (schedule !== null) entries.schedule = schedule;
    // Only while the session's usage-limit banner can act and lends its picker.
    const driven = drivenSessionPane(found.tab);
    const picker = driven === null ? undefined : accountPickerFor(ref.machineId, driven.id);
    if (picker !== undefined)
      entries.account = { label: CONTINUE_ON_ACCOUNT_LABEL, onSelect: () => picker(at) };
    return entries;
  };

  const wrapped = (machineId: string): RowActions | null => {
    const actions = sources.rowActions(machineId);
    if (actions === null) return null;
    return undo.wrap(machineId, actions, tabLookup(sources.trees, machineId), () =>
      sources.canArchiveNow(machineId),
    );
  };

  const openPriority: SessionActionsApi['openPriority'] = (ref, at) => {
    const found = findSession(shown, ref);
    const setPriority = wrapped(ref.machineId)?.setPriority;
    if (found === null || !setPriority) return;
    const { tab } = found;
    menu.open({
      at,
      label: `Priority of ${sessionName(tab)}`,
      items: priorityMenuItems(sessionPriority(tab), (choice) => setPriority(tab.id, choice)).map(
        (item) => ({
          label: item.label,
          icon: <span aria-hidden="true">{item.glyph}</span>,
          checked: item.checked,
          onSelect: item.onSelect,
        }),
      ),
    });
  };

  type Tie = (a: string, b: string) => void;
  type TiePicker = (tabId: string, tree: readonly Workspace[], tie: Tie) => SessionPicker | null;
  /** One of the pickers that tie the session to another of its machine, titled NAME and `tail`. */
  const openTie =
    (tieOf: (actions: RowActions) => Tie | undefined, make: TiePicker, tail: string) =>
    (ref: SessionRef, tab: Tab, at: { x: number; y: number }) => {
      const actions = wrapped(ref.machineId);
      const tie = actions === null ? undefined : tieOf(actions);
      const picker = tie ? make(tab.id, treeOf(shown, ref.machineId) ?? [], tie) : null;
      if (picker !== null)
        pickers.open({
          ...picker,
          machineName: machineNameOf(ref.machineId),
          title: `${sessionName(tab)} ${tail}`,
          at,
        });
    };
  const openWaitFor = openTie((a) => a.attachAwait, waitForPicker, 'waits for');
  const openBlockedBy = openTie((a) => a.addBlocker, blockedByPicker, 'is blocked by');
  const openConnect = openTie((a) => a.connectSubSession, connectPicker, 'gets a sub-session');
  const openReference = (ref: SessionRef, tab: Tab, at: { x: number; y: number }) => {
    const machines: ReferenceMachine[] = Object.keys(shown).map((id) => {
      const daemon = sources.daemon(id);
      const machine: ReferenceMachine = {
        id,
        name: machineNameOf(id) ?? '',
        workspaces: treeOf(shown, id) ?? [],
        canAgent: hasScope(daemon, 'agent') && sources.rowActions(id)?.addReference !== undefined,
      };
      if (daemon?.machineId !== undefined) machine.daemonId = daemon.machineId;
      return machine;
    });
    const selected = sources.selected === null ? null : findSession(shown, sources.selected);
    const onScreen = selected === null ? null : drivenSessionPane(selected.tab);
    const current =
      sources.selected === null || onScreen === null
        ? null
        : { machineId: sources.selected.machineId, paneId: onScreen.id };
    const picker = referencePicker(ref.machineId, tab.id, machines, current, (target, reference) =>
      sources.rowActions(target.machineId)?.addReference?.(target.paneId, reference),
    );
    if (picker !== null) pickers.open({ ...picker, title: `Reference ${sessionName(tab)} in`, at });
  };

  const handoffHandlers = (ref: SessionRef, tab: Tab) => {
    const api = sources.handoffApi?.(ref.machineId) ?? null;
    if (api === null) return {};
    return {
      onWriteHandoff: () => void writeHandoff(tab, handoffPrompt, api.request, api.noteError),
      onOpenHandoff: () => setHandingOff(ref),
    };
  };

  const openMenu: SessionActionsApi['openMenu'] = (ref, at, lead = []) => {
    const found = findSession(shown, ref);
    if (found === null) return false;
    const { tab } = found;
    const actions = wrapped(ref.machineId);
    const daemon = sources.daemon(ref.machineId);
    const items =
      actions === null
        ? []
        : sessionMenuFor({
            tab,
            has: (scope) => hasScope(daemon, scope),
            handlers: {
              onRename: () => startRename(ref, 'session'),
              onRenamePane: actions.renamePane ? () => startRename(ref, 'pane') : undefined,
              onDelete: () => actions.archive(tab.id),
              onRemove: sources.removeOf?.(ref) ?? undefined,
              onSettle: actions.settle ? (settled) => actions.settle?.(tab.id, settled) : undefined,
              onSnooze: actions.snooze ? (until) => actions.snooze?.(tab.id, until) : undefined,
              onOpenSnooze: actions.snooze
                ? () => openSnooze([ref], (until) => actions.snooze?.(tab.id, until))
                : undefined,
              onPriority: actions.setPriority ? () => openPriority(ref, at) : undefined,
              onMove:
                actions.moveTab && sources.canArchiveNow(ref.machineId)
                  ? () => openMove(ref)
                  : undefined,
              onContinue: continueFor(ref) !== null ? () => openContinue(ref) : undefined,
              onPermissions: actions.revokeGrants ? () => openPermissions(ref) : undefined,
              onWaitFor: actions.attachAwait ? () => openWaitFor(ref, tab, at) : undefined,
              onBlockedBy: actions.addBlocker ? () => openBlockedBy(ref, tab, at) : undefined,
              // Only where the daemon links sessions without a wait.
              onConnect:
                actions.connectSubSession && hasDaemonFeature(daemon, CONNECT_FEATURE)
                  ? () => openConnect(ref, tab, at)
                  : undefined,
              // Only where some session's composer can take the reference.
              onNote:
                actions.setNote && sources.canArchiveNow(ref.machineId)
                  ? () => setNoting(ref)
                  : undefined,
              ...(actions.cardRequest && sources.canArchiveNow(ref.machineId)
                ? {
                    onLinkCard: () => setCarding({ ref, mode: 'link' }),
                    onAddCard: () => setCarding({ ref, mode: 'add' }),
                    onBlockedByCard: () => setCarding({ ref, mode: 'block' }),
                  }
                : {}),
              onReference: Object.keys(shown).some(
                (id) => sources.rowActions(id)?.addReference !== undefined,
              )
                ? () => openReference(ref, tab, at)
                : undefined,
              onRestartPane: actions.restartPane,
              ...handoffHandlers(ref, tab),
            },
            morningHour: snoozeMorningHour,
            tools: toolEntriesFor(ref, at),
          });
    const all =
      lead.length > 0 && items.length > 0
        ? [...lead, { label: '', separator: true }, ...items]
        : [...lead, ...items];
    if (all.length === 0) return false;
    return menu.open({ items: all, at, label: `Session ${sessionName(tab)}` }) !== null;
  };

  const swipeFor: SessionActionsApi['swipeFor'] = (ref) => {
    const found = findSession(shown, ref);
    const actions = wrapped(ref.machineId);
    if (found === null || actions === null) return {};
    const { settle, snooze } = actions;
    return rowSwipeActions({
      tab: found.tab,
      mayEditLayout: hasScope(sources.daemon(ref.machineId), 'workspace'),
      onSettle: settle ? (tabId, settled) => void settle(tabId, settled) : null,
      onOpenSnooze: snooze
        ? (tabId) => openSnooze([ref], (until) => void snooze(tabId, until))
        : null,
    });
  };

  const [latestApi] = useState(() => {
    let latest: SessionActionsApi | null = null;
    return {
      read: () => latest,
      set: (next: SessionActionsApi) => {
        latest = next;
      },
    };
  });
  const api: SessionActionsApi = {
    handlersFor: () => ({ startRename }),
    selected: sources.selected,
    openMenu,
    startRename,
    openSnooze,
    openPriority,
    openPermissions,
    openMove,
    openContinue,
    swipeFor,
    undo,
    shownTrees: shown,
    plainActions: sources.rowActions,
    babysitFor: babysit.babysitFor,
    schedulingFor: schedules.schedulingFor,
    toolEntriesFor,
  };
  useEffect(() => latestApi.set(api));

  // The dialog follows the live tree: a session that is gone, or a pane rename its machine no
  // longer carries, closes it.
  let dialog: ReactNode = null;
  if (renaming !== null) {
    const found = findSession(shown, renaming.ref);
    const actions = sources.rowActions(renaming.ref.machineId);
    const pane = found?.tab.panes[0];
    const close = () => setRenaming(null);
    if (found !== null && actions !== null) {
      if (renaming.target === 'session') {
        const tabId = found.tab.id;
        dialog = (
          <RenameSessionDialog
            title="Rename session"
            current={found.tab.name}
            onSave={(name) => actions.renameSession(tabId, name)}
            onClose={close}
          />
        );
      } else if (pane !== undefined && actions.renamePane) {
        const renamePane = actions.renamePane;
        dialog = (
          <RenameSessionDialog
            title="Rename pane"
            current={pane.title}
            onSave={(title) => renamePane(pane.id, title)}
            onClose={close}
          />
        );
      }
    }
  }
  if (renaming !== null && dialog === null) setRenaming(null);

  if (noting !== null && dialog === null) {
    const found = findSession(shown, noting);
    const pane = found === null ? null : drivenSessionPane(found.tab);
    const setNote = sources.rowActions(noting.machineId)?.setNote;
    if (found !== null && pane !== null && setNote) {
      const key = refKey(noting.machineId, pane.id);
      dialog = (
        <NoteDialog
          sessionName={sessionName(found.tab)}
          note={typeof pane.note === 'string' ? pane.note : null}
          save={(text) => setNote(pane.id, text)}
          onSaved={() => setNoteHidden(key, false)}
          onClose={() => setNoting(null)}
        />
      );
    } else setNoting(null);
  }

  // The card dialogs follow their session; they go when it does.
  if (carding !== null && dialog === null) {
    const found = findSession(shown, carding.ref);
    const pane = found === null ? null : drivenSessionPane(found.tab);
    const request = sources.rowActions(carding.ref.machineId)?.cardRequest;
    if (found === null || pane === null || request === undefined) setCarding(null);
    else {
      const close = () => setCarding(null);
      const name = sessionName(found.tab);
      const key = `${carding.mode}:${refKey(carding.ref.machineId, pane.id)}`;
      if (carding.mode === 'block')
        dialog = (
          <BlockingCardsDialog
            key={key}
            machineId={carding.ref.machineId}
            paneId={pane.id}
            sessionName={name}
            request={request}
            onClose={close}
          />
        );
      else {
        const primary = primaryCard(pane)?.ref;
        dialog = (
          <CardLinkDialog
            key={key}
            paneId={pane.id}
            sessionName={name}
            request={request}
            onClose={close}
            {...(carding.mode === 'add'
              ? {
                  otherCards: {
                    room: MAX_OTHER_CARDS - readOtherCards(pane).length,
                    ...(primary === undefined ? {} : { primary }),
                    add: (cards: readonly string[]) => addOtherCards(request, pane.id, cards),
                  },
                }
              : {})}
          />
        );
      }
    }
  }

  if (movingOf !== null && dialog === null) {
    const found = findSession(shown, movingOf);
    const moveTab = sources.rowActions(movingOf.machineId)?.moveTab;
    if (found !== null && moveTab) {
      const { machineId, tabId } = movingOf;
      const wasSelected =
        sources.selected?.machineId === machineId && sources.selected.tabId === tabId;
      dialog = (
        <MoveSessionDialog
          key={refKey(machineId, tabId)}
          tab={found.tab}
          workspaceId={found.workspace.id}
          workspaces={treeOf(shown, machineId) ?? []}
          request={(_type, params) => moveTab(tabId, String(params.workspace_id))}
          onMoved={(workspaceId) => {
            if (wasSelected) sources.openSession?.({ machineId, workspaceId, tabId });
          }}
          onClose={() => setMovingOf(null)}
        />
      );
    } else setMovingOf(null);
  }

  if (continuing !== null && dialog === null) {
    const found = findSession(shown, continuing.ref);
    const { machineId } = continuing.ref;
    // The dialog goes when the machine in front changes or the entry is no longer allowed.
    const allowed =
      machineId === (sources.activeId ?? null) &&
      hasScope(sources.daemon(machineId), 'workspace') &&
      hasScope(sources.daemon(machineId), 'agent');
    if (found !== null && allowed) {
      const source = continuing.source;
      const projectId = projectIdOf(source);
      const hereName =
        reach.machines.find((m) => m.id === machineId)?.name ||
        machineNameOf(machineId) ||
        'This computer';
      const noteError = (message: string) => sources.handoffApi?.(machineId)?.noteError(message);
      dialog = (
        <ContinueOnMachineDialog
          key={refKey(machineId, found.tab.id)}
          tab={found.tab}
          targets={continuing.targets}
          hereId={machineId}
          hereName={hereName}
          needsGpu={source.needs_gpu === true}
          project={projectAt(source)}
          {...(projectId !== null ? { projectId } : {})}
          daemonOf={sources.daemon}
          liveOn={(id) => reach.states[id] === 'connected'}
          source={source}
          workspacesOf={(id) => (sources.trees[id] ?? []).filter((w) => w.system !== true)}
          onContinued={(target, workspaceId, tabId) =>
            sources.openSession?.({ machineId: target, workspaceId, tabId })
          }
          noteError={noteError}
          onClose={() => setContinuing(null)}
        />
      );
    } else setContinuing(null);
  }

  if (handingOff !== null && dialog === null) {
    const found = findSession(shown, handingOff);
    const api = sources.handoffApi?.(handingOff.machineId) ?? null;
    if (found !== null && api !== null && handoffPane(found.tab) !== null) {
      const { machineId } = handingOff;
      dialog = (
        <HandoffDialog
          key={refKey(machineId, found.tab.id)}
          tab={found.tab}
          workspaceId={handingOff.workspaceId}
          workspaces={treeOf(shown, machineId) ?? []}
          handoff={api}
          canDrive={hasScope(sources.daemon(machineId), 'agent')}
          prompt={handoffPrompt}
          onOpenSession={(workspaceId, tabId) =>
            sources.openSession?.({ machineId, workspaceId, tabId })
          }
          onClose={() => setHandingOff(null)}
        />
      );
    } else setHandingOff(null);
  }

  // One session's dialog goes when that session no longer resolves.
  if (snoozing !== null && dialog === null) {
    const { refs, onSnooze } = snoozing;
    const only = refs.length === 1 && refs[0] !== undefined ? findSession(shown, refs[0]) : null;
    if (refs.length === 1 && only === null) setSnoozing(null);
    else {
      const close = () => setSnoozing(null);
      // One session whose machine can be asked and whose Claude pane writes handoffs.
      const ref = refs[0];
      const api =
        only === null || ref === undefined ? null : (sources.handoffApi?.(ref.machineId) ?? null);
      const offers =
        only !== null &&
        api !== null &&
        ref !== undefined &&
        hasScope(sources.daemon(ref.machineId), 'agent') &&
        handoffPane(only.tab) !== null;
      dialog = (
        <SnoozeDialog
          name={only !== null ? sessionName(only.tab) : sessionsLabel(refs.length)}
          morningHour={snoozeMorningHour}
          handoffTab={offers ? only.tab : undefined}
          onWriteHandoff={
            offers
              ? () => void writeHandoff(only.tab, handoffPrompt, api.request, api.noteError)
              : undefined
          }
          onSnooze={(until) => {
            close();
            onSnooze(until);
          }}
          onCancel={close}
        />
      );
    }
  }

  // The permissions sheet follows its session; it goes when the session does.
  if (permissionsOf !== null && dialog === null) {
    const found = findSession(shown, permissionsOf);
    const revoke = sources.rowActions(permissionsOf.machineId)?.revokeGrants;
    if (found === null || revoke === undefined) setPermissionsOf(null);
    else
      dialog = (
        <SessionPermissionsSheet
          key={`${permissionsOf.machineId}:${found.tab.id}`}
          tab={found.tab}
          revoke={revoke}
          removeDenial={scopeDenial(sources.daemon(permissionsOf.machineId), 'agent')}
          onClose={() => setPermissionsOf(null)}
        />
      );
  }

  return (
    <SessionActionsContext.Provider value={api}>
      <LatestSessionActionsContext.Provider value={latestApi.read}>
        {children}
        {dialog}
        {babysit.surfaces}
        {schedules.surfaces}
      </LatestSessionActionsContext.Provider>
    </SessionActionsContext.Provider>
  );
}
