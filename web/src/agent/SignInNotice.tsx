// The agent session's notice while its CLI is signed out on the machine: it cannot answer until
// the CLI has a login there, and Sign in opens the CLI's own sign-in in a terminal on it.

import { createContext, useContext, useEffect, useRef, useState } from 'react';
import type { Catalog } from './catalog';
import { signInView, startElsewhereWords, type SignInOrigin } from './claudeSignIn';
import { vendorCliLabel } from '../ui/marks/marks';
import '../ui/kit/button.css';

/** Opens the CLI sign-in of a machine; null where the page cannot run one. */
export type OpenSignIn = (target: {
  machineId: string;
  vendor?: string;
  origin?: SignInOrigin;
}) => Promise<unknown>;

export const SignInContext = createContext<OpenSignIn | null>(null);

/** Where else a session's CLI is signed in, and a new session started there instead. */
export interface StartElsewhere {
  /** The names of the other machines where the vendor's CLI is installed and signed in. */
  signedInOn(vendor: string, machineId: string): string[];
  start(from: { machineId: string; workspaceId: string; vendor: string }): void;
}

export const StartElsewhereContext = createContext<StartElsewhere | null>(null);

export interface SignInNoticeProps {
  cli?: string;
  machineName?: string;
  onSignIn?: () => Promise<unknown>;
  startElsewhere?: { label: string; hint: string; onStart: () => void };
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function SignInNotice({
  cli = 'Claude Code',
  machineName,
  onSignIn,
  startElsewhere,
}: SignInNoticeProps) {
  const where = machineName !== undefined ? `on ${machineName}` : 'on this machine';
  const [opening, setOpening] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const signIn = () => {
    if (onSignIn === undefined || opening) return;
    setOpening(true);
    setFailure(null);
    onSignIn().then(
      () => {
        if (alive.current) setOpening(false);
      },
      (error: unknown) => {
        if (!alive.current) return;
        setOpening(false);
        setFailure(`Could not open a terminal: ${messageOf(error)}`);
      },
    );
  };
  return (
    <div className="sign-in-notice" role="status" data-testid="sign-in-notice">
      <p className="sign-in-notice-head">{`${cli} is signed out ${where}`}</p>
      <p className="sign-in-notice-line">
        {`This session cannot answer until ${cli} ${where} has a login.`}
      </p>
      {(onSignIn !== undefined || startElsewhere !== undefined) && (
        <div className="sign-in-notice-actions">
          {onSignIn !== undefined && (
            <button
              type="button"
              className="button button-primary"
              disabled={opening}
              onClick={signIn}
            >
              {machineName !== undefined ? `Sign in on ${machineName}` : 'Sign in'}
            </button>
          )}
          {startElsewhere !== undefined && (
            <>
              <button type="button" className="button" onClick={startElsewhere.onStart}>
                {startElsewhere.label}
              </button>
              <span className="sign-in-notice-hint">{startElsewhere.hint}</span>
            </>
          )}
        </div>
      )}
      {failure !== null && (
        <p className="sign-in-notice-failure" role="alert">
          {failure}
        </p>
      )}
    </div>
  );
}

/**
 * The notice as the agent session shows it: only while the machine reports the vendor's CLI
 * signed out and the pane runs on no provider profile. Sign in needs a visible CLI path, the
 * terminal scope, the page's sign-in and the session's workspace.
 */
export function AgentSignInNotice({
  catalog,
  vendor,
  profiled,
  machineId,
  machineName,
  workspaceId,
  tabId,
  canRunTerminal,
}: {
  catalog: Catalog | undefined;
  vendor: string;
  profiled: boolean;
  machineId: string | null;
  machineName?: string;
  workspaceId: string | null;
  tabId?: string;
  canRunTerminal: boolean;
}) {
  const open = useContext(SignInContext);
  const elsewhere = useContext(StartElsewhereContext);
  const view = signInView(catalog, { vendor, profiled });
  if (view.status !== 'signed_out') return null;
  const cli = vendorCliLabel(vendor);
  const words =
    elsewhere !== null && machineId !== null && workspaceId !== null
      ? startElsewhereWords(elsewhere.signedInOn(vendor, machineId), cli)
      : null;
  const startElsewhere =
    words !== null && elsewhere !== null && machineId !== null && workspaceId !== null
      ? { ...words, onStart: () => elsewhere.start({ machineId, workspaceId, vendor }) }
      : undefined;
  const offered =
    view.canSignIn && canRunTerminal && open !== null && machineId !== null && workspaceId !== null;
  const onSignIn = offered
    ? () =>
        open({
          machineId,
          vendor,
          ...(tabId !== undefined ? { origin: { workspaceId, tabId } } : {}),
        })
    : undefined;
  return (
    <SignInNotice
      cli={cli}
      {...(machineName !== undefined ? { machineName } : {})}
      {...(onSignIn !== undefined ? { onSignIn } : {})}
      {...(startElsewhere !== undefined ? { startElsewhere } : {})}
    />
  );
}
