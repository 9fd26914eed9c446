import { act, renderHook, waitFor } from '@testing-library/react';
import { forgetContextAnswer, rememberContextAnswer } from '../core/contextUsage';
import type { ToolUsageRequester } from '../core/toolUsage';
import { useContextAnswer } from './useContextAnswer';
import { useWorkspaceToolUsage } from './useWorkspaceToolUsage';

const usage = (sessions: number) => ({
  window_days: 30,
  recording_since: 0,
  sessions,
  servers: [],
});

describe('useContextAnswer', () => {
  it('follows the cache and falls back once the used count moves', () => {
    const key = JSON.stringify(['m1', 'p9']);
    const answer = { available: false as const, reason: 'timeout' };
    const { result, rerender } = renderHook(({ used }) => useContextAnswer(key, used, 1000), {
      initialProps: { used: 10 },
    });
    expect(result.current).toBeNull();
    act(() => rememberContextAnswer(key, answer, 10, 1000));
    expect(result.current).toBe(answer);
    rerender({ used: 11 });
    expect(result.current).toBeNull();
    forgetContextAnswer(key);
  });
});

describe('useWorkspaceToolUsage', () => {
  it('asks once per workspace and ignores an answer for inputs that changed', async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    const requester = vi.fn(
      (_t: string, p: Record<string, unknown>) =>
        new Promise<unknown>((resolve) => (answers[String(p.workspace_id)] = resolve)),
    ) as unknown as ToolUsageRequester;
    const { result, rerender } = renderHook(({ ws }) => useWorkspaceToolUsage(requester, ws), {
      initialProps: { ws: 'w1' as string | null },
    });
    rerender({ ws: 'w2' });
    await act(async () => answers.w1?.(usage(1)));
    expect(result.current).toBeNull();
    await act(async () => answers.w2?.(usage(2)));
    await waitFor(() => expect(result.current?.sessions).toBe(2));
    rerender({ ws: 'w2' });
    expect(requester).toHaveBeenCalledTimes(2);
    rerender({ ws: null });
    expect(result.current).toBeNull();
  });
});
