import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { type ToastApi, ToastHost, ToastProvider, resetToastIdsForTests, useToasts } from './toast';

let api: ToastApi;
let pusherRenders = 0;
const seeApi = (next: ToastApi) => {
  api = next;
};
const countRender = () => {
  pusherRenders += 1;
};

function Pusher() {
  const toasts = useToasts();
  countRender();
  useEffect(() => seeApi(toasts), [toasts]);
  return null;
}

function mount() {
  return render(
    <ToastProvider>
      <Pusher />
      <ToastHost />
    </ToastProvider>,
  );
}

function advance(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

function push(toast: Parameters<ToastApi['push']>[0]): string {
  let id = '';
  act(() => {
    id = api.push(toast);
  });
  return id;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
  resetToastIdsForTests();
  pusherRenders = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

it('draws nothing at all while the stack is empty', () => {
  mount();
  expect(screen.queryByRole('region', { name: 'Notifications' })).toBeNull();
  push({ title: 'copied' });
  expect(screen.getByRole('region', { name: 'Notifications' })).toBeTruthy();
});

it('counts a deadline 2.5 s away as 3 seconds and leaves 3.5 s after it was drawn', () => {
  mount();
  push({ title: 'held', until: Date.now() + 2500 });
  expect(screen.getByText('clears in 3s')).toBeTruthy();
  advance(1000);
  expect(screen.getByText('clears in 2s')).toBeTruthy();
  advance(2499);
  expect(screen.getByText('held')).toBeTruthy();
  advance(1);
  expect(screen.queryByText('held')).toBeNull();
});

it('shows a deadline already past for one second, at 0 with an empty bar', () => {
  const { container } = mount();
  push({ title: 'late', until: Date.now() - 5000 });
  expect(screen.getByText('clears in 0s')).toBeTruthy();
  const fill = container.querySelector<HTMLElement>('.toast-track-fill');
  expect(fill?.style.width).toBe('0%');
  advance(999);
  expect(screen.getByText('late')).toBeTruthy();
  advance(1);
  expect(screen.queryByText('late')).toBeNull();
});

it('numbers toasts from 1; dismissing the first leaves the second and its timer running', () => {
  mount();
  const first = push({ title: 'one' });
  advance(2000);
  const second = push({ title: 'two' });
  expect([first, second]).toEqual(['toast-1', 'toast-2']);
  act(() => api.dismiss(first));
  act(() => api.dismiss('toast-99'));
  expect(screen.queryByText('one')).toBeNull();
  advance(5999);
  expect(screen.getByText('two')).toBeTruthy();
  advance(1);
  expect(screen.queryByText('two')).toBeNull();
});

it('keeps a sticky toast with an action; its body dismisses without running the action', () => {
  mount();
  const undo = vi.fn();
  push({ title: 'closed pane', sticky: true, action: { label: 'Undo', onSelect: undo } });
  advance(10_000);
  fireEvent.click(screen.getByRole('button', { name: 'closed pane' }));
  expect(undo).not.toHaveBeenCalled();
  expect(screen.queryByText('closed pane')).toBeNull();
});

it('runs the action, then dismisses', () => {
  mount();
  const order: string[] = [];
  push({ title: 'closed pane', action: { label: 'Undo', onSelect: () => order.push('undo') } });
  fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
  order.push(screen.queryByText('closed pane') ? 'still shown' : 'gone');
  expect(order).toEqual(['undo', 'gone']);
});

it('runs onSelect on a click of the whole toast before it goes away', () => {
  mount();
  const order: string[] = [];
  push({
    title: 'open pane',
    tone: 'warn',
    onSelect: () =>
      order.push(screen.queryByText('open pane') ? 'selected while shown' : 'too late'),
  });
  const toast = screen.getByRole('button', { name: 'open pane' });
  expect(toast.dataset.tone).toBe('warn');
  fireEvent.click(toast);
  expect(order).toEqual(['selected while shown']);
  expect(screen.queryByText('open pane')).toBeNull();
});

it('does not re-render a component that only pushes', () => {
  mount();
  const before = pusherRenders;
  push({ title: 'a' });
  push({ title: 'b' });
  advance(7000);
  expect(pusherRenders).toBe(before);
});

it('answers an empty id and shows nothing when pushed outside a stack', () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  render(<Pusher />);
  let id = 'unset';
  act(() => {
    id = api.push({ title: 'lost' });
  });
  expect(id).toBe('');
  expect(warn).toHaveBeenCalledWith('toasts: pushed outside a ToastProvider, so nothing was shown');
  expect(screen.queryByText('lost')).toBeNull();
  warn.mockRestore();
});
