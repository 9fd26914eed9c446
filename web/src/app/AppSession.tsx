// The session screen of the main area: the session view of the shown session, bound to the view
// machine and remounted when the view comes to another machine, so no pane outlives its machine.

import { useCallback, useEffect, useMemo } from 'react';
import type { SessionRef } from '../core/types/machineState';
import { useControl } from '../hooks/useControl';
import { PaneMachineContext, type MachinesApi } from '../hooks/useMachines';
import { ScopesContext } from '../hooks/scopes';
import { trustedHello, type MachineIds } from '../machines/identities';
import type { InstallOffer } from '../machines/installDaemon';
import { isFirstRun, liveProviderUpdate } from '../machines/pool';
import { providerSessionsInUse, type ProviderUpdateApi } from '../settings/providerUpdate';
import type { MachineConnState } from '../machines/records';
import { tabLookup, useSessionActions } from '../ui/sessionActions/SessionActions';
import { sessionState } from '../sessions/sessionState';
import { useSessionAttention } from '../sessions/attention';
import { hasScope } from '../core/trust';
import { cacheWindowSeconds } from '../sessions/hud';
import { TerminalHostContext, type TerminalHost } from '../ui/sessionView/terminalHost';
import { SessionView } from '../ui/sessionView/SessionView';
import type { FirstRunUpdate } from '../ui/sessionView/firstRun';
import { ArtifactKeeper, paneIdsOf } from '../artifacts/artifactKeeper';
import type { LayoutRequest, PlaceRequest } from '../ui/sessionView/paneLayout';
import type { PaneAsk } from '../ui/sessionView/sessionViewRules';
import { checkedRequests, verifiedConn } from './appTrees';
import { paneStreamBase, sessionCallbacks, type ViewTarget } from './sessionWiring';
import type { SidebarRowActions } from './rowActions';
import type { SessionClosing } from './useSessionClosing';
import {
  SignInContext,
  StartElsewhereContext,
  type OpenSignIn,
  type StartElsewhere,
} from '../agent/SignInNotice';
import { RunInTerminalContext, type RunInTerminal } from '../agent/setupTerminal';
import { useMachineInfo } from '../machines/machineInfo';
import type { PairSheetOpening } from '../pairing/PairMachineForm';
import type { ResumeRow } from '../agent/resumeCatalog';
import { ArtifactPlaceContext, type PlaceArtifactPane } from '../agent/artifacts/sessionArtifacts';

const TERMINAL_PALETTE = { background: '#101010', foreground: '#e0e0e0' };

export interface AppSessionProps {
  api: MachinesApi;
  ids: MachineIds;
  target: ViewTarget;
  /** The session on screen and the pane asked for in it. */
  shown: SessionRef | null;
  shownPane: string | null;
  states: Readonly<Record<string, MachineConnState>>;
  /** The daemon install offered by the first run. */
  installOffer?: InstallOffer | null;
  /** The newer client the first run's footer offers. */
  firstRunUpdate?: FirstRunUpdate | null;
  focusAsk: PaneAsk | null;
  restartAsk: PaneAsk | null;
  layoutRequest: LayoutRequest | null;
  /** The start flow's ask to place a pane it made in the shown tab. */
  placeRequest?: PlaceRequest | null;
  onPanePlaced?: (machineId: string, tabId: string) => void;
  /** Opens the slot picker of a split that lacks a pane; absent asks for none. */
  onAddPane?: (ref: SessionRef) => void;
  /** Counts the slot openings ended without a pane. */
  addPaneCancelled?: number;
  onFocusedPaneChange: (paneId: string | null) => void;
  host: TerminalHost;
  onStartPairing?: (opening?: PairSheetOpening) => void;
  /** Opens the start sheet on a workspace of the view machine. */
  onStartSession?: (workspaceId: string, kind: 'agent' | 'terminal') => void;
  /** Opens the start sheet on a past conversation of a workspace of the view machine. */
  onResumeSession?: (workspaceId: string, row: ResumeRow) => void;
  rowActions: (id: string) => SidebarRowActions;
  /** Pane closes, restarts and worktree removals, each asking and re-checking as it should. */
  closing: SessionClosing;
  /** Opens a machine's CLI sign-in for a session's signed-out notice. */
  signIn?: OpenSignIn;
  /** Runs a command in a new terminal on a machine: a silent CLI's set-up is finished there. */
  runInTerminal?: RunInTerminal;
  /** The view machine's control round trip. */
  latencyMs?: number | null;
  /**
   * The phone's session screen: its own bar replaces the header, and the pane picked in its
   * pane stack (the first while none is) is shown alone.
   */
  phone?: { paneId: string | null } | null;
  /** Where else a signed-out session's CLI is signed in, to start there instead. */
  startElsewhere?: StartElsewhere;
  /** Kept mounted but not on screen (behind Settings): its session is not being looked at. */
  hidden?: boolean;
  /** Asks the session view to place a pane in a tab of a machine. */
  raisePlaceRequest?: (
    ref: { machineId: string; tabId: string },
    paneId: string,
    placement: 'split-right',
  ) => void;
  /** Shows another session. */
  onSelectSession?: (ref: SessionRef) => void;
}

