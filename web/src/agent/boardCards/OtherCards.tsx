// The session's other cards under its primary card's strip: one row per card with its status
// pill, Make primary and Remove, who added it, the board's numbers and the sessions on it; the
// foot that adds cards. Removing a card here never changes the card on the board.

import { useEffect, useRef, useState } from 'react';
import { refKey } from '../../core/stateTree';
import type { ControlRequester } from '../../core/types/connection';
import { setDeviceFlag, useDeviceFlag, usePaneMachine } from '../../hooks/useMachines';
import { usePaneFocus, type CardSessions } from '../../sessions/paneFocus';
import { ExternalLink } from '../../ui/kit/ExternalLink';
import { ChevronDown, ChevronRight, Warning } from '../../ui/kit/glyphs';
import {
  clockedFact,
  estimateFact,
  READING_CARD,
  troubleFact,
  type CardDetailsView,
} from './cardDetails';
import {
  addOtherCards,
  cardHref,
  MAX_OTHER_CARDS,
  otherCardError,
  removeOtherCard,
  setSessionCard,
  type SessionCard,
} from './cardLink';
import { CardLinkDialog } from './CardLinkDialog';
import { CardSessionLinks } from './CardSessionLinks';
import './boardCards.css';

export const CARDS_MORE_PREFIX = 'tarvo.panels.cards.more.';

/** Keyed by machine and pane: a pane id is unique only on its own machine. */
export function cardsMoreKey(machineId: string, paneId: string): string {
  return `${CARDS_MORE_PREFIX}${refKey(machineId, paneId)}`;
}

export interface CardPill {
  word: string;
  status: 'open' | 'done' | 'archived' | 'unknown';
}

/** The row's status pill; none before the first read. */
export function otherCardPill(view: CardDetailsView | undefined): CardPill | null {
  if (view === undefined) return null;
  const { reply } = view;
  if (reply.status !== 'ok') return { word: 'Unknown', status: 'unknown' };
  if (reply.done === true) return { word: 'Done', status: 'done' };
  if (reply.archived === true) return { word: 'Archived', status: 'archived' };
  return { word: reply.column ?? 'Open', status: 'open' };
}

const ADDED: Readonly<
  Record<SessionCard['set_by'], { text: string; long: string; title: string }>
> = {
  user: {
    text: 'added by you',
    long: 'Added by you',
    title: 'Added by you: the agent cannot remove it',
  },
  agent: {
    text: 'added by agent',
    long: 'Added by the agent',
    title: 'Added by the agent: you or the agent can remove it',
  },
  auto: {
    text: 'added automatically',
    long: 'Added automatically',
    title: 'Added automatically when the agent took the card in: only you can remove it',
  },
};

export function addedBy(card: SessionCard): { text: string; long: string; title: string } {
  return ADDED[card.set_by];
}

/** "3 added by you, 1 by the agent", with ", 2 automatically" when any were. */
export function addedTally(cards: readonly SessionCard[]): string {
  const count = (by: SessionCard['set_by']) => cards.filter((c) => c.set_by === by).length;
  const auto = count('auto');
  return `${count('user')} added by you, ${count('agent')} by the agent${auto > 0 ? `, ${auto} automatically` : ''}`;
}

/** The facts under a row: the board's numbers with a good read, else what went wrong. */
export function otherCardFacts(
  card: SessionCard,
  view: CardDetailsView | undefined,
): { text: string; warn: boolean }[] {
  if (view === undefined) return [{ text: READING_CARD, warn: false }];
  if (view.reply.status === 'ok') {
    const facts = [estimateFact(view.reply), clockedFact(view.reply)].map((text) => ({
      text,
      warn: false,
    }));
    if (view.stale) facts.push({ text: 'stale', warn: true });
    return facts;
  }
  const facts: { text: string; warn: boolean }[] = [];
  if (!card.checked) facts.push({ text: 'Not checked yet', warn: false });
  facts.push({ text: troubleFact(view) ?? 'Card details unavailable', warn: true });
  return facts;
}

