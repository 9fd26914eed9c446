// A machine card's place in the fleet: the fleet wording line in its tone, and the inline confirm
// of Remove from fleet, which tombstones the member's field through the fleet writer. Only the
// target's own "saved" makes it leave; every other answer is said on the card.

import './fleet.css';
import { useState } from 'react';
import { removeOutcome, type FleetCard, type FleetWrite } from '../../fleet/fleetView';
import { removeFromFleetItemNote } from '../../machines/fleetWords';

export function FleetCardLine(props: {
  id: string;
  name: string;
  fleet: string;
  card: FleetCard;
  write: FleetWrite;
  nameOf: (id: string) => string;
  removing: boolean;
  onRemoving: (on: boolean) => void;
}) {
  const { card, name } = props;
  const [busy, setBusy] = useState(false);
  const [said, setSaid] = useState<{ text: string; alert: boolean } | null>(null);
  const field = card.memberField;
  const remove = () => {
    if (field === undefined) return;
    setBusy(true);
    setSaid(null);
    props.write({ [field]: 'none' }).then(
      (results) => {
        setBusy(false);
        const outcome = removeOutcome(results, props.id, name, props.nameOf);
        if (outcome.kind === 'done') {
          props.onRemoving(false);
          if (outcome.notice !== undefined) setSaid({ text: outcome.notice, alert: false });
        } else {
          setSaid({ text: outcome.text, alert: outcome.kind === 'error' });
        }
      },
      (error: unknown) => {
        setBusy(false);
        setSaid({ text: error instanceof Error ? error.message : String(error), alert: true });
      },
    );
  };
  return (
    <>
      <span className={`fleet-card-tone fleet-tone-${card.tone}`} data-fleet-card={card.kind}>
        {card.line}
      </span>
      {props.removing && field !== undefined && (
        <div
          className="machine-forget fleet-remove"
          role="group"
          aria-label={`Remove ${name} from fleet`}
        >
          <p className="machine-note">{removeFromFleetItemNote(name, props.fleet)}</p>
          <div className="machine-forget-actions">
            <button
              type="button"
              className="button"
              onClick={() => {
                props.onRemoving(false);
                setSaid(null);
              }}
            >
              Cancel
            </button>
            <button
              type="button"
              className="button button-danger"
              aria-label={`Remove ${name} from fleet`}
              disabled={busy}
              onClick={remove}
            >
              Remove from fleet
            </button>
          </div>
        </div>
      )}
      {said !== null && (
        <p
          className={`fleet-card-said ${said.alert ? 'settings-field-error' : 'machine-note'}`}
          role={said.alert ? 'alert' : 'status'}
        >
          {said.text}
        </p>
      )}
    </>
  );
}
