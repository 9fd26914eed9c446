// The main area: the selected session (one tab of a workspace) of one machine, the view
// machine. One header row, and under it one body: the first run, a connecting note, an empty
// workspace, a single pane or a split of several. The view owns what must outlive any one pane
// (the restart request, the registry of terminals on screen) and draws a dropped machine's
// session frozen. The shell keys it by the view machine, so nothing here outlives its machine.

import { readWorkspaceQuillet } from '../../workspaces/quillet';
import type { Catalog } from '../../agent/catalog';
import { readLimits } from '../../babysit/watch';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { DaemonInfo } from '../../core/hello';
import type { ConnState, RetrySchedule } from '../../core/reconnectingSocket';
import type { ControlRequester } from '../../core/types/connection';
import { ScopesContext } from '../../hooks/scopes';
import type { Pane, Tab, Workspace } from '../../core/types/machineState';
import type { SessionState } from '../../sessions/sessionState';
import { AgentSession } from '../../agent/AgentSession';
import { CacheTtlContext, CostDisplayContext, readCacheTtl } from '../../sessions/hud';
import type { RestartOptions } from '../../agent/restartOptions';
import type { ProviderUpdateApi } from '../../settings/providerUpdate';
import { ArtifactPane } from '../../artifacts/ArtifactPane';
import { PluginPane } from '../../plugin/PluginPane';
import type { TerminalPalette } from './createTerminal';
import { EmptyWorkspace, FirstRunPane, type FirstRunUpdate } from './firstRun';
import { isParked } from '../marks/marks';
import { PaneGrid } from './PaneGrid';
import { PaneHeader, usePaneHeaderSlots } from './PaneHeader';
import { SessionBillingPill } from '../limits/billing';
import {
  useSessionLayout,
  visiblePanes,
  type LayoutRequest,
  type PlaceRequest,
} from './paneLayout';
import { ReconnectBanner } from './ReconnectBanner';
import {
  clockTime,
  handOverOf,
  headerCloseTarget,
  isOffline,
  nextRestart,
  paneTitleOf,
  restartCountFor,
  sessionNameOf,
  shownKindOf,
  shownPaneOf,
  type PaneAsk,
} from './sessionViewRules';
import { readPaneDriver, type DriverMethod } from './takeover';
import type { MachineTransportKind } from './TerminalInfoBar';
import { TerminalPane, type TerminalApi } from './TerminalPane';
import { useRestartRequest } from './useRestartRequest';
import { canRemoveWorktree, paneCheckout } from './worktree';
import { useWorkspaceInspect } from './workspaceInspect';
import {
  mergeResumeRows,
  paneStatuses,
  RECENT_LIMIT,
  type ResumeRow,
} from '../../agent/resumeCatalog';
import { resumableSessions } from '../../agent/start/startRequest';
import { useAgentSessions } from '../../agent/useAgentSessions';
import type { InstallOffer } from '../../machines/installDaemon';
import type { DiscoveredMachine } from '../../machines/records';
import type { PairSheetOpening } from '../../pairing/PairMachineForm';

export { clockTime } from './sessionViewRules';

