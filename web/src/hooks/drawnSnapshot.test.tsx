import { act, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import {
  DRAW_WITHIN_MS,
  DrawnStore,
  drawingWaiting,
  useDrawnSnapshot,
  type DrawClock,
  type SnapshotSource,
} from './drawnSnapshot';

/** A source whose value the test sets, telling its listeners each time. */
function settable<T>(first: T) {
  let value = first;
  const listeners = new Set<() => void>();
  const source: SnapshotSource<T> = {
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    getSnapshot: () => value,
  };
  const set = (next: T) => {
    value = next;
    for (const l of [...listeners]) l();
  };
  return { source, set, listeners };
}

/** A clock the test moves by hand; timers run when it passes them. */
function handClock() {
  let now = 0;
  let timers: { at: number; run: () => void; id: number }[] = [];
  let ids = 0;
  const clock: DrawClock = {
    now: () => now,
    setTimer: (run, ms) => {
      ids += 1;
      timers.push({ at: now + ms, run, id: ids });
      return ids;
    },
    clearTimer: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    for (const t of due) t.run();
  };
  return { clock, advance, pending: () => timers.length };
}

describe('DrawnStore', () => {
  // Each case: the steps (change, wait, drawn latest) and how the readers were told, in order.
  const cases: { name: string; steps: (string | number)[]; told: boolean[] }[] = [
    { name: 'a change waits behind input', steps: ['change'], told: [false] },
    {
      name: 'changes while none is drawn wait until the oldest is due, then go at once',
      steps: ['change', 100, 'change', 100, 'change', 90, 'change', 10, 50, 'change'],
      told: [false, false, false, false, true, true],
    },
    {
      name: 'an undrawn change is drawn at once when it is due, with no change after it',
      steps: ['change', DRAW_WITHIN_MS],
      told: [false, true],
    },
    {
      name: 'a drawing of the latest starts the wait again',
      steps: ['change', 200, 'drawn', 200, 'change', 200, 'change'],
      told: [false, false, false],
    },
    {
      name: 'the timer of a drawn change does not fire',
      steps: ['change', 'drawn', DRAW_WITHIN_MS * 2],
      told: [false],
    },
    {
      name: 'a drawing of an earlier change times the wait from the first change after it',
      steps: ['change', 200, 'change', 'stale', 200, 'change', 100],
      told: [false, false, false, true],
    },
    {
      name: 'a drawing of an older value does not end the wait',
      steps: ['change', 'stale', DRAW_WITHIN_MS],
      told: [false, true],
    },
  ];
  it.each(cases)('$name', ({ steps, told }) => {
    const { source, set } = settable(0);
    const { clock, advance } = handClock();
    const store = new DrawnStore(source, clock);
    const seen: boolean[] = [];
    store.listen((urgent) => seen.push(urgent));
    let n = 0;
    for (const step of steps) {
      if (typeof step === 'number') advance(step);
      else if (step === 'change') set((n += 1));
      else if (step === 'drawn') store.drew(source.getSnapshot());
      else store.drew(n - 1);
    }
    expect(seen).toEqual(told);
    expect(drawingWaiting()).toBe(store.waiting);
    store.drew(source.getSnapshot());
  });

  it('says a drawing is waiting while any store has a change not yet drawn', () => {
    const a = settable(0);
    const b = settable(0);
    const { clock } = handClock();
    const one = new DrawnStore(a.source, clock);
    const two = new DrawnStore(b.source, clock);
    const offOne = one.listen(() => {});
    two.listen(() => {});
    expect(drawingWaiting()).toBe(false);
    a.set(1);
    b.set(1);
    one.drew(1);
    expect(drawingWaiting()).toBe(true);
    two.drew(1);
    expect(drawingWaiting()).toBe(false);
    // A store whose last reader left draws nothing more: it waits no longer.
    a.set(2);
    offOne();
    expect(drawingWaiting()).toBe(false);
  });

  it('lets go of its source and its timer when the last reader leaves', () => {
    const { source, set, listeners } = settable(0);
    const { clock, pending } = handClock();
    const store = new DrawnStore(source, clock);
    const offA = store.listen(() => {});
    const offB = store.listen(() => {});
    expect(listeners.size).toBe(1);
    set(1);
    expect(pending()).toBe(1);
    offA();
    expect(listeners.size).toBe(1);
    offB();
    expect(listeners.size).toBe(0);
    expect(pending()).toBe(0);
    expect(store.waiting).toBe(false);
  });
});

describe('useDrawnSnapshot', () => {
  it("draws the person's own update first, against the snapshot on screen, then the change", () => {
    const { source, set } = settable('first tree');
    const drawn: string[] = [];
    let press: () => void = () => {};
    function View() {
      const tree = useDrawnSnapshot(source);
      const [pressed, setPressed] = useState(false);
      press = () => setPressed(true);
      drawn.push(`${pressed ? 'pressed' : 'idle'} ${tree}`);
      return <p>{`${pressed ? 'pressed' : 'idle'} ${tree}`}</p>;
    }
    render(<View />);
    drawn.length = 0;
    act(() => {
      set('second tree');
      press();
    });
    expect(drawn).toEqual(['pressed first tree', 'pressed second tree']);
    expect(screen.getByText('pressed second tree')).toBeTruthy();
  });

  it('ends every reader of one source on its latest value, with nothing of it missed', () => {
    const { source, set } = settable(0);
    function Reader({ name }: { name: string }) {
      const value = useDrawnSnapshot(source);
      return <li>{`${name} ${value}`}</li>;
    }
    function Pair() {
      const value = useDrawnSnapshot(source);
      return (
        <ul data-value={value}>
          <Reader name="tree" />
          <Reader name="pane" />
        </ul>
      );
    }
    const { container } = render(<Pair />);
    act(() => {
      for (let i = 1; i <= 5; i++) set(i);
    });
    expect(container.querySelector('ul')?.getAttribute('data-value')).toBe('5');
    expect([...container.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'tree 5',
      'pane 5',
    ]);
  });

  it('takes a change made between its drawing and its subscription', () => {
    const { source, set } = settable('before');
    function View() {
      const value = useDrawnSnapshot(source);
      // Changed while the first drawing is made, before any effect subscribes.
      if (value === 'before') set('during');
      return <p>{value}</p>;
    }
    render(<View />);
    expect(screen.getByText('during')).toBeTruthy();
  });
});