export type OtherCardAction = 'primary' | 'remove';

export interface OtherCardSender {
  pending: string | null;
  error: string | null;
  send(action: OtherCardAction, card: string): void;
}

/** Make primary and Remove: one at a time; the last refusal shows until the next action. */
export function useOtherCardSender(
  request: ControlRequester | null | undefined,
  paneId: string,
): OtherCardSender {
  const [pending, setPending] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return {
    pending,
    error,
    send(action, card) {
      if (!request || pending !== null) return;
      setPending(card);
      setError(null);
      const sent =
        action === 'primary'
          ? setSessionCard(request, paneId, card).then(
              () => null,
              (reason: unknown) => otherCardError(reason, card, 'primary'),
            )
          : removeOtherCard(request, paneId, card);
      void sent.then((refusal) => {
        // An answer after the drawer closed is dropped.
        if (!mounted.current) return;
        setPending(null);
        setError(refusal);
      });
    },
  };
}

export function OtherCardButtons({
  card,
  view,
  primary,
  sender,
  boardUrl,
}: {
  card: SessionCard;
  view: CardDetailsView | undefined;
  primary?: string;
  sender: OtherCardSender | null;
  boardUrl?: string;
}) {
  const href = cardHref(view?.reply.url, boardUrl);
  const missing = view?.reply.status === 'not_found';
  return (
    <span className="card-row-buttons">
      {href !== undefined && (
        <ExternalLink href={href} className="button" label={`Open ${card.ref} in Quillet`}>
          Open
        </ExternalLink>
      )}
      {sender !== null && (
        <>
          <button
            type="button"
            className="button"
            disabled={missing || sender.pending !== null}
            title={
              missing
                ? 'Quillet does not show this card to this machine, so it cannot be the primary'
                : primary !== undefined
                  ? `Make this the session's primary card; ${primary} moves into this list`
                  : "Make this the session's primary card"
            }
            onClick={() => sender.send('primary', card.ref)}
          >
            Make primary
          </button>
          <button
            type="button"
            className="button"
            disabled={sender.pending !== null}
            aria-label={`Remove ${card.ref}`}
            onClick={() => sender.send('remove', card.ref)}
          >
            Remove
          </button>
        </>
      )}
    </span>
  );
}

export function PillMark({ pill }: { pill: CardPill | null }) {
  if (pill === null) return null;
  return (
    <span className="work-pill card-pill" data-status={pill.status}>
      {pill.status === 'unknown' && <Warning size={11} aria-hidden="true" />}
      {pill.word}
    </span>
  );
}

function OtherCardRow({
  card,
  view,
  primary,
  sender,
  boardUrl,
  sessions,
}: {
  card: SessionCard;
  view: CardDetailsView | undefined;
  primary?: string;
  sender: OtherCardSender | null;
  boardUrl?: string;
  sessions?: CardSessions;
}) {
  const added = addedBy(card);
  const title = view?.reply.status === 'ok' ? view.reply.title : undefined;
  return (
    <li className="work-row" data-testid="other-card">
      <div className="work-row-head">
        <PillMark pill={otherCardPill(view)} />
        <span className="card-number">{card.ref}</span>
        {title !== undefined && <span className="card-title">{title}</span>}
        <OtherCardButtons
          card={card}
          view={view}
          primary={primary}
          sender={sender}
          boardUrl={boardUrl}
        />
      </div>
      <div className="card-row-facts">
        <span className="card-fact" title={added.title}>
          {added.text}
        </span>
        {otherCardFacts(card, view).map((fact, i) => (
          <span key={i} className="card-fact" data-warn={fact.warn || undefined}>
            {fact.text}
          </span>
        ))}
      </div>
      <CardSessionLinks sessions={sessions} />
    </li>
  );
}

