import { act, fireEvent, render, screen } from '@testing-library/react';
import { useResizableSection } from './resizableSection';

let columnHeight = 600;

function Column({ enabled = true }: { enabled?: boolean }) {
  const { container, ...section } = useResizableSection({
    storageKey: 'tarvo.sidebar.activeHeight',
    selector: '.active',
    rowVar: '--layout-active-row-height',
    rowFallback: 34,
    minRows: 2,
    enabled,
  });
  return (
    <div ref={container} data-testid="column">
      <div
        className="active"
        style={{ height: section.height ?? undefined }}
        data-testid="section"
      />
      <div
        role="separator"
        tabIndex={0}
        aria-valuenow={section.valueNow}
        aria-valuemin={section.valueMin}
        aria-valuemax={section.valueMax}
        onKeyDown={section.onKeyDown}
        onPointerDown={section.onPointerDown}
        onPointerMove={section.onPointerMove}
        onPointerUp={section.onPointerUp}
      />
    </div>
  );
}

beforeEach(() => {
  localStorage.clear();
  columnHeight = 600;
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.dataset.testid === 'column' ? columnHeight : 0;
  });
});
afterEach(() => vi.restoreAllMocks());

function resizeColumn(height: number) {
  columnHeight = height;
  act(() => {
    window.dispatchEvent(new Event('resize'));
  });
}

it('draws a stored 900 px section at half of a 600 px column and gives it back when there is room', () => {
  localStorage.setItem('tarvo.sidebar.activeHeight', '900');
  render(<Column />);
  expect(screen.getByTestId('section').style.height).toBe('300px');
  resizeColumn(1800);
  expect(screen.getByTestId('section').style.height).toBe('900px');
  expect(localStorage.getItem('tarvo.sidebar.activeHeight')).toBe('900');
});

it('grows by one row on ArrowDown and stores the new height; shrinks on ArrowUp, not below two rows', () => {
  localStorage.setItem('tarvo.sidebar.activeHeight', '100');
  render(<Column />);
  const separator = screen.getByRole('separator');
  fireEvent.keyDown(separator, { key: 'ArrowDown' });
  expect(screen.getByTestId('section').style.height).toBe('134px');
  expect(localStorage.getItem('tarvo.sidebar.activeHeight')).toBe('134');
  for (let i = 0; i < 5; i++) fireEvent.keyDown(separator, { key: 'ArrowUp' });
  expect(separator.getAttribute('aria-valuenow')).toBe('68');
  expect(separator.getAttribute('aria-valuemax')).toBe('300');
});

it('sizes itself while nothing is stored, and a drag stores the height it ends at', () => {
  render(<Column />);
  expect(screen.getByTestId('section').style.height).toBe('');
  const separator = screen.getByRole('separator');
  fireEvent.pointerDown(separator, { pointerId: 1, clientY: 200 });
  fireEvent.pointerMove(separator, { pointerId: 1, clientY: 290 });
  fireEvent.pointerUp(separator, { pointerId: 1, clientY: 290 });
  expect(screen.getByTestId('section').style.height).toBe('158px');
  expect(localStorage.getItem('tarvo.sidebar.activeHeight')).toBe('158');
});

it('does nothing while disabled', () => {
  localStorage.setItem('tarvo.sidebar.activeHeight', '200');
  render(<Column enabled={false} />);
  fireEvent.keyDown(screen.getByRole('separator'), { key: 'ArrowDown' });
  expect(screen.getByTestId('section').style.height).toBe('');
  expect(localStorage.getItem('tarvo.sidebar.activeHeight')).toBe('200');
});
