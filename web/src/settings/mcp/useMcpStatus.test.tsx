import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import { McpConnectionProvider } from './mcpConnection';
import { clearMcpStatusCache, switchedRow, type McpStatusRow } from './mcpStatus';
import { useMcpStatus } from './useMcpStatus';

const DOCS: McpStatusRow = { name: 'docs', kind: 'server', state: 'connected', transport: 'http' };
const STATUS = { checked_at: 1, servers: [DOCS] };

function requester() {
  const asks: { params: Record<string, unknown>; answer: (v: unknown) => void }[] = [];
  const request: ControlRequester = (_type, params = {}) =>
    new Promise((resolve) => asks.push({ params, answer: resolve }));
  return { request, asks };
}

const inConnection =
  (key: string | null) =>
  ({ children }: { children: ReactNode }) => (
    <McpConnectionProvider value={key}>{children}</McpConnectionProvider>
  );

beforeEach(() => clearMcpStatusCache());

describe('useMcpStatus', () => {
  it('a switch patches every workspace of the connection and a check started before it does not undo it', async () => {
    const { request, asks } = requester();
    const wrapper = inConnection('machine:a:connected');
    const plain = renderHook(() => useMcpStatus(request, null, true), { wrapper });
    const folder = renderHook(() => useMcpStatus(request, 'w1', true), { wrapper });
    expect(asks.map((a) => a.params)).toEqual([
      { vendor: 'claude' },
      { vendor: 'claude', workspace_id: 'w1' },
    ]);
    await act(async () => asks[0]!.answer(STATUS));
    await act(async () => asks[1]!.answer(STATUS));

    // A Refresh starts a check; the switch lands before its answer.
    act(() => plain.result.current.refresh());
    expect(asks).toHaveLength(3);
    act(() => plain.result.current.patch(switchedRow(DOCS, false)));
    expect(plain.result.current.status?.servers[0]?.state).toBe('disabled');
    expect(folder.result.current.status?.servers[0]?.state).toBe('disabled');
    await act(async () => asks[2]!.answer(STATUS));
    expect(plain.result.current.status?.servers[0]?.state).toBe('disabled');
  });

  it('asks nothing without a requester or outside a connection', () => {
    const { request, asks } = requester();
    const none = renderHook(() => useMcpStatus(null, null, true), { wrapper: inConnection('c') });
    const outside = renderHook(() => useMcpStatus(request, null, true), {
      wrapper: inConnection(null),
    });
    expect(asks).toHaveLength(0);
    expect([none.result.current.available, outside.result.current.available]).toEqual([
      false,
      false,
    ]);
  });

  it('another connection of the same machine keeps nothing of the last one', async () => {
    const { request, asks } = requester();
    let key = 'machine:a:connected';
    const view = renderHook(() => useMcpStatus(request, null, true), {
      wrapper: ({ children }: { children: ReactNode }) => inConnection(key)({ children }),
    });
    await act(async () => asks[0]!.answer(STATUS));
    expect(view.result.current.status).not.toBeNull();
    key = 'machine:a:1:connected';
    view.rerender();
    expect(view.result.current.status).toBeNull();
    expect(asks).toHaveLength(2);
  });
});
