// Whether a send must first ask about a cold prompt cache: the session's own reading of its cache
// expiry, or the machine's fixed lifetime counted from the end of the last finished turn.

import type { FeedState } from './feedState';
import {
  cacheExpiry,
  cacheTtlSeconds,
  cacheWarningFor,
  type CacheTTL,
  type CacheWarning,
} from '../sessions/hud';

export interface CacheQuestionInput {
  feed: Pick<FeedState, 'usage' | 'turns' | 'turnNumber' | 'session'>;
  vendor: string;
  ttl: CacheTTL;
  nowMs: number;
  /** The preference to warn. */
  enabled: boolean;
  /** The session id the person muted the warning for, or null. */
  mutedSession: string | null;
}

/** The warning a send must ask about now, or null. Codex sessions never ask. */
export function sessionCacheWarning(input: CacheQuestionInput): CacheWarning | null {
  if (input.vendor === 'codex') return null;
  const { feed } = input;
  const expiry = cacheExpiry(feed.usage);
  const lastEnd = feed.turns.findLast((t) => t.finishedAt !== null)?.finishedAt ?? undefined;
  const sessionId = feed.session.sessionId;
  const tokens = feed.usage?.context_used;
  const ttlSeconds = cacheTtlSeconds(input.ttl);
  return cacheWarningFor({
    ...(expiry !== null ? { expiresAt: expiry.expiresAt, estimated: expiry.estimated } : {}),
    ...(lastEnd !== undefined ? { lastTurnEndedAt: lastEnd } : {}),
    ...(ttlSeconds !== undefined ? { ttlSeconds } : {}),
    ...(tokens !== undefined ? { tokens } : {}),
    nowMs: input.nowMs,
    turnsSoFar: feed.turnNumber,
    // A session without an id yet is never muted; a new id brings the warning back.
    muted: sessionId !== null && sessionId === input.mutedSession,
    enabled: input.enabled,
  });
}
