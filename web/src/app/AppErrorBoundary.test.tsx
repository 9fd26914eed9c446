import { fireEvent, render, screen } from '@testing-library/react';
import { diagnostics, resetDiagnosticsForTests } from '../core/diagnostics';
import { installFakeShell, removeFakeShell } from '../platform/fakeShell';
import { AppErrorBoundary, componentFromStack } from './AppErrorBoundary';

const recording = vi.hoisted(() => ({ fails: false }));
vi.mock('../core/diagnostics', async (original) => {
  const real = await original<typeof import('../core/diagnostics')>();
  return {
    ...real,
    recordDiagnostic: (...args: Parameters<typeof real.recordDiagnostic>) => {
      if (recording.fails) throw new Error('the ring is gone');
      return real.recordDiagnostic(...args);
    },
  };
});

function SessionRow(): never {
  throw new Error('row exploded');
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  sessionStorage.clear();
  localStorage.clear();
  resetDiagnosticsForTests();
  recording.fails = false;
});
afterEach(() => {
  removeFakeShell();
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
  const [incident] = diagnostics();
  expect(incident).toMatchObject({
    category: 'component',
    code: 'render_failed',
    severity: 'fatal',
    stage: 'render',
    component: 'SessionRow',
  });
  expect(screen.getByText(incident?.id ?? 'none')).toBeTruthy();
  expect(screen.getByText('SessionRow · render')).toBeTruthy();
  expect(screen.queryByText(/failed again after two reloads/)).toBeNull();
});

it('reads "recording" and "App · render" while the incident does not exist', () => {
  recording.fails = true;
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
  const shell = installFakeShell();
  shell.answer.set('plugin:clipboard-manager|write_text', (args) => {
    copied.push((args as { text: string }).text);
    if (!written) throw new Error('the clipboard is held by another program');
    return null;
  });
  render(<AppErrorBoundary content={<SessionRow />} />);
  fireEvent.click(screen.getByRole('button', { name: 'Copy diagnostics' }));
  expect(await screen.findByText(status)).toBeTruthy();
  const report: unknown = JSON.parse(copied[0] ?? '{}');
  expect(report).toMatchObject({
    daemon: 'unknown',
    protocol: null,
    errors: [{ component: 'SessionRow' }],
  });
  expect(copied[0]).toContain('\n  "client": ');
});

it('draws its content while nothing has failed', () => {
  render(<AppErrorBoundary content={<p>fine</p>} />);
  expect(screen.getByText('fine')).toBeTruthy();
});
