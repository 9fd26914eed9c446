// The sessions working or babysitting one card, each a link that opens it. Opening one only
// navigates: it never starts, renews or retargets a watch.

import { useState } from 'react';
import { usePaneFocus, type CardSession, type CardSessions } from '../../sessions/paneFocus';
import './boardCards.css';

const SHOWN = 3;

function Group({ name, sessions }: { name: string; sessions: readonly CardSession[] }) {
  const focus = usePaneFocus();
  const [open, setOpen] = useState(false);
  if (sessions.length === 0) return null;
  const shown = open ? sessions : sessions.slice(0, SHOWN);
  const rest = sessions.length - shown.length;
  return (
    <div className="card-sessions-group" role="group" aria-label={name}>
      <span className="card-sessions-name">{name}</span>
      {shown.map((s) => (
        <span key={s.paneId} className="card-session">
          {focus === null ? (
            <span className="session-name">{s.title}</span>
          ) : (
            <button
              type="button"
              className="session-name-link"
              onClick={() => focus.focus(s.paneId)}
            >
              {s.title}
            </button>
          )}
          <span className="card-session-word">
            {s.word}
            {s.self ? ' · this session' : ''}
          </span>
        </span>
      ))}
      {rest > 0 && (
        <button type="button" className="pill-button" onClick={() => setOpen(true)}>
          {`+${rest} more`}
        </button>
      )}
    </div>
  );
}

export function CardSessionLinks({ sessions }: { sessions?: CardSessions }) {
  if (sessions === undefined) return null;
  if (sessions.working.length === 0 && sessions.babysitting.length === 0) return null;
  return (
    <div className="card-sessions">
      <Group name="Working" sessions={sessions.working} />
      <Group name="Babysitting" sessions={sessions.babysitting} />
    </div>
  );
}
