import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { preferences, writePreferences } from '../../settings/preferences';
import { DialogStackProvider } from '../kit/dialogStack';
import { WorkspaceDialog } from './WorkspaceDialog';
import { changedFields } from './workspaceChanges';

afterEach(() => {
  writePreferences({ ...preferences(), workspaceChatView: {} });
  localStorage.clear();
});

function open(
  overrides: {
    onSave?: () => Promise<unknown>;
    onRename?: () => Promise<unknown>;
    onDelete?: () => Promise<unknown>;
  } = {},
) {
  const onSave = vi.fn(overrides.onSave ?? (() => Promise.resolve({})));
  const onRename = vi.fn(overrides.onRename ?? (() => Promise.resolve({})));
  const onDelete = vi.fn(overrides.onDelete ?? (() => Promise.resolve({})));
  const onCancel = vi.fn();
  render(
    <DialogStackProvider>
      <WorkspaceDialog
        mode="edit"
        workspaceId="w1"
        name="api"
        cwd="/srv/api"
        machineName="Office"
        needsGpu={false}
        needsWindowsChrome={false}
        artifactsNoUpload={false}
        sessionCount={2}
        knownWorkspaceIds={['w1']}
        canAdministerMachine
        onSave={onSave}
        onRename={onRename}
        onDelete={onDelete}
        onCancel={onCancel}
      />
    </DialogStackProvider>,
  );
  const name = screen.getByLabelText('Workspace name') as HTMLInputElement;
  const folder = screen.getByLabelText('Project directory') as HTMLInputElement;
  const type = (field: HTMLInputElement, value: string) =>
    fireEvent.change(field, { target: { value } });
  const save = () => act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
  return { onSave, onRename, onDelete, onCancel, name, folder, type, save };
}

describe('Workspace settings', () => {
  it('opens titled by the workspace, the name field first', () => {
    const { name } = open();
    expect(screen.getByRole('dialog', { name: 'Workspace settings api' })).toBeTruthy();
    expect(document.activeElement).toBe(name);
  });

  it('sends no update for a pure rename, and does not check a folder nobody touched', async () => {
    const sheet = open();
    sheet.type(sheet.name, ' backend ');
    await sheet.save();
    expect(sheet.onSave).not.toHaveBeenCalled();
    expect(sheet.onRename).toHaveBeenCalledWith('backend');
    expect(sheet.onCancel).toHaveBeenCalled();
  });

  it('sends only the changed fields, then the rename', async () => {
    const sheet = open();
    fireEvent.click(screen.getByRole('switch', { name: 'Needs a GPU' }));
    sheet.type(sheet.folder, '/srv/api2 ');
    sheet.type(sheet.name, 'api2');
    await sheet.save();
    expect(sheet.onSave).toHaveBeenCalledWith({ cwd: '/srv/api2', needs_gpu: true });
    expect(sheet.onRename).toHaveBeenCalledWith('api2');
    expect(sheet.onSave.mock.invocationCallOrder[0]!).toBeLessThan(
      sheet.onRename.mock.invocationCallOrder[0]!,
    );
  });

  it('does not rename after a refused update, and stays open with its words', async () => {
    const sheet = open({
      onSave: () => Promise.reject(new Error('cwd must be an absolute folder')),
    });
    fireEvent.click(screen.getByRole('switch', { name: 'Needs a GPU' }));
    sheet.type(sheet.name, 'api2');
    await sheet.save();
    expect(sheet.onRename).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('cwd must be an absolute folder');
    expect(sheet.onCancel).not.toHaveBeenCalled();
  });

  it('stays open after a refused rename; the retry does not send the update taken already', async () => {
    let refuse = true;
    const sheet = open({
      onRename: () => (refuse ? Promise.reject(new Error('name is taken')) : Promise.resolve({})),
    });
    fireEvent.click(screen.getByRole('switch', { name: 'Needs a GPU' }));
    sheet.type(sheet.name, 'web');
    await sheet.save();
    expect(screen.getByRole('alert').textContent).toBe('name is taken');
    expect(sheet.onCancel).not.toHaveBeenCalled();
    refuse = false;
    await sheet.save();
    expect(sheet.onSave).toHaveBeenCalledTimes(1);
    expect(sheet.onRename).toHaveBeenCalledTimes(2);
    expect(sheet.onCancel).toHaveBeenCalled();
  });

  it('writes the chat view only when it changed here', async () => {
    writePreferences({ ...preferences(), workspaceChatView: { other: 'full' } });
    const plain = open();
    plain.type(plain.name, 'renamed');
    // Meanwhile another device synced a choice for this workspace.
    act(() => {
      writePreferences({ ...preferences(), workspaceChatView: { other: 'full', w1: 'full' } });
    });
    await plain.save();
    expect(preferences().workspaceChatView).toEqual({ other: 'full', w1: 'full' });
  });

  it('writes a chat view chosen here under the workspace', async () => {
    const sheet = open();
    fireEvent.click(screen.getByRole('radio', { name: 'Full' }));
    await sheet.save();
    expect(preferences().workspaceChatView).toEqual({ w1: 'full' });
  });

  it('asks before a delete, and a refused delete stays in the sheet', async () => {
    const sheet = open({ onDelete: () => Promise.reject(new Error('this device may not delete')) });
    fireEvent.click(screen.getByRole('button', { name: 'Delete workspace' }));
    const confirm = screen.getByRole('dialog', { name: 'Delete workspace api?' });
    expect(confirm.textContent).toContain('Its 2 sessions end and their panes close.');
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: 'Delete workspace api' })),
    );
    expect(sheet.onDelete).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert').textContent).toBe('this device may not delete');
    expect(sheet.onCancel).not.toHaveBeenCalled();
  });
});

describe('changedFields', () => {
  const opened = {
    cwd: '/srv/api',
    needs_gpu: false,
    needs_windows_chrome: false,
    artifacts_no_upload: false,
    icon_path: '',
    quillet_project: 'notes',
  };
  it.each([
    ['nothing', opened, {}],
    ['a folder with blanks around it', { ...opened, cwd: ' /srv/api ' }, {}],
    [
      'an icon and a flag',
      { ...opened, icon_path: 'none', artifacts_no_upload: true },
      { icon_path: 'none', artifacts_no_upload: true },
    ],
    ['a board link removed', { ...opened, quillet_project: '' }, { quillet_project: '' }],
  ])('%s', (_, draft, want) => expect(changedFields(opened, draft)).toEqual(want));
});
