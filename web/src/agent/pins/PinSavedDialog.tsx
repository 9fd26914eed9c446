// The daemon's saved copy of a pinned message that left the loaded history.

import { useRef } from 'react';
import { DialogShell } from '../../ui/kit/DialogShell';
import { MarkdownText } from '../markdownView';
import { stampLabel } from '../timeLabels';
import { useToday } from '../useToday';
import { PIN_NO_COPY } from './pins';
import { pinAuthor } from './pinWords';
import type { SavedCopy } from './usePins';
import './pins.css';

export function PinSavedDialog({
  saved,
  agentName,
  onUnpin,
  onClose,
}: {
  saved: SavedCopy;
  agentName: string;
  onUnpin: () => void;
  onClose: () => void;
}) {
  const today = useToday();
  const close = useRef<HTMLButtonElement>(null);
  const { entry } = saved;
  return (
    <DialogShell
      title={`Pinned message ${entry.number}`}
      width="regular"
      scrim="above"
      focusRef={close}
      onCancel={onClose}
    >
      <div className="dialog-body pin-saved">
        <p className="pin-muted">
          {`${pinAuthor(entry, agentName)} · ${stampLabel(entry.pin.at, today)} · saved copy`}
        </p>
        <p>
          This message is no longer in the loaded history. Tarvo kept this copy when it was pinned.
        </p>
        {saved.status === 'loading' && <p className="pin-muted">Loading the saved copy...</p>}
        {saved.status === 'error' && (
          <p role="alert">{`The saved copy could not be loaded: ${saved.error ?? ''}`}</p>
        )}
        {saved.status === 'missing' && <p>{PIN_NO_COPY}</p>}
        {saved.status === 'ready' && (
          <div className="pin-saved-text" data-testid="pin-saved-text">
            <MarkdownText text={saved.text} matcher={null} />
            {saved.truncated && (
              <p className="pin-muted">The saved copy keeps the first 32 KiB of this message.</p>
            )}
          </div>
        )}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onUnpin}>
          Unpin
        </button>
        <button ref={close} type="button" className="button button-primary" onClick={onClose}>
          Close
        </button>
      </div>
    </DialogShell>
  );
}
