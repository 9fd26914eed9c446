import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { controlledRequester as controlled } from '../testing/controlledRequester';
import { useExtensions } from './useExtensions';

const listOf = (name: string) => ({
  scopes: [{ scope: 'user', root: '/', commands: [{ name }] }],
});
type Props = { workspace: string | null; enabled: boolean; refresh: number; machine: string };
const names = (state: ReturnType<typeof useExtensions>) =>
  state.status === 'ready'
    ? state.list.scopes.flatMap((s) => s.commands.map((c) => c.name))
    : state.status;

describe('useExtensions', () => {
  it('reads once per machine and workspace while enabled, keeping a ready list through a refresh', async () => {
    const net = controlled();
    const initialProps: Props = { workspace: 'w1', enabled: false, refresh: 0, machine: 'm1' };
    const { result, rerender } = renderHook(
      (p: Props) => useExtensions(net.request, p.workspace, p.enabled, p.refresh, p.machine),
      { initialProps },
    );
    expect(result.current).toEqual({ status: 'idle' });
    expect(net.calls()).toBe(0);

    rerender({ ...initialProps, enabled: true });
    expect(result.current).toEqual({ status: 'loading' });
    expect([net.calls(), net.type(0), net.params(0)]).toEqual([
      1,
      'extensions.list',
      { workspace_id: 'w1' },
    ]);
    await net.answer(0, listOf('review'));
    expect(names(result.current)).toEqual(['review']);

    // A refresh of the same key shows the list until the new one lands, and keeps it on a failure.
    rerender({ ...initialProps, enabled: true, refresh: 1 });
    expect(names(result.current)).toEqual(['review']);
    await net.refuse(1, new Error('unknown request'));
    expect(names(result.current)).toEqual(['review']);

    // No workspace asks without parameters; a failure there reads as unsupported.
    rerender({ ...initialProps, enabled: true, refresh: 1, workspace: null });
    expect(result.current).toEqual({ status: 'loading' });
    expect(net.params(2)).toEqual({});
    await net.refuse(2, new Error('unknown request'));
    expect(result.current).toEqual({ status: 'unsupported' });
  });

  it('drops a reply that lands after the machine changed, and reads a malformed one as unsupported', async () => {
    const net = controlled();
    const initialProps: Props = { workspace: 'w1', enabled: true, refresh: 0, machine: 'm1' };
    const { result, rerender } = renderHook(
      (p: Props) => useExtensions(net.request, p.workspace, p.enabled, p.refresh, p.machine),
      { initialProps },
    );
    rerender({ ...initialProps, machine: 'm2' });
    await net.answer(0, listOf('from m1'));
    expect(result.current).toEqual({ status: 'loading' });
    await net.answer(1, { scopes: [{ scope: 'user' }] });
    expect(result.current).toEqual({ status: 'unsupported' });
  });
});
