import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { Tab } from '../core/types/machineState';
import { MachineAccessContext, type MachineAccess } from '../machines/access';
import { useSourceChanges } from './continueChanges';

const tab = (handoff: boolean) =>
  ({
    id: 't1',
    title: 'fix',
    panes: [
      { id: 'p_term', kind: 'terminal' },
      {
        id: 'p_claude',
        kind: 'agent',
        agent: { vendor: 'claude' },
        ...(handoff ? { handoff: { state: 'ready' } } : {}),
      },
    ],
  }) as unknown as Tab;

/** A machine access whose held requesters answer with `answer`, recording what they saw. */
function fakeAccess(answer: () => Promise<unknown>) {
  const sent: { machineId: string; type: string; params: unknown }[] = [];
  const release = vi.fn();
  const access: MachineAccess = {
    machines: [],
    activeId: null,
    ask: () => Promise.reject(new Error('not asked')),
    requestFor: (machineId) => ({
      machineId,
      live: true,
      onEvent: () => () => {},
      release,
      request: (type, params) => {
        sent.push({ machineId, type, params });
        return answer();
      },
    }),
  };
  return { access, sent, release };
}

function hook(access: MachineAccess | null, withHandoff = true) {
  let value = access;
  const wrapper = ({ children }: { children: ReactNode }) => (
    <MachineAccessContext.Provider value={value}>{children}</MachineAccessContext.Provider>
  );
  const view = renderHook(() => useSourceChanges(tab(withHandoff), 'm-a'), { wrapper });
  return {
    ...view,
    swap(next: MachineAccess) {
      value = next;
      view.rerender();
    },
  };
}

describe('useSourceChanges', () => {
  it('reads once on a requester held for A, and releases it after the answer', async () => {
    const { access, sent, release } = fakeAccess(() =>
      Promise.resolve({ changed: ['a.ts'], branch: 'main' }),
    );
    const view = hook(access);
    expect(view.result.current).toEqual({ kind: 'loading' });
    await act(async () => {});
    expect(view.result.current).toMatchObject({ kind: 'ready', changes: { changed: ['a.ts'] } });
    expect(sent).toEqual([
      { machineId: 'm-a', type: 'pane.changes', params: { pane_id: 'p_claude' } },
    ]);
    expect(release).toHaveBeenCalledTimes(1);
    // Another access reads nothing again.
    view.swap(fakeAccess(() => Promise.resolve({})).access);
    await act(async () => {});
    expect(sent).toHaveLength(1);
    expect(view.result.current.kind).toBe('ready');
  });

  it.each([
    [
      'an unsupported request',
      new ControlError('bad_request', 'unknown request type'),
      { kind: 'unsupported' },
    ],
    [
      'a timeout',
      new ControlError('timeout', 'no answer'),
      { kind: 'error', message: 'no answer' },
    ],
  ])('reads %s as the dialog needs it', async (_, error, state) => {
    const { access, release } = fakeAccess(() => Promise.reject(error));
    const view = hook(access);
    await act(async () => {});
    expect(view.result.current).toEqual(state);
    expect(release).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['without machine access', null, true],
    ['without a handoff pane', fakeAccess(() => Promise.resolve({ changed: ['a'] })).access, false],
  ])('has nothing to read %s', (_, access, withHandoff) => {
    expect(hook(access, withHandoff).result.current).toEqual({ kind: 'none' });
  });
});
