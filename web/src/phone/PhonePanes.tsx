// The phone's pane stack over a split session: a strip of chips naming each pane, then one card
// per pane with what it is doing; a chip or a card picks the pane the screen shows.

import { CacheChip } from '../ui/sidebar/ActiveRow';
import { useSecondClock } from '../ui/kit/secondClock';
import { Warning } from '../ui/kit/glyphs';
import { VendorGlyph, vendorLabel } from '../ui/marks/marks';
import { useTabList } from '../ui/kit/useTabList';
import type { PhonePaneCard } from './paneCards';
import '../ui/kit/button.css';
import './phone.css';

export interface PhonePanesProps {
  panes: readonly PhonePaneCard[];
  workspace: string | null;
  /** The pane shown; null shows the first. */
  selectedId: string | null;
  onSelect: (paneId: string) => void;
  /** The id of the element showing the picked pane. */
  panelId: string;
}

const glyphOf = (card: PhonePaneCard) =>
  card.kind === 'agent' ? (card.vendor ?? 'agent') : card.kind;

/** The cache reading of an agent pane, when there is one. */
export function CardCache({ card, now }: { card: PhonePaneCard; now: number }) {
  if (card.kind !== 'agent') return null;
  if (card.vendor === 'codex') {
    const text =
      card.cacheReadShare === null
        ? 'cache unknown'
        : `${Math.round(card.cacheReadShare * 100)}% cached`;
    return <span className="phone-pane-cache">{text}</span>;
  }
  if (card.cacheExpiresAt === null) return null;
  return (
    <span className="phone-pane-cache">
      <CacheChip expiresAt={card.cacheExpiresAt} estimated={card.cacheEstimated} now={now} />
      {card.cacheEstimated && <span className="phone-pane-est">est</span>}
    </span>
  );
}

/** A state as a dot, named by its title. */
export function StateDot({ state, title }: { state: string; title: string }) {
  return (
    <span className="state-dot" data-state={state} role="img" aria-label={title} title={title} />
  );
}

export function PhonePanes({ panes, workspace, selectedId, onSelect, panelId }: PhonePanesProps) {
  const ids = panes.map((card) => card.id);
  const shown = selectedId !== null && ids.includes(selectedId) ? selectedId : (ids[0] ?? null);
  const { listProps, tabProps } = useTabList({ ids, picked: shown, onPick: onSelect, panelId });
  const now = useSecondClock((at) => panes.some((card) => (card.cacheExpiresAt ?? 0) * 1000 > at));
  if (panes.length < 2) return null;
  return (
    <section className="phone-panes" aria-label="Panes">
      <header className="phone-panes-head">
        <h2>Panes</h2>
        <span>
          {panes.length} open{workspace !== null ? ` · ${workspace}` : ''}
        </span>
      </header>
      <div className="phone-pane-chips" aria-label="Open panes" {...listProps}>
        {panes.map((card) => (
          <button
            key={card.id}
            type="button"
            className="pill-button phone-pane-chip"
            {...tabProps(card.id)}
          >
            <VendorGlyph vendor={glyphOf(card)} decorative />
            <span className="phone-pane-chip-title">{card.title}</span>
            {card.state !== 'idle' && <StateDot state={card.state} title={card.stateTitle} />}
          </button>
        ))}
      </div>
      <ul className="phone-pane-cards">
        {panes.map((card) => (
          <li key={card.id}>
            <button
              type="button"
              className="phone-pane-card"
              aria-label={`Open ${card.title}, ${vendorLabel(glyphOf(card))}`}
              aria-current={card.id === shown || undefined}
              data-state={card.state}
              onClick={() => onSelect(card.id)}
            >
              <span className="phone-pane-card-head">
                <VendorGlyph vendor={glyphOf(card)} decorative />
                <span className="phone-pane-card-title">{card.title}</span>
                {card.state !== 'idle' && <StateDot state={card.state} title={card.stateTitle} />}
                <CardCache card={card} now={now} />
              </span>
              {card.kind === 'agent' && (
                <>
                  {card.meta !== '' && <span className="phone-pane-card-meta">{card.meta}</span>}
                  {card.lastText !== '' && (
                    <span className="phone-pane-card-text">{card.lastText}</span>
                  )}
                  {card.waitLabel !== null && (
                    <span className="phone-pane-card-wait">
                      <Warning size={12} />
                      {card.waitLabel}
                    </span>
                  )}
                </>
              )}
              {card.kind === 'terminal' && (
                <>
                  {card.meta !== '' && <span className="phone-pane-card-meta">{card.meta}</span>}
                  {card.lastText !== '' && (
                    <span className="phone-pane-card-text phone-pane-card-output">
                      {card.lastText}
                    </span>
                  )}
                </>
              )}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
