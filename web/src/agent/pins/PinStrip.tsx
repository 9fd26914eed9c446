// The pins of a narrow pane: "Pinned (n)" under the pane header, unfolding to one row per pin.

import { useState } from 'react';
import { ChevronDown, ChevronRight, Cross } from '../../ui/kit/glyphs';
import { useToday } from '../useToday';
import { stampLabel } from '../timeLabels';
import { choosePin, pinAuthor, pinUnusable, type PinListProps } from './pinWords';
import { InertInline } from './InertInline';
import './pins.css';

const GONE = 'No longer in the session history; pinned before Tarvo kept a copy';

export function PinStrip(props: PinListProps) {
  const { entries, agentName } = props;
  const today = useToday();
  const [open, setOpen] = useState(false);
  if (entries.length === 0) return null;
  const unusable = entries.filter(pinUnusable).length;
  return (
    <section className="pin-strip" aria-label="Pinned messages" data-testid="pin-strip">
      <button
        type="button"
        className="pin-strip-head"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span>{`Pinned (${entries.length})`}</span>
        {unusable > 0 && <span className="pin-muted">{`${unusable} unavailable`}</span>}
      </button>
      {open && (
        <ul className="pin-strip-list">
          {entries.map((entry) => {
            const id = entry.pin.message_id;
            const gone = pinUnusable(entry);
            return (
              <li key={id} className="pin-strip-row">
                <button
                  type="button"
                  className="pin-strip-open"
                  aria-disabled={gone || undefined}
                  onClick={() => {
                    if (gone) return;
                    setOpen(false);
                    choosePin(entry, props);
                  }}
                >
                  <span className="pin-strip-number">{entry.number}</span>
                  <span className="pin-muted">
                    {`${pinAuthor(entry, agentName)} · ${stampLabel(entry.pin.at, today)}`}
                    {entry.saved ? ' · saved copy' : gone ? ' · unavailable' : ''}
                  </span>
                  <span className="pin-strip-text">
                    {gone ? GONE : <InertInline text={entry.preview} />}
                  </span>
                </button>
                <button
                  type="button"
                  className="agent-copy"
                  aria-label={`Unpin pin ${entry.number}`}
                  onClick={() => props.onUnpin(id)}
                >
                  <Cross size={14} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
