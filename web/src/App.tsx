// The composition root: the state several surfaces share (the selection, the open screen, the
// view's asks), every subsystem's hooks wired in a fixed order (later ones read what earlier ones
// return), and the shell drawn around the same content.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { purgeExpiredDrafts } from './agent/drafts';
import { hasScope } from './core/trust';
import { refKey, sessionCount } from './core/stateTree';
import type { SocketDeps } from './core/reconnectingSocket';
import type { SessionRef, Trees, Workspace } from './core/types/machineState';
import { useLastSessionRestore, useWorkspaceMemory } from './settings/lastSession';
import type { SessionKind } from './agent/start/startRequest';
import { streamSocketDeps } from './core/streamSockets';
import { browserDeps, terminalOutputDeps } from './hooks/browserDeps';
import { useControl } from './hooks/useControl';
import { useIncidentReporter } from './hooks/useDiagnostics';
import { useDesktopToasts } from './hooks/useDesktopToasts';
import { useToastActivation } from './hooks/useToastActivation';
import { useVisiblePaneIds } from './hooks/useVisiblePaneIds';
import { defaultRegistry, useMachines, type MachinesApi } from './hooks/useMachines';
import { cacheLifetimesOf } from './platform/alerts';
import { DEFAULT_TERMINAL_HOST, type TerminalHost } from './ui/sessionView/terminalHost';
import { AUTO_SPLIT_LAYOUT, readLayout, useAutoSplit } from './ui/sessionView/paneLayout';
import { useAppearance } from './theme/useAppearance';
import {
  isFirstRun,
  mergeMachineStates,
  NO_CONNECTION,
  type MachineConnection,
  type MachineRequests,
} from './machines/pool';
import type { MachineRegistry } from './machines/registry';
import { ProjectSections, type ProjectMachines } from './app/ProjectSections';
import { machineQueues } from './app/queueSources';
import { TreeFilterHead, TreeFilterScope } from './app/ProjectFilter';
import { ActiveSessions } from './app/ActiveSessions';
import { AppDialogs } from './app/AppDialogs';
import type { WorkspaceSettingsTarget } from './app/WorkspaceSettingsHost';
import { machineIdOf, trustedHello } from './machines/identities';
import { useAddMachineWiring } from './app/addMachineWiring';
import { useAutoFleet } from './app/autoFleet';
import { readWorkspaceQuillet } from './workspaces/quillet';
import { useSlotOpening } from './app/SlotPickerHost';
import { useShellClosing } from './app/shellClosing';
import { NewMachineLoginsHost } from './app/NewMachineLoginsHost';
import { useProjectReconciler } from './workspaces/projectCarrier';
import { useFleetReconciler } from './workspaces/fleetCarrier';
import { declineThenRemove, useFleetEnrol } from './workspaces/useFleetEnrol';
import { useAppSettingsSync } from './app/settingsSyncWiring';
import { admittedTrees, rawTrees, shareTrees, sidebarMeta } from './app/appTrees';
import { shownTabOf, shownWorkspaceOf, useShellSelection } from './app/shellSelection';
import {
  admittedIds,
  groupProjects,
  keepUnchangedSlices,
  machineSlices,
  quietMachines,
  spanningKeys,
  startupLabel,
  startupProgress,
  type MachineMeta,
  type MachineSlice,
  type TreeInput,
} from './ui/sidebar/machineTree';
import { useMachineFacts, useViewLatency } from './app/machineFacts';
import type { ViewTarget } from './app/sessionWiring';
import { isHeldBack, type HeldArchives } from './sessions/sessionRules';
import { useAddConnection } from './pairing/AddConnection';
import { useFirstRunHold } from './app/firstRunHold';
import { useInstallOffer } from './app/installOffer';
import { localDeviceName } from './pairing/deviceName';
import { useLocalDeviceName } from './pairing/useDeviceNameEdit';
import { useCompact } from './ui/kit/layout';
import { useSettingsNav } from './app/settingsNav';
import { useViewAsks } from './app/viewAsks';
import { rowHello } from './app/buildSidebarProps';
import { rowScopes, sidebarRowActions } from './app/rowActions';
import { keptLimits } from './babysit/watch';
import { SessionPicking } from './app/SessionPicking';
import { useMachineLookups } from './app/machineLookups';
import { MachinesSummary } from './ui/machines/MachinesSummary';
import { FleetOffer, FleetReviewHost } from './ui/fleet/FleetOffer';
import { UpdateMark } from './ui/marks/marks';
import { AppSession } from './app/AppSession';
import { AppShell, LastErrorLine } from './app/AppShell';
import { useAppMachineAccess } from './app/machineAccess';
import { MachineIdLearner, useCrossMachine } from './app/crossMachine';
import { PHONE_PANE_PANEL, PhoneSearchBar, PhoneShell, PhoneStatsRow } from './phone/PhoneShell';
import { PhonePanes } from './phone/PhonePanes';
import { PhoneTopBar } from './phone/PhoneTopBar';
import { PhoneTopBarProvider } from './phone/phoneTopBarClaim';
import { phonePaneCards } from './phone/paneCards';
import { phonePaneOf, phoneTopBarFacts } from './phone/topBar';
import { Sidebar } from './ui/sidebar/Sidebar';
import { AppRail } from './app/AppRail';
import { settingsRailWaiting, useAppMachinesWaiting } from './app/useAppMachinesWaiting';
import { pluginsApi } from './core/plugins';
import { MachineReachContext } from './ssh/reach';
import { usePeerState } from './fleet/peerState';
import { useMachineClisValue } from './fleet/machinePlacement';
import { type MachineReach, knownMachinesOf } from './ssh/routes';
import type { ClientDialogRunnerPieces } from './ui/palette/clientDialogs';
import { useSidebarView } from './ui/sidebar/sidebarView';
import { useFreshWorkspaces, useHideEmptyWorkspaces } from './ui/sidebar/emptyWorkspaces';
import {
  inboxCounts,
  inboxEmptyText,
  inboxGroups,
  inboxSlices,
  useInboxView,
} from './ui/sidebar/inboxView';
import { startTargetOf } from './app/startTarget';
import {
  AppWindowGlyph,
  StatsGlyph,
  BranchGlyph,
  FolderGlyph,
  Gear,
  Plus,
  SessionsGlyph,
} from './ui/kit/glyphs';
import { useGitRailEntry } from './ui/git/useGitRailEntry';
import { ProjectViewMenu } from './ui/sidebar/ProjectViewMenu';
import { useProjectRowPrefs } from './ui/sidebar/projectRows';
import { ProjectRowsContext } from './ui/sidebar/projectRowsView';
import { WorkspacesPopover } from './ui/workspaces/WorkspacesPopover';
import { workspaceRowsAcross } from './ui/workspaces/workspaceRows';
import { scopeDenial } from './core/trust';
import { settingsShortcut } from './settings/settingsWords';
import { useAppSettings } from './app/AppSettings';
import { useAboutInput } from './app/aboutInput';
import { updateAvailable, useTarvoUpdate } from './releases/tarvoUpdate';
import { useInstaller } from './releases/installer';
import { UpdateAllProvider, useUpdateAll } from './releases/useUpdateAll';
import { isLocalMachineId } from './machines/localIds';
import { updateSignal, updateSignalLabel } from './releases/updateSignal';
import { useArtifactCatalogInputs } from './app/artifactCatalogInputs';
import { ArtifactBrowser, ArtifactsHomeRow } from './artifacts/ArtifactBrowser';
import { artifactsAction } from './artifacts/artifactPaletteItems';
import { workspacePrefKey } from './workspaces/workspacePrefs';
import { ToastProvider } from './ui/kit/toast';
import { PauseValue, usePauseApi, usePoolPauseTransports } from './pause';
import { PauseBanner, PauseDialogs } from './ui/pause/PauseViews';
import { useStartWiring } from './app/startWiring';
import { useLimitsWiring } from './app/limitsWiring';
import { useStatsSources } from './app/statsSources';
import { StatsPage } from './ui/stats/StatsPage';
import { ProviderProfilesContext } from './ui/limits/billing';
import { DaemonVersion } from './ui/machines/marks';
import { SessionSwitcher, useSessionSwitcher } from './ui/palette/SessionSwitcher';
import { AppPalette } from './app/AppPalette';
import { useAppSlash } from './app/useAppSlash';
import { useAppShortcuts } from './ui/shortcuts/appShortcuts';
import { scopedSessions, splitLayoutFor } from './ui/palette/palette';
import { actionItems } from './ui/palette/paletteItems';
import type { TabMaker } from './ui/palette/paletteTools';
import { useAppPaneLinks, useArchivedSlot, watchPane } from './app/paneLinks';
import { publishWatchPane } from './fleet/adaptPaneLink';
import { SessionArchivedNotice } from './agent/banners/SessionArchivedNotice';
import { PaneFocusContext } from './sessions/paneFocus';
import { SessionLinkContext } from './ui/sessionView/sessionLinkApi';
import { useNoteCliVersions, useProviderActions } from './app/providerWiring';
import { askProviderDetails } from './settings/providerDetailsAsk';

