import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { EventFrame } from '../core/controlEvents';
import { usePendingUpdate } from './pendingUpdate';
import { usePauseState, type PauseRequestType, type PauseTransport } from './usePauseState';

type Answer = (params: Record<string, unknown>) => unknown;

/** One machine whose answers the test sets, and whose "pause.changed" frames it pushes. */
function machine(
  id: string,
  answers: Partial<Record<PauseRequestType, Answer>>,
  features: string[] | null = ['graceful_pause'],
) {
  const listeners = new Set<(f: EventFrame) => void>();
  const sent: { type: PauseRequestType; params: Record<string, unknown> }[] = [];
  const transport: PauseTransport = {
    id,
    name: id.toUpperCase(),
    up: true,
    features,
    request: (type, params) => {
      sent.push({ type, params });
      const answer = answers[type];
      if (!answer) return Promise.reject(new Error('not answered'));
      try {
        return Promise.resolve(answer(params));
      } catch (error) {
        return Promise.reject(error instanceof Error ? error : new Error(String(error)));
      }
    },
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
  const push = (pause: unknown) => {
    for (const l of [...listeners])
      l({ type: 'event', event: 'pause.changed', pause } as unknown as EventFrame);
  };
  return { transport, sent, push };
}

const batch = (id: string, phase: string, extra: Record<string, unknown> = {}) => ({
  id,
  request_id: 'pa-1',
  origin: 'update',
  phase,
  started_at: 1,
  members: [
    {
      pane_id: 'p1',
      workspace_id: 'w',
      tab_id: 't',
      state: phase === 'paused' ? 'paused' : 'finishing',
      original: { status: 'running' },
    },
  ],
  ...extra,
});

function mount(transports: PauseTransport[]) {
  const openSheet = vi.fn();
  const hook = renderHook(() => {
    const view = usePauseState(transports);
    return { view, pending: usePendingUpdate(view, openSheet) };
  });
  return { ...hook, openSheet };
}

describe('the pause state of machines', () => {
  it('asks only a machine that names the feature, and a bad shape is a failed read', async () => {
    const a = machine('a', { 'pause.get': () => ({ paused: true }) });
    const b = machine('b', { 'pause.get': () => ({ pause: null }) }, null);
    const c = machine('c', { 'pause.get': () => ({ pause: null }) }, ['devdaemon']);
    const { result } = mount([a.transport, b.transport, c.transport]);
    await waitFor(() => expect(result.current.view.rows[0]).toMatchObject({ reason: 'failed' }));
    expect(result.current.view.rows[0]).toMatchObject({
      message: 'The machine sent a pause state this client cannot read.',
    });
    expect(result.current.view.rows.map((r) => r.kind)).toEqual([
      'unresolved',
      'unresolved',
      'unsupported',
    ]);
    expect([b.sent, c.sent]).toEqual([[], []]);
  });

  it('resumeAll retries an ended batch with failed members and leaves a clean one alone', async () => {
    const failed = batch('x', 'resumed', {
      members: [
        { pane_id: 'p', state: 'failed', original: { status: 'idle' } },
        { pane_id: 'q', state: 'failed', original: { status: 'idle' } },
      ],
    });
    const a = machine('a', {
      'pause.get': () => ({ pause: failed }),
      'pause.resume': () => ({ pause: failed }),
    });
    const b = machine('b', {
      'pause.get': () => ({ pause: batch('y', 'resumed', { members: [] }) }),
    });
    const { result } = mount([a.transport, b.transport]);
    await waitFor(() =>
      expect(result.current.view.rows.every((r) => r.kind === 'batch')).toBe(true),
    );
    await act(() => result.current.view.resumeAll());
    expect(a.sent.filter((s) => s.type === 'pause.resume')).toEqual([
      { type: 'pause.resume', params: { batch_id: 'x' } },
    ]);
    expect(b.sent.map((s) => s.type)).toEqual(['pause.get']);
  });
});

describe('pause, then update', () => {
  it('runs the update exactly once when the awaited batch is paused', async () => {
    const a = machine('a', {
      'pause.get': () => ({ pause: null }),
      'pause.start': () => ({ pause: batch('b1', 'preparing') }),
    });
    const { result, openSheet } = mount([a.transport]);
    await waitFor(() => expect(result.current.view.rows[0]?.kind).toBe('none'));
    const update = vi.fn();
    act(() => result.current.pending.pauseThenUpdate(['a'], update));
    await waitFor(() => expect(result.current.view.rows[0]).toMatchObject({ kind: 'batch' }));
    expect(a.sent.find((s) => s.type === 'pause.start')?.params).toMatchObject({
      origin: 'update',
      steer: true,
    });
    expect(openSheet).toHaveBeenCalled();
    expect(result.current.pending.pendingUpdate).toEqual(['A']);
    expect(update).not.toHaveBeenCalled();
    act(() => a.push(batch('b1', 'paused')));
    act(() => a.push(batch('b1', 'paused', { ready_at: 5 })));
    expect(update).toHaveBeenCalledTimes(1);
    expect(result.current.pending.pendingUpdate).toBeNull();
  });

  it.each([
    ['cancelled before it paused', batch('b1', 'cancelled')],
    ['another batch took its place', batch('b2', 'paused')],
    ['the machine holds nothing', null],
  ])('drops the update silently when %s', async (_name, next) => {
    const a = machine('a', {
      'pause.get': () => ({ pause: null }),
      'pause.start': () => ({ pause: batch('b1', 'preparing') }),
    });
    const { result } = mount([a.transport]);
    await waitFor(() => expect(result.current.view.rows[0]?.kind).toBe('none'));
    const update = vi.fn();
    act(() => result.current.pending.pauseThenUpdate(['a'], update));
    await waitFor(() => expect(result.current.view.rows[0]?.kind).toBe('batch'));
    act(() => a.push(next));
    expect(result.current.pending.pendingUpdate).toBeNull();
    expect(result.current.pending.notice).toBeNull();
    act(() => a.push(batch('b2', 'paused')));
    expect(update).not.toHaveBeenCalled();
  });

  it('calls the update off when a machine refuses to pause', async () => {
    const a = machine('a', {
      'pause.get': () => ({ pause: null }),
      'pause.start': () => {
        throw new Error('a restart is under way');
      },
    });
    const { result } = mount([a.transport]);
    await waitFor(() => expect(result.current.view.rows[0]?.kind).toBe('none'));
    const update = vi.fn();
    act(() => result.current.pending.pauseThenUpdate(['a'], update));
    await waitFor(() => expect(result.current.pending.notice).not.toBeNull());
    expect(result.current.pending.notice).toBe(
      'The update was called off: A could not pause (a restart is under way).',
    );
    expect(update).not.toHaveBeenCalled();
  });

  it('waits on a machine already paused and runs at once with no machine to pause', async () => {
    const a = machine('a', { 'pause.get': () => ({ pause: batch('b1', 'paused') }) });
    const old = machine('o', {}, ['devdaemon']);
    const { result } = mount([a.transport, old.transport]);
    await waitFor(() => expect(result.current.view.rows[0]?.kind).toBe('batch'));
    const first = vi.fn();
    act(() => result.current.pending.pauseThenUpdate(['o'], first));
    expect(first).toHaveBeenCalledTimes(1);
    const second = vi.fn();
    act(() => result.current.pending.pauseThenUpdate(['a'], second));
    expect(second).toHaveBeenCalledTimes(1);
    expect(a.sent.map((s) => s.type)).toEqual(['pause.get']);
  });
});
