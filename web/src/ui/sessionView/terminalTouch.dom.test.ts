import { fireEvent } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bindTerminalTouch, type TouchWidget } from './terminalTouch';

// A widget of 10 by 4 cells drawn over a 100 by 80 px screen, showing "ls foo.txt" on its first row.
function setup(mouseTrackingMode = 'none', mayType = true) {
  const host = document.createElement('div');
  const screenEl = document.createElement('div');
  screenEl.className = 'xterm-screen';
  screenEl.getBoundingClientRect = () =>
    ({ left: 0, top: 0, width: 100, height: 80, right: 100, bottom: 80 }) as DOMRect;
  const textarea = document.createElement('textarea');
  host.append(screenEl, textarea);
  document.body.append(host);
  const text = 'ls foo.txt';
  const widget: TouchWidget & { scrolled: number[]; selected: number[][] } = {
    cols: 10,
    rows: 4,
    textarea,
    modes: { mouseTrackingMode },
    buffer: {
      active: {
        viewportY: 0,
        getLine: (y) =>
          y < 4
            ? {
                isWrapped: false,
                getCell: (x) => ({
                  getChars: () => (y === 0 ? (text[x] ?? '') : ''),
                  getWidth: () => 1,
                }),
              }
            : undefined,
      },
    },
    scrolled: [],
    selected: [],
    scrollLines(n) {
      this.scrolled.push(n);
    },
    select(col, row, length) {
      this.selected.push([col, row, length]);
    },
    onData: () => ({ dispose() {} }),
  };
  let clock = 0;
  const touch = bindTerminalTouch(widget, host, { mayType: () => mayType, now: () => clock });
  const at = (ms: number) => {
    clock = ms;
  };
  const finger = (x: number, y: number) => ({ touches: [{ clientX: x, clientY: y }] });
  return { host, textarea, widget, touch, at, finger };
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('gestures on a touch terminal', () => {
  it('a swipe scrolls the scrollback and raises nothing', () => {
    const { host, textarea, widget, at, finger } = setup();
    at(0);
    fireEvent.touchStart(host, finger(50, 60));
    fireEvent.touchMove(host, finger(50, 40));
    fireEvent.touchMove(host, finger(50, 20));
    at(300);
    fireEvent.touchEnd(host, { touches: [] });
    expect(widget.scrolled.reduce((a, b) => a + b, 0)).toBe(2);
    expect(document.activeElement).not.toBe(textarea);
  });

  it('with mouse tracking on, a swipe does not scroll and a tap still raises the keyboard', () => {
    const { host, textarea, widget, at, finger } = setup('vt200');
    at(0);
    fireEvent.touchStart(host, finger(50, 60));
    fireEvent.touchMove(host, finger(50, 10));
    fireEvent.touchEnd(host, { touches: [] });
    expect(widget.scrolled).toEqual([]);
    fireEvent.touchStart(host, finger(50, 60));
    at(100);
    fireEvent.touchEnd(host, { touches: [] });
    expect(document.activeElement).toBe(textarea);
  });

  it('a press answered with a menu selects the word and raises nothing', () => {
    const { host, textarea, widget, touch, at, finger } = setup();
    at(0);
    fireEvent.touchStart(host, finger(55, 5));
    at(500);
    fireEvent.contextMenu(host, { clientX: 55, clientY: 5 });
    expect(touch.selectWordAt(55, 5)).toBe(true);
    fireEvent.touchEnd(host, { touches: [] });
    expect(widget.selected).toEqual([[3, 0, 7]]);
    expect(document.activeElement).not.toBe(textarea);
    expect(touch.selectWordAt(25, 5)).toBe(false);
  });

  it('a tap on a pane that takes no typing raises no keyboard', () => {
    const { host, textarea, at, finger } = setup('none', false);
    at(0);
    fireEvent.touchStart(host, finger(50, 60));
    at(100);
    fireEvent.touchEnd(host, { touches: [] });
    expect(document.activeElement).not.toBe(textarea);
  });

  it('tells the hidden field to make no corrections', () => {
    const { textarea } = setup();
    expect(textarea.getAttribute('autocorrect')).toBe('off');
    expect(textarea.getAttribute('autocapitalize')).toBe('off');
    expect(textarea.getAttribute('spellcheck')).toBe('false');
    expect(textarea.getAttribute('inputmode')).toBe('text');
  });

  it('a composition reported twice is sent once, a later hardware key goes', () => {
    const { textarea, touch, at } = setup();
    at(0);
    fireEvent.compositionStart(textarea);
    fireEvent.compositionEnd(textarea, { data: 'a' });
    at(10);
    fireEvent.input(textarea, { inputType: 'insertText', data: 'a' });
    expect(touch.accept('a')).toBe('a');
    expect(touch.accept('a')).toBe('');
    fireEvent.keyDown(textarea, { key: 'a', keyCode: 65 });
    expect(touch.accept('a')).toBe('a');
  });

  // The widget sends a plain input from its own listener on the field at once, but reads a
  // finished composition back from the field only a turn later; on a busy device that read
  // comes after the next input or key, carrying it too, or finds nothing.
  // Steps: "input:<text>" is the keyboard's next word through the field, "key" a key-down of
  // Enter on the field, anything else data the widget sends of its own.
  it.each<[string, string[], string]>([
    [
      'the next word comes first, the read-back carries it',
      ['input: once', 'echo once'],
      'echo once',
    ],
    ['a key comes first and the read-back finds nothing', ['key', '', '\r'], 'echo\r'],
    ['a key comes first and the read-back stops at the old end', ['key', 'ech', '\r'], 'echo\r'],
    [
      'the next word, then a key and a short read-back',
      ['input: once', 'key', 'ech', '\r'],
      'echo once\r',
    ],
    ['the read-back comes in time', ['echo', 'input: once'], 'echo once'],
  ])('a late composition is sent once and first: %s', (_name, steps, sent) => {
    const { textarea, touch, at } = setup();
    const out: string[] = [];
    // Stands in for the widget's own input listener on the field.
    textarea.addEventListener(
      'input',
      (e) => out.push(touch.accept((e as InputEvent).data ?? '')),
      {
        capture: true,
      },
    );
    at(0);
    fireEvent.compositionStart(textarea);
    fireEvent.compositionEnd(textarea, { data: 'echo' });
    let clock = 400;
    for (const step of steps) {
      at((clock += 10));
      if (step.startsWith('input:')) {
        fireEvent.input(textarea, { inputType: 'insertText', data: step.slice('input:'.length) });
      } else if (step === 'key') fireEvent.keyDown(textarea, { key: 'Enter', keyCode: 13 });
      else out.push(touch.accept(step));
    }
    expect(out.join('')).toBe(sent);
  });
});
