import { describe, expect, it } from 'vitest';
import { emptyFeed } from './feedState';
import { sessionCacheWarning, type CacheQuestionInput } from './cacheQuestion';
import type { TurnRecord } from '../sessions/hud';

const NOW = 1_800_000_000_000;
const turn = (finishedAt: number | null): TurnRecord => ({
  turn: 1,
  startedAt: null,
  finishedAt,
  stopReason: null,
  isError: false,
  tokens: { input: 0, output: 0, cacheRead: 0, cacheCreation: 0, thinking: 0 },
  costUsd: null,
});

function input(
  over: Partial<CacheQuestionInput> & { expiresIn?: number } = {},
): CacheQuestionInput {
  const { expiresIn = -600, ...rest } = over;
  const feed = {
    ...emptyFeed(),
    turnNumber: 3,
    session: { ...emptyFeed().session, sessionId: 's1' },
    usage: {
      type: 'usage' as const,
      at: NOW - 1_000_000,
      context_used: 40_000,
      cache_expires_at: Math.floor(NOW / 1000) + expiresIn,
      cache_source: 'statusline' as const,
    },
  };
  return {
    feed,
    vendor: 'claude',
    ttl: 'auto',
    nowMs: NOW,
    enabled: true,
    mutedSession: null,
    ...rest,
  };
}

describe('sessionCacheWarning', () => {
  it('asks when the reading says the cache closed, with its age and the context to re-read', () => {
    expect(sessionCacheWarning(input())).toEqual({ expiredMinutesAgo: 10, tokens: 40_000 });
  });

  it.each<[string, Partial<CacheQuestionInput> & { expiresIn?: number }]>([
    ['a warm cache', { expiresIn: 60 }],
    ['Codex', { vendor: 'codex' }],
    ['the preference off', { enabled: false }],
    ['this session muted', { mutedSession: 's1' }],
  ])('does not ask for %s', (_, over) => {
    expect(sessionCacheWarning(input(over))).toBeNull();
  });

  it('asks again for a session with a new id, and never mutes a session without one', () => {
    const base = input({ mutedSession: 's0' });
    expect(sessionCacheWarning(base)).not.toBeNull();
    const noId = input({ mutedSession: null });
    noId.feed = { ...noId.feed, session: { ...noId.feed.session, sessionId: null } };
    expect(sessionCacheWarning(noId)).not.toBeNull();
  });

  it("counts the machine's fixed lifetime from the last finished turn when nothing is read", () => {
    const base = input();
    const feed = { ...base.feed, usage: null, turns: [turn(NOW - 400_000), turn(null)] };
    expect(sessionCacheWarning({ ...base, feed, ttl: '5m' })).toEqual({ expiredMinutesAgo: 1 });
    expect(sessionCacheWarning({ ...base, feed, ttl: '1h' })).toBeNull();
    // Without a lifetime and a reading, nothing says the cache closed.
    expect(sessionCacheWarning({ ...base, feed, ttl: 'auto' })).toBeNull();
  });
});
