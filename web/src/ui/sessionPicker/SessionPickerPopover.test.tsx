import { fireEvent, render, screen } from '@testing-library/react';
import { SessionPickerPopover, type SessionPickerRequest } from './SessionPickerPopover';
import { stepChoice, type SessionChoice } from './sessionPicker';

const choice = (paneId: string, reason?: string): SessionChoice => ({
  paneId,
  title: paneId,
  workspace: 'demo',
  status: 'Idle',
  ...(reason === undefined ? {} : { reason }),
});

describe('stepChoice', () => {
  const rows = [choice('a', 'not running'), choice('b'), choice('c', 'x'), choice('d')];
  it.each<[number, 1 | -1, number]>([
    [-1, 1, 1],
    [1, 1, 3],
    [3, 1, 1],
    [1, -1, 3],
    [-1, -1, 3],
  ])('from %i by %i lands on %i', (from, step, want) => {
    expect(stepChoice(rows, from, step)).toBe(want);
  });
  it('finds nothing where nothing can be chosen', () => {
    expect(stepChoice([choice('a', 'no')], -1, 1)).toBe(-1);
    expect(stepChoice([], -1, 1)).toBe(-1);
  });
});

describe('SessionPickerPopover', () => {
  function shown(choices: SessionChoice[]) {
    const onPick = vi.fn();
    const onClose = vi.fn();
    const request: SessionPickerRequest = {
      title: 'agent waits for',
      subtitle: 'Becomes a sub-session you wait for',
      machineName: 'devdaemon',
      choices,
      onPick,
      at: { x: 10, y: 10 },
    };
    render(<SessionPickerPopover request={request} onClose={onClose} />);
    return { onPick, onClose, field: screen.getByRole('combobox', { name: 'Find a session' }) };
  }

  it('Enter on nothing does nothing', () => {
    const { onPick, onClose, field } = shown([choice('a', 'not running')]);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onPick).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('walks past a disabled row and picks with Enter', () => {
    const { onPick, onClose, field } = shown([choice('a'), choice('b', 'no'), choice('c')]);
    expect(
      screen.getByText('Becomes a sub-session you wait for. Sessions on devdaemon.'),
    ).toBeTruthy();
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onClose).toHaveBeenCalled();
    expect(onPick).toHaveBeenCalledWith('c');
  });

  it('the first Escape clears the query, the next closes', () => {
    const { onClose, field } = shown([choice('review'), choice('docs')]);
    fireEvent.change(field, { target: { value: 'zzz' } });
    expect(screen.getByText('No session matches.')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect((field as HTMLInputElement).value).toBe('');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
  });
});
