import { useCallback, useEffect, useMemo, useState } from 'react';
import { hasShell } from '@appshell/index';
import { purgeExpiredDrafts } from './agent/drafts';
import { refKey, sessionCount } from './core/stateTree';
import type { SocketDeps } from './core/reconnectingSocket';
import { browserDeps } from './hooks/browserDeps';
import { useControl } from './hooks/useControl';
import { useIncidentReporter } from './hooks/useDiagnostics';
import { useDesktopToasts } from './hooks/useDesktopToasts';
import { useToastActivation } from './hooks/useToastActivation';
import { useVisiblePaneIds } from './hooks/useVisiblePaneIds';
import { cacheLifetimesOf } from './platform/alerts';
import type { Selection } from './sessions/selection';
import type { SessionRef, Trees } from './core/types/machineState';
import { streamSocketDeps } from './core/streamSockets';
import {
  DEFAULT_TERMINAL_HOST,
  TerminalHostContext,
  type TerminalHost,
} from './ui/sessionView/terminalHost';
import { SessionView } from './ui/sessionView/SessionView';
import type { PaneAsk } from './ui/sessionView/sessionViewRules';
import { useAppearance } from './theme/useAppearance';
import {
  defaultRegistry,
  PaneMachineContext,
  useMachines,
  type MachinesApi,
} from './hooks/useMachines';
import {
  isFirstRun,
  mergeMachineStates,
  NO_CONNECTION,
  poolRequests,
  type MachineConnection,
} from './machines/pool';
import { trustedHello, type MachineIds } from './machines/identities';
import type { Machine, MachineConnState } from './machines/records';
import type { MachineRegistry } from './machines/registry';
import { ProjectSections, type ProjectMachines } from './app/ProjectSections';
import { NewMachineLoginsHost } from './app/NewMachineLoginsHost';
import { useProjectReconciler } from './workspaces/projectCarrier';
import { useFleetReconciler } from './workspaces/fleetCarrier';
import { useAppSettingsSync } from './app/settingsSyncWiring';
import {
  admittedTrees,
  checkedRequests,
  machineRequests,
  rawTrees,
  shareTrees,
  sidebarMeta,
  verifiedConn,
} from './app/appTrees';
import { shownTabOf, shownWorkspaceOf, useShellSelection } from './app/shellSelection';
import {
  admittedIds,
  groupProjects,
  machineSlices,
  type MachineMeta,
  type TreeInput,
} from './ui/machineTree';
import { MachineLine } from './app/MachineLine';
import { useAppShortcuts } from './ui/appShortcuts';
import { SessionSwitcher, useSessionSwitcher } from './ui/SessionSwitcher';
import { useMachineFacts, useViewLatency, type MachineFacts } from './app/machineFacts';
import type { LatencySnapshot } from './machines/seen';
import {
  paneStreamBase,
  poolMachineActions,
  sessionCallbacks,
  type MachineActions,
  type ViewTarget,
} from './app/sessionWiring';
import { SessionActionsProvider, tabLookup, useSessionActions } from './sessions/SessionActions';
import { isHeldBack, type HeldArchives } from './sessions/sessionRules';
import { sessionState } from './sessions/sessionState';
import { AddConnectionButton, useAddConnection } from './pairing/AddConnection';
import { localDeviceName } from './pairing/deviceName';
import { useLocalDeviceName } from './pairing/useDeviceNameEdit';
import { useViewLayoutRequest } from './app/layoutAsks';
import { cacheWindowSeconds } from './agent/hud';
import { StartSheetHost } from './agent/start/StartSheetHost';
import { useStartWiring } from './app/startWiring';

/** One listed machine: its merged state, its connection and the size of its tree. */
function MachineRow({
  machine,
  api,
  state,
  facts,
  latency,
}: {
  machine: Machine;
  api: MachinesApi;
  state: string | undefined;
  facts: MachineFacts;
  /** The control latency, on the machine in view only. */
  latency: LatencySnapshot | null;
}) {
  const entry = api.connections[machine.id] ?? NO_CONNECTION;
  const { workspaces } = entry.state;
  const id = machine.id;
  return (
    <li data-testid={`machine-${id}`} data-machine={id} data-state={state ?? entry.conn}>
      <MachineLine
        id={id}
        name={machine.name}
        unconfirmed={Object.hasOwn(facts.unconfirmed, id)}
        lastSeen={
          state !== 'connected' && Object.hasOwn(facts.lastSeen, id)
            ? (facts.lastSeen[id] ?? null)
            : null
        }
        latency={latency}
      />{' '}
      <span data-testid={`${id}-conn`} data-state={entry.conn}>
        {entry.conn}
      </span>
      {entry.connectError !== null && (
        <p data-testid={`${id}-connect-error`}>{entry.connectError}</p>
      )}
      {entry.lastError !== null && <p data-testid={`${id}-error`}>{entry.lastError}</p>}
      {entry.daemon && (
        <p data-testid={`${id}-daemon`}>
          {entry.daemon.name} {entry.daemon.build?.version ?? ''}
        </p>
      )}
      <p
        data-testid={`${id}-tree`}
        data-workspaces={workspaces.length}
        data-sessions={sessionCount(entry.state)}
      >
        {workspaces.length} workspaces, {sessionCount(entry.state)} sessions
      </p>
    </li>
  );
}

