// The head line of one machine in the page's machine list: the name it is shown under and the
// marks that qualify it.

import '../ui/marks.css';
import './machineLine.css';

export const UNCONFIRMED_LABEL = 'Identity not confirmed';
export const UNCONFIRMED_HINT =
  'This machine answered under a new identity or certificate. Nothing reaches it across machines until the change is confirmed.';

export function MachineLine({
  id,
  name,
  unconfirmed,
}: {
  id: string;
  name: string;
  unconfirmed: boolean;
}) {
  return (
    <span className="machine-line">
      <span className="machine-line-name" data-testid={`${id}-name`}>
        {name}
      </span>
      {unconfirmed && (
        <span
          className="pill machine-line-mark-warn"
          data-testid={`${id}-unconfirmed`}
          title={UNCONFIRMED_HINT}
        >
          {UNCONFIRMED_LABEL}
        </span>
      )}
    </span>
  );
}
