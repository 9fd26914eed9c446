// The card strip of a session: one status line for the card it is tied to (its own link, else
// the card its watch names) with the board's numbers, and Change and Clear for the link. The
// time shown is the board's, never the chat's own timer; reading never changes the card.

import { useState, type ReactNode } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { useHasScope } from '../../hooks/scopes';
import { ExternalLink } from '../../ui/kit/ExternalLink';
import { StarGlyph } from '../../ui/kit/glyphs';
import { assigneesFact, cardFacts, useCardDetails, type CardDetailsView } from './cardDetails';
import { cardHref, cardLinkError, setSessionCard, stripCard, type StripCard } from './cardLink';
import { CardLinkDialog } from './CardLinkDialog';
import './boardCards.css';

export const PRIMARY_STAR_TITLE = 'Primary card: the session is named after it';

/** The card number, a link to its page only where the link rule allows it. */
export function CardNumber({
  cardRef,
  url,
  boardUrl,
  label,
}: {
  cardRef: string;
  url: string | undefined;
  boardUrl: string | undefined;
  label: string;
}) {
  const href = cardHref(url, boardUrl);
  if (href === undefined) return <span className="card-number">{cardRef}</span>;
  return (
    <ExternalLink href={href} className="card-number card-number-link" label={label}>
      {cardRef}
    </ExternalLink>
  );
}

export function DonePill({ title = 'Done in Quillet' }: { title?: string }) {
  return (
    <span className="work-pill card-pill" data-status="done" title={title}>
      Done
    </span>
  );
}

/** The strip's whole line for one card, with its actions at the end. */
export function CardStripLine({
  card,
  view,
  boardUrl,
  star,
  actions,
  error,
}: {
  card: StripCard;
  view: CardDetailsView | null;
  boardUrl: string | undefined;
  star?: boolean;
  actions?: ReactNode;
  error?: string | null;
}) {
  const reply = view?.reply;
  const ok = reply?.status === 'ok';
  const facts = cardFacts(view);
  const assigned = assigneesFact(view);
  const link = card.link;
  const tail: string[] = [];
  if (assigned !== undefined) tail.push(assigned);
  if (link?.set_by === 'user') tail.push('Linked by you');
  if (link?.set_by === 'auto') tail.push('Linked automatically');
  if (link !== undefined && !link.checked) tail.push('Not checked yet');
  return (
    <div className="card-strip-line">
      {star === true && (
        <span className="card-star" title={PRIMARY_STAR_TITLE} aria-label={PRIMARY_STAR_TITLE}>
          <StarGlyph size={13} aria-hidden="true" />
        </span>
      )}
      <CardNumber
        cardRef={card.ref}
        url={reply?.url}
        boardUrl={card.watchCard?.board_url ?? boardUrl}
        label={`Open card ${card.ref} in Quillet`}
      />
      {ok && reply.title !== undefined && <span className="card-title">{reply.title}</span>}
      {ok && reply.done === true && <DonePill />}
      <span className="card-facts" data-trouble={!ok || undefined}>
        {[...facts, ...tail].map((fact, i) => (
          <span key={i} className="card-fact">
            {fact}
          </span>
        ))}
        {view?.stale === true && <span className="card-fact card-stale">stale</span>}
      </span>
      {actions !== undefined && <span className="card-strip-actions">{actions}</span>}
      {error !== undefined && error !== null && (
        <span className="card-strip-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}

export function CardStrip({
  pane,
  request,
  sessionName,
  boardUrl,
  details,
  star,
}: {
  pane: Pane;
  request?: ControlRequester | null;
  sessionName?: string;
  /** The workspace's linked board. */
  boardUrl?: string;
  /** A read shared with the Working card tab. */
  details?: CardDetailsView | null;
  star?: boolean;
}) {
  const card = stripCard(pane);
  const agent = useHasScope('agent');
  const own = useCardDetails(
    request,
    pane.id,
    card?.ref ?? null,
    `${card?.link?.set_at ?? ''}|${card?.watchCard?.state ?? ''}`,
    details === undefined && agent,
  );
  const view = details === undefined ? own : details;
  const [changing, setChanging] = useState(false);
  const [refusal, setRefusal] = useState<{ ref: string; text: string } | null>(null);
  const [clearing, setClearing] = useState(false);
  if (card === null || !request || !agent) return null;
  const name = sessionName ?? pane.title;
  const clear = () => {
    if (clearing) return;
    setClearing(true);
    setRefusal(null);
    setSessionCard(request, pane.id, '').then(
      () => setClearing(false),
      (error: unknown) => {
        setClearing(false);
        setRefusal({ ref: card.ref, text: cardLinkError(error, card.ref) });
      },
    );
  };
  return (
    <div className="card-strip" data-testid="card-strip" key={card.ref}>
      <CardStripLine
        card={card}
        view={view}
        boardUrl={boardUrl}
        star={star}
        error={refusal?.ref === card.ref ? refusal.text : null}
        actions={
          <>
            <button type="button" className="button" onClick={() => setChanging(true)}>
              Change
            </button>
            {card.link !== undefined && (
              <button type="button" className="button" disabled={clearing} onClick={clear}>
                Clear
              </button>
            )}
          </>
        }
      />
      {changing && (
        <CardLinkDialog
          paneId={pane.id}
          sessionName={name}
          current={card.ref}
          request={request}
          onClose={() => setChanging(false)}
        />
      )}
    </div>
  );
}
