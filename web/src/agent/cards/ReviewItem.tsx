// A Codex Auto-review row of the feed: the card for an open denial, else a quiet line.

import { createContext, useContext, useEffect, useRef, useState } from 'react';
import type { ReviewAction } from '../../core/events';
import type { ReviewRow } from '../feedState';
import { Check, Cross, Hourglass, Warning } from '../../ui/kit/glyphs';
import {
  NOT_APPROVABLE,
  REVIEW_CARD_TITLE,
  REVIEW_CONFIRM_TEXT,
  isOpenReview,
  reviewLine,
} from './review';

export interface ReviewAnswer {
  onReview: (reviewId: string, action: ReviewAction) => void;
  disabledReason: string | null;
}

/** How the feed's review cards answer; without it they only show. */
export const ReviewAnswerContext = createContext<ReviewAnswer | null>(null);

// The row objects answered: the reducer replaces a row on every update, so a new object is live.
const sent = new WeakSet<ReviewRow>();

export function ReviewItem({ row }: { row: ReviewRow }) {
  const answer = useContext(ReviewAnswerContext);
  if (!isOpenReview(row)) return <ReviewQuiet row={row} />;
  return (
    <ReviewCard
      key={row.id}
      row={row}
      onReview={answer?.onReview}
      disabledReason={answer === null ? null : answer.disabledReason}
    />
  );
}

function ReviewQuiet({ row }: { row: ReviewRow }) {
  const line = reviewLine(row);
  const Mark = line.mark === 'ok' ? Check : line.mark === 'waiting' ? Hourglass : Cross;
  return (
    <div className="review-line" data-kind="review" data-mark={line.mark}>
      <p className="agent-line">
        <Mark size={14} /> {line.text}
      </p>
      {line.detail !== null && <p className="review-line-detail">{line.detail}</p>}
      {row.approveError !== undefined && (
        <p className="review-line-detail review-error">{row.approveError}</p>
      )}
    </div>
  );
}

function ReviewCard({
  row,
  onReview,
  disabledReason,
}: {
  row: ReviewRow;
  onReview: ReviewAnswer['onReview'] | undefined;
  disabledReason: string | null;
}) {
  const [confirming, setConfirming] = useState(false);
  const [, rerender] = useState(0);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const approveButton = useRef<HTMLButtonElement>(null);
  const opened = useRef(false);
  useEffect(() => {
    if (confirming) {
      opened.current = true;
      confirmButton.current?.focus();
    } else if (opened.current) {
      opened.current = false;
      approveButton.current?.focus();
    }
  }, [confirming]);
  const sending = sent.has(row);
  const dead = onReview === undefined || disabledReason !== null || sending;
  const send = (action: ReviewAction) => {
    if (dead || sent.has(row)) return;
    sent.add(row);
    setConfirming(false);
    rerender((n) => n + 1);
    onReview(row.reviewId, action);
  };
  const refusal = row.approveError ?? (row.approvable ? null : NOT_APPROVABLE);
  const title = disabledReason ?? undefined;
  return (
    <div
      className="dock-card review-card"
      role="group"
      aria-label={REVIEW_CARD_TITLE}
      data-kind="review"
    >
      <div className="dock-card-head">
        <Warning size={16} className="dock-card-warn" />
        <span className="dock-card-title">{REVIEW_CARD_TITLE}</span>
        {row.risk !== undefined && <span className="dock-card-pill">Risk: {row.risk}</span>}
      </div>
      <code className="dock-card-code">{row.summary}</code>
      {row.detail !== undefined && (
        <pre className="dock-card-preview" role="region" aria-label="Action details" tabIndex={0}>
          {row.detail}
        </pre>
      )}
      <p className="dock-card-text">{row.rationale ?? 'Codex gave no reason'}</p>
      {refusal !== null && (
        <p className="dock-card-error" role="alert">
          {refusal}
        </p>
      )}
      {confirming ? (
        <div className="dock-card-confirm" role="group" aria-label="Confirm approve once">
          <p className="dock-card-text">{REVIEW_CONFIRM_TEXT}</p>
          <div className="dock-card-actions">
            <button
              ref={confirmButton}
              type="button"
              className="button button-primary"
              disabled={dead}
              onClick={() => send('approve')}
            >
              Yes, approve once
            </button>
            <button type="button" className="button" onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <div className="dock-card-actions">
          {row.approvable && (
            <button
              ref={approveButton}
              type="button"
              className="button"
              disabled={dead}
              title={title}
              onClick={() => setConfirming(true)}
            >
              Approve once
            </button>
          )}
          <button
            type="button"
            className="button"
            disabled={dead}
            title={title}
            onClick={() => send('dismiss')}
          >
            Dismiss
          </button>
          {sending && (
            <span className="dock-card-hint" role="status">
              Sending…
            </span>
          )}
        </div>
      )}
    </div>
  );
}