/** The id of the tab a "tab.create" answer names, or null when it names none. */
function createdTabId(reply: unknown): string | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const tab: unknown = (reply as Record<string, unknown>).tab;
  if (typeof tab !== 'object' || tab === null) return null;
  const id: unknown = (tab as Record<string, unknown>).id;
  return typeof id === 'string' && id !== '' ? id : null;
}

/** The trees of every listed machine, each keeping its identity through other machines' frames. */
function useSharedTrees(api: MachinesApi): Trees {
  const built = useMemo(() => {
    const listed: Record<string, Pick<MachineConnection, 'state'>> = {};
    for (const m of api.machines)
      Object.assign(listed, Object.fromEntries([[m.id, api.connections[m.id] ?? NO_CONNECTION]]));
    return rawTrees(listed, api.facadeId);
  }, [api.machines, api.connections, api.facadeId]);
  const [held, setHeld] = useState<Trees | null>(null);
  const trees = shareTrees(held, built);
  if (trees !== held) setHeld(trees);
  return trees;
}

const NO_WORKSPACES: readonly Workspace[] = Object.freeze([]);

/** Keeps a list's previous array while its content is the same, so effects keyed on it rest. */
function useStableList(list: string[]): string[] {
  const [held, setHeld] = useState(list);
  const same = held.length === list.length && held.every((id, i) => id === list[i]);
  if (!same) setHeld(list);
  return same ? held : list;
}

/**
 * Every machine's slice of the sidebar, a machine whose slice did not change keeping the object
 * of the drawing before, so a frame of one machine redraws nothing drawn from the others.
 */
function useKeptSlices(input: TreeInput): MachineSlice[] {
  const [keep] = useState(() => {
    let held: MachineSlice[] = [];
    return (next: MachineSlice[]) => (held = keepUnchangedSlices(held, next));
  });
  return useMemo(() => keep(machineSlices(input)), [keep, input]);
}

export interface AppProps {
  makeRegistry?: () => MachineRegistry;
  deps?: SocketDeps;
  /** The sockets of terminal output streams; those of `deps` when a host hands its own in. */
  outputDeps?: SocketDeps;
}

/** The root view; toasts wrap everything, so every hook below may raise one. */
export function App(props: AppProps) {
  return (
    <ToastProvider>
      <AppRoot {...props} />
    </ToastProvider>
  );
}

