import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Pane, Trees, Workspace } from '../core/types/machineState';
import { resetAttentionForTests } from '../platform/attention';
import { installFakeShell, removeFakeShell, type FakeShell } from '../platform/fakeShell';
import {
  listenToastActivated,
  resetNotificationsForTests,
  sendDesktopNotification,
  type ToastTarget,
} from '../platform/notifications';
import { PREFERENCE_KEYS, resetPreferencesForTests } from '../settings/preferences';
import type { Selection } from '../sessions/selection';
import { useDesktopToasts } from './useDesktopToasts';
import { LANDING_WAIT_MS, useToastActivation } from './useToastActivation';
import { useVisiblePaneIds, visiblePanesOf } from './useVisiblePaneIds';

function agent(id: string, a: Partial<NonNullable<Pane['agent']>> = {}): Pane {
  return {
    id,
    kind: 'agent',
    title: `pane ${id}`,
    status: 'running',
    agent: { vendor: 'claude', turn: 'idle', turns: 1, ...a },
  };
}
function tree(panes: Pane[]): Workspace[] {
  return [{ id: 'w1', name: 'Web', cwd: '/', tabs: [{ id: 't1', name: 'Session', panes }] }];
}
const waiting = (id: string) => agent(id, { turn: 'awaiting_permission' });
const flush = () =>
  act(async () => {
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
  });

let shell: FakeShell;
beforeEach(() => {
  localStorage.clear();
  resetPreferencesForTests();
  resetAttentionForTests();
  resetNotificationsForTests();
  shell = installFakeShell();
  shell.answer.set('plugin:notification|is_permission_granted', () => true);
  vi.spyOn(document, 'hasFocus').mockReturnValue(false);
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const sent = () =>
  shell.calls.filter(
    (c) => c.command === 'notify_with_target' || c.command === 'plugin:notification|notify',
  );

describe('the alert watcher', () => {
  it('raises nothing while every switch is off', async () => {
    const { rerender } = renderHook(
      ({ trees }: { trees: Trees }) => useDesktopToasts(trees, null),
      {
        initialProps: { trees: { m1: tree([agent('a')]) } as Trees },
      },
    );
    rerender({ trees: { m1: tree([waiting('a')]) } });
    await flush();
    expect(sent()).toEqual([]);
  });

  it('raises a transition once, with its machine in the body and the target', async () => {
    localStorage.setItem(PREFERENCE_KEYS.notifyPermission, 'on');
    const { rerender } = renderHook(
      ({ trees }: { trees: Trees }) =>
        useDesktopToasts(trees, null, {
          machineInView: 'm1',
          nameOf: (id) => (id === 'm2' ? 'Build box' : null),
        }),
      {
        initialProps: { trees: { m1: tree([waiting('a')]), m2: tree([agent('a')]) } },
      },
    );
    await flush();
    expect(sent()).toEqual([]); // already waiting on first sight
    rerender({ trees: { m1: tree([waiting('a')]), m2: tree([waiting('a')]) } });
    await flush();
    rerender({ trees: { m1: tree([waiting('a')]), m2: tree([waiting('a')]) } });
    await flush();
    expect(sent()).toEqual([
      {
        command: 'notify_with_target',
        args: {
          title: 'pane a',
          body: 'asks for permission in Web on Build box',
          target: { machine: 'm2', workspace: 'w1', tab: 't1', pane: 'a' },
        },
      },
    ]);
    expect(shell.calls.some((c) => c.command === 'plugin:window|request_user_attention')).toBe(
      false,
    ); // flash is opt-in
  });

  it('keeps a finished turn quiet while the window has focus, and flashes when asked to', async () => {
    localStorage.setItem(PREFERENCE_KEYS.flashTaskbar, 'on');
    localStorage.setItem(PREFERENCE_KEYS.notifyTaskDone, 'on');
    localStorage.setItem(PREFERENCE_KEYS.notifyPermission, 'on');
    vi.mocked(document.hasFocus).mockReturnValue(true);
    const running = { m1: tree([agent('a', { turn: 'running', turns: 1 })]) };
    const { rerender } = renderHook(
      ({ trees }: { trees: Trees }) => useDesktopToasts(trees, null),
      { initialProps: { trees: running } },
    );
    rerender({ trees: { m1: tree([agent('a', { turn: 'idle', turns: 2 })]) } });
    await flush();
    expect(sent()).toEqual([]);
    vi.mocked(document.hasFocus).mockReturnValue(false);
    rerender({ trees: { m1: tree([agent('a', { turn: 'idle', turns: 2 }), waiting('b')]) } });
    await flush();
    expect(sent().map((c) => c.command)).toEqual(['notify_with_target']);
    expect(
      shell.calls
        .filter((c) => c.command === 'plugin:window|request_user_attention')
        .map((c) => c.args),
    ).toEqual([{ value: 1 }]);
  });
});

describe('the cache alert by machine', () => {
  // 500 s then 300 s left: rose only in an hour's window.
  const counting = (left: number) =>
    tree([agent('a', { cache_expires_at: Math.floor(Date.now() / 1000) + left })]);
  it.each<[string, Record<string, unknown>, number]>([
    ['a machine with the hour lifetime', { m1: '1h' }, 1],
    ['a machine with the five-minute lifetime', { m1: '5m' }, 0],
    ['no lifetime known', {}, 0],
  ])('%s', async (_name, lifetimes, toasts) => {
    localStorage.setItem(PREFERENCE_KEYS.notifyCacheRose, 'on');
    const { rerender, unmount } = renderHook(
      ({ trees }: { trees: Trees }) =>
        useDesktopToasts(trees, null, { cacheLifetimes: { ...lifetimes } }),
      { initialProps: { trees: { m1: counting(500) } as Trees } },
    );
    rerender({ trees: { m1: counting(300) } });
    await flush();
    expect(sent().map((c) => (c.args as { body: string }).body)).toEqual(
      Array(toasts).fill('prompt cache window is nearly closed'),
    );
    unmount();
  });
});

describe("the cache alert beside another machine's frames", () => {
  it("comes at the clock's tick for a machine whose tree did not change", async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ['Date', 'setInterval', 'clearInterval'] });
    localStorage.setItem(PREFERENCE_KEYS.notifyCacheRose, 'on');
    const counting = tree([agent('a', { cache_expires_at: Math.floor(Date.now() / 1000) + 500 })]);
    const frame = (turns: number) => tree([agent('b', { turns })]);
    const { rerender, unmount } = renderHook(
      ({ trees }: { trees: Trees }) =>
        useDesktopToasts(trees, null, { cacheLifetimes: { m1: '1h', m2: '1h' } }),
      { initialProps: { trees: { m1: counting, m2: frame(1) } as Trees } },
    );
    // 300 s left: rose in an hour's window, read at the next tick even as m2's frames come.
    vi.setSystemTime(Date.now() + 200_000);
    rerender({ trees: { m1: counting, m2: frame(2) } });
    await flush();
    const bodies = () => sent().map((c) => (c.args as { body: string }).body);
    expect(bodies()).toEqual([]);
    act(() => void vi.advanceTimersByTime(1000));
    await flush();
    expect(bodies()).toEqual(['prompt cache window is nearly closed']);
    rerender({ trees: { m1: counting, m2: frame(3) } });
    await flush();
    expect(bodies()).toEqual(['prompt cache window is nearly closed']);
    unmount();
  });
});

