import { act, render } from '@testing-library/react';
import { runningWatchTimers, TICK_MS, useWatchNow } from './watchClock';

function Pill({ fine = false }: { fine?: boolean }) {
  return <span data-testid="pill">{useWatchNow(fine)}</span>;
}

describe('useWatchNow', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('keeps one timer for many pills, and none once they are gone', () => {
    const view = render(
      <>
        {Array.from({ length: 30 }, (_, i) => (
          <Pill key={i} />
        ))}
      </>,
    );
    expect(runningWatchTimers()).toBe(1);
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(runningWatchTimers()).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('runs the fine clock only while a countdown subscribes to it', () => {
    const view = render(
      <>
        <Pill />
        <Pill fine />
      </>,
    );
    expect(runningWatchTimers()).toBe(2);
    view.rerender(
      <>
        <Pill />
        <Pill />
      </>,
    );
    expect(runningWatchTimers()).toBe(1);
    view.unmount();
  });

  it('moves every subscriber on a tick', () => {
    const view = render(
      <>
        <Pill />
        <Pill />
      </>,
    );
    const before = view.getAllByTestId('pill').map((p) => Number(p.textContent));
    act(() => {
      vi.advanceTimersByTime(TICK_MS);
    });
    const after = view.getAllByTestId('pill').map((p) => Number(p.textContent));
    expect(after[0]).toBe(after[1]);
    expect(after[0]! - before[0]!).toBeGreaterThanOrEqual(TICK_MS);
    view.unmount();
  });
});
