import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RetryRow, SessionInfo } from './feedState';
import { emptySession } from './feedState';
import { RETRY_NOTICE_LIMIT } from './folds';
import { IntroRow, RetryStatusRow } from './rowViews';
import { retryTimestamp } from './feedItems';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const T = Date.UTC(2026, 11, 16, 9, 0, 0);

function retry(snapshot: Partial<RetryRow['snapshot']>, notices = 0): RetryRow {
  return {
    kind: 'retry',
    id: 'retry:x1',
    at: T,
    snapshot: {
      type: 'retry.changed',
      at: T,
      retry_id: 'x1',
      retry_revision: 1,
      retry_turn_id: 'turn-1',
      retry_status: 'waiting',
      retry_first_seen_at: T,
      message: 'The server is overloaded.',
      ...snapshot,
    },
    notices: Array.from({ length: notices }, (_, i) => ({ at: T + i, message: `notice ${i}` })),
  };
}

describe('RetryStatusRow', () => {
  it.each([
    {
      name: 'waiting, with attempts and a first attempt',
      snap: {
        retry_attempt: 2,
        retry_max: 5,
        retry_first_attempt_at: T + 1000,
        retry_next_at: T + 61_000,
      },
      lines: [
        'Attempts: 2 of 5',
        `First attempt ${retryTimestamp(T + 1000)}`,
        'Next retry in 1m 1s',
      ],
      title: 'Codex is retrying',
    },
    {
      name: 'waiting with nothing reported',
      snap: {},
      lines: [
        'Attempts not reported',
        `First seen ${retryTimestamp(T)}`,
        'Next retry: not reported by Codex',
      ],
      title: 'Codex is retrying',
    },
    {
      name: 'recovered: no next-retry line',
      snap: { retry_status: 'recovered' as const, retry_attempt: 3, retry_next_at: T + 5000 },
      lines: ['Attempts: 3', `First seen ${retryTimestamp(T)}`],
      title: 'Reconnected',
    },
    {
      name: 'exhausted',
      snap: { retry_status: 'exhausted' as const, retry_attempt: 5, retry_max: 5 },
      lines: ['Attempts: 5 of 5', `First seen ${retryTimestamp(T)}`],
      title: 'Retries exhausted',
    },
  ])('$name', ({ snap, lines, title }) => {
    const { container } = render(<RetryStatusRow row={retry(snap)} now={T} />);
    expect(screen.getByRole('status').textContent).toBe(title);
    expect([...container.querySelectorAll('.agent-meta')].map((p) => p.textContent)).toEqual(lines);
  });

  it('counts the next retry down every second while waiting', () => {
    vi.useFakeTimers({ now: T });
    const { container } = render(<RetryStatusRow row={retry({ retry_next_at: T + 61_000 })} />);
    const next = () => container.querySelector('[data-retry-next]')?.textContent;
    expect(next()).toBe('Next retry in 1m 1s');
    act(() => vi.advanceTimersByTime(1000));
    expect(next()).toBe('Next retry in 1m 0s');
    act(() => vi.advanceTimersByTime(60_000));
    expect(next()).toBe('Waiting for Codex');
  });

  it('opens the details: the message, each notice with its time, and the limit note when full', () => {
    const { container, rerender } = render(<RetryStatusRow row={retry({}, 2)} now={T} />);
    expect(container.textContent).not.toContain('The server is overloaded.');
    fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    expect(container.textContent).toContain('The server is overloaded.');
    expect(
      [...container.querySelectorAll('.agent-retry-notices li')].map((li) => li.textContent),
    ).toEqual([`${retryTimestamp(T)} notice 0`, `${retryTimestamp(T + 1)} notice 1`]);
    expect(container.textContent).not.toContain('notices shown');
    rerender(<RetryStatusRow row={retry({}, RETRY_NOTICE_LIMIT)} now={T} />);
    expect(container.textContent).toContain(
      'Latest 200 notices shown. Earlier retained notices remain in session diagnostics.',
    );
  });
});

describe('IntroRow', () => {
  const session = (over: Partial<SessionInfo>): SessionInfo => ({ ...emptySession(), ...over });

  it.each([
    { name: 'before the session has an id', info: session({ warnings: ['w'] }), lines: null },
    { name: 'without warnings', info: session({ sessionId: 's1' }), lines: null },
    {
      name: 'one line per warning',
      info: session({ sessionId: 's1', warnings: ['MCP server "x" failed', 'Old CLI'] }),
      lines: ['MCP server "x" failed', 'Old CLI'],
    },
  ])('$name', ({ info, lines }) => {
    const { container } = render(<IntroRow session={info} />);
    if (lines === null) {
      expect(container.innerHTML).toBe('');
      return;
    }
    const note = screen.getByRole('note', { name: 'Session details' });
    expect([...note.querySelectorAll('p')].map((p) => p.textContent?.trim())).toEqual(lines);
  });
});
