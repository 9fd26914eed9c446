// The person's note on a session, above its chat. Hiding it is this device's choice, kept per
// pane; nothing here sends a prompt or touches the message box.

import { refKey } from '../../core/stateTree';
import type { Pane } from '../../core/types/machineState';
import { usePaneMachine } from '../../hooks/useMachines';
import { PinGlyph } from '../../ui/kit/glyphs';
import { paneNote, setNoteHidden, useNoteHidden } from '../work';
import { Banner } from './Banner';

export function NoteBanner({ pane }: { pane: Pane }) {
  const machineId = usePaneMachine() ?? '';
  const key = refKey(machineId, pane.id);
  const hidden = useNoteHidden(key);
  const note = paneNote(pane);
  if (note === null) return null;
  const toggle = (
    <button
      type="button"
      className="button"
      aria-label={hidden ? 'Show note' : 'Hide note'}
      onClick={() => setNoteHidden(key, !hidden)}
    >
      {hidden ? 'Show' : 'Hide'}
    </button>
  );
  return (
    <Banner label="Note" glyph={<PinGlyph size={14} />} testId="note-banner" actions={toggle}>
      <strong className="session-banner-title">Note</strong>
      {!hidden && <p className="session-banner-note">{note}</p>}
    </Banner>
  );
}
