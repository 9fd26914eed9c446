import { beforeEach, describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import {
  askPieces,
  mergeOutcomes,
  parseLimitsHistory,
  recallAnswer,
  rememberAnswer,
  STATS_KEY_PREFIX,
  thinSamples,
  toMachineStats,
  type HeldPieces,
} from './pieces';

beforeEach(() => localStorage.clear());

describe('asking the pieces', () => {
  it.each([
    [
      'an unknown request',
      new ControlError('bad_request', 'unknown request type "usage.limits_history"'),
      true,
    ],
    ['a paired link refusing the type', new ControlError('forbidden', 'not for this device'), true],
    ['any other bad_request', new ControlError('bad_request', 'since is too far back'), false],
    ['a timeout', new Error('timed out'), false],
  ])('%s: unsupported %s', async (_, error, unsupported) => {
    const [outcome] = askPieces(() => Promise.reject(error), ['limits'], 7, Date.now());
    expect(await outcome).toEqual({ piece: 'limits', ok: false, unsupported });
  });

  it('keeps the last answer of a failed piece and marks it failed; a refused one holds nothing', () => {
    const held: HeldPieces = {
      limits: { raw: { series: [] }, at: 5, unsupported: false, failed: false },
    };
    const next = mergeOutcomes(held, [
      { piece: 'limits', ok: false, unsupported: false },
      { piece: 'sessions', ok: false, unsupported: true },
    ]);
    expect(next.limits).toEqual({ raw: { series: [] }, at: 5, unsupported: false, failed: true });
    expect(next.sessions).toEqual({ raw: null, at: null, unsupported: true, failed: false });
    const stats = toMachineStats({ id: 'm', name: 'M', online: true, request: null }, next);
    expect([stats.failedPieces, stats.sessionsRefused, stats.limits]).toEqual([
      ['limits'],
      true,
      { series: [] },
    ]);
  });
});

describe('stored answers', () => {
  it('thins to 300 samples keeping the first and the newest', () => {
    const samples = Array.from({ length: 1000 }, (_, i) => i);
    const kept = thinSamples(samples);
    expect(kept).toHaveLength(300);
    expect([kept[0], kept.at(-1)]).toEqual([0, 999]);
    expect(thinSamples([1, 2, 3])).toEqual([1, 2, 3]);
  });

  it('stores version 2 with thinned limits and recalls it; another version is ignored', () => {
    const samples = Array.from({ length: 400 }, (_, i) => ({ at: i + 1, used_pct: i % 100 }));
    const raw = { series: [{ vendor: 'claude', window: 'five_hour', samples }] };
    rememberAnswer('m1', { limits: { raw, at: 9, unsupported: false, failed: true } });
    const back = recallAnswer('m1');
    expect(back.limits?.at).toBe(9);
    expect(parseLimitsHistory(back.limits?.raw)?.series[0]?.samples).toHaveLength(300);
    localStorage.setItem(`${STATS_KEY_PREFIX}m2`, JSON.stringify({ v: 1, limits: { at: 1, raw } }));
    expect(recallAnswer('m2')).toEqual({});
  });
});
