import { describe, expect, it } from 'vitest';

import { ControlError } from '../core/controlError';
import {
  askPool,
  creditBarLabel,
  creditCaption,
  creditChipText,
  creditExpiryNotice,
  creditFigure,
  creditName,
  creditShareNote,
  creditSpentPct,
  creditText,
  mergeShared,
  parsePool,
  sharedCredits,
  winningObservation,
  type PoolAnswer,
  type PoolEntry,
  type ProfileCredit,
} from './credits';

const NOW_S = 1_800_000_000;
const NOW = NOW_S * 1000;
const credit = (over: Partial<ProfileCredit> = {}): ProfileCredit => ({
  balance_usd: 150,
  monthly_usd: 200,
  reset_day: 1,
  resets_at: 0,
  observed_at: NOW_S - 1000,
  counted_usd: 50,
  ...over,
});
const entry = (over: Partial<PoolEntry> = {}): PoolEntry => ({
  profileId: 'p',
  monthlyUsd: 200,
  resetDay: 1,
  observedUsd: 200,
  observedAt: NOW_S - 1000,
  resetsAt: 0,
  spentUsd: 0,
  spentSince: NOW_S - 1000,
  assumed: false,
  ...over,
});
const wire = (over: Record<string, unknown> = {}) => ({
  profile_id: 'p',
  monthly_usd: 200,
  reset_day: 1,
  observed_usd: 200,
  observed_at: NOW_S,
  resets_at: 0,
  spent_usd: 3,
  spent_since: NOW_S,
  ...over,
});

describe('credit wording', () => {
  it.each([
    [-0.004, '$0', '$0', 100],
    [-12.3, 'over by $12', 'over', 100],
    [177.99, '$177', '$177', 11],
    [0.57, '$0.57', '$0.57', 100],
  ])('balance %s reads %s', (balance, figure, chip, pct) => {
    const c = credit({ balance_usd: balance });
    expect(creditFigure(c)).toBe(figure);
    expect(creditChipText(c)).toBe(chip);
    expect(creditSpentPct(c)).toBe(pct);
  });

  it('labels the bar, caption and expiry', () => {
    expect(creditBarLabel('Work credit', credit({ balance_usd: -12.3 }))).toBe(
      'Work credit, over by $12, all of $200 spent',
    );
    expect(creditBarLabel('W', credit({ monthly_usd: 199.5 }))).toBe(
      'W, $150 left of $199.50, 25% spent',
    );
    expect(creditCaption(credit(), NOW)).toBe('of $200');
    expect(creditCaption(credit({ resets_at: NOW_S + 86_400 }), NOW)).toMatch(
      /^of \$200 · resets \d+ \w{3}$/,
    );
    expect(creditExpiryNotice(credit({ resets_at: NOW_S + 86_400 }), NOW)).toMatch(
      /^\$150 unused expires/,
    );
    expect(creditExpiryNotice(credit({ resets_at: NOW_S + 5 * 86_400 }), NOW)).toBeNull();
    expect(
      creditExpiryNotice(credit({ resets_at: NOW_S + 86_400, balance_usd: 90 }), NOW),
    ).toBeNull();
  });

  it.each([
    ['Work', 'Work credit'],
    ['Team Credit ', 'Team Credit '],
  ])('names %s as %s', (label, name) => {
    expect(creditName(label)).toBe(name);
  });

  it('notes the share with unreached and stale machines', () => {
    const note = creditShareNote(
      {
        pool: 'org',
        with: ['b', 'c'],
        conflicts: [],
        unreached: ['d'],
        stale: [{ name: 'c', heardAt: NOW - 3 * 3_600_000 }],
      },
      NOW,
    );
    expect(note).toBe('Estimate · shared as "org" with b, c · d not reached · c as of 3 h ago');
  });

  it.each([
    [null, 'Unknown'],
    [{ unlimited: true }, 'Unlimited'],
    [{ has_credits: true, balance: '-0.0e3' }, 'Zero · 0'],
    [{ has_credits: false, balance: '5' }, 'Unavailable'],
    [{ has_credits: true, balance: null }, 'Available'],
    [{ has_credits: true, balance: '12.345' }, '12.35'],
  ])('Codex credits %j read %s', (snapshot, text) => {
    expect(creditText(snapshot)).toBe(text);
  });
});

