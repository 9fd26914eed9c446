// The question an agent set with its question tag, shown above the message box with its
// options. A press sends the option as the person's own next message through the message box's
// send path, which clears the tag on the daemon as a typed answer would.

import { useEffect, useRef, useState } from 'react';
import type { Pane } from '../../core/types/machineState';
import { useScopeDenial } from '../../hooks/scopes';

export const QUESTION_MAX_CHARS = 1000;
export const QUESTION_OPTIONS_MAX = 6;
export const QUESTION_OPTION_MAX_CHARS = 120;

export interface SessionQuestion {
  question: string;
  options: string[];
}

const codePoints = (text: string) => [...text].length;

export function sessionQuestion(
  pane: Pick<Pane, 'tag' | 'question' | 'question_options'>,
): SessionQuestion | null {
  const question = pane.question;
  if (pane.tag !== 'question' || typeof question !== 'string' || question.trim() === '')
    return null;
  if (codePoints(question) > QUESTION_MAX_CHARS) return null;
  const raw: unknown = pane.question_options;
  const options = (Array.isArray(raw) ? raw : [])
    .filter(
      (o): o is string =>
        typeof o === 'string' &&
        o.trim() !== '' &&
        !o.includes('\n') &&
        codePoints(o) <= QUESTION_OPTION_MAX_CHARS,
    )
    .slice(0, QUESTION_OPTIONS_MAX);
  return { question, options };
}

const questionKey = (q: SessionQuestion) => JSON.stringify([q.question, q.options]);

export function QuestionTagBanner({
  pane,
  onAnswer,
}: {
  pane: Pane;
  /** Sends the text as the person's message; false when it did not go out. */
  onAnswer: (text: string) => boolean;
}) {
  const denial = useScopeDenial('agent');
  const asked = sessionQuestion(pane);
  const key = asked === null ? null : questionKey(asked);
  // The question whose answer went out; forgotten once the tag clears or another replaces it.
  const [answered, setAnswered] = useState<string | null>(null);
  const sent = useRef<string | null>(null);
  if (answered !== null && answered !== key) setAnswered(null);
  useEffect(() => {
    if (sent.current !== key) sent.current = null;
  }, [key]);
  if (asked === null || key === null) return null;
  const done = answered === key;
  const answer = (option: string) => {
    // Two presses inside one frame send one message.
    if (denial !== null || sent.current === key) return;
    sent.current = key;
    if (onAnswer(option)) setAnswered(key);
    else sent.current = null;
  };
  return (
    <section className="question-tag" aria-label="Question for you" data-testid="question-tag">
      <p className="question-tag-text">{asked.question}</p>
      {asked.options.length > 0 && (
        <div className="question-tag-options">
          {asked.options.map((option, i) => (
            <button
              key={`${i}:${option}`}
              type="button"
              className="button"
              disabled={done || denial !== null}
              title={denial ?? undefined}
              onClick={() => answer(option)}
            >
              {option}
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