function AppRoot({ makeRegistry = defaultRegistry, deps = browserDeps, outputDeps }: AppProps) {
  // Drafts and quotes left past their age, or unreadable, go once at start.
  useEffect(() => purgeExpiredDrafts(), []);
  const deviceName = useLocalDeviceName(localDeviceName);
  const [appearance, changeAppearance] = useAppearance();

  // The machine list, pool and facade; the facade's own connection reports the page's incidents.
  const api = useMachines(makeRegistry, deps);
  // The archived-session slot is made before the control hook, which raises it.
  const admittedNow = useRef<readonly string[]>([]);
  const archived = useArchivedSlot(
    (id) => id === api.facadeId || api.machines.some((m) => m.id === id),
    admittedNow,
  );
  const control = useControl(api.pool, api.facadeId, archived.handlers);
  useIncidentReporter(control.daemon, control.conn, control.probe);
  // The graceful pause of every listed machine, shared by the whole shell.
  const pause = usePauseApi(usePoolPauseTransports(api.pool, api.machines));
  const states = mergeMachineStates(api.states, api.connections);
  const installOffer = useInstallOffer(api, states);
  const addConnection = useAddConnection(api, installOffer);

  // Machine links: the page's one identity store, seen daemons, last-seen times.
  const facts = useMachineFacts(api, states);
  const ids = facts.identities.ids;
  const cross = { api, identities: facts.identities, reports: facts.reports, sockets: deps };
  const remoteCard = useCrossMachine(cross);

  // The trees: raw by client id, the merged tree's input, the admitted machines and theirs.
  const raw = useSharedTrees(api);
  const input = useMemo<TreeInput>(() => {
    const meta: Record<string, MachineMeta> = {};
    for (const m of api.machines)
      Object.assign(
        meta,
        Object.fromEntries([[m.id, sidebarMeta(api.connections[m.id] ?? NO_CONNECTION)]]),
      );
    const cardQueues = Object.fromEntries(
      Object.entries(api.connections).map(([id, c]) => [id, c?.state.card_queues]),
    );
    const catalog = Object.fromEntries(
      Object.entries(api.connections).map(([id, c]) => [id, c?.state.catalog]),
    );
    return {
      machines: api.machines,
      trees: raw,
      meta,
      confirmedIds: ids,
      facadeId: api.facadeId,
      cardQueues,
      catalog,
    };
  }, [api.machines, api.connections, api.facadeId, raw, ids]);
  // Only machines whose identity holds are shown, selected on or alerted about.
  const admitted = useStableList(
    admittedIds(input).filter((id) => id === api.facadeId || api.machines.some((m) => m.id === id)),
  );
  const trees = useMemo(() => admittedTrees(raw, admitted), [raw, admitted]);
  useEffect(() => {
    admittedNow.current = admitted;
  });

  // The selection and the view machine; the screen, layout and shortcuts.
  const shell = useShellSelection(api.facadeId, admitted);
  const nav = useSettingsNav();
  const compact = useCompact();
  // The client's update and its installer live as long as the page: a download cannot be
  // cancelled, so no view that may unmount owns it.
  const tarvoUpdate = useTarvoUpdate();
  const installer = useInstaller();
  const asks = useViewAsks(shell.viewMachineId);
  // The compact layout reaches settings through its own grouped list, not this chord.
  const { paletteOpen, setPaletteOpen } = useAppShortcuts({
    palette: true,
    onToggleSettings: compact ? undefined : nav.toggleSettings,
  });
  const closePalette = useCallback(() => setPaletteOpen(false), [setPaletteOpen]);

  // The shown workspace and tab on the view machine. Archives waiting out their undo window are
  // left out of the view as of every list.
  const [held, setHeld] = useState<HeldArchives>(() => new Set());
  const viewTree = Object.hasOwn(trees, shell.viewMachineId)
    ? (trees[shell.viewMachineId] ?? [])
    : [];
  const workspace = shownWorkspaceOf(viewTree, shell.selectionHere);
  const tab =
    workspace === null
      ? null
      : shownTabOf({
          tabs: workspace.tabs,
          selection: shell.selectionHere,
          recent: shell.recentHere,
          workspaceId: workspace.id,
          isHeld: (t) => isHeldBack(held, shell.viewMachineId, t.id),
        });
  const target: ViewTarget = { machineId: shell.viewMachineId, workspace, tab };
  const shown = useMemo<SessionRef | null>(
    () =>
      workspace !== null && tab !== null
        ? { machineId: shell.viewMachineId, workspaceId: workspace.id, tabId: tab.id }
        : null,
    [shell.viewMachineId, workspace, tab],
  );
  const { noteShown } = shell;
  const shownKey = shown === null ? null : refKey(shown.machineId, shown.tabId);
  useEffect(() => {
    if (shown !== null) noteShown(shown);
    // Once per session shown, not per frame of its tree.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shownKey, noteShown]);
  // The last session opened comes back once its machine is admitted and its tree holds it; until
  // that lands or gives up, the workspace memory waits, then takes the machine in view.
  const restoreMachines = useMemo(
    () => ({
      listed: [api.facadeId, ...api.machines.map((m) => m.id)],
      admitted,
      ready: api.ready,
    }),
    [api.facadeId, api.machines, admitted, api.ready],
  );
  const { setSelection, selectionHere } = shell;
  const restoring = useLastSessionRestore(trees, restoreMachines, shell.selection, setSelection);
  const onWorkspaceRestore = useCallback(
    (workspaceId: string, tabId: string | null) => {
      if (selectionHere !== null) return false;
      setSelection({ machineId: shell.viewMachineId, workspaceId, tabId });
      return true;
    },
    [selectionHere, setSelection, shell.viewMachineId],
  );
  useWorkspaceMemory(
    shell.viewMachineId,
    restoring || !api.ready ? NO_WORKSPACES : viewTree,
    workspace?.id ?? null,
    tab?.id ?? null,
    onWorkspaceRestore,
  );

  // Pane links: a clicked desktop alert selects its session on its own machine and focuses the
  // pane it names.
  const { selectSessionOn, setSelectionWithPane } = shell;
  const { askPaneFocus, raiseLayout } = asks;
  const { leaveArtifacts, closeSettings } = nav;
  const landOnSession = useCallback(
    (s: SessionRef) => {
      leaveArtifacts();
      void selectSessionOn(s);
    },
    [selectSessionOn, leaveArtifacts],
  );
  const landOnPane = useCallback(
    (s: SessionRef, paneId: string) => {
      if (setSelectionWithPane(s, paneId)) askPaneFocus(s.machineId, paneId);
    },
    [setSelectionWithPane, askPaneFocus],
  );
  useToastActivation(admitted, trees, landOnSession, landOnPane);
  // The pause sheet names each held session by its tab, says which machine is this computer and
  // opens a session on its pane.
  const pauseLookup = useCallback(
    (machineId: string, paneId: string) => {
      const tree = Object.hasOwn(trees, machineId) ? (trees[machineId] ?? []) : [];
      for (const w of tree)
        for (const t of w.tabs) {
          const pane = t.panes.find((p) => p.id === paneId);
          if (pane !== undefined)
            return {
              ...(t.name.trim() === '' ? {} : { title: t.name }),
              terminal: pane.kind === 'terminal',
            };
        }
      return null;
    },
    [trees],
  );
  const openPausedSession = useCallback(
    (machineId: string, workspaceId: string, tabId: string, paneId: string) => {
      leaveArtifacts();
      closeSettings();
      landOnPane({ machineId, workspaceId, tabId }, paneId);
    },
    [leaveArtifacts, closeSettings, landOnPane],
  );
  const links = useAppPaneLinks({
    trees,
    viewMachineId: shell.viewMachineId,
    ids,
    openPane: landOnPane,
    openSession: landOnSession,
  });
  // "Watch pane" on a machine's page: leaves Settings for the pane on that machine.
  useEffect(
    () =>
      publishWatchPane((machineId, paneId) => watchPane(links, closeSettings, machineId, paneId)),
    [links, closeSettings],
  );

  // Slot: the automatic split when an agent first drives a terminal of the shown tab.
  const viewEntry = Object.hasOwn(api.connections, shell.viewMachineId)
    ? api.connections[shell.viewMachineId]
    : undefined;
  const viewMachine = shell.viewMachineId;
  const splitShown = useCallback(
    (tabId: string) => raiseLayout(viewMachine, tabId, AUTO_SPLIT_LAYOUT),
    [raiseLayout, viewMachine],
  );
  useAutoSplit(
    viewEntry?.state.workspaces ?? viewTree,
    viewEntry?.base ?? null,
    viewMachine,
    tab?.id ?? null,
    splitShown,
  );

  // Records several machines hold are carried between them; a preference changed here reaches
  // every administered machine; an approved device enrols on the fleet's other machines.
  useAppSettingsSync(api, ids);
  useProjectReconciler({ pool: api.pool, trustedIds: ids, activeMachineId: api.facadeId });
  useFleetReconciler({ pool: api.pool, trustedIds: ids, activeMachineId: api.facadeId });
  useFleetEnrol({
    pool: api.pool,
    trustedIds: ids,
    activeMachineId: api.facadeId,
    api: api.enrolment,
    forget: api.remove,
  });
  // The session's attention runs in the session screen, on its own machine.

  // Row actions per machine, kept while the machine stays (their archive through the closing
  // flows), the sidebar's tree, the
  // desktop alerts of panes off screen.
  const { pool, facadeId } = api;
  const rowDeps = useMemo(() => ({ pool, facadeId, ids }), [pool, facadeId, ids]);
  const [workspaceSettings, setWorkspaceSettings] = useState<WorkspaceSettingsTarget | null>(null);
  const [workspacesOpen, setWorkspacesOpen] = useState(false);
  const workspacesButton = useRef<HTMLButtonElement>(null);
  const { closing, withClosing, removeSession } = useShellClosing(rowDeps, trees);
  const actionsOf = useCallback(
    (id: string) => sidebarRowActions(id, rowDeps, withClosing),
    [rowDeps, withClosing],
  );
  // The scopes each machine's rows and actions are judged by.
  const daemonOf = useCallback((id: string) => rowScopes(rowDeps, id), [rowDeps]);
  const slices = useKeptSlices(input);
  const groups = useMemo(() => groupProjects(slices), [slices]);
  const spanning = useMemo(() => spanningKeys(groups), [groups]);
  const names = useMemo(() => new Map(api.machines.map((m) => [m.id, m.name])), [api.machines]);
  const focusAsk = asks.paneFocusAsk;
  const [focusedPane, setFocusedPane] = useState<{ machineId: string; paneId: string } | null>(
    null,
  );
  const onFocusedPaneChange = useCallback(
    (paneId: string | null) =>
      setFocusedPane(paneId === null ? null : { machineId: viewMachine, paneId }),
    [viewMachine],
  );
  const onScreenSelection = useMemo(
    () => (shown === null ? null : { session: shown, paneId: focusAsk?.paneId ?? null }),
    [shown, focusAsk],
  );
  const onScreen = useVisiblePaneIds(trees, onScreenSelection, {
    settingsOpen: nav.view !== 'sessions',
    compact,
    phoneSessionShown: shell.phoneSession,
    phonePaneId: shell.phonePaneHere,
  });
  useDesktopToasts(trees, onScreen, {
    cacheLifetimes: cacheLifetimesOf(api.machines, api.connections),
    machineInView: shell.viewMachineId,
    nameOf: (id) => names.get(id) ?? null,
  });
  const machinesWaiting = useAppMachinesWaiting({ ...api, ids });
  const switcher = useSessionSwitcher({
    shown,
    slices,
    // Held back while the palette is over the page.
    enabled: !paletteOpen,
    onSelect: landOnSession,
  });
  const latency = useViewLatency(api, shell.viewMachineId, ids);
  // The machines list and the daemon update runner, judged against the feed's daemon release.
  const machineList = useMachineLookups({
    api,
    states,
    facts,
    viewMachineId: shell.viewMachineId,
    viewLatency: latency,
    sockets: deps,
    daemonLatest: tarvoUpdate.daemonLatest,
  });
  const aboutInput = useAboutInput({
    update: tarvoUpdate,
    installer,
    connections: api.connections,
    machines: api.machines,
    activeId: facadeId,
    updateDaemon: control.updateDaemon,
  });
  // The one Update everything run, over the machine About is about and this client.
  const aboutMachine = aboutInput.machine;
  const updateAllClient = useMemo(
    () => ({
      installed: tarvoUpdate.installed,
      latest: tarvoUpdate.latest,
      installsInApp: installer.canInstall,
    }),
    [tarvoUpdate.installed, tarvoUpdate.latest, installer.canInstall],
  );
  const updateAllMachine = useMemo(
    () =>
      aboutMachine === null ? null : { id: facadeId, name: aboutMachine.name || 'this computer' },
    [aboutMachine, facadeId],
  );
  const updateAll = useUpdateAll({
    machine: updateAllMachine,
    connected: control.conn === 'connected',
    daemonVersion: control.conn === 'connected' ? (control.daemon?.build?.version ?? null) : null,
    daemonProgress: control.daemonUpdate,
    providerFrame: control.providerUpdate,
    state: control.state,
    daemonLatest: tarvoUpdate.daemonLatest,
    client: updateAllClient,
    installer,
    updateProvider: control.updateProvider,
    updateDaemon: control.updateDaemon,
  });
  const clientSignal = useMemo(
    () =>
      updateSignal(
        tarvoUpdate,
        aboutInput.daemon,
        machineList.footer.machines.map((m) => ({ machineName: m.name, daemonVersion: m.version })),
      ),
    [tarvoUpdate, aboutInput.daemon, machineList.footer.machines],
  );
  // The first run's footer offers a newer client the feed names, with the install.
  const firstRunUpdate = useMemo(
    () =>
      tarvoUpdate.latest !== null && updateAvailable(tarvoUpdate.installed, tarvoUpdate.sections)
        ? { latest: tarvoUpdate.latest, installer }
        : null,
    [tarvoUpdate.latest, tarvoUpdate.installed, tarvoUpdate.sections, installer],
  );
  const aboutBadge =
    clientSignal === null
      ? null
      : { text: `${clientSignal.version} available`, label: updateSignalLabel(clientSignal) };
  const sessionSources = {
    trees,
    admitted: (id: string) => admitted.includes(id),
    rowActions: (id: string) => (admitted.includes(id) ? actionsOf(id).rows : null),
    daemon: daemonOf,
    canArchiveNow: (id: string) =>
      pool.getSnapshot()[id]?.conn === 'connected' &&
      (id === facadeId || rowHello(rowDeps, id) !== null),
    selected: shown,
    held: { held, setHeld },
    removeOf: (ref: SessionRef) => (closing.canRemove(ref) ? () => removeSession(ref) : null),
    babysitApi: (id: string) => (admitted.includes(id) ? (actionsOf(id).babysit ?? null) : null),
    scheduleApi: (id: string) => (admitted.includes(id) ? (actionsOf(id).schedule ?? null) : null),
    handoffApi: (id: string) => (admitted.includes(id) ? (actionsOf(id).handoff ?? null) : null),
    openSession: landOnSession,
    paneFocusOn: links.paneFocusOn,
    activeId: facadeId,
  };
  const start = useStartWiring({
    api,
    ids,
    control,
    shell,
    trees,
    viewWorkspace: workspace,
    selected: shown,
  });
  // The Stats page asks every listed machine over its own connection.
  const statsSources = useStatsSources(api.machines, start.sources);
  const addHelloOf = useCallback(
    (id: string) =>
      id === facadeId ? (pool.getSnapshot()[id]?.daemon ?? null) : trustedHello(pool, ids, id),
    [facadeId, pool, ids],
  );
  // The account limits: the block at the sidebar's foot and the sheet it opens.
  const limits = useLimitsWiring({
    activeId: facadeId,
    viewId: viewMachine,
    machines: api.machines,
    sources: start.sources,
    trees,
    focusedPane,
    footerDaemons: machineList.footer,
    updateSignal: clientSignal,
    onOpenUpdate: () => nav.openSettings('about'),
    helloOf: addHelloOf,
  });
  // Profile names for the Stats page's filter, from the machines' saved settings.
  const { profilesOf } = limits;
  const statsProfileName = useCallback(
    (id: string) => {
      for (const m of api.machines) {
        const found = profilesOf(m.id).find((p) => p.id === id);
        if (found !== undefined) return found.name;
      }
      return null;
    },
    [api.machines, profilesOf],
  );
  const addMachines = useMemo(
    () => admitted.map((id) => ({ id, name: names.get(id) ?? id })),
    [admitted, names],
  );
  const facadeConnected = control.conn === 'connected';
  const machineAccess = useAppMachineAccess(api, ids, facadeConnected ? control.probe : null, deps);
  // Add a machine: from the workspace menu, the Machines section and the New session sheet.
  const addMachine = useAddMachineWiring({
    machines: addMachines,
    trees,
    connected: start.sources.connected,
    requestOf: start.sources.quietRequestFor,
    helloOf: addHelloOf,
    pool,
    connections: api.connections,
    ids,
    access: machineAccess,
  });
  // Every machine's CLI readiness placement reads: the facade's own catalog, the others' verified.
  const peerState = usePeerState({
    machines: api.machines,
    facadeId,
    ids,
    connections: api.connections,
  });
  const machineClis = useMachineClisValue(
    facadeId,
    api.connections[facadeId]?.state.catalog,
    peerState.clis,
  );
  const autoFleet = useAutoFleet({
    clis: machineClis,
    admitted,
    trees,
    connected: start.sources.connected,
    helloOf: addHelloOf,
    requesterOf: (id) => (start.sources.connected(id) ? start.sources.quietRequestFor(id) : null),
  });
  const projectMachines = useMemo<ProjectMachines>(
    () => ({
      actionsOf,
      daemonOf,
      workspacesOf: (id) => (Object.hasOwn(trees, id) ? (trees[id] ?? []) : []),
      babysitLimitsOf: (id) => keptLimits(slices.find((s) => s.machineId === id)?.settings),
      homeOf: (id) => pool.getSnapshot()[id]?.state.machine?.home,
      removeSession,
      openSettings: setWorkspaceSettings,
      addMachineOf: (ref) => addMachine.addMachineOf(ref),
      requestOf: (id) => (start.sources.connected(id) ? start.sources.quietRequestFor(id) : null),
      queuesOf: (id) => {
        const slice = slices.find((s) => s.machineId === id);
        return machineQueues(rowDeps, id, slice?.cardQueues, slice?.catalog);
      },
    }),
    [actionsOf, daemonOf, trees, slices, pool, removeSession, start.sources, rowDeps, addMachine],
  );
  // A split that lacks a pane asks the slot picker; what the start flow made there is placed.
  const slot = useSlotOpening();
  const [addingWorkspace, setAddingWorkspace] = useState(false);
  const closeWorkspaceSettings = useCallback(() => setWorkspaceSettings(null), []);
  const closeAddWorkspace = useCallback(() => setAddingWorkspace(false), []);
  const { placeRequests, onPanePlaced } = start.creation;
  const placeRequest =
    tab === null ? null : (placeRequests.get(refKey(viewMachine, tab.id)) ?? null);
  const terminalDeps = outputDeps ?? (deps === browserDeps ? terminalOutputDeps : deps);
  const host = useMemo<TerminalHost>(
    () => ({
      ...DEFAULT_TERMINAL_HOST,
      streams: streamSocketDeps(deps),
      outputStreams: streamSocketDeps(terminalDeps),
    }),
    [deps, terminalDeps],
  );

  // The palette: every admitted machine's sessions, the actions this device may take, and the
  // facade's plugin tools, whose panes land in a tab of the facade's workspace.
  // The artifact catalog: every admitted machine's artifacts, for the browser, palette and Home.
  const { openArtifacts: showBrowser } = nav;
  const { setPhoneSession } = shell;
  // On a phone the browser is a Home screen: an open session makes way for it.
  const openArtifacts = useCallback(() => {
    if (compact) setPhoneSession(false);
    showBrowser();
  }, [compact, setPhoneSession, showBrowser]);
  const catalog = useArtifactCatalogInputs({
    admitted,
    facadeId: api.facadeId,
    facadeConnected,
    facadeRequest: control.request,
    connections: api.connections,
    pool: api.pool,
    ids,
    names,
    trees,
    here: {
      machineId: shell.viewMachineId,
      workspaceId: workspace?.id ?? null,
      tabId: tab?.id ?? null,
    },
    openArtifacts,
    showSession: landOnSession,
  });
  // Listed only while the palette is open: a closed palette costs a huge tree nothing.
  const paletteSessions = useMemo(
    () => (paletteOpen ? scopedSessions(groups) : []),
    [groups, paletteOpen],
  );
  const focusedHere = focusedPane !== null && focusedPane.machineId === viewMachine;
  const focusedInfo =
    focusedHere && tab !== null
      ? (tab.panes.find((p) => p.id === focusedPane.paneId) ?? null)
      : null;
  const { askRestart } = asks;
  // Shift+Enter in the palette: a session opened beside the one in view, or a new pane of a
  // kind, in the next layout that has room; the empty slot's start sheet opens for it.
  const splitInto = (ref: SessionRef, panes: number, kind: SessionKind, before?: () => void) => {
    const layout = splitLayoutFor(
      panes,
      readLayout({ machineId: ref.machineId, tabId: ref.tabId }),
    );
    if (layout === null) return false;
    before?.();
    slot.open(ref, kind);
    raiseLayout(ref.machineId, ref.tabId, layout);
    return true;
  };
  const splitSession = (ref: SessionRef): boolean => {
    const found = (Object.hasOwn(trees, ref.machineId) ? (trees[ref.machineId] ?? []) : [])
      .find((w) => w.id === ref.workspaceId)
      ?.tabs.find((t) => t.id === ref.tabId);
    return (
      found !== undefined && splitInto(ref, found.panes.length, 'agent', () => landOnSession(ref))
    );
  };
  const newPaneInSplit = (kind: SessionKind): boolean =>
    tab !== null &&
    workspace !== null &&
    splitInto(
      { machineId: viewMachine, workspaceId: workspace.id, tabId: tab.id },
      tab.panes.length,
      kind,
    );
  const startTarget = startTargetOf(viewMachine, workspace, viewTree);
  // A missing CLI is installed from the start sheet on its own machine, whose notice runs the
  // machine's installer after asking; the sheet stays on that machine.
  // A new machine's missing CLI is installed from its details on that machine.
  const installFor = (machineId: string) => (vendor: string) => {
    askProviderDetails(machineId, vendor);
    nav.openSettings('providers');
  };
  const paletteActions = actionItems({
    pause,
    daemon: daemonOf(viewMachine),
    newSession:
      startTarget === null
        ? null
        : {
            daemon: daemonOf(startTarget.machineId),
            open: (kind) => start.sheet.open({ ...startTarget, kind }),
            split: newPaneInSplit,
          },
    focusedPane:
      focusedInfo === null
        ? null
        : {
            id: focusedInfo.id,
            title: focusedInfo.title !== '' ? focusedInfo.title : focusedInfo.id,
            kind: focusedInfo.kind,
            running: focusedInfo.status === 'running',
          },
    onRestartPane:
      nav.view === 'sessions' ? (paneId) => askRestart(viewMachine, paneId) : undefined,
    onToggleDensity: () =>
      changeAppearance({
        ...appearance,
        density: appearance.density === 'airy' ? 'dense' : 'airy',
      }),
    onToggleGlass: () => changeAppearance({ ...appearance, glass: !appearance.glass }),
    onAddWorkspace: () => setAddingWorkspace(true),
    onOpenSettings: nav.openSettings,
    artifacts: artifactsAction(() => catalog.openBrowser(), closePalette),
    onOpenStats: () => {
      nav.openStats();
      closePalette();
    },
  });
  const facadeTree = Object.hasOwn(trees, facadeId) ? (trees[facadeId] ?? []) : [];
  const toolsWorkspaceId =
    viewMachine === facadeId && workspace !== null
      ? workspace.id
      : (facadeTree.find((w) => w.system !== true)?.id ?? null);
  const { request: facadeRequest, fire: facadeFire, probe: facadeProbe } = control;
  const settingsActiveRequests = useMemo<MachineRequests>(
    () => ({
      machineId: facadeId,
      request: (type, params = {}) => facadeRequest(type, params),
      probe: (type, params = {}) => facadeProbe(type, params),
      fire: (type, params = {}) => facadeFire(type, params),
    }),
    [facadeId, facadeRequest, facadeProbe, facadeFire],
  );
  const sendDeps = useMemo(
    () => ({ facadeId, facadeRequest, pool, ids }),
    [facadeId, facadeRequest, pool, ids],
  );
  const slash = useAppSlash({
    open: paletteOpen,
    deps: sendDeps,
    machineId: viewMachine,
    workspaceId: workspace?.id ?? null,
    focusedPane: focusedInfo,
  });
  const shownTab = viewMachine === facadeId ? tab : null;
  const shownWorkspaceId = viewMachine === facadeId ? (workspace?.id ?? null) : null;
  const createTabForPlugin = useCallback<TabMaker>(
    async (targetWorkspaceId, split, name) => {
      const workspaceId = targetWorkspaceId ?? toolsWorkspaceId;
      if (workspaceId === null) throw new Error('no workspace to run in');
      // A split lands the pane in the session on screen, when it has room for one more.
      if (split === true && shownTab !== null && shownWorkspaceId === workspaceId) {
        const layout = splitLayoutFor(
          shownTab.panes.length,
          readLayout({ machineId: facadeId, tabId: shownTab.id }),
        );
        if (layout !== null) {
          raiseLayout(facadeId, shownTab.id, layout);
          return { tabId: shownTab.id, created: false };
        }
      }
      const reply = await facadeRequest('tab.create', { workspace_id: workspaceId, name });
      const made = createdTabId(reply);
      if (made === null) throw new Error('tab.create returned no tab');
      return { tabId: made, created: true };
    },
    [toolsWorkspaceId, shownTab, shownWorkspaceId, facadeId, raiseLayout, facadeRequest],
  );
  const deleteTab = useCallback(
    (tabId: string) => facadeFire('tab.delete', { tab_id: tabId }),
    [facadeFire],
  );
  const facadeEntry = Object.hasOwn(api.connections, facadeId)
    ? api.connections[facadeId]
    : undefined;
  // What the client dialogs run a plugin command with: the facade's plugins while connected.
  const dialogRunner = useMemo<ClientDialogRunnerPieces | null>(
    () =>
      facadeConnected
        ? { plugins: pluginsApi(facadeRequest), createTab: createTabForPlugin, deleteTab }
        : null,
    [facadeConnected, facadeRequest, createTabForPlugin, deleteTab],
  );
  // Which machines this client reaches now, for hosts local to one machine.
  const reach = useMemo<MachineReach>(
    () => ({
      machines: api.machines,
      states: Object.fromEntries(Object.entries(api.connections).map(([id, c]) => [id, c.conn])),
      ids,
      known: knownMachinesOf(api.ownNamedMachines, ids),
    }),
    [api.machines, api.connections, ids, api.ownNamedMachines],
  );
  // The rail's own refusal on the error line, until the next press.
  const [railError, setRailError] = useState<string | null>(null);
  const [sidebarView, setSidebarView] = useSidebarView();
  const onPhoneActive = () => {
    if (sidebarView !== 'active') setSidebarView('active');
  };
  const palette = paletteOpen ? (
    <AppPalette
      sessions={paletteSessions}
      manyMachines={admitted.length > 1}
      hereMachineId={viewMachine}
      selection={
        workspace === null
          ? null
          : {
              machineId: viewMachine,
              workspaceId: workspace.id,
              workspaceName: workspace.name,
              tabId: tab?.id ?? null,
              tabName: tab === null ? null : tab.name !== '' ? tab.name : tab.id,
            }
      }
      onSelectSession={landOnSession}
      onSplitSession={splitSession}
      actions={paletteActions}
      slash={slash}
      facadeId={facadeId}
      facadeRequest={facadeConnected ? facadeRequest : null}
      facadeHello={control.daemon}
      pluginsChanged={facadeEntry?.pluginsChanged ?? null}
      toolsWorkspaceId={toolsWorkspaceId}
      createTab={createTabForPlugin}
      deleteTab={deleteTab}
      onSelectFacadeSession={shell.selectFacadeSession}
      compact={compact}
      onClose={closePalette}
      foot={
        compact ? (
          <PhoneSearchBar
            onClose={closePalette}
            onActive={onPhoneActive}
            onSettings={() => nav.openSettings()}
          />
        ) : undefined
      }
    />
  ) : null;

  const firstRun = api.ready && isFirstRun(api.machines, states);
  const startup = startupProgress(slices);
  // The sidebar lists the inbox, or the settled or snoozed sessions, of every machine.
  const counts = useMemo(() => inboxCounts(slices), [slices]);
  const [inbox, setInbox] = useInboxView(facadeId, counts.supported);
  const inboxed = useMemo(() => inboxSlices(slices, inbox), [slices, inbox]);
  // A view that hides no session groups as the whole tree does: its groups are reused.
  const inboxTree = useMemo(
    () => inboxGroups(inboxed === slices ? groups : groupProjects(inboxed), inbox),
    [inboxed, slices, groups, inbox],
  );
  // Fed every machine's whole tree: a view that leaves workspaces out must not make them new.
  const { fresh } = useFreshWorkspaces(slices);
  const emptyWorkspaces = useHideEmptyWorkspaces(
    inboxTree,
    shown,
    sidebarView === 'projects',
    fresh,
  );
  const listedSessions = admitted.reduce(
    (sum, id) => sum + sessionCount({ workspaces: trees[id] ?? [] }),
    0,
  );
  const openPairing = addConnection.available ? addConnection.open : undefined;
  const firstRunHold = useFirstRunHold(firstRun, addConnection.isOpen, openPairing);
  const openPairingFromView = firstRunHold.open;
  const phoneFirstRun = firstRunHold.held;
  // How the Projects section draws its rows, kept on this device.
  const projectRows = useProjectRowPrefs();
  const projectRowsView = useMemo(
    () => ({ density: projectRows.density, layout: projectRows.layout }),
    [projectRows.density, projectRows.layout],
  );
  const sidebar = (
    <ProjectRowsContext.Provider value={projectRowsView}>
      <TreeFilterScope
        groups={emptyWorkspaces.groups}
        shown={shown}
        machineWorkspaces={projectMachines.workspacesOf}
      >
        <Sidebar
          variant={compact ? 'phone' : 'desktop'}
          view={sidebarView}
          onView={setSidebarView}
          hideEmpty={{
            on: emptyWorkspaces.hide,
            idle: !emptyWorkspaces.anyEmpty && !emptyWorkspaces.anyHidden,
            onToggle: emptyWorkspaces.toggle,
          }}
          newSession={{
            disabled: startTarget === null ? 'no workspace to start in' : null,
            onPress: () => {
              if (startTarget !== null) start.sheet.open(startTarget);
            },
          }}
          firstRun={firstRun}
          machines={
            <>
              <MachinesSummary
                lookups={machineList.lookups}
                onPair={openPairing === undefined ? null : () => openPairing()}
                variant={compact ? 'phone' : 'desktop'}
                error={api.error}
                ready={api.ready}
              />
              <FleetOffer machines={machineList.lookups.machines} />
            </>
          }
          palette={{ open: paletteOpen, onOpen: () => setPaletteOpen(true) }}
          active={
            <ActiveSessions
              slices={inboxed}
              spanning={spanning}
              shown={shown}
              onSelect={landOnSession}
              fill={sidebarView === 'active'}
              view={inbox}
            />
          }
          projectCount={listedSessions}
          inbox={{ view: inbox, counts, onView: setInbox }}
          treeEmpty={inboxTree.length === 0 ? inboxEmptyText(inbox) : null}
          projectsHead={
            <>
              <TreeFilterHead />
              <ProjectViewMenu prefs={projectRows} />
            </>
          }
          onAddWorkspace={
            hasScope(control.daemon, 'workspace') ? () => setAddingWorkspace(true) : undefined
          }
          loading={
            !api.ready
              ? startupLabel({ total: 1, settled: 0 })
              : startup === null
                ? null
                : startupLabel(startup)
          }
          quiet={quietMachines(slices)}
          boardRefresh={{
            key: facadeId,
            refresh: (trees[facadeId] ?? []).some((w) => readWorkspaceQuillet(w.quillet) !== null)
              ? actionsOf(facadeId).refreshQuillet
              : undefined,
          }}
          projects={
            <ProjectSections
              groups={emptyWorkspaces.groups}
              shown={shown}
              onSelect={landOnSession}
              machines={projectMachines}
              onNewSession={start.sheet.open}
            />
          }
          lists={
            compact
              ? undefined
              : // A new view or inbox view lets go of the sessions picked in the last one.
                (both) => <SessionPicking key={`${sidebarView}:${inbox}`}>{both}</SessionPicking>
          }
          foot={
            <>
              {/* The phone's Home keeps its rows clear: the block is the desktop sidebar's. */}
              {compact ? null : limits.block}
              <span
                className="sidebar-device"
                data-testid="device-name"
                data-state={deviceName === null ? 'waiting' : 'ok'}
              >
                This device · {deviceName ?? '…'}
              </span>
              {/* On the desktop the block's footer carries the versions and the update mark. */}
              {compact && <DaemonVersion daemons={machineList.footer} />}
              {compact && clientSignal !== null && (
                <UpdateMark signal={clientSignal} onOpen={() => nav.openSettings('about')} />
              )}
            </>
          }
        />
      </TreeFilterScope>
    </ProjectRowsContext.Provider>
  );
  // The rail's Git entry: the changes of the shown session's workspace on the view machine.
  const gitRail = useGitRailEntry(
    start.sources.connected(viewMachine) ? start.sources.quietRequestFor(viewMachine) : null,
    workspace,
  );
  const rail = (
    <AppRail
      tools={{
        // Asked only once the daemon has said hello: a list sent before it would be refused.
        request: facadeConnected && control.daemon !== null ? facadeRequest : null,
        machineId: facadeId,
        changed: facadeEntry?.pluginsChanged ?? null,
        hello: control.daemon,
        onError: setRailError,
        openTools: () => nav.openSettings('tools'),
      }}
      entries={[
        {
          id: 'new-session',
          label: 'New session',
          glyph: Plus,
          disabled: startTarget === null ? 'no workspace to start in' : null,
          onPress: () => {
            nav.closeSettings();
            if (startTarget !== null) start.sheet.open(startTarget);
          },
        },
        {
          id: 'sessions',
          label: 'Sessions',
          glyph: SessionsGlyph,
          current: nav.view === 'sessions',
          onPress: nav.closeSettings,
        },
        {
          id: 'git',
          label: 'Git',
          glyph: BranchGlyph,
          current: gitRail.current,
          disabled: gitRail.disabled,
          onPress: gitRail.open,
        },
        {
          id: 'stats',
          label: 'Stats',
          glyph: StatsGlyph,
          current: nav.view === 'stats',
          onPress: nav.openStats,
        },
        {
          id: 'artifacts',
          label: 'Artifacts',
          glyph: AppWindowGlyph,
          tip: 'Artifacts: every artifact on this machine',
          current: nav.view === 'artifacts',
          onPress: () => catalog.openBrowser(),
        },
        {
          id: 'workspaces',
          label: 'Workspaces',
          glyph: FolderGlyph,
          anchor: workspacesButton,
          current: workspacesOpen,
          disabled: scopeDenial(daemonOf(viewMachine), 'workspace'),
          onPress: () => setWorkspacesOpen((open) => !open),
        },
      ]}
      foot={[
        {
          id: 'settings',
          label: 'Settings',
          hint: settingsShortcut(),
          ...settingsRailWaiting(machinesWaiting, settingsShortcut()),
          glyph: Gear,
          current: nav.view === 'settings',
          onPress: nav.toggleSettings,
        },
      ]}
    />
  );
  const { rememberName: rememberMachineName, canPair } = api;
  const removeMachine = useMemo(() => declineThenRemove(api.remove, ids), [api.remove, ids]);
  const { nameOffers, dismissNameOffer } = api;
  const { trust: trustIdentity, forget: forgetIdentity } = facts.identities;
  const settingsMachineActions = useMemo(
    () => ({
      install: installOffer,
      canPair,
      remove: removeMachine,
      rememberName: rememberMachineName,
      unconfirmed: facts.unconfirmed,
      trust: trustIdentity,
      forget: forgetIdentity,
      nameOffers,
      dismissNameOffer,
    }),
    [
      installOffer,
      canPair,
      removeMachine,
      rememberMachineName,
      facts.unconfirmed,
      trustIdentity,
      forgetIdentity,
      nameOffers,
      dismissNameOffer,
    ],
  );
  const providerActions = useProviderActions(
    start.creation.runInTerminal,
    start.signInHost.signIn.signIn,
    nav,
  );
  useNoteCliVersions(api.connections, api.machines);
  const settings = useAppSettings({
    providerActions,
    nav,
    compact,
    appearance,
    changeAppearance,
    listedIds: api.machines.map((m) => m.id),
    activeId: facadeId,
    activeWorkspace:
      workspace === null
        ? null
        : { id: workspace.id, name: workspace.name, key: workspacePrefKey(workspace) },
    knownWorkspaceIds: viewTree.map((w) => w.id),
    activeMachineWorkspaceId: viewMachine === facadeId && workspace !== null ? workspace.id : null,
    connections: api.connections,
    pool,
    confirmedIds: ids,
    machines: api.machines,
    states,
    machineRefresh: machineList.lookups.machineRefresh,
    daemonLatest: tarvoUpdate.daemonLatest,
    activeRequests: settingsActiveRequests,
    machineActions: settingsMachineActions,
    about: aboutInput,
    aboutBadge,
  });
  const main = (
    <PaneFocusContext.Provider value={links.paneFocus}>
      <SessionLinkContext.Provider value={links.sessionLinks}>
        <AppSession
          api={api}
          installOffer={installOffer}
          firstRunUpdate={firstRunUpdate}
          ids={ids}
          target={target}
          shown={shown}
          shownPane={focusAsk?.paneId ?? null}
          states={states}
          focusAsk={focusAsk}
          restartAsk={asks.restartAsk}
          layoutRequest={asks.layoutRequest}
          placeRequest={placeRequest}
          onPanePlaced={onPanePlaced}
          onAddPane={slot.open}
          addPaneCancelled={slot.cancels}
          onFocusedPaneChange={onFocusedPaneChange}
          host={host}
          onStartPairing={openPairingFromView}
          onStartSession={(workspaceId, kind) =>
            start.sheet.open({ machineId: viewMachine, workspaceId, kind })
          }
          onResumeSession={(workspaceId, row) =>
            start.sheet.open({
              machineId: viewMachine,
              workspaceId,
              kind: 'agent',
              resume: row.sessionId,
              ...(row.vendor === undefined ? {} : { vendor: row.vendor }),
              ...(row.worktreeBranch === undefined ? {} : { resumeBranch: row.worktreeBranch }),
            })
          }
          rowActions={actionsOf}
          closing={closing}
          signIn={start.signInHost.signIn.signIn}
          runInTerminal={start.creation.runInTerminal}
          raisePlaceRequest={start.creation.raisePlaceRequest}
          onSelectSession={landOnSession}
          latencyMs={latency?.latest?.ms ?? null}
          phone={compact ? { paneId: shell.phonePaneHere } : null}
          startElsewhere={start.startElsewhere}
          hidden={settings.open || nav.view === 'artifacts' || nav.view === 'stats'}
        />
      </SessionLinkContext.Provider>
    </PaneFocusContext.Provider>
  );
  // The phone's session screen: its bar and, over a split, the pane stack picking the pane shown.
  const phonePane = phonePaneOf(tab, shell.phonePaneHere);
  const phoneCards = tab === null ? [] : phonePaneCards(tab.panes, tab.name);
  const phoneTop =
    shown === null || tab === null ? null : (
      <PhoneTopBar
        facts={phoneTopBarFacts(tab, workspace, phonePane)}
        card={phoneCards.find((card) => card.id === phonePane?.id) ?? null}
        session={shown}
        onBack={() => shell.setPhoneSession(false)}
      />
    );
  const shellView = (
    <MachineReachContext.Provider value={reach}>
      <ProviderProfilesContext.Provider value={limits.profilesOf}>
        <AppShell
          banner={<PauseBanner />}
          phoneBanner={<PauseBanner compact />}
          facadeId={facadeId}
          facadeHello={control.daemon}
          compact={compact}
          sessionSources={sessionSources}
          dialogRequest={facadeConnected ? control.request : null}
          machineAccess={machineAccess}
          remoteCard={remoteCard}
          autoFleet={autoFleet}
          machineClis={machineClis}
          dialogRunner={dialogRunner}
          dialogWorkspaceId={workspace?.id ?? null}
          pluginsChanged={facadeEntry?.pluginsChanged ?? null}
          onDialogSession={shell.selectFacadeSession}
          closeSettings={nav.closeSettings}
          rail={rail}
          sidebar={settings.open ? settings.sidebar : sidebar}
          catalog={catalog}
          main={
            <>
              {settings.screen}
              {nav.view === 'artifacts' && <ArtifactBrowser />}
              {nav.view === 'stats' && (
                <StatsPage sources={statsSources} profileName={statsProfileName} />
              )}
              {main}
            </>
          }
          phone={
            // A pane on the phone may claim the session bar.
            <PhoneTopBarProvider active>
              <PhoneShell
                home={
                  phoneFirstRun ? (
                    main
                  ) : (
                    <>
                      <PhoneStatsRow onOpen={nav.openStats} />
                      <ArtifactsHomeRow onOpen={() => catalog.openBrowser()} />
                      {sidebar}
                    </>
                  )
                }
                page={
                  nav.view === 'settings'
                    ? { view: 'settings', content: settings.phone }
                    : nav.view === 'artifacts'
                      ? { view: 'artifacts', content: <ArtifactBrowser /> }
                      : nav.view === 'stats'
                        ? {
                            view: 'stats',
                            content: (
                              <StatsPage sources={statsSources} profileName={statsProfileName} />
                            ),
                          }
                        : null
                }
                onSettings={() => nav.openSettings()}
                session={main}
                sessionOpen={shell.phoneSession && tab !== null}
                topBar={phoneTop}
                panes={
                  <PhonePanes
                    panes={phoneCards}
                    workspace={workspace?.name ?? null}
                    selectedId={phonePane?.id ?? null}
                    onSelect={shell.setPhonePaneHere}
                    panelId={PHONE_PANE_PANEL}
                  />
                }
                onBack={() => shell.setPhoneSession(false)}
                searchOpen={paletteOpen}
                onSearch={() => setPaletteOpen(true)}
                onActive={onPhoneActive}
                otherScreen={nav.view !== 'sessions'}
                onLeaveScreen={nav.closeSettings}
                lastError={<LastErrorLine text={railError ?? api.error ?? control.lastError} />}
              />
            </PhoneTopBarProvider>
          }
          lastError={railError ?? api.error ?? control.lastError}
          dialogs={
            <>
              <MachineIdLearner {...cross} liveUp={facadeConnected && control.daemon !== null} />
              <SessionSwitcher view={switcher} slices={slices} />
              <PauseDialogs
                lookup={pauseLookup}
                isHere={isLocalMachineId}
                onOpenSession={openPausedSession}
              />
              {gitRail.sheet}
              {limits.sheet}
              {workspacesOpen && (
                <WorkspacesPopover
                  anchor={workspacesButton}
                  rowsFor={(query) => workspaceRowsAcross(slices, query, projectMachines.homeOf)}
                  empty={slices.every((slice) => slice.workspaces.length === 0)}
                  onPick={(row) => {
                    setWorkspacesOpen(false);
                    setWorkspaceSettings({ machineId: row.machineId, workspaceId: row.id });
                  }}
                  onClose={(byKeyboard) => {
                    setWorkspacesOpen(false);
                    if (byKeyboard) workspacesButton.current?.focus();
                  }}
                />
              )}
              {palette}
              <AppDialogs
                addMachine={addMachine}
                closing={closing}
                start={start}
                host={host}
                slot={slot}
                addWorkspace={
                  addingWorkspace
                    ? {
                        machines: admitted.map((id) => ({ id, name: names.get(id) ?? id })),
                        viewMachineId: viewMachine,
                        facadeId,
                        onClose: closeAddWorkspace,
                      }
                    : null
                }
                workspaceSettings={
                  workspaceSettings === null
                    ? null
                    : {
                        target: workspaceSettings,
                        workspacesOf: projectMachines.workspacesOf,
                        machineNameOf: (id) => names.get(id) ?? id,
                        actionsOf,
                        daemonOf,
                        leadOf: (key) => {
                          const lead = emptyWorkspaces.groups.find((g) => g.key === key)
                            ?.members[0];
                          return lead === undefined
                            ? null
                            : { machineId: lead.machineId, workspaceId: lead.workspace.id };
                        },
                        requestOf: (id) =>
                          start.sources.connected(id) ? start.sources.quietRequestFor(id) : null,
                        slices: admitted.map((id) => ({
                          machineId: id,
                          workspaces: trees[id] ?? [],
                        })),
                        daemonIdOf: (id) => machineIdOf(ids, id),
                        onClose: closeWorkspaceSettings,
                      }
                }
              />
              {addConnection.sheet}
              <NewMachineLoginsHost
                api={api}
                machineIds={admitted}
                signIn={start.signInHost.signIn}
                installFor={installFor}
              />
              {/* Beside the shell, not in the sidebar: Settings > Machines opens the review too,
                  while the sidebar shows the settings navigation. */}
              <FleetReviewHost />
              <SessionArchivedNotice
                handlerRef={archived.slot}
                activeMachineId={facadeId}
                resume={(to) =>
                  start.sheet.open({
                    machineId: to.machineId,
                    workspaceId: to.workspaceId,
                    kind: 'agent',
                    vendor: to.vendor,
                    resume: to.sessionId,
                  })
                }
              />
            </>
          }
        />
      </ProviderProfilesContext.Provider>
    </MachineReachContext.Provider>
  );
  return (
    <PauseValue value={pause}>
      <UpdateAllProvider value={updateAll}>{shellView}</UpdateAllProvider>
    </PauseValue>
  );
}
