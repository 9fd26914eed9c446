// The compact style of the Working card drawer: a row of chips, the primary first, and the full
// line of the chosen card under them. Choosing a chip sends nothing.

import { useState } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import type { Pane } from '../../core/types/machineState';
import { StarGlyph, Warning } from '../../ui/kit/glyphs';
import { cardTrouble, type CardDetailsView } from './cardDetails';
import { stripCard, type SessionCard } from './cardLink';
import { CardStrip, CardStripLine, PRIMARY_STAR_TITLE } from './CardStrip';
import {
  addedBy,
  NoPrimaryCard,
  OtherCardButtons,
  OtherCardsFoot,
  otherCardPill,
  useOtherCardSender,
} from './OtherCards';
import './boardCards.css';

interface Chip {
  ref: string;
  primary: boolean;
  view: CardDetailsView | null | undefined;
  attention: boolean;
  word?: string;
}

/** A chip's accessible name: its number, "primary card", its status word, "needs attention". */
export function chipName(chip: Chip): string {
  return [
    chip.ref,
    chip.primary ? 'primary card' : undefined,
    chip.word,
    chip.attention ? 'needs attention' : undefined,
  ]
    .filter((part): part is string => part !== undefined)
    .join(', ');
}

export function CardSwitcher({
  pane,
  sessionName,
  cards,
  views,
  details,
  request,
  boardUrl,
}: {
  pane: Pane;
  sessionName: string;
  cards: readonly SessionCard[];
  views: ReadonlyMap<string, CardDetailsView>;
  details: CardDetailsView | null;
  request?: ControlRequester | null;
  boardUrl?: string;
}) {
  const primary = stripCard(pane);
  const sender = useOtherCardSender(request, pane.id);
  const [chosen, setChosen] = useState<string | null>(null);
  const chips: Chip[] = [
    ...(primary === null
      ? []
      : [
          {
            ref: primary.ref,
            primary: true,
            view: details,
            attention: cardTrouble(details ?? undefined, primary.link?.checked ?? true) !== null,
          },
        ]),
    ...cards.map((card) => ({
      ref: card.ref,
      primary: false,
      view: views.get(card.ref),
      attention: cardTrouble(views.get(card.ref), card.checked) !== null,
    })),
  ].map((chip) => {
    const pill = otherCardPill(chip.view ?? undefined);
    const word = pill === null || pill.status === 'open' ? undefined : pill.word;
    return word === undefined ? chip : { ...chip, word };
  });
  // A chosen card that leaves falls back to the first.
  const current = chips.find((chip) => chip.ref === chosen) ?? chips[0];
  const other = cards.find((card) => card.ref === current?.ref);
  return (
    <div className="card-switcher" data-testid="card-switcher">
      {primary === null && <NoPrimaryCard />}
      <div className="card-chips" role="group" aria-label="Cards of this session">
        {chips.map((chip) => (
          <button
            key={chip.ref}
            type="button"
            className="card-chip"
            aria-pressed={chip === current}
            aria-label={chipName(chip)}
            onClick={() => setChosen(chip.ref)}
          >
            {chip.primary && (
              <span className="card-star" title={PRIMARY_STAR_TITLE}>
                <StarGlyph size={12} aria-hidden="true" />
              </span>
            )}
            <span>{chip.ref}</span>
            {chip.attention ? (
              <Warning size={11} aria-hidden="true" className="card-chip-warn" />
            ) : (
              chip.word !== undefined && <span className="card-chip-word">{chip.word}</span>
            )}
          </button>
        ))}
      </div>
      {current?.primary === true ? (
        <CardStrip
          pane={pane}
          request={request}
          sessionName={sessionName}
          boardUrl={boardUrl}
          details={details}
          star
        />
      ) : (
        other !== undefined && (
          <div className="card-strip">
            <CardStripLine
              card={{ ref: other.ref }}
              view={views.get(other.ref) ?? null}
              boardUrl={boardUrl}
              actions={
                <>
                  <span className="card-fact" title={addedBy(other).title}>
                    {addedBy(other).long}
                  </span>
                  {!other.checked && <span className="card-fact">Not checked yet</span>}
                  <OtherCardButtons
                    card={other}
                    view={views.get(other.ref)}
                    primary={primary?.ref}
                    sender={request ? sender : null}
                    boardUrl={boardUrl}
                  />
                </>
              }
              error={sender.error}
            />
          </div>
        )
      )}
      {request && (
        <OtherCardsFoot
          paneId={pane.id}
          sessionName={sessionName}
          count={cards.length}
          primary={primary?.ref}
          request={request}
        />
      )}
    </div>
  );
}
