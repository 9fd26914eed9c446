// The words of Codex Auto-review rows: an open denial is a card the person may answer, every
// other review a quiet line.

import type { ReviewRow } from '../feedState';

export const REVIEW_CARD_TITLE = 'Codex Auto-review denied this action';
export const REVIEW_CONFIRM_TEXT =
  'Codex will be told you approved this exact action for one retry. Codex reviews the retry again and may still deny it.';
export const NOT_APPROVABLE = 'This denial cannot be approved from Tarvo.';

export function isOpenReview(row: ReviewRow): boolean {
  return row.status === 'denied' && row.personApproved !== true && row.dismissed !== true;
}

export interface ReviewLine {
  text: string;
  detail: string | null;
  mark: 'ok' | 'waiting' | 'failed';
}

const HEADS: Readonly<Record<string, string>> = {
  reviewing: 'Auto-review: reviewing ',
  approved: 'Auto-review approved ',
  timed_out: 'Auto-review timed out on ',
  aborted: 'Auto-review stopped (aborted) on ',
  denied: 'Auto-review denied ',
};

export function reviewLine(row: ReviewRow): ReviewLine {
  const text = (HEADS[row.status] ?? HEADS.denied) + row.summary;
  const detail =
    row.personApproved === true
      ? 'Approved once. Codex reviews the retry again.'
      : row.dismissed === true
        ? 'Dismissed'
        : row.status === 'reviewing'
          ? null
          : (row.rationale ?? 'No reason given');
  const mark =
    row.status === 'approved' || row.personApproved === true
      ? 'ok'
      : row.status === 'reviewing'
        ? 'waiting'
        : 'failed';
  return { text, detail, mark };
}
