// A board card's details as the daemon reads them, narrowed field by field, and the view a strip
// keeps across reads: a failed read after a good one keeps the good numbers, marked stale.

import { isPlainObject } from '../../core/read';

export type CardStatus = 'ok' | 'signed_out' | 'expired' | 'not_found' | 'failed';
const STATUSES: readonly string[] = ['ok', 'signed_out', 'expired', 'not_found', 'failed'];

export interface QuilletCardDetails {
  ref: string;
  url: string;
  status: CardStatus;
  checked_at: string;
  title?: string;
  estimate_minutes?: number;
  agent_estimate_minutes?: number;
  logged_minutes?: number;
  logged_partial?: boolean;
  running?: boolean;
  assignees?: string[];
  column?: string;
  done?: boolean;
  archived?: boolean;
}

export interface CardDetailsView {
  reply: QuilletCardDetails;
  /** The last read failed and `reply` is the older good one. */
  stale: boolean;
  /** Failed reads in a row. */
  failures: number;
}

const minutes = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0;

/** The answer about `ref`, or null: an answer about another card counts as a failed read. */
export function readCardDetails(raw: unknown, ref: string): QuilletCardDetails | null {
  if (!isPlainObject(raw) || raw.ref !== ref || typeof raw.url !== 'string') return null;
  const { status } = raw;
  if (typeof status !== 'string' || !STATUSES.includes(status)) return null;
  const out: QuilletCardDetails = {
    ref,
    url: raw.url,
    status: status as CardStatus,
    checked_at: typeof raw.checked_at === 'string' ? raw.checked_at : '',
  };
  if (status !== 'ok') return out;
  if (!minutes(raw.logged_minutes)) return null;
  out.logged_minutes = raw.logged_minutes;
  if (typeof raw.title === 'string' && raw.title !== '') out.title = raw.title;
  if (minutes(raw.estimate_minutes)) out.estimate_minutes = raw.estimate_minutes;
  if (minutes(raw.agent_estimate_minutes)) out.agent_estimate_minutes = raw.agent_estimate_minutes;
  if (typeof raw.column === 'string' && raw.column !== '') out.column = raw.column;
  for (const key of ['logged_partial', 'running', 'done', 'archived'] as const)
    if (raw[key] === true) out[key] = true;
  const names = raw.assignees;
  if (Array.isArray(names)) {
    if (!names.every((n): n is string => typeof n === 'string' && n !== '')) return null;
    out.assignees = names;
  }
  return out;
}

/** The view after one read; `reply` null is a failed read. */
export function afterRead(
  previous: CardDetailsView | null,
  reply: QuilletCardDetails | null,
  ref: string,
): CardDetailsView {
  if (reply !== null && reply.status !== 'failed') return { reply, stale: false, failures: 0 };
  const failures = (previous?.failures ?? 0) + 1;
  if (previous?.reply.status === 'ok') return { reply: previous.reply, stale: true, failures };
  return {
    reply: reply ?? { ref, url: '', status: 'failed', checked_at: '' },
    stale: false,
    failures,
  };
}

export type CardTrouble = 'failed' | 'not_found' | 'sign_in' | 'unchecked' | null;

/** What is wrong with one card's read, for the tab's attention word. */
export function cardTrouble(view: CardDetailsView | undefined, checked: boolean): CardTrouble {
  if (view === undefined) return null;
  if (view.stale && view.failures >= 2) return 'failed';
  const { status } = view.reply;
  if (status === 'ok') return null;
  if (status === 'not_found') return 'not_found';
  if (status === 'signed_out' || status === 'expired') return 'sign_in';
  if (!checked) return 'unchecked';
  return view.failures >= 2 ? 'failed' : null;
}

/** "45m", "1h", "1h05", "1h30". */
export function formatCardMinutes(total: number): string {
  if (total < 60) return `${total}m`;
  const rest = total % 60;
  return `${Math.floor(total / 60)}h${rest === 0 ? '' : String(rest).padStart(2, '0')}`;
}
