import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, expect, it } from 'vitest';
import type { ControlRequester } from '../core/types/connection';
import { PaneMachineContext } from '../hooks/useMachines';
import { publishArtifactAccountChanged } from './artifactAccountEvents';
import { useMachineLinked } from './useMachineLinked';

afterEach(cleanup);

it('asks again only when its own machine says its account changed', async () => {
  let linked = false;
  let asks = 0;
  const request: ControlRequester = async (type) => {
    expect(type).toBe('artifacts.account');
    asks += 1;
    return { linked };
  };
  const wrapper = ({ children }: { children: ReactNode }) => (
    <PaneMachineContext.Provider value="m_here">{children}</PaneMachineContext.Provider>
  );
  const { result } = renderHook(() => useMachineLinked(request), { wrapper });
  await waitFor(() => expect(asks).toBe(1));
  expect(result.current).toBe(false);
  linked = true;
  act(() => publishArtifactAccountChanged('m_elsewhere'));
  await new Promise((r) => setTimeout(r, 0));
  expect(asks).toBe(1);
  act(() => publishArtifactAccountChanged('m_here'));
  await waitFor(() => expect(result.current).toBe(true));
  expect(asks).toBe(2);
});

it('reads a failed ask and a disabled test as not linked, without asking when disabled', async () => {
  let asks = 0;
  const failing: ControlRequester = async () => {
    asks += 1;
    throw new Error('down');
  };
  const wrapper = ({ children }: { children: ReactNode }) => (
    <PaneMachineContext.Provider value="m_here">{children}</PaneMachineContext.Provider>
  );
  const off = renderHook(() => useMachineLinked(failing, { enabled: false }), { wrapper });
  expect(off.result.current).toBe(false);
  expect(asks).toBe(0);
  const on = renderHook(() => useMachineLinked(failing), { wrapper });
  await waitFor(() => expect(asks).toBe(1));
  expect(on.result.current).toBe(false);
});
