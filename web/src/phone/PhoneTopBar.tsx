// The open session's bar on a phone: back to Home, the session's state, name and shown pane,
// its workspace, branch and model, the cache of the shown pane, and the session's actions.

import { useRef } from 'react';
import type { SessionRef } from '../core/types/machineState';
import { useSessionActions } from '../ui/sessionActions/SessionActions';
import { useSecondClock } from '../ui/kit/secondClock';
import { placeholderTitle, SAMPLE_HAND_TO_AGENT } from '../placeholders/placeholders';
import { useLiveMenu } from '../ui/kit/ContextMenu';
import { ChevronLeft, More } from '../ui/kit/glyphs';
import { usePhoneTopBar } from './phoneTopBarClaim';
import type { PhonePaneCard } from './paneCards';
import { CardCache, StateDot } from './PhonePanes';
import type { PhoneTopBarFacts } from './topBar';
import '../ui/kit/button.css';
import './phone.css';

export interface PhoneTopBarProps {
  facts: PhoneTopBarFacts;
  /** The shown pane's card: its cache reading. */
  card: PhonePaneCard | null;
  /** The open session, whose actions menu the overflow opens. */
  session: SessionRef;
  onBack: () => void;
}

/** The bar's overflow: opens its menu under the button's right edge. */
function OverflowButton({
  label,
  onOpen,
}: {
  label: string;
  onOpen: (at: { x: number; y: number }) => void;
}) {
  return (
    <button
      type="button"
      className="phone-back"
      aria-label={label}
      aria-haspopup="menu"
      onClick={(event) => {
        const box = event.currentTarget.getBoundingClientRect();
        onOpen({ x: box.right, y: box.bottom });
      }}
    >
      <More size={20} />
    </button>
  );
}

export function PhoneTopBar({ facts, card, session, onBack }: PhoneTopBarProps) {
  const now = useSecondClock((at) => (card?.cacheExpiresAt ?? 0) * 1000 > at);
  const actions = useSessionActions();
  // A pane that claimed the bar names itself here, and its items come first in the overflow.
  const claimed = usePhoneTopBar();
  const claim = claimed?.claim ?? null;
  const at = useRef({ x: 0, y: 0 });
  const openClaimMenu = useLiveMenu(
    claim === null
      ? []
      : [
          ...claim.items(),
          ...(actions !== null
            ? [
                { label: '', separator: true },
                { label: 'Session actions', onSelect: () => actions.openMenu(session, at.current) },
              ]
            : []),
        ],
  );
  if (claim !== null)
    return (
      <header className="phone-top-bar" data-claimed="true">
        <button type="button" className="phone-back" aria-label="Back to home" onClick={onBack}>
          <ChevronLeft size={20} />
        </button>
        <div className="phone-identity" data-testid="phone-identity">
          <span className="phone-identity-name">
            <strong>{claim.title}</strong>
          </span>
          <span className="phone-identity-line">{claim.crumbs}</span>
        </div>
        <OverflowButton
          label="More actions"
          onOpen={(point) => {
            at.current = point;
            openClaimMenu({ at: point, label: 'More actions' });
          }}
        />
        <div className="phone-top-bar-sub" ref={claimed?.slotRef} />
      </header>
    );
  return (
    <header className="phone-top-bar">
      <button type="button" className="phone-back" aria-label="Back to home" onClick={onBack}>
        <ChevronLeft size={20} />
      </button>
      <div className="phone-identity" data-testid="phone-identity">
        <span className="phone-identity-name">
          <StateDot state={facts.state} title={facts.stateTitle} />
          <strong>{facts.name}</strong>
          {facts.paneTitle !== null && (
            <span className="phone-identity-pane">{facts.paneTitle}</span>
          )}
        </span>
        <span className="phone-identity-line">
          {facts.workspace}
          {facts.branch !== null && (
            <>
              {' · '}
              {facts.branch}
              {facts.dirty && (
                <span
                  className="phone-dirty"
                  role="img"
                  aria-label="Uncommitted changes"
                  title="Uncommitted changes"
                />
              )}
            </>
          )}
          {facts.model !== null && ` · ${facts.model}`}
        </span>
      </div>
      {facts.terminal && (
        <button
          type="button"
          className="pill-button phone-pill"
          disabled
          title={placeholderTitle(SAMPLE_HAND_TO_AGENT.what)}
        >
          {SAMPLE_HAND_TO_AGENT.label}
        </button>
      )}
      {card !== null && <CardCache card={card} now={now} />}
      {actions !== null && (
        <OverflowButton
          label="Session actions"
          onOpen={(point) => actions.openMenu(session, point)}
        />
      )}
    </header>
  );
}
