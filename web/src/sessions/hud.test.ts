// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SubagentInfo } from '../agent/feedState';
import {
  DEFAULT_CACHE_THRESHOLDS,
  appendCacheSample,
  cacheCountdown,
  cacheSecondsLeft,
  cacheState,
  cacheWarningFor,
  cacheWarningMessage,
  cacheWindowSeconds,
  compactTokens,
  contextHeadline,
  contextHeadlineLabel,
  costShown,
  money,
  readPaneContext,
  sessionSpend,
  statusWord,
  type CacheSample,
  type CacheWarningInput,
} from './hud';
import { subagentTree } from '../agent/subagentTree';

describe('numbers and words', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1k'],
    [41_947, '42k'],
    [999_499, '999k'],
    [999_500, '1M'],
    [1_000_000, '1M'],
    [1_250_000, '1.3M'],
    [12_340_000, '12.3M'],
  ])('%i tokens read %s', (n, text) => expect(compactTokens(n)).toBe(text));

  it.each([
    [42_000, 0.15, '42k · $0.15'],
    [500, null, '500'],
    [0, 0.5, '$0.50'],
    [0, null, null],
  ])('a session of %i tokens costing %s reads %s', (tokens, cost, text) =>
    expect(sessionSpend(tokens, cost)).toBe(text),
  );

  it('writes money to the places asked', () => {
    expect([money(0.15), money(0.0061, 3)]).toEqual(['$0.15', '$0.006']);
  });

  it.each([
    ['reconnecting', 'running', false, 'reconnecting'],
    ['connected', 'running', false, 'running'],
    ['connected', 'awaiting_permission', false, 'awaiting permission'],
    ['running', 'awaiting_permission', true, 'waiting for your answer'],
  ] as const)('status %s with turn %s reads as the word', (status, turn, question, word) =>
    expect(statusWord(status, turn, question)).toBe(word),
  );

  it('heads the context with the CLI’s own numbers once it answered', () => {
    expect(contextHeadlineLabel(contextHeadline(412_000, 1_000_000, null))).toBe(
      '412k of 1M · 41%',
    );
    expect(contextHeadlineLabel(contextHeadline(5000, undefined, null))).toBe('5k used');
    expect(contextHeadlineLabel(contextHeadline(undefined, 200_000, null))).toBe('unknown');
    const answer = readPaneContext({
      context: {
        available: true,
        total_tokens: 90_000,
        max_tokens: 200_000,
        percentage: 45.4,
        categories: [{ name: 'Free space', tokens: 80_000, kind: 'free' }],
      },
    });
    expect(contextHeadline(10, 100, answer)).toEqual({
      used: 90_000,
      window: 200_000,
      share: 45,
      free: 80_000,
      fromVendor: true,
    });
  });
});

describe('the prompt cache timer', () => {
  const NOW = 1_700_000_000_000;
  const expiresIn = (seconds: number) => NOW / 1000 + seconds;

  it.each([
    ['5m', 61, 'warm', '1:01'],
    ['5m', 60, 'warm', '1:00'],
    ['5m', 59, 'amber', '0:59'],
    ['5m', 30, 'amber', '0:30'],
    ['5m', 29, 'rose', '0:29'],
    ['5m', 0, 'cold', null],
    ['1h', 700, 'amber', '11:40'],
    ['1h', 300, 'rose', '5:00'],
    ['auto', 59, 'amber', '0:59'],
  ] as const)('under %s with %i s left the cache is %s', (ttl, left, state, countdown) => {
    const seconds = cacheSecondsLeft(expiresIn(left), NOW);
    expect(cacheState(seconds, DEFAULT_CACHE_THRESHOLDS, cacheWindowSeconds(ttl))).toBe(state);
    expect(cacheCountdown(expiresIn(left), NOW)).toBe(countdown);
  });

  it('keeps a cache sample only when it differs from the newest of its source', () => {
    const stream = (turn: number, hitRatio = 0.8): CacheSample => ({
      at: turn,
      hitRatio,
      source: 'stream',
      turn,
    });
    const line: CacheSample = { at: 9, hitRatio: 0.9, source: 'statusline', expiresAt: 100 };
    let history = appendCacheSample([], stream(1));
    history = appendCacheSample(history, line);
    expect(appendCacheSample(history, { ...line, at: 10 })).toBe(history);
    history = appendCacheSample(history, stream(2));
    expect(history.map((s) => s.turn ?? s.source)).toEqual([1, 'statusline', 2]);
    let long: CacheSample[] = [];
    for (let i = 0; i < 130; i++) long = appendCacheSample(long, stream(i));
    expect(long.map((s) => s.turn)).toEqual(Array.from({ length: 120 }, (_, i) => i + 10));
  });
});

