// Quoting from the transcript: while the document's selection lies inside the feed area a
// "Quote" button floats over it (an overlay, so the gesture never moves the text under the
// pointer); pressing it opens a small form for a remark, and adding stores the passage in the
// pane's draft for the next message.

import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { addDraftQuote, MAX_QUOTE_CHARS, type PaneRef } from '../drafts';

export const QUOTE_LIMIT_NOTICE = 'Quote limit reached: send or remove a quote first.';
const SHORT_CHARS = 60;

/** The selection's text when it lies inside `area` and is not blank, else null. */
function selectionIn(area: HTMLElement | null): string | null {
  const selection = document.getSelection();
  if (area === null || selection === null || selection.rangeCount === 0) return null;
  const { anchorNode, focusNode } = selection;
  if (anchorNode === null || focusNode === null) return null;
  if (!area.contains(anchorNode) || !area.contains(focusNode)) return null;
  const text = selection.toString();
  return text.trim() === '' ? null : text;
}

export function QuoteRemark({
  passage,
  onAdd,
  onCancel,
  notice,
}: {
  passage: string;
  onAdd: (remark: string) => void;
  onCancel: () => void;
  notice: string | null;
}) {
  const [remark, setRemark] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus({ preventScroll: true });
  }, []);
  const trimmed = passage.trim();
  const flat = trimmed.replace(/\s+/g, ' ');
  const short = flat.length > SHORT_CHARS ? flat.slice(0, SHORT_CHARS) : flat;
  return (
    <form
      className="quote-remark"
      aria-label="Quote with a remark"
      onSubmit={(event) => {
        event.preventDefault();
        onAdd(remark);
      }}
    >
      <p className="quote-remark-passage" title={trimmed}>
        {`Quoting "${short}"`}
      </p>
      {trimmed.length > MAX_QUOTE_CHARS && (
        <p className="quote-remark-note" role="status">
          {`Cut to the first ${MAX_QUOTE_CHARS.toLocaleString('en-US')} characters`}
        </p>
      )}
      <input
        ref={field}
        className="quote-remark-field"
        aria-label="Remark on the quote"
        placeholder="Add a remark (optional)"
        value={remark}
        onChange={(event) => setRemark(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Escape') return;
          event.preventDefault();
          event.stopPropagation();
          onCancel();
        }}
      />
      {notice !== null && (
        <p className="quote-remark-notice" role="alert">
          {notice}
        </p>
      )}
      <div className="quote-remark-actions">
        <button type="submit" className="button button-primary">
          Add quote
        </button>
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}

/**
 * The quote overlay of a feed area: `area` is the element the selection must lie in, `pane` the
 * draft the quote goes to, `allowed` whether quoting is possible now (the agent scope held).
 */
export function useFeedQuote(
  area: RefObject<HTMLElement | null>,
  pane: PaneRef | null,
  allowed: boolean,
): { overlay: React.ReactNode; startQuote: (text: string) => void; canQuote: boolean } {
  const canQuote = allowed && pane !== null;
  const [selected, setSelected] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // When quoting stops being possible, a pending quote and its notice go.
  const [wasAllowed, setWasAllowed] = useState(canQuote);
  if (wasAllowed !== canQuote) {
    setWasAllowed(canQuote);
    if (!canQuote) {
      setPending(null);
      setNotice(null);
    }
  }
  useEffect(() => {
    if (!canQuote) return;
    const read = () => setSelected(selectionIn(area.current));
    document.addEventListener('selectionchange', read);
    return () => document.removeEventListener('selectionchange', read);
  }, [area, canQuote]);

  const startQuote = useCallback(
    (text: string) => {
      if (!canQuote || text.trim() === '') return;
      setNotice(null);
      setPending(text);
    },
    [canQuote],
  );
  const add = (remark: string) => {
    if (pane === null || pending === null) return;
    if (!addDraftQuote(pane, pending, remark)) {
      setNotice(QUOTE_LIMIT_NOTICE);
      return;
    }
    setPending(null);
    setNotice(null);
    document.getSelection()?.removeAllRanges();
  };

  const overlay = !canQuote ? null : (
    <>
      {selected !== null && pending === null && (
        <button
          type="button"
          className="button quote-button"
          // Pressing keeps the selection where it is.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => startQuote(selected)}
        >
          Quote
        </button>
      )}
      {pending !== null && (
        <QuoteRemark
          passage={pending}
          notice={notice}
          onAdd={add}
          onCancel={() => {
            setPending(null);
            setNotice(null);
          }}
        />
      )}
    </>
  );
  return { overlay, startQuote, canQuote };
}
