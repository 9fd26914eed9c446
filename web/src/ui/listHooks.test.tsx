import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { useAsyncPress, useKeepFocusOnReorder } from './listHooks';

function List({ order }: { order: string[] }) {
  const container = useKeepFocusOnReorder<HTMLUListElement>(order.join(','));
  return (
    <ul ref={container}>
      {order.map((name) => (
        <li key={name}>
          <button type="button">{name}</button>
        </li>
      ))}
    </ul>
  );
}

it('keeps the focus on a row that a reorder moved', () => {
  const view = render(<List order={['a', 'b', 'c']} />);
  const row = screen.getByRole('button', { name: 'c' });
  row.focus();
  // A browser drops the focus of a row it detaches and re-inserts; jsdom does not, so do it here.
  row.blur();
  view.rerender(<List order={['c', 'a', 'b']} />);
  expect(document.activeElement).toBe(screen.getByRole('button', { name: 'c' }));
});

function Press({ action }: { action: () => Promise<unknown> }) {
  const [runs, setRuns] = useState(0);
  const { busy, error, press } = useAsyncPress(() => {
    setRuns((n) => n + 1);
    return action();
  }, 'Could not pause: ');
  return (
    <>
      <button type="button" onClick={press} data-busy={busy}>
        Pause
      </button>
      <p data-testid="error">{error ?? ''}</p>
      <p data-testid="runs">{runs}</p>
    </>
  );
}

it('is busy while the action runs and words its failure with the prefix', async () => {
  let fail: (reason: Error) => void = () => {};
  render(<Press action={() => new Promise((_, reject) => (fail = reject))} />);
  const button = screen.getByRole('button', { name: 'Pause' });
  fireEvent.click(button);
  expect(button.dataset.busy).toBe('true');
  await act(async () => fail(new Error('the machine is busy')));
  expect(button.dataset.busy).toBe('false');
  expect(screen.getByTestId('error').textContent).toBe('Could not pause: the machine is busy');
});