describe('the panes on screen', () => {
  const trees: Trees = {
    m1: tree([agent('a'), agent('b')]),
    m2: tree([agent('a')]),
  };
  const session = (machineId: string, tabId = 't1') => ({ machineId, workspaceId: 'w1', tabId });
  it.each<[string, Parameters<typeof visiblePanesOf>[1], object, string[] | null]>([
    ['nothing selected', null, {}, null],
    ['a machine not in the trees', { session: session('m9'), paneId: null }, {}, null],
    ['a tab that is gone', { session: session('m1', 'gone'), paneId: null }, {}, null],
    [
      'the selected tab on its machine',
      { session: session('m1'), paneId: 'b' },
      {},
      ['m1/a', 'm1/b'],
    ],
    ['Settings open', { session: session('m1'), paneId: null }, { settingsOpen: true }, null],
    [
      'compact: the selected pane',
      { session: session('m1'), paneId: 'b' },
      { compact: true, phoneSessionShown: true },
      ['m1/b'],
    ],
    [
      'compact: the pane chosen on the session screen',
      { session: session('m1'), paneId: 'b' },
      { compact: true, phoneSessionShown: true, phonePaneId: 'a' },
      ['m1/a'],
    ],
  ])('%s', (_name, selection, screen, expected) => {
    const panes = visiblePanesOf(trees, selection, screen);
    expect(panes?.map((p) => `${p.machineId}/${p.paneId}`) ?? null).toEqual(expected);
  });

  it('follows the selection', () => {
    const { result, rerender } = renderHook(
      ({ selection }: { selection: Selection | null }) => useVisiblePaneIds(trees, selection),
      { initialProps: { selection: null as Selection | null } },
    );
    expect(result.current).toBeNull();
    rerender({ selection: { session: session('m2'), paneId: null } });
    expect(result.current).toEqual([{ machineId: 'm2', paneId: 'a' }]);
    rerender({ selection: { session: session('m1'), paneId: 'b' } });
    expect(result.current).toEqual([
      { machineId: 'm1', paneId: 'a' },
      { machineId: 'm1', paneId: 'b' },
    ]);
  });
});