const TERMINAL_PALETTE = { background: '#101010', foreground: '#e0e0e0' };

/**
 * The session view of the shown session, bound to that session's machine. Another machine than
 * the facade is reached only over its verified connection: while its identity does not hold, it
 * reads as connecting, dials no pane stream and is sent nothing.
 */
function MainSession({
  api,
  ids,
  target,
  states,
  focusAsk,
  host,
  onStartPairing,
  rowActions,
}: {
  api: MachinesApi;
  ids: MachineIds;
  target: ViewTarget;
  states: Readonly<Record<string, MachineConnState>>;
  focusAsk: PaneAsk | null;
  host: TerminalHost;
  onStartPairing?: () => void;
  rowActions: (id: string) => MachineActions;
}) {
  const { machineId, tab, workspace } = target;
  const control = useControl(api.pool, machineId);
  const { pool } = api;
  const isFacade = machineId === api.facadeId;
  const hello = isFacade ? null : trustedHello(pool, ids, machineId);
  const identityOk = isFacade || hello !== null;
  const conn = verifiedConn(control.conn, identityOk);
  const checked = useMemo(
    () => (isFacade ? null : checkedRequests(pool, machineId, hello)),
    [isFacade, pool, machineId, hello],
  );
  const { noteError, retryNow } = control;
  const request = checked?.request ?? control.request;
  const fire = checked?.fire ?? control.fire;
  const probe = checked?.probe ?? control.probe;
  const callbacks = useMemo(
    () =>
      sessionCallbacks({
        machineId,
        entry: () => pool.getSnapshot()[machineId],
        request,
        fire,
        noteError,
      }),
    [pool, machineId, request, fire, noteError],
  );
  const connected = conn === 'connected';
  useEffect(() => {
    if (connected) callbacks.sendHeldResizes();
  }, [connected, callbacks]);
  const entry = api.connections[machineId];
  const name = api.machines.find((m) => m.id === machineId)?.name ?? machineId;
  const sessionActions = useSessionActions();
  const onOpenSessionActions = (tabId: string, at: { x: number; y: number }) => {
    if (workspace !== null)
      sessionActions?.openMenu({ machineId, workspaceId: workspace.id, tabId }, at);
  };
  // The header archives the way the rows do, with the same undo.
  const onCloseSession = (tabId: string) => {
    const rows = rowActions(machineId).rows;
    const trees = { [machineId]: pool.getSnapshot()[machineId]?.state.workspaces ?? [] };
    const archive = sessionActions
      ? sessionActions.undo.wrap(machineId, rows, tabLookup(trees, machineId), () => connected)
          .archive
      : callbacks.onCloseSession;
    archive(tabId);
  };
  const layoutRequest = useViewLayoutRequest(
    entry?.state.workspaces,
    entry?.base ?? null,
    machineId,
    tab?.id ?? null,
  );
  return (
    <PaneMachineContext.Provider value={machineId}>
      <TerminalHostContext.Provider value={host}>
        <div style={{ height: '70vh', minHeight: 240 }}>
          <SessionView
            key={machineId}
            machineId={machineId}
            machineName={name}
            tab={tab}
            workspace={workspace}
            wsBase={identityOk ? paneStreamBase(entry, isFacade) : null}
            palette={TERMINAL_PALETTE}
            themeId="dark"
            requester={connected ? probe : null}
            connState={conn}
            retry={control.retry}
            onRetryNow={retryNow}
            firstRun={api.ready && isFirstRun(api.machines, states)}
            canPair={api.canPair}
            onStartPairing={onStartPairing}
            sessionState={sessionState(tab)}
            focusAsk={focusAsk}
            daemon={isFacade ? control.daemon : hello}
            layoutRequest={layoutRequest}
            cacheWindowSeconds={cacheWindowSeconds(entry?.state.settings?.cache_ttl)}
            onResize={callbacks.onResize}
            onRestart={callbacks.onRestart}
            onClosePane={callbacks.onClosePane}
            onCloseSession={onCloseSession}
            onOpenSessionActions={onOpenSessionActions}
            onRenameSession={callbacks.onRenameSession}
            onPaneDriver={callbacks.onPaneDriver}
          />
        </div>
      </TerminalHostContext.Provider>
    </PaneMachineContext.Provider>
  );
}

