import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { preferences, writePreferences } from '../../settings/preferences';
import { FolderBrowser } from './FolderBrowser';
import { addedWorkspaceName, FILTER_LABEL, notAbsolute, TYPE_PATH } from './folderTexts';

afterEach(() => {
  writePreferences({ ...preferences(), showHiddenFolders: false });
  localStorage.clear();
});

type Params = Record<string, unknown> | undefined;

const folder = (path: string, names: string[], parent?: string) => ({
  path,
  ...(parent !== undefined ? { parent } : {}),
  entries: names.map((name) => ({ name, path: `${path}/${name}` })),
});

/** A machine whose answers the test releases, in any order it likes. */
function machine() {
  const asked: { params: Params; answer: (value: unknown) => void }[] = [];
  const request = vi.fn((_type: string, params?: Record<string, unknown>) => {
    return new Promise<unknown>((resolve) => asked.push({ params, answer: resolve }));
  });
  const answer = async (index: number, value: unknown) => {
    await act(async () => asked[index]!.answer(value));
  };
  return { request, asked, answer };
}

function browse(m: ReturnType<typeof machine>) {
  const onPick = vi.fn();
  render(
    <div>
      <FolderBrowser request={m.request} machineId="m1" onPick={onPick} />
    </div>,
  );
  return { onPick };
}

const row = (name: string) => screen.getByRole('button', { name: new RegExp(`^${name}`) });
const here = () =>
  document.querySelector('[aria-label="Path"] [aria-current="location"]')?.textContent;

