// What the babysit and schedule inspectors share: one request at a time (a click while one is
// out does nothing; a refusal is noted with what failed) and the inline ask before an action that
// ends something, which Escape or Back leaves.

import { useRef, useState, type KeyboardEvent } from 'react';
import { errorText } from '../core/text';

export function useOneRequest(noteError: (text: string) => void) {
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const run = (work: () => Promise<unknown>, failure: string, after?: () => void) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    work().then(
      () => {
        inFlight.current = false;
        setBusy(false);
        after?.();
      },
      (error: unknown) => {
        inFlight.current = false;
        setBusy(false);
        noteError(`${failure}: ${errorText(error)}`);
      },
    );
  };
  const busyProps = { 'aria-disabled': busy || undefined };
  return { inFlight, run, busyProps };
}

export function WatchConfirm({
  label,
  question,
  action,
  busyProps,
  onConfirm,
  onBack,
}: {
  label: string;
  question: string;
  action: string;
  busyProps: { 'aria-disabled': true | undefined };
  onConfirm: () => void;
  onBack: () => void;
}) {
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    event.nativeEvent.stopImmediatePropagation();
    onBack();
  };
  return (
    <div className="watch-confirm" role="group" aria-label={label} onKeyDown={onKey}>
      <p>{question}</p>
      <div className="watch-actions">
        <button type="button" className="button button-danger" {...busyProps} onClick={onConfirm}>
          {action}
        </button>
        <button type="button" className="button" data-confirm-back onClick={onBack}>
          Back
        </button>
        <span className="watch-hint">esc back</span>
      </div>
    </div>
  );
}
