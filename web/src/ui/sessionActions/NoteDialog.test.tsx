import { fireEvent, render, screen } from '@testing-library/react';
import { DialogStackProvider } from '../kit/dialogStack';
import { NoteDialog } from './NoteDialog';

function shown(note: string | null, save = vi.fn((): Promise<unknown> => Promise.resolve({}))) {
  const onClose = vi.fn();
  render(
    <DialogStackProvider>
      <NoteDialog sessionName="agent" note={note} save={save} onClose={onClose} />
    </DialogStackProvider>,
  );
  return { save, onClose, field: screen.getByLabelText('Note') as HTMLTextAreaElement };
}

describe('NoteDialog', () => {
  it('a refused save keeps the text, and a second Save sends again', async () => {
    const save = vi.fn(async (): Promise<unknown> => {
      throw new Error('the daemon is busy');
    });
    const { field } = shown(null, save);
    fireEvent.change(field, { target: { value: 'check the parser' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'the daemon is busy');
    expect(field.value).toBe('check the parser');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('discarding changes asks first; no changes close at once', () => {
    const { field, onClose } = shown('old');
    fireEvent.change(field, { target: { value: 'new' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'Discard changes to the note?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Keep editing' }));
    expect(field.value).toBe('new');
    fireEvent.change(field, { target: { value: 'old' } });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).toHaveBeenCalled();
  });

  it('blocks an unchanged or too long note, and saves a blank one as removal', async () => {
    const { field, save } = shown('old');
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
    fireEvent.change(field, { target: { value: 'x'.repeat(2001) } });
    expect(screen.getByText('2001 / 2000')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(save).toHaveBeenCalledWith('');
  });
});
