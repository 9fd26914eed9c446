import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/types/connection';
import type { Pane } from '../core/types/machineState';
import type { BundleFile, PaneMount, PluginPaneHost } from '../platform/pluginPanes';
import { ToastHost, ToastProvider } from '../ui/kit/toast';
import {
  CONFLICT_MESSAGE,
  DESKTOP_ONLY_MESSAGE,
  NO_PLUGIN_MESSAGE,
  NOT_CONNECTED_MESSAGE,
  STOPPED_MESSAGE,
  UNREADABLE_MESSAGE,
  PluginPane,
  type PluginPaneProps,
} from './PluginPane';
import { deferred } from '../core/testkit';

const PANE: Pane = {
  id: 'p_plugin',
  kind: 'plugin',
  title: 'Board',
  status: 'running',
  plugin: { id: 'board', pane: 'main' },
};
const FILES: BundleFile[] = [{ path: 'index.html', type: 'text/html', data: 'PHA+' }];

/** A host whose puts wait until the test answers them. */
function fakeHost() {
  const puts: { files: readonly BundleFile[]; answer: ReturnType<typeof deferred<PaneMount>> }[] =
    [];
  const dropped: string[] = [];
  let next = 0;
  const host: PluginPaneHost = {
    put: (files) => {
      const answer = deferred<PaneMount>();
      puts.push({ files, answer });
      return answer.promise;
    },
    drop: (token) => dropped.push(token),
  };
  const answerPut = async (i = puts.length - 1) => {
    next += 1;
    const mount = {
      token: `t${next}`,
      url: `tarvo-plugin://localhost/t${next}/index.html?n=${next}`,
    };
    await act(async () => puts[i]!.answer.resolve(mount));
    return mount;
  };
  return { host, puts, dropped, answerPut };
}

function fakeRequester(answers: Record<string, (params: Record<string, unknown>) => unknown>) {
  const sent: { type: string; params: Record<string, unknown> }[] = [];
  const requester: ControlRequester = async (type, params = {}) => {
    sent.push({ type, params });
    const answer = answers[type];
    if (!answer) throw new ControlError('bad_request', `unknown request type "${type}"`);
    return answer(params);
  };
  return { requester, sent };
}

const bundleAnswer = { 'plugins.pane.bundle': () => ({ files: FILES }) };

function show(props: Partial<PluginPaneProps> & { host: PluginPaneHost | null }) {
  const all: PluginPaneProps = {
    pane: PANE,
    requester: fakeRequester(bundleAnswer).requester,
    ...props,
  };
  const tree = (next: Partial<PluginPaneProps>) => (
    <ToastProvider>
      <PluginPane {...all} {...next} />
      <ToastHost />
    </ToastProvider>
  );
  const view = render(tree({}));
  return { ...view, update: (next: Partial<PluginPaneProps>) => view.rerender(tree(next)) };
}

const frame = () => document.querySelector('iframe');

afterEach(cleanup);

