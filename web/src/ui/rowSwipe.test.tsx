import { fireEvent, render, screen } from '@testing-library/react';
import { type RowSwipeActions, RowSwipeBacking, useRowSwipe } from './rowSwipe';

function Row({ actions, onOpen }: { actions: RowSwipeActions; onOpen: () => void }) {
  const swipe = useRowSwipe(actions, true);
  return (
    <div
      data-testid="row"
      className="row-swipe"
      style={swipe.style}
      onPointerDown={swipe.onPointerDown}
      onPointerMove={swipe.onPointerMove}
      onPointerUp={swipe.onPointerUp}
      onPointerCancel={swipe.onPointerCancel}
      onClickCapture={swipe.onClickCapture}
      onClick={onOpen}
    >
      <RowSwipeBacking swipe={swipe} />
      session
    </div>
  );
}

const touch = (x: number, y = 100) => ({
  pointerId: 3,
  pointerType: 'touch',
  isPrimary: true,
  clientX: x,
  clientY: y,
});

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
    width: 300,
  } as DOMRect);
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 400 });
});
afterEach(() => vi.restoreAllMocks());

it('a right swipe past 40 % settles, labels its backing and swallows the click it raises', () => {
  const settle = vi.fn();
  const open = vi.fn();
  render(<Row actions={{ settle: { label: 'Unsettle', run: settle } }} onOpen={open} />);
  const row = screen.getByTestId('row');
  fireEvent.pointerDown(row, touch(60));
  fireEvent.pointerMove(row, touch(190));
  expect(row.style.transform).toBe('translateX(130px)');
  expect(screen.getByText('Unsettle')).toBeTruthy();
  fireEvent.pointerUp(row, touch(190));
  fireEvent.click(row);
  expect(settle).toHaveBeenCalledOnce();
  expect(open).not.toHaveBeenCalled();
  expect(row.style.transform).toBe('');
  fireEvent.click(row);
  expect(open).toHaveBeenCalledOnce();
});

it('a short swipe springs back, and a mouse drag is never a swipe', () => {
  const snooze = vi.fn();
  render(<Row actions={{ snooze: { label: 'Snooze', run: snooze } }} onOpen={() => {}} />);
  const row = screen.getByTestId('row');
  fireEvent.pointerDown(row, touch(300));
  fireEvent.pointerMove(row, touch(200));
  fireEvent.pointerUp(row, touch(200));
  expect(snooze).not.toHaveBeenCalled();
  fireEvent.pointerDown(row, { ...touch(300), pointerType: 'mouse' });
  fireEvent.pointerMove(row, { ...touch(100), pointerType: 'mouse' });
  expect(row.style.transform).toBe('');
});
