import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ContextMenuHost } from '../../ui/kit/ContextMenu';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { ToastHost, ToastProvider } from '../../ui/kit/toast';
import { MarkdownText } from '../markdownView';
import {
  ChatPathEnvContext,
  ChatPathScope,
  NOT_OPENED_FROM_CHAT,
  OPEN_FAILED,
  OPEN_FAILED_DETAIL,
  SHOWN_IN_FOLDER,
} from './ChatPath';
import type { ChatPathEnv } from './env';
import { createChatPathStats } from './stats';

const REPLY = [
  'Wrote `src/app.ts`, see [the guide](/srv/demo/docs/guide.md) and /srv/demo/run.sh.',
  'Also /srv/demo/gone.md and /srv/demo/assets/logo.png and the folder /srv/demo/docs/.',
].join('\n');

const ON_DISK: Record<string, { resolved: string; kind: string }> = {
  'src/app.ts': { resolved: '/srv/demo/src/app.ts', kind: 'file' },
  '/srv/demo/docs/guide.md': { resolved: '/srv/demo/docs/guide.md', kind: 'file' },
  '/srv/demo/run.sh': { resolved: '/srv/demo/run.sh', kind: 'file' },
  '/srv/demo/assets/logo.png': { resolved: '/srv/demo/assets/logo.png', kind: 'file' },
  '/srv/demo/docs/': { resolved: '/srv/demo/docs', kind: 'dir' },
};

function setUp(invoke: ChatPathEnv['invoke'], openHostPath = true) {
  const request = vi.fn(async (_type: string, params?: Record<string, unknown>) => ({
    results: (params!.paths as string[]).map((path) => ({
      path,
      ...(ON_DISK[path] ?? { resolved: path }),
      exists: path in ON_DISK,
    })),
  }));
  const env: ChatPathEnv = {
    request,
    base: '/srv/demo',
    flavor: 'posix',
    stats: createChatPathStats(request, '/srv/demo'),
    localize: (p) => p,
    invoke,
    openHostPath,
  };
  const feedMenu = vi.fn();
  const view = (
    <DialogStackProvider>
      <ToastProvider>
        <ContextMenuHost inspect={false}>
          <ChatPathEnvContext.Provider value={env}>
            <div data-testid="feed" onContextMenu={feedMenu}>
              <ChatPathScope text={REPLY}>
                <MarkdownText text={REPLY} matcher={null} />
              </ChatPathScope>
            </div>
          </ChatPathEnvContext.Provider>
        </ContextMenuHost>
        <ToastHost />
      </ToastProvider>
    </DialogStackProvider>
  );
  const rendered = render(view);
  return { request, feedMenu, rendered, view };
}

const links = () => screen.queryAllByTestId('chat-path');

describe('paths in a finished reply', () => {
  it('link only once the daemon confirmed them, each with its kind', async () => {
    const { request } = setUp(vi.fn());
    expect(links()).toHaveLength(0);
    await waitFor(() => expect(links()).toHaveLength(5));
    expect(request).toHaveBeenCalledTimes(1);
    expect(request.mock.calls[0]![1]).toEqual({
      paths: [
        '/srv/demo/docs/guide.md',
        'src/app.ts',
        '/srv/demo/run.sh',
        '/srv/demo/gone.md',
        '/srv/demo/assets/logo.png',
        '/srv/demo/docs/',
      ],
      base: '/srv/demo',
    });
    expect(links().map((l) => [l.textContent, l.title])).toEqual([
      ['src/app.ts', 'Local file: /srv/demo/src/app.ts'],
      ['the guide', 'Local file: /srv/demo/docs/guide.md'],
      ['/srv/demo/run.sh', 'Local file: /srv/demo/run.sh'],
      ['/srv/demo/assets/logo.png', 'Local image: /srv/demo/assets/logo.png'],
      ['/srv/demo/docs/', 'Local folder: /srv/demo/docs'],
    ]);
    // A missing file stays text, and the code span keeps its look inside the link.
    expect(screen.getByText(/Also \/srv\/demo\/gone\.md and/)).toBeTruthy();
    expect(links()[0]!.querySelector('code')).not.toBeNull();
  });

  it('open on a press or Enter, and say when a script was only shown in its folder', async () => {
    const invoke = vi.fn(async (_command: string, args: Record<string, unknown>) =>
      args.path === '/srv/demo/run.sh' ? 'revealed' : 'opened',
    );
    setUp(invoke);
    await waitFor(() => expect(links()).toHaveLength(5));
    fireEvent.click(links()[1]!);
    expect(invoke).toHaveBeenLastCalledWith('open_chat_path', { path: '/srv/demo/docs/guide.md' });
    fireEvent.keyDown(links()[2]!, { key: 'Enter' });
    expect(invoke).toHaveBeenLastCalledWith('open_chat_path', { path: '/srv/demo/run.sh' });
    const toast = await screen.findByText(SHOWN_IN_FOLDER);
    expect(toast.parentElement?.textContent).toContain(NOT_OPENED_FROM_CHAT);
    expect(screen.getAllByText(SHOWN_IN_FOLDER)).toHaveLength(1);
  });

  it('warn with the shell’s words when opening fails', async () => {
    const invoke = vi
      .fn()
      .mockRejectedValueOnce('the path does not exist')
      .mockRejectedValueOnce(undefined);
    setUp(invoke);
    await waitFor(() => expect(links()).toHaveLength(5));
    fireEvent.click(links()[0]!);
    expect(await screen.findByText('the path does not exist')).toBeTruthy();
    fireEvent.click(links()[0]!);
    expect(await screen.findByText(OPEN_FAILED_DETAIL)).toBeTruthy();
    expect(screen.getAllByText(OPEN_FAILED)).toHaveLength(2);
  });

  it('have their own menu, and the feed’s stays closed', async () => {
    const invoke = vi.fn(async () => null);
    const { feedMenu } = setUp(invoke);
    await waitFor(() => expect(links()).toHaveLength(5));
    fireEvent.contextMenu(links()[4]!);
    expect(feedMenu).not.toHaveBeenCalled();
    const menu = screen.getByRole('menu', { name: 'Local folder actions' });
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((m) => m.textContent),
    ).toEqual(['Open', 'Show in folder', 'Copy path']);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Show in folder' }));
    expect(invoke).toHaveBeenLastCalledWith('reveal_chat_path', { path: '/srv/demo/docs' });
  });

  it('only copy where no file manager can be reached', async () => {
    const invoke = vi.fn();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    setUp(invoke, false);
    await waitFor(() => expect(links()).toHaveLength(5));
    expect(links()[0]!.title).toBe('Machine file: /srv/demo/src/app.ts');
    fireEvent.click(links()[0]!);
    await screen.findByText('Path copied');
    expect(writeText).toHaveBeenCalledWith('/srv/demo/src/app.ts');
    fireEvent.contextMenu(links()[0]!);
    const menu = screen.getByRole('menu', { name: 'Machine file actions' });
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((m) => m.textContent),
    ).toEqual(['Copy path']);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('draw what the pane knows at once when the reply is drawn again, asking nothing', async () => {
    const { request, rendered, view } = setUp(vi.fn());
    await waitFor(() => expect(links()).toHaveLength(5));
    rendered.unmount();
    const again = render(view);
    expect(links()).toHaveLength(5);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(request).toHaveBeenCalledTimes(1);
    again.unmount();
  });
});
