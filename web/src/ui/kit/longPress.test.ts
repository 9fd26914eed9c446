import { LONG_PRESS_MS, installLongPressMenu } from './longPress';

let remove: () => void = () => {};
let target: HTMLElement;
let menus: MouseEvent[];

function pointer(type: string, x: number, y: number, init: Partial<PointerEventInit> = {}) {
  target.dispatchEvent(
    new PointerEvent(type, {
      bubbles: true,
      pointerId: 1,
      pointerType: 'touch',
      isPrimary: true,
      clientX: x,
      clientY: y,
      ...init,
    }),
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<div id="row">row</div>';
  target = document.getElementById('row') as HTMLElement;
  menus = [];
  target.addEventListener('contextmenu', (event) => menus.push(event));
  remove = installLongPressMenu(document);
});
afterEach(() => {
  remove();
  vi.useRealTimers();
});

it('dispatches a context menu at the press point after 650 ms, and swallows the click of the release', () => {
  pointer('pointerdown', 40, 50);
  vi.advanceTimersByTime(LONG_PRESS_MS - 1);
  expect(menus).toHaveLength(0);
  vi.advanceTimersByTime(1);
  expect(menus.map((e) => [e.button, e.clientX, e.clientY])).toEqual([[2, 40, 50]]);
  pointer('pointerup', 40, 50);
  const click = new MouseEvent('click', { bubbles: true, cancelable: true });
  target.dispatchEvent(click);
  expect(click.defaultPrevented).toBe(true);
});

it('a finger that drifts 11 px cancels the press', () => {
  pointer('pointerdown', 40, 50);
  pointer('pointermove', 51, 50);
  vi.advanceTimersByTime(1000);
  expect(menus).toHaveLength(0);
});

it('a native menu at 500 ms wins; one arriving after the fallback fired is stopped', () => {
  pointer('pointerdown', 40, 50);
  vi.advanceTimersByTime(500);
  target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  vi.advanceTimersByTime(1000);
  expect(menus).toHaveLength(1);

  pointer('pointerdown', 40, 50);
  vi.advanceTimersByTime(LONG_PRESS_MS);
  expect(menus).toHaveLength(2);
  vi.advanceTimersByTime(350);
  target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  expect(menus).toHaveLength(2);
});

it('leaves fields and mouse presses alone', () => {
  document.body.insertAdjacentHTML('beforeend', '<input id="field">');
  const field = document.getElementById('field') as HTMLElement;
  field.dispatchEvent(
    new PointerEvent('pointerdown', {
      bubbles: true,
      pointerId: 2,
      pointerType: 'touch',
      isPrimary: true,
    }),
  );
  pointer('pointerdown', 40, 50, { pointerType: 'mouse' });
  vi.advanceTimersByTime(1000);
  expect(menus).toHaveLength(0);
});