export interface SessionViewProps {
  /** The view machine's client id. */
  machineId: string;
  /** The view machine's hello: its scopes grey what this device may not do. */
  daemon?: DaemonInfo | null;
  /** Whose stored layouts the view reads and writes; null remembers nothing. */
  layoutMachineId?: string | null;
  machineName: string;
  tab: Tab | null;
  workspace: Workspace | null;
  /** The pane stream base; null while a machine other than the facade is not connected. */
  wsBase: string | null;
  palette: TerminalPalette;
  themeId: string;
  compact?: boolean;
  /** True where another bar is the only header (the phone). */
  hideHeader?: boolean;
  /**
   * One pane of the tab alone, the split's cards left to another surface (the phone's pane
   * stack): the pane with this id, or the first while it is null or gone.
   */
  soloPaneId?: string | null;
  /** Requests to the view machine; null (or not given) while it cannot be asked. */
  requester?: ControlRequester | null;
  /** The view machine's connection; "connected" when not given. */
  connState?: ConnState;
  retry?: RetrySchedule | null;
  onRetryNow: () => void;
  /** No paired remote machine, and every local one disconnected or failed. */
  firstRun: boolean;
  canPair: boolean;
  onStartPairing?: (opening?: PairSheetOpening) => void;
  /** Searches the tailnet from the first run; null where this device cannot. */
  discoverMachines?: (() => Promise<DiscoveredMachine[]>) | null;
  /** The daemon install the first run offers; none where there is none. */
  installOffer?: InstallOffer | null;
  /** The newer client the first run's footer offers; null while none is. */
  firstRunUpdate?: FirstRunUpdate | null;
  /** Opens the start sheet on a workspace, for the empty workspace's buttons. */
  onStartSession?: (workspaceId: string, kind: 'agent' | 'terminal') => void;
  /** Opens the start sheet on a past conversation of a workspace. */
  onResumeSession?: (workspaceId: string, row: ResumeRow) => void;
  sessionState?: SessionState;
  transport?: MachineTransportKind;
  /** The view machine's control round trip, for the session detail sheet. */
  linkLatencyMs?: number | null;
  /** The shell's restart ask (the palette's restart row); a count that only grows. */
  restartAsk?: PaneAsk | null;
  /** The shell's pane focus ask. */
  focusAsk?: PaneAsk | null;
  /** The shell's layout and place requests and its count of dismissed add-pane sheets. */
  layoutRequest?: LayoutRequest | null;
  placeRequest?: PlaceRequest | null;
  addPaneCancelled?: number;
  onAddPane?: (tabId: string) => void;
  onPanePlaced?: (tabId: string) => void;
  /** The machine's prompt-cache window in seconds. */
  cacheWindowSeconds?: number;
  /** The machine's vendor catalog: the models an agent pane may switch to. */
  catalog?: Catalog;
  /** The tree's newest published CLI versions and the ones the machine measured installed. */
  cliLatest?: unknown;
  cliInstalled?: Readonly<Record<string, string>>;
  /** The machine's CLI updates; null without a connection. */
  providerUpdate?: ProviderUpdateApi | null;
  /** Opens the session's actions menu at a point of the viewport. */
  onOpenSessionActions?: (tabId: string, at: { x: number; y: number }) => void;
  onResize: (paneId: string, cols: number, rows: number) => void;
  /** Resolves once the daemon acknowledged, rejects on a refusal the shell already showed. */
  onRestart: (paneId: string, options?: RestartOptions) => Promise<unknown>;
  /** The view machine's settings: its cache lifetime and where costs show. */
  settings?: Record<string, unknown>;
  onClosePane: (paneId: string) => void;
  onCloseSession: (tabId: string) => void;
  onRenameSession?: (tabId: string, name: string) => void | Promise<unknown>;
  onPaneDriver?: (paneId: string, method: DriverMethod) => Promise<unknown>;
  onRemoveWorktree?: (paneId: string) => void;
  onHandToAgent?: (workspaceId: string, message: string) => void;
  /** Called after every change of the focused pane, with its id or null. */
  onFocusedPaneChange?: (paneId: string | null) => void;
}

/** The moment the view first saw its machine offline, kept until it is online again. */
function useDropTime(offline: boolean): number | null {
  const [dropTime, setDropTime] = useState<number | null>(() => (offline ? Date.now() : null));
  if (offline && dropTime === null) setDropTime(() => Date.now());
  if (!offline && dropTime !== null) setDropTime(null);
  return offline ? dropTime : null;
}

/** The workspace's agent sessions, each named by its tab, for handing an artifact's comments. */
function agentSessionsOf(workspace: Workspace | null): { id: string; title: string }[] {
  return (workspace?.tabs ?? []).flatMap((tab) =>
    tab.panes
      .filter((p) => p.kind === 'agent')
      .map((p) => ({ id: p.id, title: tab.name.trim() !== '' ? tab.name.trim() : p.title })),
  );
}

