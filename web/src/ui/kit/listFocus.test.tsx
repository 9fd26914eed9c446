import { fireEvent, render, screen } from '@testing-library/react';
import { listStep, stepEnabled, stepIndex, tabStep, useRovingSelection } from './listFocus';

it.each<[string, unknown]>([
  ['ArrowDown', { move: 1 }],
  ['ArrowUp', { move: -1 }],
  ['Home', { to: 'first' }],
  ['End', { to: 'last' }],
  ['Enter', null],
])('listStep(%s)', (key, step) => {
  expect(listStep(key)).toEqual(step);
});

it.each<[Parameters<typeof stepIndex>, number]>([
  [[{ move: -1 }, 0, 5], 4],
  [[{ move: 1 }, 4, 5], 0],
  [[{ to: 'last' }, 1, 5], 4],
  [[{ move: 1 }, 0, 0], 0],
])('stepIndex(%j) is %i', (args, expected) => {
  expect(stepIndex(...args)).toBe(expected);
});

it.each<[Parameters<typeof stepEnabled>[0], number, number[], number]>([
  [{ to: 'last' }, 0, [4], 3],
  [{ to: 'first' }, 3, [0, 1], 2],
  [{ move: 1 }, 1, [2, 3], 4],
  [{ move: 1 }, 3, [4, 0], 1],
  [{ move: -1 }, 1, [0, 4], 3],
  [{ move: 1 }, 2, [0, 1, 2, 3, 4], 2],
])('stepEnabled(%j) from %i with %j refused lands on %i', (step, current, refused, expected) => {
  expect(stepEnabled(step, current, 5, (i) => refused.includes(i))).toBe(expected);
});

it.each<[string, number, number | null]>([
  ['ArrowRight', 2, 0],
  ['ArrowLeft', 0, 2],
  ['Home', 1, 0],
  ['End', 0, 2],
  ['ArrowDown', 0, null],
])('tabStep(%s) from %i of 3', (key, current, expected) => {
  expect(tabStep(key, current, 3)).toBe(expected);
  expect(tabStep(key, 0, 0)).toBeNull();
});

function Themes({ checked, onCheck }: { checked: number; onCheck: (index: number) => void }) {
  const roving = useRovingSelection(checked);
  const names = ['Dusk', 'Paper', 'Moss'];
  return (
    <div role="radiogroup" aria-label="Theme">
      {names.map((name, i) => (
        <div
          key={name}
          ref={roving.rowRef(i)}
          role="radio"
          aria-checked={i === checked}
          tabIndex={roving.tabIndex(i)}
          onKeyDown={(event) => {
            const step = listStep(event.key);
            if (!step) return;
            const next = stepIndex(step, i, names.length);
            onCheck(next);
            roving.focusAt(next);
          }}
        >
          {name}
        </div>
      ))}
    </div>
  );
}

describe('useRovingSelection', () => {
  const stops = () => screen.getAllByRole('radio').map((row) => row.tabIndex);

  it('makes the checked row the one tab stop, and the first row when none is checked', () => {
    const view = render(<Themes checked={2} onCheck={() => {}} />);
    expect(stops()).toEqual([-1, -1, 0]);
    view.rerender(<Themes checked={-1} onCheck={() => {}} />);
    expect(stops()).toEqual([0, -1, -1]);
  });

  it('focuses the row the caller lands on, wrapping with the shared key walk', () => {
    const checks: number[] = [];
    render(<Themes checked={0} onCheck={(i) => checks.push(i)} />);
    fireEvent.keyDown(screen.getByRole('radio', { name: 'Dusk' }), { key: 'ArrowUp' });
    expect(checks).toEqual([2]);
    expect(document.activeElement).toBe(screen.getByRole('radio', { name: 'Moss' }));
  });
});
