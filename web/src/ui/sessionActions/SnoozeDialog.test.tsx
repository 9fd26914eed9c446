import { fireEvent, render, screen } from '@testing-library/react';
import { DialogStackProvider } from '../kit/dialogStack';
import { PICK_A_VALID_TIME, SnoozeDialog } from './SnoozeDialog';
import { inTimeZone } from '../../testing/timeZone';

inTimeZone('Europe/Berlin');
afterEach(() => {
  vi.useRealTimers();
});

// A Wednesday at 12:29, when after lunch is a minute away.
const OPENED = new Date(2026, 11, 16, 12, 29).getTime();

function open(name = 'build fix') {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(OPENED);
  const onSnooze = vi.fn();
  const onCancel = vi.fn();
  render(
    <DialogStackProvider>
      <SnoozeDialog name={name} morningHour={7} onSnooze={onSnooze} onCancel={onCancel} />
    </DialogStackProvider>,
  );
  const field = screen.getByLabelText('Pick a date and time') as HTMLInputElement;
  const snooze = screen.getByRole('button', { name: 'Snooze' }) as HTMLButtonElement;
  return { onSnooze, onCancel, field, snooze };
}

describe('SnoozeDialog', () => {
  it('lists the presets with their times as of its opening, the first one focused', () => {
    const { onSnooze } = open();
    expect(screen.getByRole('dialog', { name: 'Snooze build fix' })).toBeTruthy();
    const presets = screen.getByRole('group', { name: 'Snooze until' }).querySelectorAll('button');
    expect([...presets].map((b) => b.textContent)).toEqual([
      'In 1 hour13:29',
      'In 2 hours14:29',
      'After lunch12:30',
      'Tomorrow morningThu 07:00',
      'Next MondayMon 21 Dec 07:00',
    ]);
    expect(document.activeElement).toBe(presets[0]);
    // Read later, a preset still acts on the moment it showed.
    vi.setSystemTime(OPENED + 10 * 60_000);
    fireEvent.click(screen.getByRole('button', { name: /After lunch/ }));
    expect(onSnooze).toHaveBeenCalledWith(new Date(2026, 11, 16, 12, 30).getTime());
  });

  it('snoozes to a picked time, prefilled half an hour on, and holds back an invalid one', () => {
    const { onSnooze, field, snooze } = open();
    expect(field.value).toBe('2026-12-16T12:59');
    expect(field.min).toBe('2026-12-16T12:29');
    expect(field.max).toBe('2027-12-17T12:29');
    expect(snooze.disabled).toBe(false);

    for (const value of ['2026-12-16T12:00', '2028-01-01T09:00', '2026-12-16T13:00:30']) {
      fireEvent.change(field, { target: { value } });
      expect(screen.getByRole('alert').textContent).toBe(PICK_A_VALID_TIME);
      expect(snooze.disabled).toBe(true);
    }
    fireEvent.change(field, { target: { value: '' } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(snooze.disabled).toBe(true);

    fireEvent.change(field, { target: { value: '2026-12-18T09:15' } });
    fireEvent.click(snooze);
    expect(onSnooze.mock.calls).toEqual([[new Date(2026, 11, 18, 9, 15).getTime()]]);
  });

  it('cancels without snoozing', () => {
    const { onSnooze, onCancel } = open('3 sessions');
    expect(screen.getByRole('dialog', { name: 'Snooze 3 sessions' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onSnooze).not.toHaveBeenCalled();
  });
});

describe('the handoff line', () => {
  const tab = (cacheSeconds: number, turn: 'idle' | 'running' = 'idle') => ({
    id: 't1',
    name: 'fixer',
    panes: [
      {
        id: 'p1',
        kind: 'agent' as const,
        title: 'claude',
        status: 'running' as const,
        agent: { vendor: 'claude', turn, cache_expires_at: OPENED / 1000 + cacheSeconds },
        handoff: {},
      },
    ],
  });
  function withHandoff(t: ReturnType<typeof tab>) {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(OPENED);
    const onSnooze = vi.fn();
    const onWriteHandoff = vi.fn();
    const props = { name: 'fixer', morningHour: 7, onSnooze, onCancel: vi.fn(), onWriteHandoff };
    const view = render(
      <DialogStackProvider>
        <SnoozeDialog {...props} handoffTab={t} />
      </DialogStackProvider>,
    );
    const redraw = (next: ReturnType<typeof tab>) =>
      view.rerender(
        <DialogStackProvider>
          <SnoozeDialog {...props} handoffTab={next} />
        </DialogStackProvider>,
      );
    return { onSnooze, onWriteHandoff, redraw };
  }

  it('writes a handoff after the snooze while the cache is warm', () => {
    const { onSnooze, onWriteHandoff } = withHandoff(tab(125));
    const box = screen.getByRole('checkbox', { name: 'Write a handoff first (cache 2:05 left)' });
    expect((box as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: /In 1 hour/ }));
    expect(onSnooze).toHaveBeenCalled();
    expect(onWriteHandoff).toHaveBeenCalledTimes(1);
    expect(onSnooze.mock.invocationCallOrder[0]).toBeLessThan(
      onWriteHandoff.mock.invocationCallOrder[0]!,
    );
  });

  it('stays once shown, off and greyed, when the session turns busy or the cache expires', () => {
    const { onWriteHandoff, redraw } = withHandoff(tab(125));
    redraw(tab(125, 'running'));
    const busy = screen.getByRole('checkbox', { name: 'Write a handoff first (session busy)' });
    expect((busy as HTMLInputElement).disabled).toBe(true);
    expect((busy as HTMLInputElement).checked).toBe(false);
    redraw(tab(-5));
    expect(
      screen.getByRole('checkbox', { name: 'Write a handoff first (cache expired)' }),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /In 1 hour/ }));
    expect(onWriteHandoff).not.toHaveBeenCalled();
  });

  it('is not shown for a session that never could write one', () => {
    withHandoff(tab(-5));
    expect(screen.queryByRole('checkbox')).toBeNull();
  });
});
