import { useCallback, useEffect, useState } from 'react';
import { hasShell, invoke } from '@appshell/index';
import { localWsBase } from './core/protocol';
import { SingleMachineSource } from './core/singleMachineSource';
import { sessionCount } from './core/stateTree';
import type { ConnectionSource } from './core/types/connection';
import { browserDeps } from './hooks/browserDeps';
import { useControl } from './hooks/useControl';
import { useIncidentReporter } from './hooks/useDiagnostics';
import { streamSocketDeps } from './core/streamSockets';
import type { MachineState, Pane } from './core/types/machineState';
import {
  DEFAULT_TERMINAL_HOST,
  TerminalHostContext,
  type TerminalHost,
} from './ui/sessionView/terminalHost';
import { TerminalPane } from './ui/sessionView/TerminalPane';

type Answer = { kind: 'waiting' } | { kind: 'ok'; text: string } | { kind: 'error'; text: string };

export const LOCAL_MACHINE_ID = 'local';

export interface ClosableSource extends ConnectionSource {
  start(): void;
  close(): void;
}

function localSource(): ClosableSource {
  return new SingleMachineSource(LOCAL_MACHINE_ID, localWsBase(), browserDeps);
}

const LOCAL_TERMINAL_HOST: TerminalHost = {
  ...DEFAULT_TERMINAL_HOST,
  streams: streamSocketDeps(browserDeps),
};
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

/** The local machine's first terminal pane, streamed from its daemon. */
function LocalTerminal({
  pane,
  fire,
  request,
}: {
  pane: Pane;
  fire: (type: 'pane.resize', params: Record<string, unknown>) => void;
  request: (type: 'pane.restart', params: Record<string, unknown>) => Promise<unknown>;
}) {
  const onResize = useCallback(
    (paneId: string, cols: number, rows: number) =>
      fire('pane.resize', { pane_id: paneId, cols, rows }),
    [fire],
  );
  return (
    <TerminalHostContext.Provider value={LOCAL_TERMINAL_HOST}>
      <section
        aria-label="Terminal"
        data-testid="local-terminal"
        data-pane={pane.id}
        style={{ height: 360 }}
      >
        <TerminalPane
          pane={pane}
          wsBase={localWsBase()}
          machineId={LOCAL_MACHINE_ID}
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

/** The local machine's connection and the size of its tree, until the real views arrive. */
function LocalMachine({ createSource }: { createSource: () => ClosableSource }) {
  const [source] = useState(createSource);
  useEffect(() => {
    source.start();
    return () => source.close();
  }, [source]);
  const control = useControl(source, LOCAL_MACHINE_ID);
  useIncidentReporter(control.daemon, control.conn, control.probe);
  const { workspaces } = control.state;
  const terminal = firstTerminalPane(control.state);
  return (
    <section aria-label="This computer">
      <p data-testid="local-conn" data-state={control.conn}>
        {control.conn}
      </p>
      {control.lastError !== null && <p data-testid="local-error">{control.lastError}</p>}
      {control.daemon && (
        <p data-testid="local-daemon">
          {control.daemon.name} {control.daemon.build?.version ?? ''}
        </p>
      )}
      <p
        data-testid="local-tree"
        data-workspaces={workspaces.length}
        data-sessions={sessionCount(control.state)}
      >
        {workspaces.length} workspaces, {sessionCount(control.state)} sessions
      </p>
      {terminal !== null && (
        <LocalTerminal
          key={terminal.id}
          pane={terminal}
          fire={control.fire}
          request={control.request}
        />
      )}
    </section>
  );
}

/** First page: the shell's answer to one native command and the local machine's connection. */
export function App({
  createLocalSource = localSource,
}: {
  createLocalSource?: () => ClosableSource;
}) {
  const [answer, setAnswer] = useState<Answer>({ kind: 'waiting' });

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
      <LocalMachine createSource={createLocalSource} />
    </main>
  );
}
