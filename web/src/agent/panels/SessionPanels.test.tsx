import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Pane } from '../../core/types/machineState';
import { PaneMachineContext } from '../../hooks/useMachines';
import { SessionWorkContext, type SessionWork } from '../work';
import { resetPanelFlagsForTests, SessionPanels } from './SessionPanels';

class FakeResizeObserver {
  observe() {}
  disconnect() {}
}

const pane = { id: 'p1', title: 'one', kind: 'agent', status: 'running' } as unknown as Pane;

function work(request: SessionWork['request']): SessionWork {
  const value: SessionWork = {
    subagents: [],
    processes: [
      {
        taskId: 'b1',
        description: 'npm test',
        startedAt: 0,
        status: 'running',
        outcome: 'running',
      },
    ],
    turnNumber: 1,
    turnState: 'idle',
    paneId: 'p1',
    offline: false,
  };
  if (request !== undefined) value.request = request;
  return value;
}

function onMachine(machineId: string, request?: SessionWork['request']) {
  return (
    <PaneMachineContext.Provider value={machineId} key={machineId}>
      <div data-testid={machineId}>
        <SessionWorkContext.Provider value={work(request)}>
          <SessionPanels pane={pane} />
        </SessionWorkContext.Provider>
      </div>
    </PaneMachineContext.Provider>
  );
}

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  localStorage.clear();
  resetPanelFlagsForTests();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('SessionPanels', () => {
  it('keeps one open flag per machine for the same pane id', () => {
    render(
      <>
        {onMachine('m1')}
        {onMachine('m2')}
      </>,
    );
    const on = (id: string) => within(screen.getByTestId(id));
    fireEvent.click(on('m1').getByRole('tab', { name: /^Scripts/ }));
    expect(on('m1').queryByRole('tabpanel')).not.toBeNull();
    expect(on('m2').queryByRole('tabpanel')).toBeNull();
  });

  it('reads script output one request at a time, and once more when the script ends', async () => {
    vi.useFakeTimers();
    let answer: (value: unknown) => void = () => {};
    const request = vi.fn(
      () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
    );
    const { rerender } = render(onMachine('m1', request));
    fireEvent.click(screen.getByRole('tab', { name: /^Scripts/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Output of npm test' }));
    expect(request).toHaveBeenCalledTimes(1);
    // No second read while the first is unanswered, however long it takes.
    await act(async () => vi.advanceTimersByTimeAsync(10_000));
    expect(request).toHaveBeenCalledTimes(1);
    await act(async () => {
      answer({ text: 'line 1\n', truncated: false, size: 7, ended: false });
    });
    expect(screen.getByTestId('script-output').textContent).toBe('line 1\n');
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(request).toHaveBeenCalledTimes(2);
    await act(async () => {
      answer({ text: 'line 1\nline 2\n', truncated: true, size: 70_000, ended: false });
    });
    expect(screen.getByText('Showing the latest 64 KiB')).toBeTruthy();
    // The script ends: one last read, then no more.
    const ended = work(request);
    ended.processes = [
      { ...ended.processes[0]!, status: 'failed', outcome: 'failed', exitCode: 3 },
    ];
    rerender(
      <PaneMachineContext.Provider value="m1" key="m1">
        <div data-testid="m1">
          <SessionWorkContext.Provider value={ended}>
            <SessionPanels pane={pane} />
          </SessionWorkContext.Provider>
        </div>
      </PaneMachineContext.Provider>,
    );
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(request).toHaveBeenCalledTimes(3);
    await act(async () => {
      answer({ text: 'done\n', truncated: false, size: 5, ended: true });
    });
    await act(async () => vi.advanceTimersByTimeAsync(10_000));
    expect(request).toHaveBeenCalledTimes(3);
    expect(screen.getByText('Exited with code 3')).toBeTruthy();
    expect(screen.getByTestId('script-output').textContent).toBe('done\n');
  });
});