describe('delivery', () => {
  const target: ToastTarget = { machine: 'm', workspace: 'w', tab: 't', pane: 'p' };

  it.each<[string, (s: FakeShell) => void, boolean, string[]]>([
    ['targeted', () => {}, true, ['notify_with_target']],
    [
      'falls back without the click-through',
      (s) => s.answer.set('notify_with_target', () => Promise.reject('no')),
      true,
      ['notify_with_target', 'plugin:notification|notify'],
    ],
    [
      'not granted is silence',
      (s) => s.answer.set('plugin:notification|is_permission_granted', () => false),
      false,
      [],
    ],
    [
      'a failing service is false',
      (s) => s.answer.set('plugin:notification|is_permission_granted', () => Promise.reject('x')),
      false,
      [],
    ],
  ])('%s', async (_name, arrange, handed, commands) => {
    arrange(shell);
    expect(await sendDesktopNotification('T', 'B', 'tag', target, true)).toBe(handed);
    expect(sent().map((c) => c.command)).toEqual(commands);
  });

  it('drops a click payload that is not a pane address', () => {
    const heard: ToastTarget[] = [];
    const stop = listenToastActivated((t) => heard.push(t));
    shell.emit('toast-activated', { machine: 'm', workspace: 'w', tab: 't' });
    shell.emit('toast-activated', ['m', 'w', 't', 'p']);
    shell.emit('toast-activated', { ...target, extra: 1 });
    stop();
    shell.emit('toast-activated', target);
    expect(heard).toEqual([target]);
    expect(shell.listeners('toast-activated')).toBe(0);
  });
});

describe('toast landing', () => {
  function harness(initial: { admitted: string[]; trees: Trees }) {
    let click: (t: ToastTarget) => void = () => {};
    const source = (cb: (t: ToastTarget) => void) => {
      click = cb;
      return () => {};
    };
    const landed: string[] = [];
    const view = renderHook(
      ({ admitted, trees }: { admitted: string[]; trees: Trees }) =>
        useToastActivation(
          admitted,
          trees,
          (s) => landed.push(`session ${s.machineId}/${s.workspaceId}/${s.tabId}`),
          (s, pane) => landed.push(`pane ${s.machineId}/${s.workspaceId}/${s.tabId}/${pane}`),
          () => landed.push('leave settings'),
          source,
        ),
      { initialProps: initial },
    );
    return { landed, click: (t: ToastTarget) => act(() => click(t)), view };
  }
  const t = (pane: string, tab = 't1', machine = 'm1'): ToastTarget => ({
    machine,
    workspace: 'w1',
    tab,
    pane,
  });

  it.each<[string, ToastTarget, string[]]>([
    ['a pane found where it is', t('a', 'old-tab'), ['leave settings', 'pane m1/w1/t1/a']],
    ['a closed pane of an open session', t('gone'), ['leave settings', 'session m1/w1/t1']],
    ['neither pane nor session', t('gone', 'gone'), []],
    ['a machine not admitted', t('a', 't1', 'm9'), []],
  ])('%s', (_name, target, landed) => {
    const h = harness({ admitted: ['m1'], trees: { m1: tree([agent('a')]) } });
    h.click(target);
    expect(h.landed).toEqual(landed);
  });

  it('waits for a tree that has not arrived, up to 30 s', () => {
    vi.useFakeTimers();
    const h = harness({ admitted: ['m1'], trees: { m1: [] } });
    h.click(t('a'));
    expect(h.landed).toEqual([]);
    h.view.rerender({ admitted: ['m1'], trees: { m1: tree([agent('a')]) } });
    expect(h.landed).toEqual(['leave settings', 'pane m1/w1/t1/a']);

    const late = harness({ admitted: ['m1'], trees: { m1: [] } });
    late.click(t('a'));
    vi.advanceTimersByTime(LANDING_WAIT_MS + 1);
    late.view.rerender({ admitted: ['m1'], trees: { m1: tree([agent('a')]) } });
    expect(late.landed).toEqual([]);
  });
});
