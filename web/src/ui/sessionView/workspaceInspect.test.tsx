import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useWorkspaceInspect } from './workspaceInspect';

/** A requester whose answers the test hands out one folder at a time. */
function scripted() {
  const waiting = new Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const request = (_type: string, params?: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      waiting.set(String(params?.cwd), { resolve, reject });
    });
  return { request, waiting };
}

describe('reading what a folder carries', () => {
  it('shows a reading only under the folder it was read for', async () => {
    const s = scripted();
    const view = renderHook(({ cwd }) => useWorkspaceInspect(s.request, cwd), {
      initialProps: { cwd: '/a' },
    });
    expect(view.result.current).toBeUndefined();
    view.rerender({ cwd: '/b' });
    // The first folder's answer comes late: it is not the second folder's reading.
    await act(async () => s.waiting.get('/a')!.resolve({ skills: { count: 2 } }));
    expect(view.result.current).toBeUndefined();
    await act(async () => s.waiting.get('/b')!.resolve({ commands: { count: 1 } }));
    expect(view.result.current).toEqual({ commands: { count: 1 } });
  });

  it('reads null without a requester or a folder, and for a refusal or an answer off shape', async () => {
    expect(renderHook(() => useWorkspaceInspect(null, '/a')).result.current).toBeNull();
    expect(renderHook(() => useWorkspaceInspect(scripted().request, '')).result.current).toBeNull();
    for (const settle of [
      (w: { reject(e: unknown): void }) => w.reject(new Error('unknown request type')),
      (w: { resolve(v: unknown): void }) => w.resolve('not an object'),
    ]) {
      const s = scripted();
      const view = renderHook(() => useWorkspaceInspect(s.request, '/a'));
      await act(async () => settle(s.waiting.get('/a')!));
      expect(view.result.current).toBeNull();
    }
  });
});
