// The review of a share: one question per setting the members hold differently, answered from
// the defaults, then the run that mints on the lead and joins the others. The dialog cannot be
// closed while the run is out; its result stays until it is closed.

import { useId, useRef, useState } from 'react';
import { foreignText } from '../../../core/text';
import {
  defaultAnswers,
  joinNames,
  shareQuestions,
  sharePlan,
  type ShareAnswers,
  type ShareQuestion,
} from '../../../workspaces/shareMerge';
import {
  readShareMembers,
  runShare,
  shareDone,
  type ShareProgress,
} from '../../../workspaces/shareRun';
import { reconcileNow } from '../../../workspaces/projectCarrier';
import { DialogShell } from '../../kit/DialogShell';
import {
  closeShareReview,
  markShareRunning,
  reopenShareReview,
  useShareReview,
  type OpenReview,
} from './shareReview';
import '../../kit/controls.css';
import '../../sessionActions/sessionDialogs.css';

export { closeShareReview };

/** An option's words as another machine wrote them, made fit to show. */
const WORDS_MAX = 200;

export function ShareReviewHost() {
  const review = useShareReview();
  if (review === null) return null;
  return <ShareReview key={review.version} review={review} />;
}

function ShareReview({ review }: { review: OpenReview }) {
  const ids = useId();
  const title = useRef<HTMLParagraphElement | null>(null);
  const [questions] = useState<ShareQuestion[]>(() => shareQuestions(review.members));
  const [answers, setAnswers] = useState<ShareAnswers>(() => defaultAnswers(questions));
  const [progress, setProgress] = useState<ShareProgress | null>(null);
  const [busy, setBusy] = useState(false);
  const names = review.members.map((m) => m.machineName);
  const ran = progress !== null;
  const done = shareDone(progress);

  const share = () => {
    if (busy || done) return;
    setBusy(true);
    markShareRunning();
    const plan = sharePlan(review.members, answers);
    void runShare(review.members, plan, progress, {
      now: () => Date.now(),
      reread: (members) =>
        readShareMembers(
          members.map((m) => ({
            machineId: m.machineId,
            machineName: m.machineName,
            workspace: m.workspace,
            request: m.request,
          })),
        ),
      reconcile: reconcileNow,
    }).then((next) => {
      setBusy(false);
      if (next.stale !== undefined) {
        // A stale run wrote nothing: the review starts over with what the members hold now.
        reopenStale(review, next.stale.members, next.stale.machineName);
        return;
      }
      setProgress(next);
    });
  };

  const shared =
    progress?.projectId === undefined
      ? []
      : review.members.filter((m) => !Object.hasOwn(progress.left, m.machineId));
  return (
    <DialogShell
      title={`Share ${review.name} across machines`}
      width="regular"
      scrim="above"
      closable
      closeDisabled={busy}
      focusRef={title}
      returnFocus={review.returnFocus}
      onCancel={() => {
        if (!busy) closeShareReview();
      }}
    >
      <div className="dialog-form share-review">
        {review.notice !== undefined && (
          <p className="start-help" role="status">
            {review.notice}
          </p>
        )}
        <p ref={title} tabIndex={-1} className="dialog-body share-review-intro">
          {questions.length === 0
            ? `Every setting is the same on ${joinNames(names)}.`
            : 'Pick the value each setting takes on every machine. Sessions stay where they are.'}
        </p>
        {questions.map((q) => (
          <fieldset key={q.id} className="share-question" disabled={ran || busy}>
            <legend className="dialog-field-label">
              {q.type === 'standing' ? `${q.label}, on ${joinNames(q.machines)} only` : q.label}
            </legend>
            {(q.type === 'pick'
              ? q.options.map((o) => ({
                  key: o.key,
                  label: `${foreignText(o.words, WORDS_MAX)} (${joinNames(o.machines)})`,
                }))
              : [
                  { key: 'keep', label: 'Keep on every machine' },
                  { key: 'drop', label: 'Drop' },
                ]
            ).map((choice) => (
              <label key={choice.key} className="continue-changes-option">
                <input
                  type="radio"
                  name={`${ids}-${q.id}`}
                  checked={answers[q.id] === choice.key}
                  onChange={() => setAnswers((was) => ({ ...was, [q.id]: choice.key }))}
                />
                {choice.label}
              </label>
            ))}
          </fieldset>
        ))}
        {shared.length > 1 && (
          <p className="start-help" role="status">
            {`Shared on ${joinNames(shared.map((m) => m.machineName))}.`}
          </p>
        )}
        {review.members
          .filter((m) => progress !== null && Object.hasOwn(progress.left, m.machineId))
          .map((m) => (
            <p key={m.machineId} className="dialog-field-error">
              {`${m.machineName} stayed out: ${progress?.left[m.machineId] ?? ''}`}
            </p>
          ))}
        {progress?.error !== undefined && (
          <p className="dialog-field-error" role="alert">
            {progress.error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" disabled={busy} onClick={closeShareReview}>
            {ran ? 'Close' : 'Cancel'}
          </button>
          {!done && (
            <button
              type="button"
              className="button button-primary"
              disabled={busy}
              aria-busy={busy || undefined}
              onClick={share}
            >
              {ran ? 'Retry' : 'Share'}
            </button>
          )}
        </div>
      </div>
    </DialogShell>
  );
}

function reopenStale(review: OpenReview, members: OpenReview['members'], machine: string) {
  reopenShareReview(
    review.groupKey,
    members,
    `Something changed on ${machine} since you opened this review.`,
    true,
  );
}
