import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useCallback, useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { useStickToBottom } from './useStickToBottom';

afterEach(cleanup);

/** A log of a given content height in a 100 px view; the page has no layout here. */
function geometry(el: HTMLElement, height: { content: number }) {
  let top = 0;
  Object.defineProperties(el, {
    clientHeight: { configurable: true, get: () => 100 },
    scrollHeight: { configurable: true, get: () => height.content },
    scrollTop: {
      configurable: true,
      get: () => top,
      set: (value: number) => {
        top = Math.max(0, Math.min(value, height.content - 100));
      },
    },
  });
}

function Log({ signal, onAtBottom }: { signal: string; onAtBottom: (v: boolean) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const log = useCallback(() => ref.current, []);
  const stick = useStickToBottom(log, signal, '', 0, 1, onAtBottom);
  return <div ref={ref} data-testid="log" data-at-bottom={stick.atBottom} />;
}

/** A 500 px log followed to its end; `grow` makes the content taller and renders it. */
function followingAtEnd() {
  const height = { content: 500 };
  const seen: boolean[] = [];
  const view = render(<Log signal="a" onAtBottom={(v) => seen.push(v)} />);
  const el = view.getByTestId('log');
  geometry(el, height);
  view.rerender(<Log signal="b" onAtBottom={(v) => seen.push(v)} />);
  expect(el.scrollTop).toBe(400);
  const grow = (content: number) => {
    height.content = content;
    view.rerender(<Log signal={`c${content}`} onAtBottom={(v) => seen.push(v)} />);
  };
  return { seen, el, grow };
}

describe('following the end', () => {
  // A scroll event that arrives with the view above the end: after a content change the view
  // is pinned again, after the reader's own gesture it holds.
  it.each([
    ['the content shrank for a moment and grew back', null, true],
    ['the reader turned the wheel', 'wheel', false],
    ['the reader pressed on the scroll bar', 'pointerDown', false],
    ['the reader pressed a key in the log', 'keyDown', false],
  ] as const)('%s', (_, gesture, following) => {
    const height = { content: 100 };
    const seen: boolean[] = [];
    const view = render(<Log signal="a" onAtBottom={(v) => seen.push(v)} />);
    const el = view.getByTestId('log');
    geometry(el, height);
    height.content = 500;
    view.rerender(<Log signal="b" onAtBottom={(v) => seen.push(v)} />);
    expect(el.scrollTop).toBe(400);

    if (gesture !== null) fireEvent[gesture](el);
    // The view stands 160 px above the end when the scroll event is read.
    act(() => {
      height.content = 340;
      el.scrollTop = 240;
      height.content = 500;
      fireEvent.scroll(el);
    });
    expect(el.scrollTop).toBe(following ? 400 : 240);
    expect(el.dataset.atBottom).toBe(String(following));
    expect(seen).toEqual(following ? [] : [false]);
  });

  // The reader's move up lands, and before its scroll event is read the content grows and
  // renders: that render leaves the view where the reader put it; a move the content made is
  // pinned back down.
  it.each([
    ['the reader turned the wheel', 'wheel', false],
    ['nothing the reader did', null, true],
  ] as const)('content grows before the scroll event, after %s', (_, gesture, following) => {
    const { seen, el, grow } = followingAtEnd();

    if (gesture !== null) fireEvent[gesture](el);
    el.scrollTop = 100;
    grow(600);
    expect(el.scrollTop).toBe(following ? 500 : 100);
    act(() => {
      fireEvent.scroll(el);
    });
    expect(el.scrollTop).toBe(following ? 500 : 100);
    expect(el.dataset.atBottom).toBe(String(following));
    expect(seen).toEqual(following ? [] : [false]);
  });

  // A wheel turned up (or Page Up) whose move the page reads only a frame later: content that
  // grows and renders in between leaves the view alone, and the move, once read, leaves the end.
  // A turn that moves nothing gives the view back to following after a few frames.
  const nextFrames = (n: number) =>
    act(async () => {
      for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r));
    });
  it.each([
    ['the wheel turned up', (el: HTMLElement) => fireEvent.wheel(el, { deltaY: -120 }), 300],
    ['Page Up', (el: HTMLElement) => fireEvent.keyDown(el, { key: 'PageUp' }), 300],
    [
      'the wheel turned up with nowhere to go',
      (el: HTMLElement) => fireEvent.wheel(el, { deltaY: -120 }),
      null,
    ],
  ] as const)('content renders before the move of %s shows', async (_, gesture, movedTo) => {
    const { seen, el, grow } = followingAtEnd();

    gesture(el);
    grow(600);
    expect(el.scrollTop).toBe(400);
    if (movedTo !== null) {
      act(() => {
        el.scrollTop = movedTo;
        fireEvent.scroll(el);
      });
    }
    await nextFrames(4);
    expect(el.scrollTop).toBe(movedTo ?? 500);
    expect(el.dataset.atBottom).toBe(String(movedTo === null));
    expect(seen).toEqual(movedTo === null ? [] : [false]);
  });
});
