// The person's note on a session, above its chat. Hiding it is this device's choice, kept per
// pane; nothing here sends a prompt or touches the message box.

import { refKey } from '../../core/stateTree';
import type { Pane } from '../../core/types/machineState';
import { usePaneMachine } from '../../hooks/useMachines';
import { PinGlyph } from '../../ui/kit/glyphs';
import { paneNote, setNoteHidden, useNoteHidden } from '../work';
import { Banner, useBannerRequest } from './Banner';
import { useState } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import { NoteDialog } from '../../ui/sessionActions/NoteDialog';
import { usePaneFocus } from '../../sessions/paneFocus';

export function NoteBanner({
  pane,
  sessionName,
  request,
}: {
  pane: Pane;
  sessionName?: string;
  request?: ControlRequester | null;
}) {
  const machineId = usePaneMachine() ?? '';
  const key = refKey(machineId, pane.id);
  const hidden = useNoteHidden(key);
  const requester = useBannerRequest(request, 'agent');
  // The requester of the moment the editor opened: a drop meanwhile must not close it with the
  // text typed; a save then fails in the editor and keeps the text.
  const [editing, setEditing] = useState<ControlRequester | null>(null);
  // The session's name as its rows show it (the tab's), else what the chat calls it.
  const name = usePaneFocus()?.find(pane.id)?.title ?? sessionName ?? pane.title;
  const note = paneNote(pane);
  if (note === null) return null;
  const edit =
    requester !== null && !hidden ? (
      <button type="button" className="button" onClick={() => setEditing(() => requester)}>
        Edit
      </button>
    ) : null;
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
    <Banner
      label="Note"
      glyph={<PinGlyph size={14} />}
      testId="note-banner"
      actions={
        <>
          {edit}
          {toggle}
        </>
      }
    >
      <strong className="session-banner-title">Note</strong>
      {!hidden && <p className="session-banner-note">{note}</p>}
      {editing !== null && (
        <NoteDialog
          sessionName={name}
          note={note}
          save={(text) => editing('pane.note.set', { pane_id: pane.id, text })}
          onSaved={() => setNoteHidden(key, false)}
          onClose={() => setEditing(null)}
        />
      )}
    </Banner>
  );
}
