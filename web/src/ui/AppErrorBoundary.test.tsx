import { fireEvent, render, screen } from '@testing-library/react';
import { AppErrorBoundary, componentFromStack } from './AppErrorBoundary';
import { setFailureServices } from './failureServices';

function SessionRow(): never {
  throw new Error('row exploded');
}

let restore: () => void = () => {};
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  sessionStorage.clear();
});
afterEach(() => {
  restore();
  vi.restoreAllMocks();
});

it.each<[string | null, string | null]>([
  ['\n    at SessionRow (http://localhost/src/Row.tsx:3:9)\n    at App', 'SessionRow'],
  ['   \nSessionRow@http://localhost/x.js:1:2', 'SessionRow'],
  ['at $store_1', '$store_1'],
  ['!!! (native)', null],
  ['at Foo.bar (x.js)', null],
  ['', null],
  [null, null],
])('componentFromStack(%j) is %s', (stack, expected) => {
  expect(componentFromStack(stack)).toBe(expected);
});

it('a component that throws shows the notice with the incident id and where it failed', async () => {
  render(<AppErrorBoundary content={<SessionRow />} />);
  expect(
    screen.getByRole('alert', { name: 'Tarvo hit an error it could not draw past' }),
  ).toBeTruthy();
  expect(screen.getByText(/^inc_[0-9a-z]{10}$/)).toBeTruthy();
  expect(screen.getByText('SessionRow · render')).toBeTruthy();
  expect(screen.queryByText(/failed again after two reloads/)).toBeNull();
});

it('reads "recording" and "App · render" until the incident exists', () => {
  restore = setFailureServices({ recordRenderFailure: () => null });
  render(<AppErrorBoundary content={<SessionRow />} />);
  expect(screen.getByText('recording')).toBeTruthy();
  expect(screen.getByText('App · render')).toBeTruthy();
});

it('after two reloads within a minute says so and still reloads only when asked', () => {
  const now = Date.now();
  sessionStorage.setItem(
    'tarvo.appReloads',
    JSON.stringify([now - 50_000, now - 1000, now - 70_000]),
  );
  const reload = vi.fn();
  render(<AppErrorBoundary content={<SessionRow />} reload={reload} />);
  expect(screen.getByText(/It failed again after two reloads in the last minute/)).toBeTruthy();
  expect(reload).not.toHaveBeenCalled();
  fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
  expect(reload).toHaveBeenCalledOnce();
  expect(JSON.parse(sessionStorage.getItem('tarvo.appReloads') ?? '[]')).toHaveLength(3);
});

it.each<[boolean, string]>([
  [true, 'Diagnostics copied'],
  [false, 'Could not copy diagnostics'],
])('copying the report (written: %s) says %s', async (written, status) => {
  const copied: string[] = [];
  restore = setFailureServices({
    copyText: async (text) => {
      copied.push(text);
      return written;
    },
  });
  render(<AppErrorBoundary content={<SessionRow />} />);
  fireEvent.click(screen.getByRole('button', { name: 'Copy diagnostics' }));
  expect(await screen.findByText(status)).toBeTruthy();
  expect(JSON.parse(copied[0] ?? '{}')).toMatchObject({ daemon: null, protocol: null });
});

it('draws its content while nothing has failed', () => {
  render(<AppErrorBoundary content={<p>fine</p>} />);
  expect(screen.getByText('fine')).toBeTruthy();
});
