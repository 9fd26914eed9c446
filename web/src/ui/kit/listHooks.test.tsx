import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import type { PluginOption, PluginsApi } from '../../core/plugins';
import {
  PICKER_QUERY_DEBOUNCE_MS,
  useAsyncPress,
  useKeepFocusOnReorder,
  usePickerQuery,
} from './listHooks';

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

describe('usePickerQuery', () => {
  const row = (id: string) => ({ id, label: id, fields: [] });
  function fakeRequests() {
    const asked: { query: string; answer: (ids: string[]) => void; fail: (m: string) => void }[] =
      [];
    const requests = {
      options: (_plugin: string, _command: string, query: string) =>
        new Promise<PluginOption[]>((resolve, reject) =>
          asked.push({
            query,
            answer: (ids) => resolve(ids.map(row)),
            fail: (message) => reject(new Error(message)),
          }),
        ),
    } as unknown as PluginsApi;
    return { requests, asked };
  }
  const mount = (requests: PluginsApi | null, query: string, enabled = true) =>
    renderHook(
      (props: { query: string; enabled: boolean; requests: PluginsApi | null }) =>
        usePickerQuery({ plugin: 'ssh', command: 'pick-host', workspaceId: 'w1', ...props }),
      { initialProps: { query, enabled, requests } },
    );
  const ids = (options: PluginOption[] | null) => options?.map((o) => o.id) ?? null;

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('five quick keystrokes send one request, 150 ms after the last', async () => {
    const { requests, asked } = fakeRequests();
    const view = mount(requests, '');
    for (const query of ['p', 'pr', 'pro', 'prod', 'prod1']) {
      view.rerender({ query, enabled: true, requests });
      await act(async () => vi.advanceTimersByTime(100));
    }
    expect(asked).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(PICKER_QUERY_DEBOUNCE_MS - 100));
    expect(asked.map((a) => a.query)).toEqual(['prod1']);
    expect(view.result.current.loading).toBe(true);
    await act(async () => asked[0]?.answer(['prod1']));
    expect(view.result.current).toEqual({ options: [row('prod1')], loading: false, error: null });
  });

  it('an answer for an older query never lands over a newer one', async () => {
    const { requests, asked } = fakeRequests();
    const view = mount(requests, 'a');
    await act(async () => vi.advanceTimersByTime(PICKER_QUERY_DEBOUNCE_MS));
    view.rerender({ query: 'ab', enabled: true, requests });
    await act(async () => asked[0]?.answer(['stale']));
    expect(view.result.current).toEqual({ options: null, loading: true, error: null });
    await act(async () => vi.advanceTimersByTime(PICKER_QUERY_DEBOUNCE_MS));
    await act(async () => asked[1]?.answer(['ab1']));
    expect(ids(view.result.current.options)).toEqual(['ab1']);
  });

  it('a failure keeps the options shown and its words belong to its own query only', async () => {
    const { requests, asked } = fakeRequests();
    const view = mount(requests, 'a');
    await act(async () => vi.advanceTimersByTime(PICKER_QUERY_DEBOUNCE_MS));
    await act(async () => asked[0]?.answer(['a1']));
    view.rerender({ query: 'ax', enabled: true, requests });
    await act(async () => vi.advanceTimersByTime(PICKER_QUERY_DEBOUNCE_MS));
    await act(async () => asked[1]?.fail('the vault is locked'));
    expect(view.result.current).toEqual({
      options: [row('a1')],
      loading: false,
      error: 'the vault is locked',
    });
    view.rerender({ query: 'axe', enabled: true, requests });
    expect(view.result.current).toEqual({ options: [row('a1')], loading: true, error: null });
  });

  it('asks nothing while disabled or without requests, and forgets the last answer', async () => {
    const { requests, asked } = fakeRequests();
    const view = mount(requests, 'a');
    await act(async () => vi.advanceTimersByTime(PICKER_QUERY_DEBOUNCE_MS));
    await act(async () => asked[0]?.answer(['a1']));
    view.rerender({ query: 'ab', enabled: false, requests });
    await act(async () => vi.advanceTimersByTime(PICKER_QUERY_DEBOUNCE_MS));
    expect(view.result.current).toEqual({ options: null, loading: false, error: null });
    view.rerender({ query: 'ab', enabled: true, requests: null });
    await act(async () => vi.advanceTimersByTime(PICKER_QUERY_DEBOUNCE_MS));
    expect(asked).toHaveLength(1);
    view.rerender({ query: 'ab', enabled: true, requests });
    expect(view.result.current).toEqual({ options: null, loading: true, error: null });
  });
});