/** A pane focus ask per landing that names a pane, counted across the page's life. */
function useFocusAsk() {
  const [focus, setFocus] = useState<{ machineId: string; paneId: string; n: number } | null>(null);
  const ask = useCallback(
    (machineId: string, paneId: string) =>
      setFocus((previous) => ({ machineId, paneId, n: (previous?.n ?? 0) + 1 })),
    [],
  );
  return { focus, ask };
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

/** Keeps a list's previous array while its content is the same, so effects keyed on it rest. */
function useStableList(list: string[]): string[] {
  const [held, setHeld] = useState(list);
  const same = held.length === list.length && held.every((id, i) => id === list[i]);
  if (!same) setHeld(list);
  return same ? held : list;
}

/** Every listed machine with its live state; the facade machine reports the page's incidents. */
function Machines({
  makeRegistry,
  deps,
}: {
  makeRegistry: () => MachineRegistry;
  deps: SocketDeps;
}) {
  const api = useMachines(makeRegistry, deps);
  const addConnection = useAddConnection(api);
  const control = useControl(api.pool, api.facadeId);
  useIncidentReporter(control.daemon, control.conn, control.probe);
  const states = mergeMachineStates(api.states, api.connections);
  // The page's one identity store: the machine facts hand it out.
  const facts = useMachineFacts(api, states);
  const ids = facts.identities.ids;
  // Records that several machines hold are carried between them over their trusted connections.
  useProjectReconciler({ pool: api.pool, trustedIds: ids, activeMachineId: api.facadeId });
  useFleetReconciler({ pool: api.pool, trustedIds: ids, activeMachineId: api.facadeId });
  // A preference changed on this device reaches every administered machine, and back.
  useAppSettingsSync(api, ids);
  const raw = useSharedTrees(api);
  const input = useMemo<TreeInput>(() => {
    const meta: Record<string, MachineMeta> = {};
    for (const m of api.machines)
      Object.assign(
        meta,
        Object.fromEntries([[m.id, sidebarMeta(api.connections[m.id] ?? NO_CONNECTION)]]),
      );
    return { machines: api.machines, trees: raw, meta, confirmedIds: ids, facadeId: api.facadeId };
  }, [api.machines, api.connections, api.facadeId, raw, ids]);
  // Only machines whose identity holds are shown, selected on or alerted about.
  const admitted = useStableList(
    admittedIds(input).filter((id) => id === api.facadeId || api.machines.some((m) => m.id === id)),
  );
  const trees = useMemo(() => admittedTrees(raw, admitted), [raw, admitted]);
  const slices = useMemo(() => machineSlices(input), [input]);
  const groups = useMemo(() => groupProjects(slices), [slices]);
  const names = useMemo(() => new Map(api.machines.map((m) => [m.id, m.name])), [api.machines]);

  const shell = useShellSelection(api.facadeId, admitted);
  const { focus, ask } = useFocusAsk();
  // Archives waiting out their undo window are left out of the main view as of every list.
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
  const focusHere = focus !== null && focus.machineId === shell.viewMachineId ? focus : null;
  const focusAsk = focusHere === null ? null : { paneId: focusHere.paneId, n: focusHere.n };
  const onScreenSelection = useMemo(
    () => (shown === null ? null : { session: shown, paneId: focusHere?.paneId ?? null }),
    [shown, focusHere],
  );
  const latency = useViewLatency(api, shell.viewMachineId);
  const onScreen = useVisiblePaneIds(trees, onScreenSelection);
  useDesktopToasts(trees, onScreen, {
    cacheLifetimes: cacheLifetimesOf(api.machines, api.connections),
    machineInView: shell.viewMachineId,
    nameOf: (id) => names.get(id) ?? null,
  });
  const { selectSessionOn, setSelectionWithPane } = shell;
  const landOnSession = useCallback((s: SessionRef) => void selectSessionOn(s), [selectSessionOn]);
  const landOnPane = useCallback(
    (s: SessionRef, paneId: string) => {
      if (setSelectionWithPane(s, paneId)) ask(s.machineId, paneId);
    },
    [setSelectionWithPane, ask],
  );
  useToastActivation(admitted, trees, landOnSession, landOnPane);
  // No palette or settings screen is mounted yet: their chords are left to others, and the
  // switcher is never held back for them.
  useAppShortcuts();
  const switcher = useSessionSwitcher({ shown, slices, enabled: true, onSelect: landOnSession });
  const host = useMemo<TerminalHost>(
    () => ({ ...DEFAULT_TERMINAL_HOST, streams: streamSocketDeps(deps) }),
    [deps],
  );
  const { pool, facadeId } = api;
  // Row actions reach the facade through its own connection and any other machine only through
  // the connection whose hello is the trusted one, looked up when each request goes out.
  const actionsOf = useCallback(
    (id: string) =>
      poolMachineActions(pool, id, () =>
        id === facadeId ? poolRequests(pool, id) : machineRequests(pool, ids, id),
      ),
    [pool, facadeId, ids],
  );
  const daemonOf = useCallback(
    (id: string) =>
      id === facadeId ? (pool.getSnapshot()[id]?.daemon ?? null) : trustedHello(pool, ids, id),
    [pool, facadeId, ids],
  );
  const machines = useMemo<ProjectMachines>(
    () => ({
      actionsOf,
      daemonOf,
      workspacesOf: (id) => (Object.hasOwn(trees, id) ? (trees[id] ?? []) : []),
      homeOf: (id) => pool.getSnapshot()[id]?.state.machine?.home,
    }),
    [actionsOf, daemonOf, trees, pool],
  );
  const sources = {
    trees,
    rowActions: (id: string) => (admitted.includes(id) ? actionsOf(id).rows : null),
    daemon: daemonOf,
    canArchiveNow: (id: string) =>
      pool.getSnapshot()[id]?.conn === 'connected' && (id === facadeId || daemonOf(id) !== null),
    selected: shown,
    held: { held, setHeld },
  };
  const start = useStartWiring({ api, ids, control, shell, trees, viewWorkspace: workspace });
  return (
    <SessionActionsProvider sources={sources}>
      <section aria-label="Machines" data-testid="machines" data-ready={api.ready}>
        {api.error !== null && <p data-testid="machines-error">{api.error}</p>}
        <ul>
          {api.machines.map((m) => (
            <MachineRow
              key={m.id}
              machine={m}
              api={api}
              state={states[m.id]}
              facts={facts}
              latency={m.id === shell.viewMachineId ? latency : null}
            />
          ))}
        </ul>
        {addConnection.available && <AddConnectionButton onOpen={() => addConnection.open()} />}
        <ProjectSections
          groups={groups}
          shown={shown}
          onSelect={landOnSession}
          machines={machines}
          onNewSession={start.sheet.open}
        />
        <SessionSwitcher view={switcher} slices={slices} />
        <SelectionLine selection={onScreenSelection} />
        <MainSession
          api={api}
          ids={ids}
          target={target}
          states={states}
          focusAsk={focusAsk}
          host={host}
          onStartPairing={addConnection.available ? () => addConnection.open() : undefined}
          rowActions={actionsOf}
        />
        {addConnection.sheet}
        <NewMachineLoginsHost api={api} machineIds={admitted} />
        <StartSheetHost sources={start.sources} sheet={start.sheet} />
      </section>
    </SessionActionsProvider>
  );
}

/** The session on screen and the pane asked for in it (a clicked toast lands here). */
function SelectionLine({ selection }: { selection: Selection | null }) {
  if (selection === null) return null;
  const { machineId, workspaceId, tabId } = selection.session;
  return (
    <p
      data-testid="selection"
      data-machine={machineId}
      data-workspace={workspaceId}
      data-tab={tabId}
      data-pane={selection.paneId ?? ''}
    >
      selected {tabId}
      {selection.paneId !== null ? ` / ${selection.paneId}` : ''} on {machineId}
    </p>
  );
}

/** First page: the shell's answer to one native command and every listed machine's connection. */
export function App({
  makeRegistry = defaultRegistry,
  deps = browserDeps,
}: {
  makeRegistry?: () => MachineRegistry;
  deps?: SocketDeps;
}) {
  const deviceName = useLocalDeviceName(localDeviceName);
  useAppearance();
  // Drafts and quotes left past their age, or unreadable, go once at start.
  useEffect(() => purgeExpiredDrafts(), []);

  return (
    <main>
      <h1>Tarvo</h1>
      <p data-testid="shell">{hasShell() ? 'native shell' : 'browser'}</p>
      <p data-testid="answer" data-state={deviceName === null ? 'waiting' : 'ok'}>
        {deviceName === null ? 'asking the shell…' : `device: ${deviceName}`}
      </p>
      <Machines makeRegistry={makeRegistry} deps={deps} />
    </main>
  );
}
