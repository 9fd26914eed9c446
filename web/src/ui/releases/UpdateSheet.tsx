// "What's new in Tarvo": what the offered client releases bring, what waits for a daemon update,
// and the install with its progress. It cannot be closed while the install is busy.

import { useRef, type ReactNode } from 'react';
import { clientGains, daemonGains } from '../../releases/changelog';
import { installLine, type Installer } from '../../releases/installer';
import type { TarvoUpdate } from '../../releases/tarvoUpdate';
import { DialogShell } from '../kit/DialogShell';
import { ClientUpdateAction } from './ClientUpdateAction';
import { ReleaseNotes } from './ReleaseNotes';
import './releases.css';

export function UpdateSheet(props: {
  update: TarvoUpdate;
  installer: Installer;
  /** The connected daemon's version, which decides what a client update alone brings. */
  daemonVersion: string | null;
  /** The "Update everything" section, where the application offers it. */
  updateEverything?: ReactNode;
  onClose: () => void;
}) {
  const { update, installer } = props;
  const install = useRef<HTMLButtonElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  const client = clientGains(update.sections, props.daemonVersion);
  const daemon = daemonGains(update.sections, props.daemonVersion);
  const line = installLine(installer.state);
  return (
    <DialogShell
      title="What's new in Tarvo"
      width="wide"
      scrim="base"
      closable
      closeDisabled={installer.busy}
      focusRef={installer.canInstall ? install : close}
      onCancel={props.onClose}
    >
      <div className="update-sheet">
        <p className="update-sheet-lead">
          Tarvo {update.latest ?? ''} is available (installed {update.installed ?? 'reading'})
        </p>
        <div className="update-sheet-scroll">
          <h3 className="update-sheet-group">In this client update</h3>
          {client.length === 0 ? (
            <p className="update-sheet-empty">
              Nothing changes in the client itself in these releases.
            </p>
          ) : (
            <ReleaseNotes sections={client} />
          )}
          {daemon.length > 0 && (
            <>
              <h3 className="update-sheet-group">Waiting for a daemon update</h3>
              <p className="update-sheet-empty">
                Updating the daemon restarts every session on that machine.
              </p>
              <ReleaseNotes sections={daemon} />
            </>
          )}
        </div>
        <div className="update-sheet-install">
          <ClientUpdateAction
            installer={installer}
            text="Install and restart"
            label="Install and restart"
            buttonRef={install}
          />
          <span className="update-sheet-line" role="status">
            {line ?? ''}
          </span>
        </div>
        {props.updateEverything}
      </div>
      <div className="dialog-actions">
        <button
          ref={close}
          type="button"
          className="button"
          disabled={installer.busy}
          onClick={props.onClose}
        >
          Close
        </button>
      </div>
    </DialogShell>
  );
}
