import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import { controlledRequester } from '../testing/controlledRequester';
import { usePlugins, useSharedPlugins } from './usePlugins';

const plugin = (id: string) => ({
  id,
  title: id,
  description: '',
  summary: '',
  enabled: true,
  status: { state: 'ready' },
  audit_path: `/a/${id}`,
});

/** The plugins list answered with plugins of the ids given. */
function controlled() {
  const net = controlledRequester();
  return {
    ...net,
    answer: (index: number, ids: string[]) => net.answer(index, { plugins: ids.map(plugin) }),
  };
}

const ids = (list: { id: string }[]) => list.map((p) => p.id);

describe('usePlugins', () => {
  it('reads the list, keeps it through a refusal, and ignores an older answer', async () => {
    const net = controlled();
    const hello = { protocol: 2 };
    const { result, rerender } = renderHook(
      ({ changed }) => usePlugins(net.request, 'm1', 'w1', changed, hello),
      { initialProps: { changed: 'frame-0' as unknown } },
    );
    expect(result.current.loading).toBe(true);
    expect(net.params(0)).toEqual({ workspace_id: 'w1' });
    await net.answer(0, ['ssh']);
    expect(ids(result.current.plugins)).toEqual(['ssh']);
    expect(result.current.readFor).toEqual({ machineId: 'm1', hello });
    expect(result.current.loading).toBe(false);

    // The frame present at mount was recorded; a new one asks once.
    expect(net.calls()).toBe(1);
    rerender({ changed: 'frame-1' });
    expect(net.calls()).toBe(2);
    expect(ids(result.current.plugins)).toEqual(['ssh']);
    await net.refuse(1, new ControlError('forbidden', 'no plugins scope'));
    expect(result.current.error).toEqual({ code: 'forbidden', message: 'no plugins scope' });
    expect(ids(result.current.plugins)).toEqual(['ssh']);

    rerender({ changed: 'frame-2' });
    rerender({ changed: 'frame-3' });
    expect(net.calls()).toBe(4);
    await net.answer(3, ['terminal']);
    await net.answer(2, ['stale']);
    expect(ids(result.current.plugins)).toEqual(['terminal']);
    expect(result.current.error).toBeNull();
  });

  it('settles refresh once its answer has landed; anything else fails as "internal"', async () => {
    const net = controlled();
    const { result } = renderHook(() => usePlugins(net.request, 'm1', undefined, null, 'h'));
    await net.answer(0, ['ssh']);
    let settled = false;
    act(() => {
      void result.current.refresh().then(() => (settled = true));
    });
    expect(net.params(1)).toEqual({});
    await act(async () => {});
    expect(settled).toBe(false);
    await net.refuse(1, new Error('socket closed'));
    await waitFor(() => expect(settled).toBe(true));
    expect(result.current.error).toEqual({ code: 'internal', message: 'socket closed' });
  });

  it.each([
    ['another machine', { machine: 'm1', hello: 'h' }, { machine: 'm2', hello: 'h' }, true],
    ['another hello', { machine: 'm1', hello: 'h' }, { machine: 'm1', hello: 'h2' }, true],
    ['the first hello', { machine: 'm1', hello: null }, { machine: 'm1', hello: 'h' }, false],
  ])('on %s, empties the list before the next answer: %#', async (_, from, to, empties) => {
    const net = controlled();
    const { result, rerender } = renderHook(
      ({ machine, hello }: { machine: string; hello: string | null }) =>
        usePlugins(net.request, machine, 'w', null, hello),
      { initialProps: from },
    );
    await net.answer(0, ['ssh']);
    rerender(to);
    expect(result.current.plugins.map((p) => p.id)).toEqual(empties ? [] : ['ssh']);
    expect(result.current.readFor).toEqual(
      empties ? null : { machineId: from.machine, hello: from.hello },
    );
    await net.answer(1, ['browser']);
    expect(result.current.plugins.map((p) => p.id)).toEqual(['browser']);
    expect(result.current.readFor).toEqual({ machineId: to.machine, hello: to.hello });
  });

  it('without a requester gives an empty list, not loading and no error', () => {
    const { result } = renderHook(() => usePlugins(null, 'm1', 'w', null, null));
    expect(result.current).toMatchObject({
      plugins: [],
      loading: false,
      error: null,
      readFor: null,
    });
  });

  it('does not refetch when the host rebuilds its requester every render', async () => {
    const net = controlled();
    const { rerender } = renderHook(() =>
      usePlugins((t, p) => net.request(t, p), 'm1', 'w', null, 'h'),
    );
    rerender();
    rerender();
    expect(net.calls()).toBe(1);
  });
});

describe('useSharedPlugins', () => {
  afterEach(() => vi.restoreAllMocks());

  it('serves every reader of a machine and workspace from one request, afresh after the last leaves', async () => {
    const net = controlled();
    const first = renderHook(() => useSharedPlugins(net.request, 'm1', 'w1', null));
    const second = renderHook(() => useSharedPlugins(net.request, 'm1', 'w1', null));
    expect(net.calls()).toBe(1);
    await net.answer(0, ['ssh']);
    expect(ids(first.result.current)).toEqual(['ssh']);
    expect(ids(second.result.current)).toEqual(['ssh']);
    const third = renderHook(() => useSharedPlugins(net.request, 'm1', 'w1', null));
    expect(ids(third.result.current)).toEqual(['ssh']);
    expect(net.calls()).toBe(1);
    first.unmount();
    second.unmount();
    third.unmount();
    renderHook(() => useSharedPlugins(net.request, 'm1', 'w1', null)).unmount();
    expect(net.calls()).toBe(2);
  });

  it('fetches once per new "plugins.changed" frame and keeps the list when a fetch fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const net = controlled();
    const a = renderHook(({ c }) => useSharedPlugins(net.request, 'm9', 'w1', c), {
      initialProps: { c: 'f0' },
    });
    const b = renderHook(({ c }) => useSharedPlugins(net.request, 'm9', 'w1', c), {
      initialProps: { c: 'f0' },
    });
    await net.answer(0, ['ssh']);
    a.rerender({ c: 'f1' });
    b.rerender({ c: 'f1' });
    expect(net.calls()).toBe(2);
    await net.refuse(1, new ControlError('unavailable', 'gone'));
    expect(warn).toHaveBeenCalledWith('plugins.list for the permission stacks failed');
    expect(ids(b.result.current)).toEqual(['ssh']);
    a.unmount();
    b.unmount();
  });

  it('creates nothing without a workspace or a requester', () => {
    const net = controlled();
    expect(
      renderHook(() => useSharedPlugins(net.request, 'm1', undefined, null)).result.current,
    ).toEqual([]);
    expect(renderHook(() => useSharedPlugins(null, 'm1', 'w1', null)).result.current).toEqual([]);
    expect(net.calls()).toBe(0);
  });
});
