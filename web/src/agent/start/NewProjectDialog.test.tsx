import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { NewProjectDialog, type NewProjectDialogProps } from './NewProjectDialog';

afterEach(cleanup);

function draw(over: Partial<NewProjectDialogProps> = {}) {
  const props: NewProjectDialogProps = {
    machineName: 'desk',
    projectsRoot: '/home/dev/projects/',
    onCreate: vi.fn(async () => 'w_new'),
    onCreated: vi.fn(),
    onCancel: vi.fn(),
    ...over,
  };
  render(
    <DialogStackProvider>
      <NewProjectDialog {...props} />
    </DialogStackProvider>,
  );
  const name = screen.getByLabelText('Name');
  const folder = () => screen.getByTestId('new-project-folder').textContent;
  const type = (value: string) => fireEvent.change(name, { target: { value } });
  return { props, name, folder, type };
}

describe('NewProjectDialog', () => {
  it('shows the folder as the name is typed, and Enter creates it there', async () => {
    const { props, name, folder, type } = draw();
    expect(screen.getByRole('dialog', { name: 'New project' })).toBeTruthy();
    expect(name).toBe(document.activeElement);
    expect(folder()).toBe('/home/dev/projects/');
    type('  tool ');
    expect(folder()).toBe('/home/dev/projects/tool');
    await act(async () => fireEvent.keyDown(name, { key: 'Enter' }));
    expect(props.onCreate).toHaveBeenCalledWith('tool', '/home/dev/projects/tool');
    expect(props.onCreated).toHaveBeenCalledWith('w_new');
  });

  it('refuses a name by the folder rules before anything is sent', () => {
    const { props, name, type } = draw();
    type('CON.txt');
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe(
      'CON.txt is a name Windows keeps for itself.',
    );
    // Typing again takes the refusal away.
    type('CON.tx');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(props.onCreate).not.toHaveBeenCalled();
  });

  it('says the machine has no projects folder, and makes nothing', () => {
    const { props, folder, type } = draw({ projectsRoot: undefined });
    expect(folder()).toBe('No projects folder');
    type('tool');
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(screen.getByRole('alert').textContent).toBe(
      'desk has not said where its projects folder is.',
    );
    expect(props.onCreate).not.toHaveBeenCalled();
  });

  it('shows a refusal in place, keeps the name, and creates once while waiting', async () => {
    let refuse: (e: Error) => void = () => {};
    const onCreate = vi.fn(
      () =>
        new Promise<string>((_, reject) => {
          refuse = reject;
        }),
    );
    const { props, name, type } = draw({ machineName: undefined, onCreate });
    expect(screen.getByText('This computer')).toBeTruthy();
    type('tool');
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    expect(screen.getByRole('status').textContent).toBe('Creating /home/dev/projects/tool…');
    expect((screen.getByRole('button', { name: 'Create' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    expect(name.hasAttribute('readonly')).toBe(true);
    fireEvent.keyDown(name, { key: 'Enter' });
    expect(onCreate).toHaveBeenCalledTimes(1);
    await act(async () => refuse(new Error('/home/dev/projects/tool exists already')));
    expect(screen.getByRole('alert').textContent).toBe('/home/dev/projects/tool exists already');
    expect((name as HTMLInputElement).value).toBe('tool');
    expect(screen.getByRole('dialog', { name: 'New project' })).toBeTruthy();
    expect(props.onCreated).not.toHaveBeenCalled();
  });

  it('does not create on an Enter that ends a composition', () => {
    const { props, name, type } = draw();
    type('tool');
    fireEvent.keyDown(name, { key: 'Enter', isComposing: true });
    expect(props.onCreate).not.toHaveBeenCalled();
  });
});
