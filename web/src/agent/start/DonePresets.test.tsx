import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { preferences, resetPreferencesForTests } from '../../settings/preferences';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { StartSheet, type StartSheetProps } from './StartSheet';

afterEach(() => {
  cleanup();
  localStorage.clear();
  resetPreferencesForTests();
});

function sheet(props: Partial<StartSheetProps> = {}) {
  const onStart = vi.fn<StartSheetProps['onStart']>();
  render(
    <DialogStackProvider>
      <StartSheet workspaceName="demo" cwd="/d" onCancel={() => {}} onStart={onStart} {...props} />
    </DialogStackProvider>,
  );
  return onStart;
}

describe('"Done means" in the sheet', () => {
  it('adds the checked presets after the message, in the list order, and remembers them', () => {
    const onStart = sheet({ workspacePrefKey: 'w1', workspacePrefKeys: ['w1', 'w2'] });
    expect(
      screen.getByText('Added after your first message; nothing is sent without one.'),
    ).toBeTruthy();
    const [first, second] = preferences().donePresets;
    fireEvent.click(screen.getByRole('checkbox', { name: second!.text }));
    fireEvent.click(screen.getByRole('checkbox', { name: first!.text }));
    expect(preferences().workspaceDonePresets).toEqual({ w1: [second!.id, first!.id] });
    fireEvent.change(screen.getByLabelText('First message · optional'), {
      target: { value: ' Fix the login ' },
    });
    const want = `Fix the login\n\nWhen you are done:\n- ${first!.text}\n- ${second!.text}`;
    expect(screen.getByRole('region', { name: 'Sent as the first message' }).textContent).toBe(
      want,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Start ⏎' }));
    expect(onStart.mock.calls[0]?.[0].firstMessage).toBe(want);
  });

  it('sends no steps alone, and keeps the checks of a sheet without a workspace unsaved', () => {
    const onStart = sheet();
    fireEvent.click(screen.getAllByRole('checkbox')[0]!);
    expect((screen.getAllByRole('checkbox')[0] as HTMLInputElement).checked).toBe(true);
    expect(preferences().workspaceDonePresets).toEqual({});
    fireEvent.click(screen.getByRole('button', { name: 'Start ⏎' }));
    expect(onStart.mock.calls[0]?.[0]).not.toHaveProperty('firstMessage');
  });
});
