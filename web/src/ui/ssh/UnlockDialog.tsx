// The sheet around the vault prompt: asked first when the SSH vault is locked, and raised over
// the host manager for the team vault.
import { useRef } from 'react';
import type { UnlockRound } from '../../ssh/unlock';
import { DialogShell } from '../kit/DialogShell';
import { UnlockPrompt } from './UnlockPrompt';

export const BROWSE_LABEL = 'Browse ssh config hosts without unlocking';

export interface UnlockDialogProps {
  unlock: UnlockRound;
  probe?: boolean;
  /** The team vault's sheet; defaults to `probe`. */
  shared?: boolean;
  onCancel: () => void;
  /** Draws the browse button. */
  onBrowse?: () => void;
  /** Raised over the host manager. */
  stacked?: boolean;
}

export function UnlockDialog(props: UnlockDialogProps) {
  const box = useRef<HTMLInputElement>(null);
  const shared = props.shared ?? props.probe ?? false;
  const { onCancel, onBrowse } = props;
  return (
    <DialogShell
      title={shared ? 'Unlock the shared SSH vault' : 'Unlock the SSH vault'}
      width="narrow"
      scrim={props.stacked ? 'above' : 'base'}
      closable
      focusRef={box}
      onCancel={onCancel}
    >
      <div className="ssh-unlock">
        <p className="ssh-unlock-line">
          {shared
            ? 'The shared team vault is locked. Enter its passphrase to see the hosts your team shares.'
            : 'The vault on this machine is locked. Enter its passphrase to manage its hosts.'}
        </p>
        <UnlockPrompt
          unlock={props.unlock}
          probe={props.probe ?? false}
          shared={shared}
          focusRef={box}
          intro={null}
          layout="row"
          actions={(busy) => (
            <button type="button" className="button" disabled={busy} onClick={onCancel}>
              Cancel
            </button>
          )}
        />
        {onBrowse !== undefined && (
          <button type="button" className="button ssh-browse" onClick={onBrowse}>
            {BROWSE_LABEL}
          </button>
        )}
      </div>
    </DialogShell>
  );
}
