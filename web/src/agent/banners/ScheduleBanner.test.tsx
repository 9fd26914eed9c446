import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { Pane } from '../../core/types/machineState';
import { PaneMachineContext } from '../../hooks/useMachines';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { ScheduleBanner } from './ScheduleBanner';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const pane = (schedule: Record<string, unknown>): Pane => ({
  id: 'p1',
  kind: 'agent',
  title: 'claude',
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle' },
  schedules: [
    {
      id: 's1',
      kind: 'every',
      instruction: 'Check CI\nthen more',
      status: 'scheduled',
      every_s: 3600,
      ...schedule,
    },
  ],
});

function banner(machineId: string, p: Pane, request = vi.fn(() => Promise.resolve({}))) {
  render(
    <DialogStackProvider>
      <PaneMachineContext.Provider value={machineId}>
        <ScheduleBanner
          pane={p}
          sessionName="fixer"
          request={request}
          features={{ weekdays: true, scheduleIds: true }}
        />
      </PaneMachineContext.Provider>
    </DialogStackProvider>,
  );
  return request;
}

describe('the schedule banner', () => {
  it('a dismissal on one machine leaves the same schedule id of another shown', () => {
    const ended = pane({ status: 'completed', runs: 3 });
    banner('m1', ended);
    expect(screen.getByTestId('schedule-banner').textContent).toContain(
      'Schedule completed. Every 1 h, 3 runs done.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('schedule-banner')).toBeNull();
    cleanup();
    banner('m1', ended);
    expect(screen.queryByTestId('schedule-banner')).toBeNull();
    cleanup();
    banner('m2', ended);
    expect(screen.getByTestId('schedule-banner')).toBeTruthy();
  });

  it('cancels only after its question, naming the schedule', async () => {
    const request = banner('m1', pane({}));
    expect(screen.getByText('Check CI')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel schedule' }));
    expect(request).not.toHaveBeenCalled();
    expect(
      screen.getByText('No further runs are sent. A run already delivered is not undone.'),
    ).toBeTruthy();
    await act(async () =>
      fireEvent.click(screen.getAllByRole('button', { name: 'Cancel schedule' }).at(-1)!),
    );
    expect(request).toHaveBeenCalledWith('pane.schedule.cancel', {
      pane_id: 'p1',
      schedule_id: 's1',
    });
  });
});
