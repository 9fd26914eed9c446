// Shows the sign-in the page follows: finds its pane in the machine's tree, says where it
// stands, streams its terminal, and ends it: a toast once the machine reports the login, or, for
// a hidden dialog whose sign-in stopped, a warning and the sign-in's tab closed.

import { useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../core/types/connection';
import type { MachineState, Pane } from '../core/types/machineState';
import type { SignInApi } from './claudeSignIn';
import { TerminalPane } from '../ui/sessionView/TerminalPane';
import {
  DEFAULT_TERMINAL_HOST,
  TerminalHostContext,
  type TerminalHost,
} from '../ui/sessionView/terminalHost';
import { vendorCliLabel } from '../ui/marks/marks';
import { useToasts } from '../ui/kit/toast';
import { SIGN_IN_UNSEEN_LIMIT_MS, signInPhase, signInView, type SignInPhase } from './claudeSignIn';
import { SignInDialog, signInSteps } from './SignInDialog';

const TERMINAL_PALETTE = { background: '#101010', foreground: '#e0e0e0' };

export interface SignInHostProps {
  signIn: SignInApi;
  stateOf(machineId: string): MachineState | null;
  connectedOf(machineId: string): boolean;
  nameOf(machineId: string): string | null;
  wsBaseOf(machineId: string): string | null;
  requestFor(machineId: string): ControlRequester;
  onResize(machineId: string, paneId: string, cols: number, rows: number): void;
  /** The terminal panes' host: stream sockets, preferences, clipboard. */
  host?: TerminalHost;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function findPane(state: MachineState | null, paneId: string | null) {
  if (state === null || paneId === null) return null;
  for (const workspace of state.workspaces)
    for (const tab of workspace.tabs)
      for (const pane of tab.panes) if (pane.id === paneId) return { pane, tab };
  return null;
}

export function SignInHost(props: SignInHostProps) {
  const shown = props.signIn.shown;
  if (shown === null) return null;
  return (
    <ShownSignIn key={`${shown.machineId}\n${shown.vendor}\n${shown.paneId ?? ''}`} {...props} />
  );
}

function ShownSignIn(props: SignInHostProps) {
  const { signIn } = props;
  const shown = signIn.shown!;
  const { machineId, vendor, paneId } = shown;
  const toasts = useToasts();
  const state = props.stateOf(machineId);
  const connected = props.connectedOf(machineId);
  const machine = props.nameOf(machineId) ?? 'this machine';
  const cli = vendorCliLabel(vendor);
  const found = findPane(state, paneId);
  const [now, setNow] = useState(() => Date.now());
  const [seen, setSeen] = useState(false);
  const [goneAt, setGoneAt] = useState<number | null>(null);

  // The clock runs while the dialog waits on time: a pane not seen yet, or the check after it.
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  // Nothing is judged while the machine is away.
  if (connected && found !== null && !seen) setSeen(true);
  if (connected && found === null && seen && goneAt === null) setGoneAt(now);
  const neverSeenSince =
    connected && paneId !== null && !seen && shown.namedAt !== null
      ? shown.namedAt + SIGN_IN_UNSEEN_LIMIT_MS
      : null;
  const gone = goneAt ?? (neverSeenSince !== null && now >= neverSeenSince ? neverSeenSince : null);
  const signedIn = signInView(state?.catalog, { vendor }).status === 'signed_in';
  const phase: SignInPhase = connected
    ? signInPhase({ signedIn, pane: found?.pane ?? null, goneAt: gone, now, seen })
    : found !== null
      ? 'waiting'
      : 'opening';

  const latest = useRef({ props, found, toasts, machine, cli, hidden: shown.hidden });
  useEffect(() => {
    latest.current = { props, found, toasts, machine, cli, hidden: shown.hidden };
  });
  // Each ending is acted on once.
  const ended = useRef(false);
  useEffect(() => {
    if (ended.current) return;
    const l = latest.current;
    if (phase === 'signed_in') {
      ended.current = true;
      l.toasts.push({ title: `${l.cli} is signed in on ${l.machine}` });
      // A pane still running is left to the watch.
      l.props.signIn.drop();
    } else if ((phase === 'failed' || phase === 'ended') && l.hidden) {
      ended.current = true;
      l.toasts.push({
        title: `The ${l.cli} sign-in on ${l.machine} did not finish`,
        detail: 'Sign in again from Settings, Providers.',
        tone: 'warn',
      });
      const at = l.found;
      if (at !== null) {
        const request = l.props.requestFor(machineId);
        const alone = at.tab.panes.length === 1;
        const closing = alone
          ? request('tab.delete', { tab_id: at.tab.id })
          : request('pane.close', { pane_id: at.pane.id });
        closing.catch(() => {});
      }
      l.props.signIn.drop();
    }
  }, [phase, machineId]);

  if (shown.hidden) return null;

  const cancel = () => {
    signIn.cancel().catch((error: unknown) =>
      toasts.push({
        title: `Could not stop the ${cli} sign-in on ${machine}`,
        detail: messageOf(error),
        tone: 'warn',
      }),
    );
  };
  const retry = () => {
    const failedPane = found?.pane ?? null;
    const again = async () => {
      if (failedPane !== null && failedPane.status !== 'running') {
        await props.requestFor(machineId)('pane.restart', { pane_id: failedPane.id });
        signIn.watchAgain(machineId, failedPane.id, vendor);
        setGoneAt(null);
        return;
      }
      signIn.drop();
      await signIn.signIn({ machineId, vendor });
    };
    again().catch((error: unknown) =>
      toasts.push({
        title: `Could not start the ${cli} sign-in on ${machine} again`,
        detail: messageOf(error),
        tone: 'warn',
      }),
    );
  };

  const base = props.wsBaseOf(machineId);
  const terminal =
    found !== null && base !== null ? (
      <SignInTerminal
        host={props.host ?? DEFAULT_TERMINAL_HOST}
        pane={found.pane}
        wsBase={base}
        machineId={machineId}
        onResize={(id, cols, rows) => props.onResize(machineId, id, cols, rows)}
        onRestart={(id) => props.requestFor(machineId)('pane.restart', { pane_id: id })}
      />
    ) : !connected ? (
      <p className="sign-in-empty">{machine} is not connected</p>
    ) : null;

  return (
    <SignInDialog
      cli={cli}
      provider={vendor === 'codex' ? 'OpenAI' : 'Anthropic'}
      steps={signInSteps(vendor, cli, vendor === 'codex' ? 'OpenAI' : 'Anthropic')}
      machineName={machine}
      phase={phase}
      terminal={terminal}
      onHide={signIn.hide}
      onCancel={cancel}
      onRetry={retry}
      onClose={signIn.drop}
    />
  );
}

function SignInTerminal(props: {
  host: TerminalHost;
  pane: Pane;
  wsBase: string;
  machineId: string;
  onResize: (paneId: string, cols: number, rows: number) => void;
  onRestart: (paneId: string) => Promise<unknown>;
}) {
  return (
    <TerminalHostContext.Provider value={props.host}>
      <TerminalPane
        pane={props.pane}
        wsBase={props.wsBase}
        machineId={props.machineId}
        palette={TERMINAL_PALETTE}
        themeId="dark"
        compact
        onResize={props.onResize}
        onRestart={props.onRestart}
        restartRequest={0}
        onRegister={() => {}}
      />
    </TerminalHostContext.Provider>
  );
}
