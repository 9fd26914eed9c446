import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Pane } from '../../core/types/machineState';
import { PaneMachineContext } from '../../hooks/useMachines';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { SessionWorkContext, type SessionWork } from '../work';
import { panelOpenKey } from './panelTabs';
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

  const driven = (extra: Record<string, unknown>) =>
    ({
      ...pane,
      agent: { vendor: 'claude', turn: 'idle' },
      ...extra,
    }) as unknown as Pane;

  it.each([
    [
      'Babysit',
      {
        watch: { id: 'w1', status: 'watching', pr: { url: 'https://github.com/acme/app/pull/12' } },
      },
      'watch-banner',
    ],
    [
      'Schedule',
      {
        schedules: [
          { id: 's1', kind: 'every', instruction: 'go', status: 'scheduled', every_s: 3600 },
        ],
      },
      'schedule-banner',
    ],
  ])('the %s tab opens a drawer holding its banner', (name, extra, testId) => {
    render(
      <DialogStackProvider>
        <PaneMachineContext.Provider value="m1">
          <SessionPanels pane={driven(extra)} request={vi.fn()} />
        </PaneMachineContext.Provider>
      </DialogStackProvider>,
    );
    expect(screen.queryByTestId(testId)).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: new RegExp(`^${name}`) }));
    expect(within(screen.getByRole('tabpanel')).getByTestId(testId)).toBeTruthy();
  });

  it("closes the Schedule drawer and drops the tab when the ended schedule's banner is dismissed", () => {
    const ended = driven({
      schedules: [
        { id: 's1', kind: 'every', instruction: 'go', status: 'completed', every_s: 3600, runs: 3 },
      ],
    });
    render(
      <DialogStackProvider>
        <PaneMachineContext.Provider value="m1">
          <SessionPanels pane={ended} request={vi.fn()} />
        </PaneMachineContext.Provider>
      </DialogStackProvider>,
    );
    fireEvent.click(screen.getByRole('tab', { name: /^Schedule/ }));
    fireEvent.click(within(screen.getByRole('tabpanel')).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('tabpanel')).toBeNull();
    expect(screen.queryByRole('tab', { name: /^Schedule/ })).toBeNull();
    expect(localStorage.getItem(panelOpenKey('m1', 'p1', 'schedule'))).not.toBe('1');
  });
});

describe('the Working card tab', () => {
  it('reads each card once for the tab and its drawer', async () => {
    const link = (ref: string) => ({ ref, set_by: 'user', set_at: 't', checked: true });
    const carded = { ...pane, agent: { vendor: 'claude' }, card: link('#7'), cards: [link('#8')] };
    const asked: Record<string, unknown>[] = [];
    const request = vi.fn((_type: string, params?: Record<string, unknown>) => {
      asked.push(params ?? {});
      const ref = typeof params?.card === 'string' ? params.card : '#7';
      return Promise.resolve({
        ref,
        url: `https://q.example/cards/${ref.slice(1)}`,
        status: 'ok',
        checked_at: 't',
        title: `Card ${ref}`,
        logged_minutes: 65,
        assignees: ['Ana Lima'],
      });
    });
    render(
      <PaneMachineContext.Provider value="m1">
        <DialogStackProvider>
          <SessionPanels pane={carded as unknown as Pane} request={request} />
        </DialogStackProvider>
      </PaneMachineContext.Provider>,
    );
    const tab = await screen.findByRole('tab', { name: '#7 +1, AL' });
    expect(tab.getAttribute('title')).toBe('#7 Card #7 and 1 more card');
    expect(asked).toEqual([{ pane_id: 'p1' }, { pane_id: 'p1', card: '#8' }]);
    await act(async () => {
      fireEvent.click(tab);
    });
    expect(screen.getByTestId('card-strip').textContent).toContain('Clocked (you) 1h05');
    expect(asked).toHaveLength(2);
  });
});
