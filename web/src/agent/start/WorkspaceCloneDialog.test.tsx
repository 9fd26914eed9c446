import { act, fireEvent, render, screen } from '@testing-library/react';
import type { WorkspaceCloneEvent } from '../../core/workspaceClone';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { WorkspaceCloneDialog } from './WorkspaceCloneDialog';

const frame = (
  clone_id: string,
  state: WorkspaceCloneEvent['state'],
  rest: Partial<WorkspaceCloneEvent> = {},
): WorkspaceCloneEvent => ({ type: 'event', event: 'workspace.clone', clone_id, state, ...rest });

/** A machine whose clone frames the test sends, and whose answer it settles. */
function machine() {
  const listeners = new Set<(event: WorkspaceCloneEvent) => void>();
  let answer: { resolve: (id: string) => void; reject: (e: Error) => void } | null = null;
  const onClone = vi.fn(
    () =>
      new Promise<string>((resolve, reject) => {
        answer = { resolve, reject };
      }),
  );
  return {
    onClone,
    subscribe: (listener: (event: WorkspaceCloneEvent) => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    send: (event: WorkspaceCloneEvent) => act(() => listeners.forEach((l) => l(event))),
    answer: (id: string) => act(async () => answer?.resolve(id)),
    listening: () => listeners.size,
  };
}

function shown(m: ReturnType<typeof machine>, folder = '/srv/projects/demo') {
  const onCloned = vi.fn();
  const onCancel = vi.fn();
  render(
    <DialogStackProvider>
      <WorkspaceCloneDialog
        name="demo"
        url="git@example.com:team/demo.git"
        folder={folder}
        machineName="laptop"
        onClone={m.onClone}
        subscribeClone={m.subscribe}
        onCloned={onCloned}
        onCancel={onCancel}
      />
    </DialogStackProvider>,
  );
  fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
  return { onCloned, onCancel };
}

describe('WorkspaceCloneDialog', () => {
  it('a done frame that beats the answer lands once; another clone’s frames are ignored', async () => {
    const m = machine();
    const { onCloned } = shown(m);
    expect(m.onClone).toHaveBeenCalledWith(
      'demo',
      '/srv/projects/demo',
      'git@example.com:team/demo.git',
    );
    expect(screen.getByRole('status').textContent).toBe('Cloning into /srv/projects/demo…');
    m.send(frame('c_other', 'failed', { error: 'not yours' }));
    m.send(frame('c_1', 'done', { workspace_id: 'w_new' }));
    expect(onCloned).not.toHaveBeenCalled();
    await m.answer('c_1');
    expect(onCloned).toHaveBeenCalledTimes(1);
    expect(onCloned).toHaveBeenCalledWith('w_new');
    expect(screen.queryByRole('alert')).toBeNull();
    m.send(frame('c_1', 'done', { workspace_id: 'w_new' }));
    expect(onCloned).toHaveBeenCalledTimes(1);
    expect(m.listening()).toBe(0);
  });

  it.each([
    [frame('c_1', 'failed', { error: 'the folder is not empty' }), 'the folder is not empty'],
    [frame('c_1', 'failed'), 'The clone failed.'],
    [frame('c_1', 'done'), 'Cloned, but the machine did not report the workspace.'],
  ])('%j ends the run with its words and the fields editable', async (end, words) => {
    const m = machine();
    const { onCloned } = shown(m);
    await m.answer('c_1');
    m.send(frame('c_1', 'running'));
    expect(screen.getByLabelText('Folder')).toHaveProperty('readOnly', true);
    m.send(end);
    expect(screen.getByRole('alert').textContent).toBe(words);
    expect(screen.getByLabelText('Folder')).toHaveProperty('readOnly', false);
    expect(onCloned).not.toHaveBeenCalled();
  });

  it.each([
    ['projects/demo', 'must be an absolute path'],
    ['  ', 'Enter the folder to clone into.'],
  ])('the folder %j sends nothing', (folder, words) => {
    const m = machine();
    shown(m, folder);
    expect(m.onClone).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toContain(words);
  });

  it('Cancel mid-run stops listening and lands nothing', async () => {
    const m = machine();
    const { onCloned, onCancel } = shown(m);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalled();
    expect(m.listening()).toBe(0);
    await m.answer('c_1');
    m.send(frame('c_1', 'done', { workspace_id: 'w_new' }));
    expect(onCloned).not.toHaveBeenCalled();
  });
});
