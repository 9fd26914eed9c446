import { act, fireEvent, render, screen } from '@testing-library/react';
import { Tooltip } from './Tooltip';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function mount(content: string | null = 'Copy the link') {
  const onPointerEnter = vi.fn();
  render(
    <>
      <button type="button">before</button>
      <Tooltip content={content}>
        <button type="button" aria-describedby="own" onPointerEnter={onPointerEnter}>
          Copy
        </button>
      </Tooltip>
    </>,
  );
  return { trigger: screen.getByRole('button', { name: 'Copy' }), onPointerEnter };
}

it('opens 140 ms after the pointer arrives and closes when it leaves; the trigger’s own handler runs', () => {
  const { trigger, onPointerEnter } = mount();
  fireEvent.pointerEnter(trigger);
  expect(onPointerEnter).toHaveBeenCalledOnce();
  act(() => vi.advanceTimersByTime(139));
  expect(screen.queryByRole('tooltip')).toBeNull();
  act(() => vi.advanceTimersByTime(1));
  const hint = screen.getByRole('tooltip');
  expect(hint.textContent).toBe('Copy the link');
  expect(trigger.getAttribute('aria-describedby')).toBe(`own ${hint.id}`);
  fireEvent.pointerLeave(trigger);
  expect(screen.queryByRole('tooltip')).toBeNull();
  expect(trigger.getAttribute('aria-describedby')).toBe('own');
});

it('opens at once on focus, and a press latches it until the focus really leaves', () => {
  const { trigger } = mount();
  fireEvent.focus(trigger);
  expect(screen.getByRole('tooltip')).toBeTruthy();
  fireEvent.pointerDown(trigger);
  expect(screen.queryByRole('tooltip')).toBeNull();
  fireEvent.focus(trigger);
  expect(screen.queryByRole('tooltip')).toBeNull();
  fireEvent.blur(trigger);
  fireEvent.focus(trigger);
  expect(screen.getByRole('tooltip')).toBeTruthy();
  fireEvent.keyDown(trigger, { key: 'Escape' });
  expect(screen.queryByRole('tooltip')).toBeNull();
});

it('shows nothing for empty content', () => {
  const { trigger } = mount(null);
  fireEvent.focus(trigger);
  expect(screen.queryByRole('tooltip')).toBeNull();
  expect(trigger.getAttribute('aria-describedby')).toBe('own');
});
