import { act, fireEvent, render, screen } from '@testing-library/react';
import { ABSOLUTE_PATH_MESSAGE } from '../../core/text';
import { DialogStackProvider } from '../kit/dialogStack';
import {
  NAME_REQUIRED,
  NO_FOLDER_QUESTION,
  NOTHING_RECOGNISED,
  WorkspaceDialog,
} from './WorkspaceDialog';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

const existing = [{ name: 'demo', cwd: '/home/dev/demo' }];

function open(
  options: { request?: (type: string, params?: Record<string, unknown>) => Promise<unknown> } = {},
) {
  const onCreate = vi.fn<(name: string, folder: string) => Promise<unknown>>(() =>
    Promise.resolve(),
  );
  const request = options.request ?? null;
  render(
    <DialogStackProvider>
      <WorkspaceDialog
        machineId="m1"
        machineName="Office"
        request={request}
        existing={existing}
        onCreate={onCreate}
        onCancel={() => {}}
      />
    </DialogStackProvider>,
  );
  const folder = screen.getByLabelText('Folder') as HTMLInputElement;
  const name = screen.getByLabelText('Name') as HTMLInputElement;
  const type = (field: HTMLInputElement, value: string) =>
    fireEvent.change(field, { target: { value } });
  const add = () => fireEvent.submit(folder.closest('form')!);
  return { onCreate, folder, name, type, add };
}

describe('Add workspace', () => {
  it('names the workspace after its folder until a name is typed', () => {
    const { folder, name, type } = open();
    expect(document.activeElement).toBe(folder);
    type(folder, '/home/dev/projects/api');
    expect(name.value).toBe('api');
    type(folder, '/home/dev/projects/web/');
    expect(name.value).toBe('web');
    type(name, 'front end');
    type(folder, '/home/dev/projects/site');
    expect(name.value).toBe('front end');
    type(name, '');
    type(folder, 'C:\\');
    expect(name.value).toBe('C');
    expect(
      screen.getByText(/Not connected to Office, so its folders cannot be listed/),
    ).toBeTruthy();
  });

  it.each<[string, string, string, string]>([
    ['a blank name', '/home/dev/x', '  ', NAME_REQUIRED],
    ['a relative folder', 'projects/x', 'x', ABSOLUTE_PATH_MESSAGE],
    [
      'a folder already added, trailing slash aside',
      '/home/dev/demo/',
      'again',
      'Already added as demo',
    ],
  ])('refuses %s before sending', (_, folderText, nameText, message) => {
    const { onCreate, folder, name, type, add } = open();
    type(folder, folderText);
    type(name, nameText);
    add();
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(onCreate).not.toHaveBeenCalled();
  });

  it('asks once about an empty folder, then adds without one', async () => {
    const { onCreate, name, type, add } = open();
    type(name, 'scratch');
    add();
    expect(screen.getByText(NO_FOLDER_QUESTION)).toBeTruthy();
    expect(onCreate).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Add without a folder' })).toBeTruthy();
    await act(async () => add());
    expect(onCreate).toHaveBeenCalledWith('scratch', '');
  });

  it('keeps the sheet with the refusal in the machine’s words, and remembers the folder', async () => {
    const { onCreate, folder, type, add } = open();
    onCreate.mockImplementationOnce(() =>
      Promise.reject(new Error('cwd must be an absolute folder')),
    );
    type(folder, '/srv/api');
    await act(async () => add());
    expect(screen.getByRole('alert').textContent).toBe('cwd must be an absolute folder');
    expect(screen.getByRole('button', { name: 'Add workspace' })).toBeTruthy();
    expect(JSON.parse(localStorage.getItem('tarvo.recentFolders.m1') ?? '[]')).toEqual([
      '/srv/api',
    ]);
  });

  it('reads what the folder carries once the field is still, the last folder only', async () => {
    vi.useFakeTimers();
    const asked: unknown[] = [];
    const request = (type: string, params?: Record<string, unknown>) => {
      if (type === 'fs.list') return new Promise<unknown>(() => {});
      asked.push([type, params]);
      return params?.cwd === '/srv/api'
        ? Promise.resolve({
            claude_md: { bytes: 400, tokens_estimate: 100 },
            mcp: { servers: [], error: 'bad' },
          })
        : Promise.reject(new Error('no folder'));
    };
    const { folder, type } = open({ request });
    type(folder, '/srv/ap');
    act(() => vi.advanceTimersByTime(100));
    type(folder, '/srv/api');
    await act(async () => vi.advanceTimersByTime(300));
    expect(asked).toEqual([['workspace.inspect', { cwd: '/srv/api' }]]);
    const detected = screen.getByRole('region', { name: 'Detected' });
    expect([...detected.querySelectorAll('li')].map((li) => li.dataset.kind)).toEqual([
      'ok',
      'warn',
    ]);
    type(folder, '/srv/none');
    await act(async () => vi.advanceTimersByTime(300));
    expect(detected.textContent).toContain(NOTHING_RECOGNISED);
  });
});