describe('FolderBrowser', () => {
  it('opens on the default folder without picking or remembering it', async () => {
    const m = machine();
    const { onPick } = browse(m);
    expect(m.asked[0]!.params).toEqual({});
    await m.answer(0, folder('/home/me', ['api', 'web'], '/home'));
    expect(here()).toBe('me');
    expect(onPick).not.toHaveBeenCalled();
    expect(localStorage.getItem('tarvo.recentFolders.m1')).toBeNull();

    fireEvent.click(row('api'), { detail: 1 });
    await m.answer(1, folder('/home/me/api', []));
    expect(onPick).toHaveBeenCalledWith('/home/me/api', null);
    expect(JSON.parse(localStorage.getItem('tarvo.recentFolders.m1')!)).toEqual(['/home/me/api']);
  });

  it('leaves the newest folder on screen when answers come back in reverse order', async () => {
    const m = machine();
    const { onPick } = browse(m);
    await m.answer(0, folder('/home/me', ['api', 'web']));
    fireEvent.click(row('api'), { detail: 1 });
    fireEvent.click(row('web'), { detail: 1 });
    await m.answer(2, folder('/home/me/web', ['src']));
    await m.answer(1, folder('/home/me/api', ['lib']));
    expect(here()).toBe('web');
    expect(screen.queryByRole('button', { name: /^lib/ })).toBeNull();
    expect(onPick.mock.calls).toEqual([['/home/me/web', null]]);
  });

  it('opens a folder once for a double click', async () => {
    const m = machine();
    browse(m);
    await m.answer(0, folder('/home/me', ['api']));
    fireEvent.click(row('api'), { detail: 1 });
    fireEvent.click(row('api'), { detail: 2 });
    expect(m.request).toHaveBeenCalledTimes(2);
    // The same folder already on its way is not asked for again either.
    fireEvent.click(row('api'), { detail: 1 });
    expect(m.request).toHaveBeenCalledTimes(2);
  });

  it('filters on a letter typed on the list; Escape in the filter clears it and goes no further', async () => {
    const m = machine();
    browse(m);
    await m.answer(0, folder('/home/me', ['abc-api', 'web', 'xabcx']));
    row('abc-api').focus();
    fireEvent.keyDown(row('abc-api'), { key: 'a' });
    const filter = screen.getByLabelText(FILTER_LABEL) as HTMLInputElement;
    expect(document.activeElement).toBe(filter);
    expect(filter.value).toBe('a');
    // The rest is typed where the focus now is.
    fireEvent.change(filter, { target: { value: 'abc' } });
    expect(screen.queryByRole('button', { name: /^web/ })).toBeNull();
    expect(screen.getByText('2 of 3')).toBeTruthy();

    const closing = vi.fn();
    document.addEventListener('keydown', closing);
    fireEvent.keyDown(filter, { key: 'Escape' });
    expect(filter.value).toBe('');
    expect(closing).not.toHaveBeenCalled();
    fireEvent.keyDown(filter, { key: 'Escape' });
    expect(closing).toHaveBeenCalledTimes(1);
    document.removeEventListener('keydown', closing);
  });

  it('walks with the keys and moves the focus into the next folder', async () => {
    const m = machine();
    browse(m);
    await m.answer(0, folder('/home/me', ['api', 'web'], '/home'));
    row('api').focus();
    fireEvent.keyDown(row('api'), { key: 'ArrowDown' });
    expect(document.activeElement).toBe(row('web'));
    fireEvent.keyDown(row('web'), { key: 'Enter' });
    expect(m.asked[1]!.params).toEqual({ path: '/home/me/web' });
    await m.answer(1, folder('/home/me/web', ['src', 'test'], '/home/me'));
    expect(document.activeElement).toBe(row('src'));
    fireEvent.keyDown(row('src'), { key: 'Backspace' });
    expect(m.asked[2]!.params).toEqual({ path: '/home/me' });
  });

  it('opens the path field on Ctrl+L and says what an absolute path looks like', async () => {
    const m = machine();
    browse(m);
    await m.answer(0, folder('C:\\Users\\me', ['api']));
    fireEvent.keyDown(row('api'), { key: 'l', ctrlKey: true });
    const field = screen.getByRole('textbox', { name: TYPE_PATH }) as HTMLInputElement;
    expect(field.value).toBe('C:\\Users\\me');
    fireEvent.change(field, { target: { value: 'projects' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe(notAbsolute('C:\\'));
    fireEvent.change(field, { target: { value: '"D:\\work\\"' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(m.asked[1]!.params).toEqual({ path: 'D:\\work' });
    expect(screen.queryByRole('textbox', { name: TYPE_PATH })).toBeNull();
  });

  it('sends hidden only while the preference is on', async () => {
    const plain = machine();
    const { unmount } = render(
      <FolderBrowser request={plain.request} machineId="m1" onPick={() => {}} />,
    );
    expect(plain.asked[0]!.params).toEqual({});
    unmount();
    act(() => {
      writePreferences({ ...preferences(), showHiddenFolders: true });
    });
    const shown = machine();
    render(<FolderBrowser request={shown.request} machineId="m1" onPick={() => {}} />);
    expect(shown.asked[0]!.params).toEqual({ hidden: true });
  });

  it('shows an unreadable answer or a refusal in words, and stays in the folder on screen', async () => {
    const m = machine();
    const failing = vi.fn((_type: string, params?: Record<string, unknown>) =>
      params?.path === '/home/me/locked'
        ? Promise.reject(new Error('/home/me/locked cannot be read'))
        : m.request(_type, params),
    );
    render(<FolderBrowser request={failing} machineId="m1" onPick={() => {}} />);
    await m.answer(0, folder('/home/me', ['locked', 'odd']));
    fireEvent.click(row('locked'), { detail: 1 });
    expect((await screen.findByRole('alert')).textContent).toBe('/home/me/locked cannot be read');
    fireEvent.click(row('odd'), { detail: 1 });
    await m.answer(1, { path: '/home/me/odd', entries: [{ name: 3 }] });
    expect(screen.getByRole('alert').textContent).toBe(
      'The machine answered something this client could not read.',
    );
    expect(here()).toBe('me');
  });

  it('shows the drive hint with both commands for an unmounted WSL drive, and no Mount button', async () => {
    const m = machine();
    browse(m);
    await m.answer(0, {
      path: '/mnt/g',
      parent: '/mnt',
      entries: [],
      drive: { letter: 'G', mounted: false, uid: 1000, gid: 1000 },
    });
    expect(screen.getByText('sudo mount -t drvfs G: /mnt/g -o uid=1000,gid=1000')).toBeTruthy();
    expect(screen.getByText('G: /mnt/g drvfs uid=1000,gid=1000 0 0')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /^Mount/ })).toBeNull();
    expect(screen.queryByText('No folders in here.')).toBeNull();
  });
});

describe('folder texts', () => {
  const existing = [
    { name: 'demo', cwd: '/home/dev/demo' },
    { name: 'win', cwd: 'C:\\work\\win\\' },
    { name: 'root', cwd: '/' },
    { name: 'none' },
  ];
  it.each<[string, string | null]>([
    ['/home/dev/demo', 'demo'],
    ['/home/dev/demo///', 'demo'],
    ['/home/dev/demos', null],
    ['C:\\work\\win', 'win'],
    ['C:\\work\\win\\\\', 'win'],
    ['/', 'root'],
    ['', null],
  ])('addedWorkspaceName(%s)', (path, want) =>
    expect(addedWorkspaceName(existing, path)).toBe(want),
  );

  it('has no holder without a list', () => expect(addedWorkspaceName(undefined, '/x')).toBeNull());

  it.each<[string, string]>([
    ['/home/me', 'Type an absolute path, such as /home/you/projects.'],
    ['C:\\Users\\me', 'Type an absolute path, such as C:\\Users\\you\\projects.'],
    ['\\\\server\\share', 'Type an absolute path, such as C:\\Users\\you\\projects.'],
    ['', 'Type an absolute path, such as /home/you/projects.'],
  ])('notAbsolute(%s)', (onScreen, want) => expect(notAbsolute(onScreen)).toBe(want));
});