describe('the expired-cache warning', () => {
  const NOW = 1_700_000_000_000;
  const base: CacheWarningInput = { nowMs: NOW, turnsSoFar: 3, muted: false, enabled: true };
  const at = (msAgo: number) => NOW - msAgo;

  it.each<[string, Partial<CacheWarningInput>, number | null]>([
    [
      'a measured expiry stands alone',
      { expiresAt: at(120_000) / 1000, ttlSeconds: 3600, lastTurnEndedAt: at(60_000) },
      2,
    ],
    [
      'an estimate yields to a later fixed close',
      {
        expiresAt: at(600_000) / 1000,
        estimated: true,
        ttlSeconds: 300,
        lastTurnEndedAt: at(400_000),
      },
      1,
    ],
    [
      'a fixed close yields to a later estimate',
      {
        expiresAt: at(60_000) / 1000,
        estimated: true,
        ttlSeconds: 300,
        lastTurnEndedAt: at(900_000),
      },
      1,
    ],
    ['a fixed lifetime alone', { ttlSeconds: 300, lastTurnEndedAt: at(330_000) }, 0],
    ['no expiry and no lifetime', {}, null],
    ['a close still ahead', { ttlSeconds: 300, lastTurnEndedAt: at(1000) }, null],
    ['a muted session', { muted: true, ttlSeconds: 300, lastTurnEndedAt: at(900_000) }, null],
    ['the preference off', { enabled: false, ttlSeconds: 300, lastTurnEndedAt: at(900_000) }, null],
    ['a fresh session', { turnsSoFar: 0, ttlSeconds: 300, lastTurnEndedAt: at(900_000) }, null],
  ])('%s', (_name, input, minutes) => {
    expect(cacheWarningFor({ ...base, ...input })?.expiredMinutesAgo ?? null).toBe(minutes);
  });

  it('says how long ago and what the next message re-reads', () => {
    const soon = cacheWarningFor({ ...base, ttlSeconds: 300, lastTurnEndedAt: at(330_000) })!;
    expect(cacheWarningMessage(soon)).toBe(
      'The prompt cache for this session expired less than a minute ago. The next message re-reads the whole context.',
    );
    const costed = cacheWarningFor({
      ...base,
      ttlSeconds: 300,
      lastTurnEndedAt: at(900_000),
      tokens: 42_000,
      inputUsdPerMillionTokens: 3,
    })!;
    expect(cacheWarningMessage(costed)).toBe(
      'The prompt cache for this session expired 10 min ago. The next message re-reads the whole context (about 42k tokens, roughly $0.13).',
    );
  });
});

