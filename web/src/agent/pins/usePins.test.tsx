import { act, cleanup, render, renderHook } from '@testing-library/react';
import { useRef, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FeedRow } from '../feedState';
import type { PanePin } from './pins';
import { PIN_LIMIT_NOTICE } from './pins';
import { JumpContext, useJumpTarget, usePins, type JumpState } from './usePins';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const pin = (n: number): PanePin => ({ message_id: `m${n}`, role: 'user', at: n, pinned_at: n });
const userRow = (id: string): FeedRow =>
  ({
    kind: 'user',
    id: `r-${id}`,
    at: 1,
    text: id,
    images: [],
    messageId: id,
  }) as unknown as FeedRow;

function pinsHook(over: Partial<Parameters<typeof usePins>[0]> = {}) {
  const request = vi.fn(async () => ({}));
  const props: Parameters<typeof usePins>[0] = {
    paneId: 'p1',
    request,
    pins: [],
    rows: [userRow('m1')],
    denial: null,
    olderCursor: undefined,
    historyLoading: false,
    historyError: undefined,
    onLoadOlder: undefined,
    ...over,
  };
  const hook = renderHook((p: Parameters<typeof usePins>[0]) => usePins(p), {
    initialProps: props,
  });
  return { ...hook, request, props };
}

describe('usePins', () => {
  it('sends nothing for a 21st pin and says why', () => {
    const pins = Array.from({ length: 20 }, (_, i) => pin(i + 10));
    const { result, request } = pinsHook({ pins });
    act(() => result.current.api.toggle({ messageId: 'm1', role: 'user', at: 1 }, true));
    expect(request).not.toHaveBeenCalled();
    expect(result.current.notice).toBe(PIN_LIMIT_NOTICE);
    // Unpinning still goes.
    act(() => result.current.api.toggle({ messageId: 'm10', role: 'user', at: 10 }, false));
    expect(request).toHaveBeenCalledWith('pane.pin', {
      pane_id: 'p1',
      message_id: 'm10',
      pinned: false,
    });
  });

  it('pages older history once per jump and cursor, and again after a loader that sent nothing', () => {
    const onLoadOlder = vi.fn<() => boolean>().mockReturnValueOnce(false).mockReturnValue(true);
    const base = { pins: [pin(5)], olderCursor: 'c1', onLoadOlder, rows: [userRow('m1')] };
    const { result, rerender, props } = pinsHook(base);
    act(() => result.current.jumpTo('m5'));
    // Refused before sending: not counted as asked, so the next render asks again.
    expect(onLoadOlder).toHaveBeenCalledTimes(1);
    rerender({ ...props, ...base, rows: [userRow('m1'), userRow('m2')] });
    expect(onLoadOlder).toHaveBeenCalledTimes(2);
    rerender({ ...props, ...base, rows: [userRow('m1'), userRow('m3')] });
    expect(onLoadOlder).toHaveBeenCalledTimes(2);
    // A new cursor is a new page.
    rerender({ ...props, ...base, olderCursor: 'c2' });
    expect(onLoadOlder).toHaveBeenCalledTimes(3);
  });
});

function Row({ id }: { id: string }) {
  const el = useRef<HTMLDivElement>(null);
  const lit = useJumpTarget(id, el);
  return (
    <div ref={el} tabIndex={-1} data-lit={lit || undefined}>
      {id}
    </div>
  );
}

describe('useJumpTarget', () => {
  it('scrolls to the same message once for each jump to it', () => {
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    const consume = vi.fn();
    const shown = (target: JumpState['target']): ReactNode => (
      <JumpContext.Provider value={{ target, consume }}>
        <Row id="m1" />
      </JumpContext.Provider>
    );
    const { rerender } = render(shown({ id: 'm1', nonce: 1 }));
    rerender(shown(null));
    rerender(shown({ id: 'm1', nonce: 2 }));
    expect(scrolled).toHaveBeenCalledTimes(2);
    expect(consume.mock.calls).toEqual([[1], [2]]);
  });
});
