import { useEffect, useMemo, useState } from 'react';
import { hasShell } from '@appshell/index';
import { sessionCount } from './core/stateTree';
import type { SocketDeps } from './core/reconnectingSocket';
import { browserDeps } from './hooks/browserDeps';
import { useControl } from './hooks/useControl';
import { useIncidentReporter } from './hooks/useDiagnostics';
import { useDesktopToasts } from './hooks/useDesktopToasts';
import { useToastActivation } from './hooks/useToastActivation';
import { useVisiblePaneIds } from './hooks/useVisiblePaneIds';
import { cacheLifetimesOf } from './platform/alerts';
import { focusPane, selectSession, useSelection } from './sessions/selection';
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
import { isFirstRun, mergeMachineStates, NO_CONNECTION } from './machines/pool';
import type { Machine, MachineConnState } from './machines/records';
import type { MachineRegistry } from './machines/registry';
import { SessionList } from './app/SessionList';
import { MachineLine } from './app/MachineLine';
import { useMachineFacts, type MachineFacts } from './app/machineFacts';
import { paneStreamBase, sessionCallbacks, viewTarget, type ViewTarget } from './app/sessionWiring';
import { sessionState } from './sessions/sessionState';
import { AddConnectionButton, useAddConnection } from './pairing/AddConnection';
import { localDeviceName } from './pairing/deviceName';
import { useLocalDeviceName } from './pairing/useDeviceNameEdit';
import { useViewLayoutRequest } from './app/layoutAsks';
import { cacheWindowSeconds } from './agent/hud';

/** One listed machine: its merged state, its connection, the size of its tree and its sessions. */
function MachineRow({
  machine,
  api,
  state,
  selected,
  facts,
  inView,
}: {
  machine: Machine;
  api: MachinesApi;
  state: string | undefined;
  selected: SessionRef | null;
  facts: MachineFacts;
  inView: boolean;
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
        latency={inView ? facts.latency : null}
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
      <SessionList
        machineId={id}
        workspaces={workspaces}
        selected={selected}
        onSelect={selectSession}
      />
    </li>
  );
}

const TERMINAL_PALETTE = { background: '#101010', foreground: '#e0e0e0' };

/** The session view of the selected session, bound to that session's machine. */
function MainSession({
  api,
  target,
  states,
  focusAsk,
  host,
  onStartPairing,
}: {
  api: MachinesApi;
  target: ViewTarget;
  states: Readonly<Record<string, MachineConnState>>;
  focusAsk: PaneAsk | null;
  host: TerminalHost;
  onStartPairing?: () => void;
}) {
  const { machineId, tab, workspace } = target;
  const control = useControl(api.pool, machineId);
  const { pool } = api;
  const { request, fire, noteError, retryNow } = control;
  const callbacks = useMemo(
    () =>
      sessionCallbacks({
        entry: () => pool.getSnapshot()[machineId],
        request,
        fire,
        noteError,
      }),
    [pool, machineId, request, fire, noteError],
  );
  const connected = control.conn === 'connected';
  useEffect(() => {
    if (connected) callbacks.sendHeldResizes();
  }, [connected, callbacks]);
  const entry = api.connections[machineId];
  const name = api.machines.find((m) => m.id === machineId)?.name ?? machineId;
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
            wsBase={paneStreamBase(entry, machineId === api.facadeId)}
            palette={TERMINAL_PALETTE}
            themeId="dark"
            requester={connected ? control.probe : null}
            connState={control.conn}
            retry={control.retry}
            onRetryNow={retryNow}
            firstRun={api.ready && isFirstRun(api.machines, states)}
            canPair={api.canPair}
            onStartPairing={onStartPairing}
            sessionState={sessionState(tab)}
            focusAsk={focusAsk}
            daemon={control.daemon}
            layoutRequest={layoutRequest}
            cacheWindowSeconds={cacheWindowSeconds(entry?.state.settings?.cache_ttl)}
            onResize={callbacks.onResize}
            onRestart={callbacks.onRestart}
            onClosePane={callbacks.onClosePane}
            onCloseSession={callbacks.onCloseSession}
            onRenameSession={callbacks.onRenameSession}
            onPaneDriver={callbacks.onPaneDriver}
          />
        </div>
      </TerminalHostContext.Provider>
    </PaneMachineContext.Provider>
  );
}

