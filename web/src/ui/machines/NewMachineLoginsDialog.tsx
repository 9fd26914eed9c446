// "Get the agent CLIs ready" on a machine that just connected: one row per tool with where it
// stands, and the sign-in or install where this client can open one.

import { useRef, useState } from 'react';
import { DialogShell } from '../kit/DialogShell';
import { VendorGlyph, vendorCliLabel } from '../marks/marks';
import { errorText } from '../../core/text';
import type { LoginRow, LoginVendor } from '../../machines/newMachineLogins';
import './newMachineLogins.css';

export interface NewMachineLoginsDialogProps {
  machineName: string;
  rows: readonly LoginRow[];
  /** Opens that tool's sign-in on the machine; absent where it cannot be opened from here. */
  signIn?: (vendor: LoginVendor) => void | Promise<unknown>;
  /** Opens where that missing tool is installed on the machine. */
  onInstall?: (vendor: LoginVendor) => void;
  onClose: () => void;
}

function stateWords(row: LoginRow): string {
  switch (row.state) {
    case 'signed_in':
      return row.account !== undefined ? `Signed in · ${row.account}` : 'Signed in';
    case 'signed_out':
      return 'Installed · signed out';
    case 'missing':
      return 'Not installed · sign in after installing';
    default:
      return 'Installed';
  }
}

function SignInButton({ label, run }: { label: string; run: () => void | Promise<unknown> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const flying = useRef(false);
  const press = () => {
    if (flying.current) return;
    flying.current = true;
    setBusy(true);
    setError(null);
    Promise.resolve()
      .then(run)
      .catch((reason: unknown) => setError(`Could not open a terminal: ${errorText(reason)}`))
      .finally(() => {
        flying.current = false;
        setBusy(false);
      });
  };
  return (
    <span className="logins-action">
      <button
        type="button"
        className="button"
        aria-label={label}
        aria-disabled={busy || undefined}
        onClick={press}
      >
        Sign in
      </button>
      {error !== null && (
        <span className="logins-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}

export function NewMachineLoginsDialog(props: NewMachineLoginsDialogProps) {
  const { machineName: machine, rows } = props;
  const done = rows.every((row) => row.state === 'signed_in' || row.state === 'unknown');
  const close = useRef<HTMLButtonElement>(null);
  return (
    <DialogShell
      title={`Get the agent CLIs ready on ${machine}`}
      scrim="base"
      closable
      focusRef={close}
      onCancel={props.onClose}
    >
      <p className="logins-connected">
        <span className="logins-dot" aria-hidden="true" />
        {machine} is connected
      </p>
      <p className="dialog-body">
        Sessions on {machine} run each CLI under the login made on {machine} itself. Sign in once
        per CLI, with the account of whoever uses this machine.
      </p>
      <ul className="logins-rows" aria-label="Agent CLIs">
        {rows.map((row) => {
          const tool = vendorCliLabel(row.vendor);
          const { signIn, onInstall } = props;
          return (
            <li key={row.vendor} className="logins-row" data-state={row.state}>
              <VendorGlyph vendor={row.vendor} decorative />
              <span className="logins-tool">{tool}</span>
              <span className="logins-state">{stateWords(row)}</span>
              {row.state === 'signed_out' && signIn && (
                <SignInButton
                  label={`Sign in to ${tool} on ${machine}`}
                  run={() => signIn(row.vendor)}
                />
              )}
              {row.state === 'missing' && onInstall && (
                <button
                  type="button"
                  className="button"
                  aria-label={`Install ${tool} on ${machine}`}
                  onClick={() => onInstall(row.vendor)}
                >
                  Install
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <p className="dialog-body">Only need one of them? Skip the other.</p>
      <div className="logins-foot">
        <span className="logins-hint">Later, the same buttons are in Settings, Providers.</span>
        <button
          ref={close}
          type="button"
          className={done ? 'button button-primary' : 'button'}
          onClick={props.onClose}
        >
          {done ? 'Done' : 'Later'}
        </button>
      </div>
    </DialogShell>
  );
}