/**
 * Another machine than the facade is reached only over its verified connection: while its
 * identity does not hold, it reads as connecting, dials no pane stream and is sent nothing.
 */
function ViewMachineSession({
  api,
  ids,
  target,
  states,
  focusAsk,
  restartAsk,
  layoutRequest,
  placeRequest,
  onPanePlaced,
  onAddPane,
  addPaneCancelled,
  onFocusedPaneChange,
  host,
  onStartPairing,
  onStartSession,
  onResumeSession,
  rowActions,
  closing,
  phone,
  hidden = false,
  latencyMs,
  shown,
  raisePlaceRequest,
  onSelectSession,
  installOffer = null,
  firstRunUpdate = null,
}: AppSessionProps) {
  const { machineId, tab, workspace } = target;
  const control = useControl(api.pool, machineId);
  const { pool } = api;
  const isFacade = machineId === api.facadeId;
  const hello = isFacade ? null : trustedHello(pool, ids, machineId);
  const identityOk = isFacade || hello !== null;
  // Connected means a hello answered: between a retry's open and its refused hello the socket is
  // up, and a held message must not go out then.
  const conn = verifiedConn(control.conn, isFacade ? control.daemon !== null : identityOk);
  const checked = useMemo(
    () => (isFacade ? null : checkedRequests(pool, machineId, hello)),
    [isFacade, pool, machineId, hello],
  );
  const { noteError, retryNow } = control;
  const request = checked?.request ?? control.request;
  const fire = checked?.fire ?? control.fire;
  const probe = checked?.probe ?? control.probe;
  const connected = conn === 'connected';
  const entry = api.connections[machineId];
  const daemon = isFacade ? control.daemon : hello;
  const daemonId = daemon?.machineId ?? null;
  const callbacks = useMemo(() => {
    // Read from the pool when each callback runs: a held size goes out only to the daemon that
    // is verified then.
    const verified = () =>
      isFacade
        ? (pool.getSnapshot()[machineId]?.daemon ?? null)
        : trustedHello(pool, ids, machineId);
    return sessionCallbacks({
      machineId,
      connected: () => pool.getSnapshot()[machineId]?.conn === 'connected' && verified() !== null,
      daemon: () => verified()?.machineId ?? null,
      workspaces: () => pool.getSnapshot()[machineId]?.state.workspaces ?? [],
      request,
      fire,
      noteError,
    });
  }, [isFacade, pool, ids, machineId, request, fire, noteError]);
  useEffect(() => {
    if (connected) callbacks.sendHeldResizes();
  }, [connected, daemonId, callbacks]);
  const workspaces = entry?.state.workspaces;
  const inUse = useMemo(() => providerSessionsInUse(workspaces ?? []), [workspaces]);
  // Kept artifact pages of panes that left the tree go; nothing is pruned while away.
  const alive = useMemo(
    () => (connected && workspaces !== undefined ? paneIdsOf(workspaces) : null),
    [connected, workspaces],
  );
  const providerUpdate: ProviderUpdateApi | null =
    connected && entry !== undefined
      ? {
          progress: liveProviderUpdate(entry),
          inUse,
          pending: entry.providerUpdatePending === true,
          uncertain: entry.providerUpdateUncertain === true,
          ...(entry.providerUpdateOffered !== undefined
            ? { offered: entry.providerUpdateOffered }
            : {}),
          start: (vendor, options) =>
            pool.runProviderUpdate(
              machineId,
              vendor,
              () =>
                request('provider.update', {
                  vendor,
                  ...(options.restartSessions === true ? { restart_sessions: true } : {}),
                }),
              options.offeredLatest,
            ),
        }
      : null;
  const canEdit = connected && hasScope(daemon, 'workspace');
  useSessionAttention(tab, canEdit ? request : null, machineId, !hidden, noteError, probe);
  // How the view machine is reached, for the terminal's info bar; read again on a new hello.
  const info = useMachineInfo(connected ? probe : null, daemon);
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
      : (id: string) => void closing.archiveSession({ machineId, tabId: id });
    archive(tabId);
  };
  // An artifact a chat opened shows beside it in the tab in view, else its session is selected.
  const shownTab = shown?.machineId === machineId ? shown.tabId : null;
  const placeArtifact = useCallback<PlaceArtifactPane>(
    (_fromTabId, opened) => {
      if (opened.tabId === shownTab)
        raisePlaceRequest?.({ machineId, tabId: opened.tabId }, opened.paneId, 'split-right');
      else onSelectSession?.({ machineId, workspaceId: opened.workspaceId, tabId: opened.tabId });
    },
    [machineId, shownTab, raisePlaceRequest, onSelectSession],
  );
  return (
    <ArtifactPlaceContext.Provider value={placeArtifact}>
      <ScopesContext.Provider value={daemon}>
        <PaneMachineContext.Provider value={machineId}>
          <TerminalHostContext.Provider value={host}>
            <ArtifactKeeper machineId={machineId} request={connected ? probe : null} alive={alive}>
              <SessionView
                machineId={machineId}
                machineName={name}
                tab={tab}
                workspace={workspace}
                wsBase={identityOk ? paneStreamBase(entry, isFacade) : null}
                palette={TERMINAL_PALETTE}
                themeId="dark"
                compact={phone != null}
                hideHeader={phone != null}
                {...(phone != null ? { soloPaneId: phone.paneId } : {})}
                requester={connected ? probe : null}
                connState={conn}
                retry={control.retry}
                onRetryNow={retryNow}
                firstRun={api.ready && isFirstRun(api.machines, states)}
                canPair={api.canPair}
                onStartPairing={onStartPairing}
                discoverMachines={api.discoverMachines}
                installOffer={installOffer}
                firstRunUpdate={firstRunUpdate}
                onStartSession={onStartSession}
                onResumeSession={onResumeSession}
                sessionState={sessionState(tab)}
                transport={info?.transport}
                focusAsk={focusAsk}
                restartAsk={restartAsk}
                onFocusedPaneChange={onFocusedPaneChange}
                daemon={daemon}
                layoutRequest={layoutRequest}
                placeRequest={placeRequest}
                onPanePlaced={onPanePlaced ? (tabId) => onPanePlaced(machineId, tabId) : undefined}
                addPaneCancelled={addPaneCancelled}
                onAddPane={
                  canEdit && onAddPane && workspace !== null
                    ? (tabId) => onAddPane({ machineId, workspaceId: workspace.id, tabId })
                    : undefined
                }
                cacheWindowSeconds={cacheWindowSeconds(entry?.state.settings?.cache_ttl)}
                linkLatencyMs={latencyMs ?? null}
                catalog={entry?.state.catalog}
                cliLatest={entry?.state.cli_latest}
                cliInstalled={entry?.state.cli_versions}
                providerUpdate={providerUpdate}
                settings={entry?.state.settings}
                onResize={callbacks.onResize}
                onRestart={(paneId, options) =>
                  closing.onRestartPane({ machineId, paneId }, options)
                }
                onClosePane={(paneId) => closing.onClosePane({ machineId, paneId })}
                onRemoveWorktree={(paneId) => closing.onRemoveWorktree({ machineId, paneId })}
                onCloseSession={onCloseSession}
                onOpenSessionActions={onOpenSessionActions}
                onRenameSession={callbacks.onRenameSession}
                onPaneDriver={callbacks.onPaneDriver}
              />
            </ArtifactKeeper>
          </TerminalHostContext.Provider>
        </PaneMachineContext.Provider>
      </ScopesContext.Provider>
    </ArtifactPlaceContext.Provider>
  );
}

export function AppSession(props: AppSessionProps) {
  const { shown, shownPane } = props;
  return (
    <div
      className="app-session"
      hidden={props.hidden}
      data-testid={shown === null ? undefined : 'selection'}
      data-machine={shown?.machineId}
      data-workspace={shown?.workspaceId}
      data-tab={shown?.tabId}
      data-pane={shown === null ? undefined : (shownPane ?? '')}
    >
      <SignInContext.Provider value={props.signIn ?? null}>
        <StartElsewhereContext.Provider value={props.startElsewhere ?? null}>
          <RunInTerminalContext.Provider value={props.runInTerminal ?? null}>
            <ViewMachineSession key={props.target.machineId} {...props} />
          </RunInTerminalContext.Provider>
        </StartElsewhereContext.Provider>
      </SignInContext.Provider>
    </div>
  );
}