describe('PluginPane', () => {
  test('outside the desktop app it says where plugin panes open', () => {
    show({ host: null });
    expect(screen.getByText(DESKTOP_ONLY_MESSAGE)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  test.each([
    ['a plugin without a pane name', { ...PANE, plugin: { id: 'board' } }],
    ['an empty plugin id', { ...PANE, plugin: { id: '', pane: 'main' } }],
    ['no plugin at all', { ...PANE, plugin: undefined }],
  ])('%s shows why and sends nothing', async (_what, pane) => {
    const { host, puts } = fakeHost();
    const { requester, sent } = fakeRequester(bundleAnswer);
    show({ host, pane, requester });
    expect((await screen.findByRole('alert')).textContent).toBe(NO_PLUGIN_MESSAGE);
    expect(sent).toEqual([]);
    expect(puts).toEqual([]);
  });

  test.each([
    [
      'a file without a type',
      { files: [{ path: 'index.html', data: 'PHA+' }] },
      UNREADABLE_MESSAGE,
    ],
    ['no file list', { file: [] }, UNREADABLE_MESSAGE],
    [
      'a refusal that the plugin is off',
      new ControlError('conflict', 'plugin is disabled'),
      CONFLICT_MESSAGE,
    ],
    ['another refusal', new ControlError('not_found', 'no pane p_plugin'), 'no pane p_plugin'],
  ])('a bundle answer with %s is an error note', async (_what, answer, message) => {
    const { host, puts } = fakeHost();
    const { requester } = fakeRequester({
      'plugins.pane.bundle': () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    show({ host, requester });
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(puts).toEqual([]);
  });

  test('without a requester the pane says it is not connected', async () => {
    const { host } = fakeHost();
    show({ host, requester: null });
    expect((await screen.findByRole('alert')).textContent).toBe(NOT_CONNECTED_MESSAGE);
  });

  test('an exited pane shows that it stopped and holds no mount', async () => {
    const { host, puts, dropped, answerPut } = fakeHost();
    const view = show({ host });
    await waitFor(() => expect(puts).toHaveLength(1));
    await answerPut();
    expect(frame()).not.toBeNull();
    view.update({ pane: { ...PANE, status: 'exited' } });
    expect(screen.getByText(STOPPED_MESSAGE)).toBeTruthy();
    expect(frame()).toBeNull();
    expect(dropped).toEqual(['t1']);
    // Back to running, it fetches again.
    view.update({ pane: PANE });
    await waitFor(() => expect(puts).toHaveLength(2));
  });

  test('a pane switched away before its mount answers drops that mount and never shows it', async () => {
    const { host, puts, dropped, answerPut } = fakeHost();
    const view = show({ host });
    await waitFor(() => expect(puts).toHaveLength(1));
    view.update({ pane: { ...PANE, id: 'p_other' } });
    await waitFor(() => expect(puts).toHaveLength(2));
    await answerPut(0);
    expect(dropped).toEqual(['t1']);
    expect(frame()).toBeNull();
    await answerPut(1);
    expect(frame()?.getAttribute('src')).toBe('tarvo-plugin://localhost/t2/index.html?n=2');
    view.unmount();
    expect(dropped).toEqual(['t1', 't2']);
  });

  test('the frame is sandboxed to scripts, and a remount puts the bundle again under a fresh URL', async () => {
    const { host, puts, dropped, answerPut } = fakeHost();
    const view = show({ host });
    await waitFor(() => expect(puts).toHaveLength(1));
    expect(puts[0]!.files).toEqual(FILES);
    const first = await answerPut();
    const f = frame()!;
    expect(f.getAttribute('sandbox')).toBe('allow-scripts');
    expect(f.getAttribute('src')).toBe(first.url);
    expect(f.getAttribute('title')).toBe('Board');
    expect(f.getAttribute('referrerpolicy')).toBe('no-referrer');
    view.unmount();
    show({ host });
    await waitFor(() => expect(puts).toHaveLength(2));
    const second = await answerPut();
    expect(second.url).not.toBe(first.url);
    expect(frame()?.getAttribute('src')).toBe(second.url);
    expect(dropped).toEqual([first.token]);
  });

  test('calls from the frame reach the daemon; an audit warning becomes a warning toast', async () => {
    const { host, puts, answerPut } = fakeHost();
    const { requester, sent } = fakeRequester({
      ...bundleAnswer,
      'plugins.pane.call': (params) => ({
        result: { echo: params.params },
        audit_warning: 'The audit log is full',
      }),
    });
    show({ host, requester });
    await waitFor(() => expect(puts).toHaveLength(1));
    await answerPut();
    const win = frame()!.contentWindow!;
    const posted: unknown[] = [];
    win.postMessage = ((message: unknown) => posted.push(message)) as typeof win.postMessage;
    const call = { type: 'tarvo.call', id: 1, method: 'board.add', params: { title: 'x' } };
    await act(async () => {
      window.dispatchEvent(new MessageEvent('message', { data: call, source: win }));
    });
    await waitFor(() =>
      expect(posted).toContainEqual({
        type: 'tarvo.result',
        id: 1,
        result: { echo: { title: 'x' } },
      }),
    );
    expect(sent.at(-1)).toEqual({
      type: 'plugins.pane.call',
      params: { pane_id: 'p_plugin', method: 'board.add', params: { title: 'x' } },
    });
    expect(screen.getByText('The audit log is full')).toBeTruthy();
    // A theme change on the app's root sends the frame new tokens.
    posted.length = 0;
    await act(async () => {
      document.documentElement.style.setProperty('--color-text-primary', '#123456');
    });
    await waitFor(() =>
      expect(posted).toContainEqual(expect.objectContaining({ type: 'tarvo.tokens' })),
    );
    document.documentElement.style.removeProperty('--color-text-primary');
  });
});