/** A focus ask for every selection that names a pane, counted across the page's life. */
function useFocusAsk(): { machineId: string; ask: PaneAsk } | null {
  const selection = useSelection();
  const [seen, setSeen] = useState(selection);
  const [focus, setFocus] = useState<{ machineId: string; ask: PaneAsk } | null>(() =>
    selection?.paneId
      ? { machineId: selection.session.machineId, ask: { paneId: selection.paneId, n: 1 } }
      : null,
  );
  if (seen !== selection) {
    setSeen(selection);
    const paneId = selection?.paneId ?? null;
    if (selection !== null && paneId !== null)
      setFocus((previous) => ({
        machineId: selection.session.machineId,
        ask: { paneId, n: (previous?.ask.n ?? 0) + 1 },
      }));
  }
  return focus;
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
  // Desktop alerts and the landing of a clicked one read every listed machine's tree.
  const trees = useMemo<Trees>(() => {
    const out: Record<string, Trees[string]> = {};
    for (const m of api.machines)
      out[m.id] = (api.connections[m.id] ?? NO_CONNECTION).state.workspaces;
    return out;
  }, [api.machines, api.connections]);
  const admitted = useMemo(() => api.machines.map((m) => m.id), [api.machines]);
  const names = useMemo(() => new Map(api.machines.map((m) => [m.id, m.name])), [api.machines]);
  const selection = useSelection();
  const target = viewTarget(selection, trees, admitted, api.facadeId);
  const focus = useFocusAsk();
  const focusAsk = focus !== null && focus.machineId === target.machineId ? focus.ask : null;
  const facts = useMachineFacts(api, states, target.machineId);
  const onScreen = useVisiblePaneIds(trees);
  useDesktopToasts(trees, onScreen, {
    cacheLifetimes: cacheLifetimesOf(api.machines, api.connections),
    machineInView: target.machineId,
    nameOf: (id) => names.get(id) ?? null,
  });
  useToastActivation(admitted, trees, selectSession, focusPane);
  const host = useMemo<TerminalHost>(
    () => ({ ...DEFAULT_TERMINAL_HOST, streams: streamSocketDeps(deps) }),
    [deps],
  );
  const shown: SessionRef | null =
    target.workspace !== null && target.tab !== null
      ? { machineId: target.machineId, workspaceId: target.workspace.id, tabId: target.tab.id }
      : null;
  return (
    <section aria-label="Machines" data-testid="machines" data-ready={api.ready}>
      {api.error !== null && <p data-testid="machines-error">{api.error}</p>}
      <ul>
        {api.machines.map((m) => (
          <MachineRow
            key={m.id}
            machine={m}
            api={api}
            state={states[m.id]}
            selected={shown}
            facts={facts}
            inView={m.id === target.machineId}
          />
        ))}
      </ul>
      {addConnection.available && <AddConnectionButton onOpen={() => addConnection.open()} />}
      <MainSession
        api={api}
        target={target}
        states={states}
        focusAsk={focusAsk}
        host={host}
        onStartPairing={addConnection.available ? () => addConnection.open() : undefined}
      />
      {addConnection.sheet}
    </section>
  );
}

/** The selected session and pane, as the selection store holds them (a clicked toast lands here). */
function SelectionLine() {
  const selection = useSelection();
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

  return (
    <main>
      <h1>Tarvo</h1>
      <p data-testid="shell">{hasShell() ? 'native shell' : 'browser'}</p>
      <p data-testid="answer" data-state={deviceName === null ? 'waiting' : 'ok'}>
        {deviceName === null ? 'asking the shell…' : `device: ${deviceName}`}
      </p>
      <Machines makeRegistry={makeRegistry} deps={deps} />
      <SelectionLine />
    </main>
  );
}
