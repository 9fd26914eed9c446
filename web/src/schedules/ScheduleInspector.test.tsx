import { act, fireEvent, render, screen } from '@testing-library/react';
import { ControlError } from '../core/controlError';
import type { Pane } from '../core/types/machineState';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import type { ScheduleApi } from './schedule';
import { ScheduleDialog, NO_SCHEDULES } from './ScheduleDialog';
import { ScheduleInspector } from './ScheduleInspector';

const HOUR = 3_600_000;
const DUE = Date.now() + HOUR;
const base = (extra: Record<string, unknown> = {}) => ({
  id: 's1',
  kind: 'every',
  instruction: 'Check CI',
  status: 'scheduled',
  every_s: 3600,
  next_due: DUE,
  started_at: Date.now(),
  expires_at: Date.now() + 48 * HOUR,
  max_runs: 30,
  ...extra,
});
const paneWith = (schedules: Record<string, unknown>[], extra: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'agent',
  title: 'claude',
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle' },
  settled: false,
  snoozed_until: 0,
  schedules,
  ...extra,
});

function open(pane: Pane, opts: { scheduleIds?: boolean; latest?: () => Pane | null } = {}) {
  const calls: { type: string; params: Record<string, unknown> }[] = [];
  const api: ScheduleApi = {
    request: (type, params) => {
      calls.push({ type, params });
      return Promise.resolve({});
    },
    noteError: vi.fn(),
    weekdays: true,
    scheduleIds: opts.scheduleIds ?? false,
  };
  const send = vi.fn(() => Promise.resolve());
  const onClose = vi.fn();
  const anchor = document.createElement('button');
  document.body.append(anchor);
  render(
    <DialogStackProvider>
      <ScheduleInspector
        pane={pane}
        sessionName="fixer"
        anchor={anchor}
        api={api}
        zone="UTC"
        snooze={{ latest: opts.latest ?? (() => pane), send }}
        onEdit={vi.fn()}
        onAdd={vi.fn()}
        onClose={onClose}
      />
    </DialogStackProvider>,
  );
  return { calls, api, send, onClose };
}

describe('the inspector', () => {
  it('reads the snooze target again at click time', async () => {
    const pane = paneWith([base()]);
    const moved = paneWith([base({ status: 'paused' })]);
    let latest = pane;
    const { send, api } = open(pane, { latest: () => latest });
    const button = screen.getByRole('button', { name: /^Snooze until / });
    latest = moved;
    await act(async () => fireEvent.click(button));
    expect(send).not.toHaveBeenCalled();
    expect(api.noteError).toHaveBeenCalledWith(
      'The next run of fixer changed, so it was not snoozed.',
    );
    latest = pane;
    await act(async () => fireEvent.click(button));
    expect(send).toHaveBeenCalledWith(DUE);
  });

  it.each([
    ['one schedule, no ids', [base()], false, { pane_id: 'p1' }],
    ['two schedules', [base(), base({ id: 's2' })], false, { pane_id: 'p1', schedule_id: 's1' }],
    ['one schedule with ids', [base()], true, { pane_id: 'p1', schedule_id: 's1' }],
  ])('pause with %s', async (_name, list, ids, params) => {
    const { calls } = open(paneWith(list), { scheduleIds: ids });
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Pause' })[0]!));
    expect(calls).toEqual([{ type: 'pane.schedule.pause', params }]);
  });

  it('cancels after the inline question, and Back leaves it', async () => {
    const { calls, onClose } = open(paneWith([base()]));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel…' }));
    expect(
      screen.getByText('Cancel the schedule on fixer? No further runs are sent.'),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel…' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel schedule' })));
    expect(calls).toEqual([{ type: 'pane.schedule.cancel', params: { pane_id: 'p1' } }]);
    expect(onClose).toHaveBeenCalled();
  });
});

describe('the set dialog', () => {
  function dialog(onSave: (params: Record<string, unknown>) => Promise<unknown>) {
    render(
      <DialogStackProvider>
        <ScheduleDialog
          name="fixer"
          paneId="p1"
          keepalive={false}
          weekdays
          scheduleIds
          adding
          zone="Europe/Berlin"
          onSave={onSave}
          onCancel={vi.fn()}
        />
      </DialogStackProvider>,
    );
  }

  it('shows the first check only after Save, then sends with add', async () => {
    const onSave = vi.fn(() => Promise.resolve());
    dialog(onSave);
    fireEvent.click(screen.getByRole('radio', { name: 'Daily' }));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(screen.getByRole('alert').textContent).toBe('Write what the session should do.');
    expect(
      screen.getByText(
        'In your time zone, Europe/Berlin, so it keeps its clock time across a daylight-saving change.',
      ),
    ).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Instruction'), { target: { value: 'Look at CI' } });
    fireEvent.click(screen.getByRole('button', { name: 'Monday' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(onSave).toHaveBeenCalledWith({
      pane_id: 'p1',
      kind: 'daily',
      instruction: 'Look at CI',
      at: '09:00',
      weekdays: [1],
      max_runs: 30,
      max_hours: 720,
      zone: 'Europe/Berlin',
      add: true,
    });
  });

  it.each([
    [
      new ControlError('bad_request', 'every_s must be a whole number'),
      'every_s must be a whole number',
    ],
    [new ControlError('bad_request', 'unknown request type "pane.schedule.set"'), NO_SCHEDULES],
  ])('a refusal keeps the dialog open with its words', async (error, words) => {
    dialog(() => Promise.reject(error));
    fireEvent.change(screen.getByLabelText('Instruction'), { target: { value: 'Look at CI' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(screen.getByRole('alert').textContent).toBe(words);
  });
});