describe('pool', () => {
  it.each([
    ['a clock more than 15 minutes ahead', { observed_at: NOW_S + 901 }],
    ['a negative spend', { spent_usd: -1 }],
    ['a balance above a million', { observed_usd: 1_000_001 }],
    ['a text figure', { monthly_usd: '200' }],
    ['no profile id', { profile_id: 7 }],
  ])('drops an entry with %s', (_name, over) => {
    expect(
      parsePool({ credits: [wire(over), wire({ profile_id: 'q' })] }, NOW_S)?.map(
        (e) => e.profileId,
      ),
    ).toEqual(['q']);
  });

  it('reads at most 64 entries and needs a list', () => {
    expect(parsePool({ credits: Array.from({ length: 70 }, () => wire()) }, NOW_S)).toHaveLength(
      64,
    );
    expect(parsePool({ credits: {} }, NOW_S)).toBeNull();
    expect(parsePool([], NOW_S)).toBeNull();
  });

  it.each([
    [
      'an unknown request type',
      new ControlError('bad_request', 'unknown request type: credit.pool'),
      'unsupported',
    ],
    [
      'a paired link refusing the type',
      new ControlError('forbidden', 'not allowed'),
      'unsupported',
    ],
    ['another bad request', new ControlError('bad_request', 'bad since'), 'unreachable'],
    ['a timeout', new ControlError('timeout', 'timed out'), 'unreachable'],
  ])('reads %s as %s', async (_name, error, status) => {
    expect(await askPool(() => Promise.reject(error), 'org', 0)).toBe(status);
  });

  it('sends the pool and since and parses the answer', async () => {
    let asked: unknown = null;
    const result = await askPool(
      (type, params) => {
        asked = [type, params];
        return Promise.resolve({ credits: [wire({ observed_at: 1 })] });
      },
      'org',
      5,
    );
    expect(asked).toEqual(['credit.pool', { pool: 'org', since: 5 }]);
    expect(Array.isArray(result) && result[0]?.observedAt).toBe(1);
  });

  it('ranks stated over assumed, newer, then the smaller balance', () => {
    const assumed = entry({ assumed: true, observedAt: NOW_S, observedUsd: 1 });
    const small = entry({ observedUsd: 90 });
    const big = entry({ observedUsd: 120 });
    expect(winningObservation([assumed, big, small])).toBe(small);
    expect(winningObservation([entry({ observedAt: 1 }), big])).toBe(big);
  });

  const answer = (over: Partial<PoolAnswer>): PoolAnswer => ({
    key: 'peer',
    name: 'peer',
    self: false,
    status: 'ok',
    entries: [],
    ...over,
  });

  it('merges two machines spending since the winning balance', () => {
    const own = credit({ pool: 'org' });
    const merged = mergeShared(
      own,
      'org',
      [
        answer({ key: 'self', name: 'here', self: true, entries: [entry({ spentUsd: 10 })] }),
        answer({ name: 'b', entries: [entry({ spentUsd: 5, monthlyUsd: 300 })] }),
        answer({ key: 'c', name: 'c', status: 'unreachable' }),
        answer({
          key: 'd',
          name: 'd',
          entries: [entry({ spentUsd: 40, spentSince: NOW_S - 5000 })],
        }),
      ],
      NOW,
      {},
    );
    expect(merged.balance_usd).toBe(185);
    expect(merged.counted_usd).toBe(15);
    expect(merged.share?.with).toEqual(['b', 'd']);
    expect(merged.share?.unreached).toEqual(['c']);
    expect(merged.share?.conflicts).toEqual(['b counts "org" as $300, resetting on day 1']);
  });

  it('stands in the own tree when the limits machine has not answered', () => {
    const own = credit({ pool: 'org' });
    const merged = mergeShared(own, 'org', [], NOW, { p: own });
    expect(merged.balance_usd).toBe(150);
    expect(merged.share?.with).toEqual([]);
  });

  it('returns the very same credits when none is pooled', () => {
    const credits = { p: credit() };
    expect(sharedCredits(credits, {}, NOW)).toBe(credits);
    const pooled = sharedCredits({ p: credit({ pool: 'org' }) }, {}, NOW);
    expect((pooled.p as { share?: unknown }).share).toBeDefined();
  });
});
