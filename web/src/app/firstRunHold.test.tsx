import { act, renderHook } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { PairSheetOpening } from '../pairing/PairMachineForm';
import { useFirstRunHold } from './firstRunHold';

/** The hold over a sheet that opens in the same update as the call, as the App's does. */
function hold(firstRun: boolean) {
  const opened = vi.fn<(opening?: PairSheetOpening) => void>();
  const hook = renderHook(
    (p: { firstRun: boolean }) => {
      const [sheetOpen, setSheetOpen] = useState(false);
      const openPairing = (opening?: PairSheetOpening) => {
        opened(opening);
        setSheetOpen(true);
      };
      return {
        ...useFirstRunHold(p.firstRun, sheetOpen, openPairing),
        close: () => setSheetOpen(false),
      };
    },
    { initialProps: { firstRun } },
  );
  return { ...hook, opened };
}

describe('the first run holding Home on the phone', () => {
  it('stays while the sheet it opened is open after a pairing, and goes when it closes', () => {
    const { result, rerender, opened } = hold(true);
    expect(result.current.held).toBe(true);
    act(() => result.current.open?.({ focusCode: true }));
    expect(opened).toHaveBeenCalledWith({ focusCode: true });
    // The pairing lands: the first run is over, but its sheet still shows the words.
    rerender({ firstRun: false });
    expect(result.current.held).toBe(true);
    act(() => result.current.close());
    expect(result.current.held).toBe(false);
  });

  it('a sheet opened once machines are paired holds nothing', () => {
    const { result } = hold(false);
    act(() => result.current.open?.());
    expect(result.current.held).toBe(false);
  });

  it('without a way to pair there is nothing to open', () => {
    const { result } = renderHook(() => useFirstRunHold(true, false, undefined));
    expect(result.current).toEqual({ held: true, open: undefined });
  });
});
