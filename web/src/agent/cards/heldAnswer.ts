// The answer to a permission or question card, kept until it has left. A card answered while the
// pane's stream is away holds its answer; once the stream is back and has caught up (the request
// is still the one waiting), it goes out once. A request that went meanwhile (answered on another
// device, timed out, or replaced after a restart) lets the held answer go unsent.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { PermissionBehavior, QuestionAnswers } from '../../core/events';
import type { FeedState } from '../feedState';
import type { OnPermission } from './PermissionCard';

export const ANSWER_WAITS = 'Not sent yet: your answer goes once the session reconnects.';

/** Sends a card's answer on the stream; false when the frame did not leave. */
export type SendPermission = (
  requestId: string,
  behavior: PermissionBehavior,
  always: boolean,
  answers?: QuestionAnswers,
) => boolean;

interface Answer {
  /** The card answered: its request id and the time its row was raised (ids start over). */
  card: string;
  /** Present while the answer waits; dropped once it left, so no secret stays behind. */
  held: {
    requestId: string;
    behavior: PermissionBehavior;
    always: boolean;
    answers?: QuestionAnswers;
  } | null;
}

/** When the request's feed row was raised, as far as this feed knows. */
export function raisedAt(
  rows: FeedState['rows'],
  kind: 'permission' | 'plugin_call',
  requestId: string,
) {
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i];
    if (row !== undefined && row.kind === kind && row.requestId === requestId) return row.at;
  }
  return undefined;
}

/** The key of the card the feed waits on: request ids start over when a daemon restarts. */
export function permissionCardKey(feed: Pick<FeedState, 'pending' | 'rows'>): string | null {
  const request = feed.pending;
  if (request === null) return null;
  return `${request.request_id}@${raisedAt(feed.rows, 'permission', request.request_id) ?? ''}`;
}

export interface HeldAnswer {
  onPermission: OnPermission;
  /** The key of the card whose answer waits for the stream, or null. */
  waiting: string | null;
}

/**
 * `ready`: the stream is connected and has applied a snapshot, so the pending request it shows
 * is the daemon's own and not what an earlier connection left on screen.
 */
export function useHeldAnswer(
  feed: Pick<FeedState, 'pending' | 'rows'>,
  ready: boolean,
  send: SendPermission,
): HeldAnswer {
  const [answer, setAnswer] = useState<Answer | null>(null);
  const current = permissionCardKey(feed);
  const latest = useRef({ current, ready, send, answer });
  useEffect(() => {
    latest.current = { current, ready, send, answer };
  });

  const onPermission = useCallback<OnPermission>((requestId, behavior, always, answers) => {
    const { current: card, ready: up, send: transmit, answer: given } = latest.current;
    if (card === null || !card.startsWith(`${requestId}@`)) return;
    // One answer per card, also for a card drawn again after its stream was rebuilt.
    if (given !== null && given.card === card) return;
    const left = up && transmit(requestId, behavior, always, answers);
    const held = { requestId, behavior, always, ...(answers !== undefined ? { answers } : {}) };
    const next = { card, held: left ? null : held };
    latest.current.answer = next;
    setAnswer(next);
  }, []);

  // The stream is back: the held answer goes once if its card still waits, else it is let go.
  useEffect(() => {
    if (answer === null || answer.held === null || !ready) return;
    if (current !== answer.card) {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the request went meanwhile
      setAnswer(null);
      return;
    }
    const { requestId, behavior, always, answers } = answer.held;
    if (send(requestId, behavior, always, answers)) setAnswer({ card: answer.card, held: null });
  }, [answer, current, ready, send]);

  return { onPermission, waiting: answer !== null && answer.held !== null ? answer.card : null };
}