describe('Add workspace on a second machine too', () => {
  function openWithMirror(refusals: string[]) {
    const onCreate = vi.fn<(name: string, folder: string) => Promise<unknown>>(() =>
      Promise.resolve(),
    );
    const onCreateOn = vi.fn<(machineId: string, name: string, cwd: string) => Promise<unknown>>(
      () => {
        const refusal = refusals.shift();
        return refusal === undefined ? Promise.resolve() : Promise.reject(new Error(refusal));
      },
    );
    const onCancel = vi.fn();
    const mirrors = [
      {
        id: 'm2',
        name: 'Laptop',
        request: () =>
          Promise.resolve({ path: '/srv', entries: [{ name: 'api', path: '/srv/api' }] }),
      },
    ];
    render(
      <DialogStackProvider>
        <WorkspaceDialog
          machineId="m1"
          machineName="Office"
          request={null}
          existing={[]}
          inspectDebounceMs={0}
          mirrors={mirrors}
          onCreateOn={onCreateOn}
          onCreate={onCreate}
          onCancel={onCancel}
        />
      </DialogStackProvider>,
    );
    const folder = screen.getByLabelText('Folder') as HTMLInputElement;
    const add = () => act(async () => fireEvent.submit(folder.closest('form')!));
    return { onCreate, onCreateOn, onCancel, folder, add };
  }

  it('offers the machine that has the folder; flipping the switch sends nothing', async () => {
    vi.useFakeTimers();
    const { onCreate, onCreateOn, onCancel, folder, add } = openWithMirror([]);
    fireEvent.change(folder, { target: { value: '/srv/api' } });
    await act(async () => vi.runOnlyPendingTimers());
    expect(screen.getByText('Same path found on Laptop.')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Also add on Laptop' }));
    expect(onCreateOn).not.toHaveBeenCalled();
    await add();
    expect(onCreate).toHaveBeenCalledWith('api', '/srv/api');
    expect(onCreateOn).toHaveBeenCalledWith('m2', 'api', '/srv/api');
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('a refusal there keeps the sheet added here, locked, and retries only that machine', async () => {
    vi.useFakeTimers();
    const { onCreate, onCreateOn, onCancel, folder, add } = openWithMirror([
      'no such folder',
      'still busy',
    ]);
    fireEvent.change(folder, { target: { value: '/srv/api' } });
    await act(async () => vi.runOnlyPendingTimers());
    fireEvent.click(screen.getByRole('switch', { name: 'Also add on Laptop' }));
    await add();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('Added here. Could not add on Laptop.no such folder');
    expect(folder.readOnly).toBe(true);
    expect(screen.getByLabelText('Name')).toHaveProperty('readOnly', true);
    expect(screen.queryByRole('switch')).toBeNull();
    const retry = screen.getByRole('button', { name: 'Try again on Laptop' });
    expect(document.activeElement).toBe(retry);
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
    await add();
    expect(screen.getByRole('alert').textContent).toContain('still busy');
    await add();
    expect(onCreate).toHaveBeenCalledTimes(1);
    expect(onCreateOn.mock.calls).toEqual([
      ['m2', 'api', '/srv/api'],
      ['m2', 'api', '/srv/api'],
      ['m2', 'api', '/srv/api'],
    ]);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
