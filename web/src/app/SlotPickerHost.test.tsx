import { act, renderHook } from '@testing-library/react';
import { useSlotOpening } from './SlotPickerHost';

describe('the slot opening', () => {
  const ref = { machineId: 'm1', workspaceId: 'w', tabId: 't1' };
  const other = { ...ref, tabId: 't2' };
  it.each([
    ['keeps an opening of a kind when the view asks for a pick in the same tab', ref, 'terminal'],
    ['gives way to an opening for another tab', other, undefined],
  ] as const)('%s', (_name, next, kind) => {
    const { result } = renderHook(() => useSlotOpening());
    act(() => result.current.open(ref, 'terminal'));
    act(() => result.current.open(next));
    expect(result.current.opening).toEqual({ ...next, ...(kind ? { kind } : {}) });
    act(() => result.current.cancel());
    expect([result.current.opening, result.current.cancels]).toEqual([null, 1]);
  });
});
