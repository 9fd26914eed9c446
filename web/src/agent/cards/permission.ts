// The rules of the permission and question cards: which answers a request may take, the wait
// line, and how a question's draft becomes its answer.

import type { PermissionQuestion, QuestionAnswers } from '../../core/events';
import type { PermissionRequest } from '../feedState';
import { MAX_ANSWER_LENGTH } from '../../core/events';

type Request = Pick<PermissionRequest, 'decisions' | 'suggestions' | 'scope_options'>;
export type Decision = 'allow' | 'allow_always' | 'deny' | 'cancel';

/** With a decisions list, membership decides; without one, the older contract. */
export function offersDecision(request: Request, decision: Decision): boolean {
  if (request.decisions !== undefined) return request.decisions.includes(decision);
  if (decision === 'allow_always') return request.suggestions.length > 0;
  return decision === 'allow' || decision === 'deny';
}

export function offersAlways(request: Request): boolean {
  return (
    offersDecision(request, 'allow_always') || request.scope_options?.includes('session') === true
  );
}

/** The line under "Allow always", or null when no always answer is offered. */
export function alwaysHint(request: Request): string | null {
  if (!offersAlways(request)) return null;
  return request.scope_options?.includes('session') === true ? 'for this session' : 'this command';
}

const two = (n: number) => String(n).padStart(2, '0');

/** "14:02:53 · 14s": the local time of the request and the whole seconds waited. */
export function permissionWait(requestedAt: number | undefined, now: number): string {
  if (requestedAt === undefined || !Number.isFinite(requestedAt)) return '';
  const at = new Date(requestedAt);
  const waited = Math.max(0, Math.floor((now - requestedAt) / 1000));
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())} · ${waited}s`;
}

export function hasQuestions(request: Pick<PermissionRequest, 'questions'>): boolean {
  return request.questions !== undefined && request.questions.length > 0;
}

export interface QuestionDraft {
  picked: string[];
  other: string;
}

export const EMPTY_DRAFT: QuestionDraft = Object.freeze({ picked: [], other: '' }) as QuestionDraft;

/** Whether the question takes the person's own text. */
export function takesText(question: PermissionQuestion): boolean {
  return question.options.length === 0 || question.other !== false;
}

/** The answer a draft gives, or null while it gives none. */
export function draftAnswer(question: PermissionQuestion, draft: QuestionDraft): string[] | null {
  const raw = question.secret === true ? draft.other : draft.other.trim();
  const text = takesText(question) && raw.trim() !== '' ? raw.slice(0, MAX_ANSWER_LENGTH) : '';
  const picked = question.options.map((o) => o.label).filter((l) => draft.picked.includes(l));
  if (question.multi_select === true) {
    const all = text !== '' && !picked.includes(text) ? [...picked, text] : picked;
    return all.length > 0 ? all : null;
  }
  const first = picked[0];
  if (first !== undefined) return [first];
  return text !== '' ? [text] : null;
}

/** The next unanswered question after `from`, wrapping; null when every one is answered. */
export function nextOpenQuestion(
  answers: readonly (string[] | null)[],
  from: number,
): number | null {
  const n = answers.length;
  for (let step = 1; step <= n; step++) {
    const i = (from + step) % n;
    if (answers[i] === null) return i;
  }
  return null;
}

/** Every answer, once each question has one. */
export function completeAnswers(answers: readonly (string[] | null)[]): QuestionAnswers | null {
  return answers.every((a): a is string[] => a !== null) ? answers.map((a) => [...a]) : null;
}

/** A pick pressed: a multi-select toggles it; a single choice takes it, or drops it when it was taken. */
export function togglePick(
  question: PermissionQuestion,
  draft: QuestionDraft,
  label: string,
): QuestionDraft {
  const on = draft.picked.includes(label);
  if (question.multi_select === true)
    return {
      ...draft,
      picked: on ? draft.picked.filter((l) => l !== label) : [...draft.picked, label],
    };
  return { ...draft, picked: on ? [] : [label] };
}

/** Typed text: in a single-choice question it wins over the pick. */
export function typeText(
  question: PermissionQuestion,
  draft: QuestionDraft,
  text: string,
): QuestionDraft {
  const other = text.slice(0, MAX_ANSWER_LENGTH);
  if (question.multi_select === true) return { ...draft, other };
  return { picked: other.trim() !== '' ? [] : draft.picked, other };
}
