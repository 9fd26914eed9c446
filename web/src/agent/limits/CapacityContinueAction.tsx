// "Continue" on the capacity error row the daemon can recover: one request, the button greyed
// while it is out; a refusal shows under it and gives the button back, for the daemon decides
// whether the offer still stands.

import { createContext, useContext, useState } from 'react';
import { refusalText } from '../../core/controlError';
import type { FeedRow } from '../feedState';
import { offersContinue, type CapacityContinueOffer } from './pool';
import './limits.css';

/** The pane's offer, for the feed's error rows. */
export const CapacityOfferContext = createContext<CapacityContinueOffer | null>(null);

export function CapacityContinueAction({ offer }: { offer: CapacityContinueOffer }) {
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <div className="capacity-continue">
      <button
        type="button"
        className="button button-primary"
        disabled={sending}
        onClick={() => {
          setSending(true);
          setError(null);
          offer.send().then(
            () => setSending(false),
            (reason: unknown) => {
              setSending(false);
              setError(refusalText(reason));
            },
          );
        }}
      >
        Continue
      </button>
      {error !== null && (
        <span className="capacity-continue-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}

/** The action of an error row, when the pane's offer belongs to it. */
export function CapacityRowAction({ row }: { row: FeedRow }) {
  const offer = useContext(CapacityOfferContext);
  if (offer === null || !offersContinue(row, offer)) return null;
  return <CapacityContinueAction offer={offer} />;
}