export function NoPrimaryCard() {
  return (
    <p className="card-no-primary">
      <span className="card-no-primary-lead">No primary card.</span> Make one primary to name the
      session after it.
    </p>
  );
}

export function OtherCardsFoot({
  paneId,
  sessionName,
  count,
  primary,
  request,
}: {
  paneId: string;
  sessionName: string;
  count: number;
  primary?: string;
  request: ControlRequester;
}) {
  const [adding, setAdding] = useState(false);
  const room = MAX_OTHER_CARDS - count;
  return (
    <div className="card-foot">
      <button type="button" className="button" disabled={room <= 0} onClick={() => setAdding(true)}>
        Add a card
      </button>
      <span className="card-foot-hint">
        {room <= 0
          ? `${MAX_OTHER_CARDS} of ${MAX_OTHER_CARDS} other cards. Remove one to add another.`
          : `${count} of ${MAX_OTHER_CARDS} other cards. The agent cannot remove a card you added.`}
      </span>
      {adding && (
        <CardLinkDialog
          paneId={paneId}
          sessionName={sessionName}
          request={request}
          onClose={() => setAdding(false)}
          otherCards={{
            room,
            ...(primary !== undefined ? { primary } : {}),
            add: (cards) => addOtherCards(request, paneId, cards),
          }}
        />
      )}
    </div>
  );
}

/** The sessions on each card, from the shell's pane focus; none outside a shell. */
export function useSessionsOnCards(
  refs: readonly string[],
  paneId: string,
): Map<string, CardSessions> | null {
  const focus = usePaneFocus();
  return focus?.sessionsOnCards?.(refs, paneId) ?? null;
}

export function OtherCards({
  paneId,
  sessionName,
  cards,
  views,
  primary,
  hasStrip,
  request,
  boardUrl,
}: {
  paneId: string;
  sessionName: string;
  cards: readonly SessionCard[];
  views: ReadonlyMap<string, CardDetailsView>;
  primary?: string;
  hasStrip: boolean;
  request?: ControlRequester | null;
  boardUrl?: string;
}) {
  const machineId = usePaneMachine() ?? '';
  const moreKey = cardsMoreKey(machineId, paneId);
  const moreOpen = useDeviceFlag(moreKey, false);
  const sender = useOtherCardSender(request, paneId);
  const sessions = useSessionsOnCards(
    cards.map((c) => c.ref),
    paneId,
  );
  if (cards.length === 0 && !(hasStrip && request)) return null;
  const folds = hasStrip && cards.length >= 2;
  const shown = !folds || moreOpen;
  return (
    <div className="other-cards" data-testid="other-cards">
      {!hasStrip && <NoPrimaryCard />}
      {folds && (
        <button
          type="button"
          className="other-cards-toggle"
          aria-expanded={moreOpen}
          onClick={() => setDeviceFlag(moreKey, !moreOpen)}
        >
          {moreOpen ? (
            <ChevronDown size={12} aria-hidden="true" />
          ) : (
            <ChevronRight size={12} aria-hidden="true" />
          )}
          <span>{`${cards.length} more cards`}</span>
          <span className="other-cards-tally">{addedTally(cards)}</span>
        </button>
      )}
      {shown && cards.length > 0 && (
        <ul className="work-rows" aria-label="Other cards">
          {cards.map((card) => (
            <OtherCardRow
              key={card.ref}
              card={card}
              view={views.get(card.ref)}
              primary={primary}
              sender={request ? sender : null}
              boardUrl={boardUrl}
              sessions={sessions?.get(card.ref)}
            />
          ))}
        </ul>
      )}
      {sender.error !== null && (
        <p className="card-strip-error" role="alert">
          {sender.error}
        </p>
      )}
      {request && (
        <OtherCardsFoot
          paneId={paneId}
          sessionName={sessionName}
          count={cards.length}
          primary={primary}
          request={request}
        />
      )}
    </div>
  );
}