export function SessionView(props: SessionViewProps) {
  const { machineId, tab, workspace, wsBase } = props;
  const connState = props.connState ?? 'connected';
  const offline = isOffline(connState);
  const dropTime = useDropTime(offline);
  // The folder of a workspace with no session yet, read for the empty workspace's summary, and
  // the past conversations its machine's agent CLIs report for it.
  const emptyRequester = tab === null ? (props.requester ?? null) : null;
  const emptyInspect = useWorkspaceInspect(emptyRequester, workspace?.cwd);
  const recentVendors = useMemo(
    () => (props.catalog === undefined ? [] : Object.keys(props.catalog)),
    [props.catalog],
  );
  const pastSessions = useAgentSessions(
    props.onResumeSession === undefined ? null : emptyRequester,
    workspace?.id,
    recentVendors.length > 0 ? recentVendors : null,
  );
  const [openedAt] = useState(() => Date.now());
  const recent =
    tab === null && workspace !== null
      ? mergeResumeRows({
          exited: resumableSessions(workspace),
          catalog: pastSessions.sessions,
          panes: paneStatuses([workspace]),
          now: openedAt,
        }).slice(0, RECENT_LIMIT)
      : [];

  const layout = useSessionLayout(
    tab,
    props.layoutMachineId === undefined ? machineId : props.layoutMachineId,
    {
      layoutRequest: props.layoutRequest,
      placeRequest: props.placeRequest,
      addPaneCancelled: props.addPaneCancelled,
      onAddPane: props.onAddPane,
      onPanePlaced: props.onPanePlaced,
    },
  );
  const solo =
    props.soloPaneId === undefined
      ? undefined
      : (tab?.panes.find((p) => p.id === props.soloPaneId) ?? tab?.panes[0] ?? null);
  const visible =
    solo === undefined
      ? visiblePanes(layout.ordered, layout.layout, layout.activeId)
      : solo === null
        ? []
        : [solo];
  const shown = solo === undefined ? shownPaneOf(visible, layout.focusedId) : solo;
  const kind = shownKindOf(shown);
  const focusedId = shown?.id ?? null;

  // The palette acts on the pane the person sees, so every change is reported.
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });
  useEffect(() => {
    latest.current.onFocusedPaneChange?.(focusedId);
  }, [focusedId]);

  const [restart, setRestart] = useState<PaneAsk | null>(null);
  // The session detail sheet is open over one agent pane, the one the header opened it on.
  const [hudPane, setHudPane] = useState<string | null>(null);
  const closeHud = useCallback(() => setHudPane(null), []);
  const askRestart = useCallback(
    (paneId: string) => setRestart((previous) => nextRestart(previous, paneId)),
    [],
  );
  // The shell's ask reaches only a pane on screen: one not mounted cannot answer it.
  const shellAsk = props.restartAsk ?? null;
  useRestartRequest(shellAsk?.n ?? 0, () => {
    if (shellAsk !== null && visible.some((p) => p.id === shellAsk.paneId))
      askRestart(shellAsk.paneId);
  });

  // A focus ask applies once per count, as soon as the tab holds its pane; it runs after the
  // render in which a tab switch cleared the focus, so the ask wins over the reset.
  const focusAsk = props.focusAsk ?? null;
  const appliedFocus = useRef<number | null>(null);
  const { setFocused } = layout;
  useEffect(() => {
    if (focusAsk === null || focusAsk.n === appliedFocus.current) return;
    if (!tab?.panes.some((p) => p.id === focusAsk.paneId)) return;
    appliedFocus.current = focusAsk.n;
    setFocused(focusAsk.paneId);
  }, [focusAsk, tab, setFocused]);

  const terminals = useRef(new Map<string, TerminalApi>());
  const onRegister = useCallback((paneId: string, api: TerminalApi | null) => {
    if (api === null) terminals.current.delete(paneId);
    else terminals.current.set(paneId, api);
  }, []);

  const workspaceId = workspace?.id ?? null;
  const handToAgent = useCallback(
    (paneId: string, title: string, lines: number) => {
      const { onHandToAgent } = latest.current;
      const handed = handOverOf({
        canHand: onHandToAgent !== undefined,
        workspaceId,
        tailLines: terminals.current.get(paneId)?.tailLines ?? null,
        lines,
        title,
      });
      if (handed !== null) onHandToAgent?.(handed.workspaceId, handed.message);
    },
    [workspaceId],
  );
  const canHandOver = props.onHandToAgent !== undefined && workspace !== null;
  const headerSlots = usePaneHeaderSlots();

  const babysitLimits = useMemo(() => readLimits(props.settings), [props.settings]);
  const paneBody = (pane: Pane) => {
    const focused = pane.id === focusedId;
    const title = paneTitleOf(pane, tab);
    const restartRequest = restartCountFor(restart, pane.id);
    switch (pane.kind) {
      case 'agent':
        return (
          <AgentSession
            key={pane.id}
            pane={pane}
            wsBase={wsBase}
            compact={props.compact}
            restartRequest={restartRequest}
            onRestart={props.onRestart}
            request={props.requester ?? undefined}
            workspaceId={workspaceId}
            // A held message waits for the machine's hello, not only for a socket: between retries
            // the machine reads "connecting" while its pane stream may already be back.
            offline={connState !== 'connected'}
            focused={focused}
            title={title}
            tabId={tab?.id}
            machineName={props.machineName}
            workspaceName={workspace?.name ?? null}
            boardUrl={readWorkspaceQuillet(workspace?.quillet)?.board_url}
            catalog={props.catalog}
            cliLatest={props.cliLatest}
            cliInstalled={props.cliInstalled}
            providerUpdate={props.providerUpdate ?? null}
            hudOpen={focused && hudPane === pane.id}
            onCloseHud={closeHud}
            linkLatencyMs={props.linkLatencyMs ?? null}
            linkTransport={props.transport ?? null}
            babysitLimits={babysitLimits}
            {...(tab !== null ? { onCloseSession: () => props.onCloseSession(tab.id) } : {})}
          />
        );
      case 'plugin':
        return <PluginPane pane={pane} requester={props.requester ?? null} />;
      case 'artifact':
        return (
          <ArtifactPane
            pane={pane}
            workspaceId={workspaceId}
            requester={props.requester ?? null}
            machineName={props.machineName}
            sessions={agentSessionsOf(workspace)}
            // The focused pane fills the header's slots; under another bar it draws its own head.
            place={
              props.hideHeader
                ? 'inline'
                : focused && kind === 'artifact'
                  ? { slots: headerSlots.slots }
                  : 'none'
            }
          />
        );
      default:
        return (
          <TerminalPane
            pane={pane}
            wsBase={wsBase}
            machineId={machineId}
            palette={props.palette}
            themeId={props.themeId}
            compact={props.compact}
            transport={props.transport}
            onResize={props.onResize}
            onRestart={props.onRestart}
            onRemoveWorktree={props.onRemoveWorktree}
            restartRequest={restartRequest}
            onRegister={onRegister}
            onHandToAgent={canHandOver ? (lines) => handToAgent(pane.id, title, lines) : undefined}
            onClose={() => props.onClosePane(pane.id)}
            onDriver={
              props.onPaneDriver ? (method) => props.onPaneDriver!(pane.id, method) : undefined
            }
          />
        );
    }
  };

  const startSession = props.onStartSession;
  const resumeSession = props.onResumeSession;
  let content;
  if (props.firstRun) {
    content = (
      <FirstRunPane
        canPair={props.canPair}
        onStartPairing={props.onStartPairing}
        discover={props.discoverMachines ?? null}
        install={props.installOffer ?? null}
        update={props.firstRunUpdate ?? null}
      />
    );
  } else if (wsBase === null) {
    content = <p className="session-connecting">Connecting to the selected machine.</p>;
  } else if (tab === null || shown === null) {
    content = (
      <EmptyWorkspace
        workspaceName={workspace?.name ?? null}
        machineName={props.machineName}
        touch={props.compact === true}
        inspect={emptyInspect ?? null}
        onStart={
          startSession !== undefined && workspace !== null
            ? (kind) => startSession(workspace.id, kind)
            : undefined
        }
        recent={recent}
        onResume={
          resumeSession !== undefined && workspace !== null
            ? (row) => resumeSession(workspace.id, row)
            : undefined
        }
      />
    );
  } else if (visible.length > 1) {
    content = (
      <PaneGrid
        panes={visible}
        layout={layout.layout}
        focusedId={focusedId}
        onFocus={setFocused}
        onSwap={layout.onSwap}
        cacheWindowSeconds={props.cacheWindowSeconds}
        onClosePane={props.onClosePane}
        onRestartPane={askRestart}
        onRemoveWorktree={props.onRemoveWorktree}
        renderPane={paneBody}
      />
    );
  } else {
    content = paneBody(shown);
  }

  const closeTarget = headerCloseTarget(kind, tab, shown);
  const onRename = props.onRenameSession;
  const onPaneDriver = props.onPaneDriver;
  const driver = kind === 'terminal' && shown !== null ? readPaneDriver(shown.driver) : null;
  const onOpenActions = props.onOpenSessionActions;
  const header = props.hideHeader ? null : (
    <PaneHeader
      kind={kind}
      vendor={shown?.agent?.vendor}
      workspaceName={workspace?.name ?? null}
      workspaceDir={workspace?.cwd}
      git={workspace?.git}
      worktreeBranch={
        shown !== null ? (paneCheckout(workspace?.worktrees, shown.cwd)?.branch ?? null) : null
      }
      gitSource={
        props.requester && workspace
          ? {
              request: props.requester,
              workspace,
              ...(shown !== null ? { paneId: shown.id } : {}),
              ...(shown?.cwd !== undefined ? { paneCwd: shown.cwd } : {}),
            }
          : undefined
      }
      sessionName={sessionNameOf(kind, tab)}
      sessionState={tab === null ? 'idle' : props.sessionState}
      offline={offline}
      terminal={kind === 'terminal' && shown !== null ? shown : undefined}
      driver={driver}
      onDriverRequest={
        onPaneDriver && shown !== null ? (method) => onPaneDriver(shown.id, method) : undefined
      }
      onTakeOver={
        shown !== null ? () => terminals.current.get(shown.id)?.openTakeover() : undefined
      }
      onFocusPane={
        driver?.agentPane != null && tab?.panes.some((p) => p.id === driver.agentPane)
          ? setFocused
          : undefined
      }
      onOpenHud={kind === 'agent' && shown !== null ? () => setHudPane(shown.id) : undefined}
      billing={kind === 'agent' ? <SessionBillingPill agent={shown?.agent} /> : undefined}
      running={shown?.status === 'running'}
      parked={isParked(shown)}
      settled={shown?.settled === true}
      onOpenSessionActions={
        onOpenActions && tab !== null && kind !== 'artifact'
          ? (at) => onOpenActions(tab.id, at)
          : undefined
      }
      {...(kind === 'artifact' ? { slotRefs: headerSlots.refs } : {})}
      layout={tab !== null ? layout.chosen : undefined}
      onChooseLayout={tab !== null ? layout.chooseLayout : undefined}
      onSearch={
        kind === 'terminal' && shown !== null
          ? () => terminals.current.get(shown.id)?.openSearch()
          : undefined
      }
      onHandToAgent={
        kind === 'terminal' && shown !== null && canHandOver
          ? (lines) => handToAgent(shown.id, paneTitleOf(shown, tab), lines)
          : undefined
      }
      onRename={
        onRename && tab !== null && kind !== 'artifact'
          ? (name) => onRename(tab.id, name)
          : undefined
      }
      onRemoveWorktree={
        shown !== null &&
        props.onRemoveWorktree &&
        canRemoveWorktree(shown.status, shown.cwd, shown.pr)
          ? () => props.onRemoveWorktree?.(shown.id)
          : undefined
      }
      onRestart={shown !== null ? () => askRestart(shown.id) : undefined}
      onClose={
        closeTarget === null
          ? undefined
          : closeTarget.kind === 'pane'
            ? () => props.onClosePane(closeTarget.paneId)
            : () => props.onCloseSession(closeTarget.tabId)
      }
    />
  );

  const view = (
    <section
      aria-label="Session"
      className="session-view"
      data-testid="session-view"
      data-machine={machineId}
      data-tab={tab?.id ?? ''}
      data-focused-pane={focusedId ?? ''}
      style={{ display: 'flex', flexDirection: 'column', minHeight: 0, height: '100%' }}
    >
      {header}
      <div
        className="session-body"
        data-frozen={offline || undefined}
        style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}
      >
        {offline && (
          <ReconnectBanner
            machineName={props.machineName}
            retry={props.retry ?? null}
            onRetryNow={props.onRetryNow}
          />
        )}
        <div className="session-content" style={{ flex: 1, minHeight: 0 }}>
          {content}
        </div>
        {dropTime !== null && (
          <p className="session-frozen-note">no updates since {clockTime(dropTime)}</p>
        )}
      </div>
    </section>
  );
  // The agent panes read the machine's cache lifetime and cost switches from here.
  const settings = props.settings ?? null;
  const withSettings = (
    <CacheTtlContext.Provider value={readCacheTtl(settings?.cache_ttl)}>
      <CostDisplayContext.Provider value={settings}>{view}</CostDisplayContext.Provider>
    </CacheTtlContext.Provider>
  );
  if (props.daemon === undefined) return withSettings;
  return <ScopesContext.Provider value={props.daemon}>{withSettings}</ScopesContext.Provider>;
}
