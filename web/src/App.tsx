import { useCallback, useEffect, useMemo, useState } from 'react';
import { hasShell, invoke } from '@appshell/index';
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
import type { MachineState, Pane, Trees } from './core/types/machineState';
import { streamSocketDeps } from './core/streamSockets';
import {
  DEFAULT_TERMINAL_HOST,
  TerminalHostContext,
  type TerminalHost,
} from './ui/sessionView/terminalHost';
import { TerminalPane } from './ui/sessionView/TerminalPane';
import { useAppearance } from './theme/useAppearance';
import { defaultRegistry, useMachines, type MachinesApi } from './hooks/useMachines';
import { mergeMachineStates, NO_CONNECTION } from './machines/pool';
import type { Machine } from './machines/records';
import type { MachineRegistry } from './machines/registry';

type Answer = { kind: 'waiting' } | { kind: 'ok'; text: string } | { kind: 'error'; text: string };

/** One listed machine: its merged state, its connection and the size of its tree. */
function MachineRow({
  machine,
  api,
  state,
}: {
  machine: Machine;
  api: MachinesApi;
  state: string | undefined;
}) {
  const entry = api.connections[machine.id] ?? NO_CONNECTION;
  const { workspaces } = entry.state;
  const id = machine.id;
  return (
    <li data-testid={`machine-${id}`} data-machine={id} data-state={state ?? entry.conn}>
      <span data-testid={`${id}-name`}>{machine.name}</span>{' '}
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

/** The first terminal pane of the tree, in workspace, tab and pane order. */
export function firstTerminalPane(state: MachineState): Pane | null {
  for (const workspace of state.workspaces) {
    for (const tab of workspace.tabs) {
      for (const pane of tab.panes) if (pane.kind === 'terminal') return pane;
    }
  }
  return null;
}

/** One machine's first terminal pane, streamed from its daemon, until the session view lands. */
function MachineTerminal({
  machineId,
  wsBase,
  pane,
  fire,
  request,
  host,
}: {
  machineId: string;
  wsBase: string;
  pane: Pane;
  fire: (type: 'pane.resize', params: Record<string, unknown>) => void;
  request: (type: 'pane.restart', params: Record<string, unknown>) => Promise<unknown>;
  host: TerminalHost;
}) {
  const onResize = useCallback(
    (paneId: string, cols: number, rows: number) =>
      fire('pane.resize', { pane_id: paneId, cols, rows }),
    [fire],
  );
  return (
    <TerminalHostContext.Provider value={host}>
      <section
        aria-label="Terminal"
        data-testid={`${machineId}-terminal`}
        data-pane={pane.id}
        style={{ height: 360 }}
      >
        <TerminalPane
          pane={pane}
          wsBase={wsBase}
          machineId={machineId}
          palette={TERMINAL_PALETTE}
          themeId="dark"
          onResize={onResize}
          onRestart={(paneId) => request('pane.restart', { pane_id: paneId })}
          restartRequest={0}
          onRegister={() => {}}
        />
      </section>
    </TerminalHostContext.Provider>
  );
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
  const onScreen = useVisiblePaneIds(trees);
  useDesktopToasts(trees, onScreen, {
    cacheLifetimes: cacheLifetimesOf(api.machines, api.connections),
    machineInView: api.facadeId,
    nameOf: (id) => names.get(id) ?? null,
  });
  useToastActivation(admitted, trees, selectSession, focusPane);
  const host = useMemo<TerminalHost>(
    () => ({ ...DEFAULT_TERMINAL_HOST, streams: streamSocketDeps(deps) }),
    [deps],
  );
  const facade = api.connections[api.facadeId] ?? NO_CONNECTION;
  const terminal = firstTerminalPane(control.state);
  return (
    <section aria-label="Machines" data-testid="machines" data-ready={api.ready}>
      {api.error !== null && <p data-testid="machines-error">{api.error}</p>}
      <ul>
        {api.machines.map((m) => (
          <MachineRow key={m.id} machine={m} api={api} state={states[m.id]} />
        ))}
      </ul>
      {terminal !== null && facade.base !== null && (
        <MachineTerminal
          key={`${api.facadeId}:${terminal.id}`}
          machineId={api.facadeId}
          wsBase={facade.base}
          pane={terminal}
          fire={control.fire}
          request={control.request}
          host={host}
        />
      )}
    </section>
  );
}

/** Where a clicked toast landed, until the session view draws the selection itself. */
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
  const [answer, setAnswer] = useState<Answer>({ kind: 'waiting' });
  useAppearance();

  useEffect(() => {
    let live = true;
    invoke<string>('local_device_name').then(
      (name) => live && setAnswer({ kind: 'ok', text: String(name) }),
      (err: unknown) => live && setAnswer({ kind: 'error', text: String(err) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main>
      <h1>Tarvo</h1>
      <p data-testid="shell">{hasShell() ? 'native shell' : 'browser'}</p>
      <p data-testid="answer" data-state={answer.kind}>
        {answer.kind === 'waiting' ? 'asking the shell…' : `device: ${answer.text}`}
      </p>
      <Machines makeRegistry={makeRegistry} deps={deps} />
      <SelectionLine />
    </main>
  );
}