describe('whether a surface shows the cost', () => {
  const settings = {
    provider_profiles: [
      { id: 'hidden', hide_cost_footer: true },
      { id: 'shown', hide_cost_footer: false },
    ],
    providers: { claude: { hide_cost_footer: false }, codex: {} },
  };
  it.each<
    [
      string,
      Record<string, unknown> | null,
      string | null,
      string | null,
      'footer' | 'sidebar',
      boolean,
    ]
  >([
    ['no settings', null, 'claude', null, 'footer', true],
    ['a profile that hides it', settings, 'claude', 'hidden', 'footer', false],
    ['the same profile in the sidebar', settings, 'claude', 'hidden', 'sidebar', true],
    ['a profile that shows it', settings, 'claude', 'shown', 'footer', true],
    ['a removed profile', settings, 'claude', 'gone', 'footer', true],
    ['a subscription that says to show it', settings, 'claude', null, 'footer', true],
    ['a subscription without a switch', settings, 'codex', null, 'footer', false],
    ['a subscription in the sidebar', settings, 'claude', null, 'sidebar', false],
    ['no vendor known', settings, null, null, 'footer', true],
  ])('%s', (_name, s, vendor, profile, surface, shown) => {
    expect(costShown(s, vendor, profile, surface)).toBe(shown);
  });
});

describe("reading a pane's context answer", () => {
  const available = (context: Record<string, unknown>) => ({
    context: { available: true, total_tokens: 100, max_tokens: 1000, percentage: 10, ...context },
  });

  it.each([
    ['no object', null],
    ['no context', {}],
    ['a percentage of -1', available({ percentage: -1 })],
    ['a total that is not a number', available({ total_tokens: '100' })],
    ['an availability that is neither', { context: { available: 'yes' } }],
  ])('calls %s unreadable', (_name, reply) => {
    expect(readPaneContext(reply)).toEqual({ available: false, reason: 'unreadable' });
  });

  it('keeps what reads and drops a server list with one unreadable row whole', () => {
    const answer = readPaneContext(
      available({
        detail: 'exact',
        categories: [
          { name: 'System', tokens: 10, kind: 'used' },
          { name: '', tokens: 1, kind: 'used' },
          { name: 'Odd', tokens: -1, kind: 'used' },
        ],
        skills: {
          items: [{ name: 'lint', tokens: 5, detail: '', loaded: 'yes' }, { tokens: 3 }],
          more: { count: 0, tokens: 9 },
        },
        agents: { items: [{ name: '' }] },
        mcp_servers: [
          { name: 'github', tools: 3, loaded: 1, tokens: 400 },
          { name: 'slack', tools: 2, loaded: 0 },
        ],
        messages: { user: 4, assistant: 'many' },
        auto_compact: { enabled: true, threshold: 'soon' },
      }),
    );
    expect(answer).toEqual({
      available: true,
      detail: 'summary',
      total_tokens: 100,
      max_tokens: 1000,
      percentage: 10,
      categories: [{ name: 'System', tokens: 10, kind: 'used' }],
      skills: { items: [{ name: 'lint', tokens: 5 }] },
      messages: { user: 4 },
      auto_compact: { enabled: true },
    });
  });

  it('reads an unavailable answer with its reason, or unreadable without one', () => {
    expect(
      readPaneContext({ context: { available: false, reason: 'timeout', message: 'slow' } }),
    ).toEqual({
      available: false,
      reason: 'timeout',
      message: 'slow',
    });
    expect(readPaneContext({ context: { available: false, reason: '' } })).toEqual({
      available: false,
      reason: 'unreadable',
    });
  });
});

describe('the subagent tree', () => {
  const lane = (taskId: string, depth: number, parentId: string | null): SubagentInfo => ({
    taskId,
    description: taskId,
    agentType: 'Explore',
    depth,
    status: 'running',
    startedAt: 1,
    parentId,
    startedTurn: 1,
    steps: [],
  });
  it('makes a lane the child only of a lane exactly one level up that it names', () => {
    const tree = subagentTree([
      lane('a', 0, null),
      lane('b', 1, 'a'),
      lane('c', 2, 'a'),
      lane('d', 1, 'gone'),
      lane('e', 2, 'b'),
    ]);
    const shape = (nodes: ReturnType<typeof subagentTree>): unknown =>
      nodes.map((n) => (n.children.length > 0 ? [n.taskId, shape(n.children)] : n.taskId));
    expect(shape(tree)).toEqual([['a', [['b', ['e']]]], 'c', 'd']);
  });
});
