// The question card: a request that asks the person one or more questions, one shown at a time,
// answered with picks and the person's own text; Skip lets the agent carry on without answers.

import { useEffect, useRef, useState } from 'react';
import type { PermissionQuestion } from '../../core/events';
import type { PermissionRequest } from '../feedState';
import { Check } from '../../ui/kit/glyphs';
import { useCardKeys } from './cardKeys';
import {
  EMPTY_DRAFT,
  completeAnswers,
  draftAnswer,
  nextOpenQuestion,
  takesText,
  togglePick,
  typeText,
  type QuestionDraft,
} from './permission';
import { useOneAnswer, type OnPermission } from './PermissionCard';
import { permissionWait } from './permission';
import { useNow } from '../../hooks/useNow';
import { sourceText } from '../folds';

export interface QuestionCardProps {
  request: PermissionRequest;
  onPermission: OnPermission;
  disabledReason?: string | null;
  requestedAt?: number;
  now?: number;
  /** Said in place of the keys while the answer has not left yet. */
  sendNote?: string;
}

export function QuestionCard({
  request,
  onPermission,
  disabledReason = null,
  requestedAt,
  now,
  sendNote,
}: QuestionCardProps) {
  const questions: PermissionQuestion[] = request.questions ?? [];
  const disabled = disabledReason !== null;
  const [current, setCurrent] = useState(0);
  const [drafts, setDrafts] = useState<QuestionDraft[]>(() => questions.map(() => EMPTY_DRAFT));
  const [lastPicked, setLastPicked] = useState<(string | null)[]>(() => questions.map(() => null));
  const once = useOneAnswer(request.request_id);
  const panel = useRef<HTMLDivElement>(null);
  const [moved, setMoved] = useState(0);
  useEffect(() => {
    if (moved === 0 || panel.current === null) return;
    panel.current.scrollTop = 0;
    panel.current.focus({ preventScroll: true });
  }, [moved]);

  const answers = questions.map((q, i) => draftAnswer(q, drafts[i] ?? EMPTY_DRAFT));
  const complete = completeAnswers(answers);
  const currentAnswered = answers[current] !== null && answers[current] !== undefined;
  const open = answers.filter((a) => a === null).length;

  const clearSecrets = () =>
    setDrafts((ds) => ds.map((d, i) => (questions[i]?.secret === true ? EMPTY_DRAFT : d)));
  const accept = () => {
    if (disabled || once.done()) return;
    if (complete !== null) {
      if (!once.take()) return;
      onPermission(request.request_id, 'allow', false, complete);
      clearSecrets();
      return;
    }
    if (!currentAnswered) return;
    const next = nextOpenQuestion(answers, current);
    if (next !== null) {
      setCurrent(next);
      setMoved((n) => n + 1);
    }
  };
  const skip = () => {
    if (disabled || !once.take()) return;
    onPermission(request.request_id, 'deny', false);
    clearSecrets();
  };
  const { ref: cardRef, onKeyDown: cardKeyDown } = useCardKeys<HTMLDivElement>({
    requestId: request.request_id,
    disabled,
    onAccept: accept,
    onReject: skip,
  });
  const shownNow = useNow(requestedAt !== undefined, now);
  const wait = permissionWait(requestedAt, shownNow);

  const many = questions.length > 1;
  // A worker thread's question, or one whose thread could not be verified, says so.
  const head = sourceText(
    many ? `The agent has ${questions.length} questions` : 'The agent has a question',
    request.origin,
  );
  const name = sourceText(
    many ? 'Questions from the agent' : 'Question from the agent',
    request.origin,
  );
  const question = questions[current];
  const draft = drafts[current] ?? EMPTY_DRAFT;
  const primary = complete !== null || !many ? (many ? 'Send answers' : 'Send answer') : 'Next';
  const keyLine =
    disabledReason ??
    sendNote ??
    (complete !== null
      ? '⏎ send · esc skip'
      : currentAnswered
        ? '⏎ next · esc skip'
        : `${open} left to answer`);
  const setDraft = (next: QuestionDraft) =>
    setDrafts((ds) => ds.map((d, i) => (i === current ? next : d)));
  const preview =
    question?.options.find((o) => o.label === lastPicked[current] && draft.picked.includes(o.label))
      ?.preview ?? null;

  return (
    <div
      ref={cardRef}
      className="dock-card"
      role="dialog"
      aria-label={name}
      tabIndex={-1}
      data-testid="question-card"
      onKeyDown={(event) => {
        if (many && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
          const target = event.target as HTMLElement;
          if (target.getAttribute('role') === 'tab') {
            event.preventDefault();
            const step = event.key === 'ArrowRight' ? 1 : questions.length - 1;
            setCurrent((c) => (c + step) % questions.length);
            return;
          }
        }
        cardKeyDown(event);
      }}
    >
      <div className="dock-card-head">
        <span className="dock-card-title">{head}</span>
        {wait !== '' && <span className="dock-card-wait">{wait}</span>}
      </div>
      {many && (
        <div className="dock-card-tabs" role="tablist" aria-label="Questions">
          {questions.map((q, i) => (
            <button
              key={i}
              type="button"
              role="tab"
              aria-selected={i === current}
              tabIndex={i === current ? 0 : -1}
              className="dock-card-tab"
              onClick={() => setCurrent(i)}
            >
              {answers[i] !== null && <Check size={12} aria-label="answered" />}
              {q.header || `Question ${i + 1}`}
            </button>
          ))}
        </div>
      )}
      {question !== undefined && (
        <div
          ref={panel}
          key={current}
          className="dock-card-panel"
          role={many ? 'tabpanel' : undefined}
          tabIndex={-1}
        >
          <p className="dock-card-question">{question.question}</p>
          {question.multi_select === true && (
            <p className="dock-card-hint">Choose any that apply</p>
          )}
          {question.options.length > 0 && (
            <div className="dock-card-options">
              {question.options.map((o) => (
                <button
                  key={o.label}
                  type="button"
                  className="dock-card-option"
                  aria-pressed={draft.picked.includes(o.label)}
                  disabled={disabled}
                  title={disabledReason ?? undefined}
                  onClick={() => {
                    setDraft(togglePick(question, draft, o.label));
                    setLastPicked((l) => l.map((v, i) => (i === current ? o.label : v)));
                  }}
                >
                  <span className="dock-card-option-label">{o.label}</span>
                  {o.description !== undefined && (
                    <span className="dock-card-option-detail">{o.description}</span>
                  )}
                </button>
              ))}
            </div>
          )}
          {preview !== null && <pre className="dock-card-preview">{preview}</pre>}
          {takesText(question) && (
            <input
              className="field dock-card-field"
              type={question.secret === true ? 'password' : 'text'}
              autoComplete="off"
              maxLength={2000}
              placeholder={question.options.length === 0 ? 'Your answer' : 'Something else'}
              aria-label={`Your own answer to: ${question.question}`}
              disabled={disabled}
              value={draft.other}
              onChange={(e) => setDraft(typeText(question, draft, e.target.value))}
            />
          )}
        </div>
      )}
      <div className="dock-card-actions">
        <button
          type="button"
          className="button button-primary"
          disabled={disabled || !currentAnswered}
          title={disabledReason ?? undefined}
          onClick={accept}
        >
          {primary}
        </button>
        <span className="dock-card-spacer" />
        <button
          type="button"
          className="button"
          disabled={disabled}
          title={disabledReason ?? 'The agent carries on without an answer'}
          onClick={skip}
        >
          Skip
        </button>
      </div>
      <p className="dock-card-keys" role={sendNote !== undefined ? 'status' : undefined}>
        {keyLine}
      </p>
    </div>
  );
}
