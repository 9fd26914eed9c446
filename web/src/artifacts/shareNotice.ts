// Shares made with a machine's install key. Anything running as the person can read that key, so
// every key share is told to the person with a way to unshare, and one nobody approved in the app
// is a warning. The words here put the warning first and quote the agent's title so it cannot
// fake or push the warning away.
import { ControlError } from '../core/controlError';
import { asObject } from '../core/shape';
import { errorText } from '../core/text';
import { readStored, writeStored } from '../settings/storage';
import type { ToastInput } from '../ui/kit/toast';
import type { ArtifactItem } from './artifactTypes';

export const NOTICED_KEY = 'tarvo.artifacts.shareNoticed';
export const NOTICED_MAX = 200;
export const SHARE_NOTICE_BURST = 3;
const TITLE_MAX = 80;

const DATE = new Intl.DateTimeFormat('en-GB', {
  day: 'numeric',
  month: 'short',
  year: 'numeric',
  timeZone: 'UTC',
});

/** The day in UTC, as in "1 Dec 2026". */
export function shareDate(ms: number): string {
  return DATE.format(new Date(ms));
}

const until = (item: ArtifactItem, separator: string) =>
  item.share_expires_at !== undefined
    ? `${separator}until ${shareDate(item.share_expires_at)}`
    : '';

export function isKeyShare(item: ArtifactItem): boolean {
  return item.shared && (item.shared_by?.kind === 'key' || item.shared_by?.kind === 'unknown');
}

export function isUnaskedShare(item: ArtifactItem): boolean {
  return item.shared && item.shared_by?.kind === 'key' && item.shared_by.unasked === true;
}

/** Nobody can say an approval in the app stood behind this share. */
export function isUnvouchedShare(item: ArtifactItem): boolean {
  return isUnaskedShare(item) || (item.shared && item.shared_by?.kind === 'unknown');
}

export function sharedMarkText(item: ArtifactItem): string {
  if (isUnaskedShare(item))
    return `Shared with this machine's key without an approval in Tarvo${until(item, ', ')}`;
  if (item.shared_by?.kind === 'key')
    return `Shared on the web by an agent on ${item.shared_by.machine ?? 'this machine'}${until(item, ', ')}`;
  if (item.shared_by?.kind === 'unknown')
    return `Shared on the web, by whom unknown${until(item, ', ')}`;
  return `Shared on the web${until(item, ' ')}`;
}

export function shareKey(item: ArtifactItem): string {
  return `${item.id}:${item.share_expires_at ?? ''}`;
}

/** The key shares of `next` that are news against `prev` (null before a machine's first list). */
export function keyShareChanges(
  prev: readonly ArtifactItem[] | null,
  next: readonly ArtifactItem[],
  hinted: ReadonlySet<string>,
): ArtifactItem[] {
  const before = new Map((prev ?? []).map((item) => [item.id, item]));
  return next.filter((item) => {
    if (!isKeyShare(item)) return false;
    if (prev === null) return hinted.has(item.id) || isUnvouchedShare(item);
    const old = before.get(item.id);
    return old === undefined || !isKeyShare(old) || old.share_expires_at !== item.share_expires_at;
  });
}

// Bidirectional marks, control characters and double quotes never reach a quoted title.
const UNQUOTABLE = /["\u201C\u201D\u200E\u200F\u202A-\u202E\u2066-\u2069\p{Cc}]/gu;

/** The agent's title, cleaned, cut to 80 code points and in double quotes; else the id. */
export function quotedTitle(item: Pick<ArtifactItem, 'id' | 'title'>): string {
  const source = item.title !== '' ? item.title : item.id;
  const points = Array.from(source.replace(/\s+/gu, ' ').replace(UNQUOTABLE, '').trim());
  if (points.length === 0) return item.id;
  const text =
    points.length > TITLE_MAX ? `${points.slice(0, TITLE_MAX - 1).join('')}…` : points.join('');
  return `"${text}"`;
}

export function loadNoticed(): Set<string> {
  try {
    const value: unknown = JSON.parse(readStored(NOTICED_KEY) ?? '[]');
    return new Set(Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
  } catch {
    return new Set();
  }
}

/** Keeps the last 200; a refused write only means a notice may come again next start. */
export function saveNoticed(noticed: ReadonlySet<string>): void {
  writeStored(NOTICED_KEY, JSON.stringify([...noticed].slice(-NOTICED_MAX)));
}

export interface NoticeWords {
  title: string;
  detail: string;
  warn: boolean;
}

export function shareNoticeWords(item: ArtifactItem): NoticeWords {
  const quoted = quotedTitle(item);
  const machine = item.shared_by?.machine;
  if (isUnvouchedShare(item)) {
    const title =
      item.shared_by?.kind === 'unknown'
        ? `Shared on the web, and Tarvo could not tell by whom: ${quoted}`
        : `Unasked share with ${machine !== undefined ? `${machine}'s` : "this machine's"} key: ${quoted}`;
    return {
      title,
      detail: `Anyone with the link can open it${until(item, ', ')}. Unshare it if you did not do this.`,
      warn: true,
    };
  }
  return {
    title: `${quoted} is shared on the web`,
    detail: `By an agent ${machine !== undefined ? `on ${machine}` : "with this machine's key"}${until(item, ', ')}. Anyone with the link can open it.`,
    warn: false,
  };
}

/** A notice stays until the person acts on it or closes it. */
function stickyToast(words: NoticeWords, label: string, onSelect: () => void): ToastInput {
  return {
    title: words.title,
    detail: words.detail,
    tone: words.warn ? 'warn' : 'info',
    sticky: true,
    action: { label, onSelect },
  };
}

export function shareNoticeToast(item: ArtifactItem, unshare: () => void): ToastInput {
  return stickyToast(shareNoticeWords(item), 'Unshare', unshare);
}

export function unshareFailureTitle(error: unknown, item: Pick<ArtifactItem, 'id' | 'title'>) {
  const quoted = quotedTitle(item);
  if (
    error instanceof ControlError &&
    error.code === 'unavailable' &&
    asObject(error.data)?.reason === 'outcome_unknown'
  )
    return `Tarvo could not tell whether ${quoted} was unshared`;
  return `${quoted} could not be unshared`;
}

/** The toast after an unshare from a notice: whether the service changed, or why it failed. */
export function unshareOutcomeToast(
  item: Pick<ArtifactItem, 'id' | 'title'>,
  outcome: { changed: boolean } | { error: unknown },
): ToastInput {
  if ('error' in outcome)
    return {
      title: unshareFailureTitle(outcome.error, item),
      detail: errorText(outcome.error),
      tone: 'warn',
    };
  return {
    title: `${quotedTitle(item)} ${outcome.changed ? 'is no longer shared' : 'was not shared any more'}`,
  };
}

export const SUMMARY_DETAIL =
  'Anyone with a link can open them. Open the artifact browser to see who shared what and to unshare.';

export function shareSummaryWords(items: readonly ArtifactItem[]): NoticeWords {
  return {
    title: `${items.length} artifacts were shared with a machine's key`,
    detail: SUMMARY_DETAIL,
    warn: items.some(isUnvouchedShare),
  };
}

export function shareSummaryToast(items: readonly ArtifactItem[], show: () => void): ToastInput {
  return stickyToast(shareSummaryWords(items), 'Show', show);
}
