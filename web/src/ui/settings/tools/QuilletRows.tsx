// The Quillet sign-in rows above the plugin list: the machine's sign-in state and the buttons that
// start, finish or end it. One operation at a time; every request goes to that machine.

import { useState } from 'react';
import type { ControlRequester } from '../../../core/controlRequester';
import { openExternal } from '../../../platform/links';
import {
  CALLBACK_PLACEHOLDER,
  OPEN_IN_BROWSER,
  PASTE_LABEL,
  QUILLET_NOTE,
  quilletWords,
  REFUSED_ADDRESS,
  signInAddress,
  type QuilletStatus,
} from '../../../settings/tools/quilletWords';
import { refusalText } from '../../../settings/tools/toolsWords';
import { ConfirmDialog } from '../../kit/DialogShell';
import './toolsRows.css';

export const NOT_CONNECTED = 'Not connected to the machine, so this cannot be changed.';

export interface QuilletRowsProps {
  status: QuilletStatus;
  /** The tree's last sign-in error, if it keeps one. */
  error?: string;
  /** Null while the machine is not connected. */
  requester: ControlRequester | null;
  /** The "machine" scope's denial, or null when granted. */
  denial: string | null;
  /** Answers whether the address opened in the browser. */
  open?: (href: string) => Promise<boolean>;
}

export function QuilletRows(props: QuilletRowsProps) {
  const { status, requester } = props;
  const open = props.open ?? openExternal;
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [shown, setShown] = useState<string | null>(null);
  const [pasted, setPasted] = useState('');
  const [askingOut, setAskingOut] = useState(false);
  const reason = props.denial ?? (requester === null ? NOT_CONNECTED : null);
  const off = reason !== null || busy;

  const once = async (work: (request: ControlRequester) => Promise<void>) => {
    if (requester === null || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      await work(requester);
    } catch (error) {
      setFailure(refusalText(error));
    } finally {
      setBusy(false);
    }
  };

  const signIn = () =>
    once(async (request) => {
      setShown(null);
      const answer = (await request('quillet.sign_in', {})) as { authorize_url?: unknown } | null;
      // Only an http(s) address is opened or shown; anything else is the machine's fault.
      const address = signInAddress(answer?.authorize_url);
      if (address === null) {
        setFailure(REFUSED_ADDRESS);
        return;
      }
      if (!(await open(address))) setShown(address);
    });

  const finish = () =>
    once(async (request) => {
      await request('quillet.sign_in.finish', { redirect_url: pasted.trim() });
      setPasted('');
      setShown(null);
    });

  const signOut = () => {
    setAskingOut(false);
    void once(async (request) => {
      await request('quillet.sign_out', {});
      setShown(null);
    });
  };

  const lastError = failure ?? props.error;
  return (
    <section className="tools-section tools-quillet" aria-label="Quillet">
      <h3 className="tools-section-title">Quillet</h3>
      <div className="tools-row-pair">
        <span className="tools-line-title">Status</span>
        <span className="tools-status-line" role="status">
          {quilletWords(status)}
        </span>
      </div>
      <p className="tools-quiet-line">{QUILLET_NOTE}</p>
      {reason !== null && <p className="tools-quiet-line">{reason}</p>}
      {lastError !== undefined && (
        <p className="tools-status-line" data-tone="error" role="alert">
          {lastError}
        </p>
      )}
      <div className="tools-actions">
        <button
          type="button"
          className="button button-primary"
          disabled={off}
          onClick={() => void signIn()}
        >
          {status === 'expired' ? 'Sign in again' : 'Sign in'}
        </button>
        {(status === 'signed_in' || status === 'expired') && (
          <button
            type="button"
            className="button"
            disabled={off}
            onClick={() => setAskingOut(true)}
          >
            Sign out
          </button>
        )}
      </div>
      {shown !== null && status !== 'signed_in' && (
        <label className="tools-stack-field">
          <span className="tools-line-title">{OPEN_IN_BROWSER}</span>
          <input
            className="settings-field"
            readOnly
            value={shown}
            onFocus={(e) => e.currentTarget.select()}
          />
        </label>
      )}
      {status === 'pending' && (
        <form
          className="tools-stack-field"
          onSubmit={(e) => {
            e.preventDefault();
            if (pasted.trim() !== '') void finish();
          }}
        >
          <label className="tools-line-title" htmlFor="quillet-callback">
            {PASTE_LABEL}
          </label>
          <div className="tools-row-pair">
            <input
              id="quillet-callback"
              className="settings-field"
              placeholder={CALLBACK_PLACEHOLDER}
              value={pasted}
              disabled={off}
              onChange={(e) => setPasted(e.currentTarget.value)}
            />
            <button type="submit" className="button" disabled={off || pasted.trim() === ''}>
              Finish
            </button>
          </div>
        </form>
      )}
      {askingOut && (
        <ConfirmDialog
          title="Sign out of Quillet?"
          body="The workspace links stay."
          confirmLabel="Sign out"
          onCancel={() => setAskingOut(false)}
          onConfirm={signOut}
        />
      )}
    </section>
  );
}
