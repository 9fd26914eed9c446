import { describe, expect, it } from 'vitest';
import {
  clearExtraFlagsDraft,
  extraFlagsDraft,
  resetExtraFlagsDrafts,
  setExtraFlagsDraft,
} from './preferences';

describe('the pinned-flags draft store', () => {
  it('keeps each vendor line until it is cleared or every draft is reset', async () => {
    resetExtraFlagsDrafts();
    setExtraFlagsDraft('claude', '--model=x');
    setExtraFlagsDraft('codex', '-cKEY=VALUE');
    // A fresh import is what a remounted row reads: the same window's memory.
    const again = await import('./extraFlagsDraft');
    expect(again.extraFlagsDraft('claude')).toBe('--model=x');
    clearExtraFlagsDraft('claude');
    expect(extraFlagsDraft('claude')).toBeUndefined();
    expect(extraFlagsDraft('codex')).toBe('-cKEY=VALUE');
    resetExtraFlagsDrafts();
    expect(extraFlagsDraft('codex')).toBeUndefined();
  });

  it('is never written to storage', () => {
    localStorage.clear();
    setExtraFlagsDraft('claude', '--verbose');
    expect(localStorage.length).toBe(0);
    resetExtraFlagsDrafts();
  });
});
