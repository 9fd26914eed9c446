// The pin rail on the chat's left wall: a numbered chip per pin. A chip jumps to its message, opens
// the kept copy of one that left the history, or (with nothing to open) shows its card. The card
// opens on hover and focus, holds while the focus is inside it, and Escape takes it away.

import { useRef, useState, type KeyboardEvent } from 'react';
import { PinGlyph } from '../../ui/kit/glyphs';
import { useToday } from '../useToday';
import { stampLabel } from '../timeLabels';
import { PIN_NO_COPY, type PinEntry } from './pins';
import { choosePin, pinAuthor, pinChipName, pinUnusable, type PinListProps } from './pinWords';
import { InertInline } from './InertInline';
import './pins.css';

function PinCard({
  entry,
  agentName,
  today,
  at,
  onUnpin,
  onOpenSaved,
}: {
  entry: PinEntry;
  agentName: string;
  today: string;
  at: { x: number; y: number };
  onUnpin: () => void;
  onOpenSaved: () => void;
}) {
  const unusable = pinUnusable(entry);
  return (
    <div
      className="pin-card"
      role="group"
      aria-label={`Pin ${entry.number}`}
      style={{ left: at.x, top: at.y }}
    >
      <p className="pin-card-head">
        <span>{pinAuthor(entry, agentName)}</span>
        <span className="pin-muted">{stampLabel(entry.pin.at, today)}</span>
        {entry.saved && <span className="pin-muted">saved copy</span>}
        {unusable && <span className="pin-muted">unavailable</span>}
      </p>
      <p className="pin-card-text">
        {unusable ? PIN_NO_COPY : <InertInline text={entry.preview} />}
      </p>
      <div className="pin-card-actions">
        {entry.saved && (
          <button type="button" className="button pin-small" onClick={onOpenSaved}>
            Open saved copy
          </button>
        )}
        <button type="button" className="button pin-small" onClick={onUnpin}>
          Unpin
        </button>
      </div>
    </div>
  );
}

export function PinRail(props: PinListProps) {
  const { entries, agentName } = props;
  const today = useToday();
  const [card, setCard] = useState<{ id: string; at: { x: number; y: number } } | null>(null);
  const chips = useRef(new Map<string, HTMLButtonElement>());
  if (entries.length === 0) return null;
  const show = (id: string, item: HTMLElement) => {
    const box = item.getBoundingClientRect();
    setCard({ id, at: { x: box.right, y: box.top } });
  };
  const closeCard = (back: boolean) => {
    const id = card?.id;
    setCard(null);
    if (back && id !== undefined) chips.current.get(id)?.focus();
  };
  return (
    <nav className="pin-rail" aria-label="Pinned messages" data-testid="pin-rail">
      <div className="pin-rail-head">
        <PinGlyph size={14} />
        <span>{entries.length}</span>
      </div>
      <ul className="pin-rail-list">
        {entries.map((entry) => {
          const id = entry.pin.message_id;
          const unusable = pinUnusable(entry);
          return (
            <li
              key={id}
              className="pin-rail-item"
              onPointerEnter={(e) => show(id, e.currentTarget)}
              onPointerLeave={(e) => {
                if (!e.currentTarget.contains(document.activeElement)) setCard(null);
              }}
              onFocus={(e) => show(id, e.currentTarget)}
              onBlur={(e) => {
                if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setCard(null);
              }}
              onKeyDown={(e: KeyboardEvent<HTMLLIElement>) => {
                if (e.key === 'Escape' && card !== null) {
                  e.stopPropagation();
                  closeCard(true);
                }
              }}
            >
              <button
                ref={(el) => {
                  if (el === null) chips.current.delete(id);
                  else chips.current.set(id, el);
                }}
                type="button"
                className="pin-chip"
                data-unusable={unusable || undefined}
                aria-disabled={unusable || undefined}
                aria-label={pinChipName(entry, agentName, today)}
                onClick={(e) => {
                  if (!choosePin(entry, props)) show(id, e.currentTarget.parentElement!);
                }}
                onKeyDown={(e) => {
                  if (unusable && (e.key === 'Delete' || e.key === 'Backspace')) {
                    e.preventDefault();
                    props.onUnpin(id);
                  }
                }}
              >
                {entry.number}
              </button>
              {card?.id === id && (
                <PinCard
                  entry={entry}
                  agentName={agentName}
                  today={today}
                  at={card.at}
                  onUnpin={() => props.onUnpin(id)}
                  onOpenSaved={() => props.onOpenSaved(id)}
                />
              )}
            </li>
          );
        })}
      </ul>
    </nav>
  );
}
