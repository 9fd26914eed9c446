import { act, renderHook, waitFor } from '@testing-library/react';
import { vi } from 'vitest';
import {
  clientInstallsItself,
  DAEMON_UPDATE_RUNNING,
  DAEMON_UPDATE_UNKNOWN,
  describeProgress,
  installAndRelaunch,
  installLine,
  readUpdaterEvent,
  useInstaller,
  type InstallHost,
  type UpdaterEvent,
} from './installer';

function host(over: Partial<InstallHost> = {}) {
  const calls: string[] = [];
  const h: InstallHost = {
    canInstall: () => true,
    check: vi.fn(async () => {
      calls.push('check');
      return '2.0.0';
    }),
    daemonUpdateRunning: vi.fn(async () => false),
    saveWindowState: vi.fn(async () => {
      calls.push('save');
    }),
    downloadAndInstall: vi.fn(async (onEvent: (e: UpdaterEvent) => void) => {
      calls.push('download');
      onEvent({ event: 'Started', contentLength: 3_000_000 });
      onEvent({ event: 'Progress', chunkLength: 1_000_000 });
      onEvent({ event: 'Finished' });
    }),
    relaunch: vi.fn(async () => {
      calls.push('relaunch');
    }),
    ...over,
  };
  return { h, calls };
}

it.each<[string, () => Promise<unknown>, string | null]>([
  ['false', async () => false, null],
  ['true', async () => true, DAEMON_UPDATE_RUNNING],
  ['the text "false"', async () => 'false', `${DAEMON_UPDATE_UNKNOWN} ("false")`],
  ['null', async () => null, `${DAEMON_UPDATE_UNKNOWN} (null)`],
  [
    'a rejection',
    () => Promise.reject('no such command'),
    `${DAEMON_UPDATE_UNKNOWN} (no such command)`,
  ],
])('the local daemon lock answering %s', async (_name, answer, refusal) => {
  const { h, calls } = host({ daemonUpdateRunning: answer });
  const run = installAndRelaunch(h, () => undefined);
  if (refusal === null) {
    await run;
    expect(calls).toEqual(['save', 'download', 'relaunch']);
  } else {
    await expect(run).rejects.toThrow(refusal);
    // Nothing downloaded, nothing saved, nothing restarted.
    expect(calls).toEqual([]);
  }
});

it.each<[string, { hasIpc: boolean; userAgent: string }, boolean]>([
  ['the Linux shell', { hasIpc: true, userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, true],
  ['a browser', { hasIpc: false, userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, false],
  ['the phone', { hasIpc: true, userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8)' }, false],
])('in %s the client installs itself: %s', (_name, env, installs) => {
  expect(clientInstallsItself(env)).toBe(installs);
});

it('a failed window-state save still installs and restarts', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const { h, calls } = host({ saveWindowState: () => Promise.reject(new Error('no store')) });
  const seen: string[] = [];
  await installAndRelaunch(h, (p) => seen.push(describeProgress(p)));
  expect(calls).toEqual(['download', 'relaunch']);
  expect(seen).toEqual(['Downloading 0.0 of 3.0 MB', 'Downloading 1.0 of 3.0 MB', 'Installing']);
  expect(warn).toHaveBeenCalled();
  warn.mockRestore();
});

it('a download of unknown size ends reading "Installing"', async () => {
  const seen: string[] = [];
  const { h } = host({
    downloadAndInstall: async (onEvent) => {
      onEvent({ event: 'Started', contentLength: null });
      onEvent({ event: 'Progress', chunkLength: 2_500_000 });
      onEvent({ event: 'Finished' });
    },
  });
  await installAndRelaunch(h, (p) => seen.push(describeProgress(p)));
  expect(seen).toEqual(['Downloading 0.0 MB', 'Downloading 2.5 MB', 'Installing']);
});

it.each<[unknown, UpdaterEvent | null]>([
  [
    { event: 'Started', data: { contentLength: 10 } },
    { event: 'Started', contentLength: 10 },
  ],
  [
    { event: 'Started', data: {} },
    { event: 'Started', contentLength: null },
  ],
  [
    { event: 'Progress', data: { chunkLength: 5 } },
    { event: 'Progress', chunkLength: 5 },
  ],
  [{ event: 'Progress', data: { chunkLength: '5' } }, null],
  [{ event: 'Progress', data: { chunkLength: -1 } }, null],
  [{ event: 'Finished' }, { event: 'Finished' }],
  [{ event: 'Other' }, null],
  ['Finished', null],
])('the updater event %j reads as %j', (payload, event) => {
  expect(readUpdaterEvent(payload)).toEqual(event);
});

describe('useInstaller', () => {
  it('two presses in one tick start one install', async () => {
    const { h } = host({ relaunch: () => new Promise(() => undefined) });
    const { result } = renderHook(() => useInstaller(h));
    act(() => {
      result.current.install();
      result.current.install();
    });
    await waitFor(() => expect(h.downloadAndInstall).toHaveBeenCalledTimes(1));
    expect(h.check).toHaveBeenCalledTimes(1);
    // The restart ends the process: the state stays busy.
    expect(result.current.busy).toBe(true);
    expect(installLine(result.current.state)).toBe('Installing');
  });

  it.each<[string, Partial<InstallHost>, string]>([
    [
      'nothing published',
      { check: vi.fn(async () => null) },
      'No installer published yet for this version',
    ],
    ['a failed check', { check: vi.fn(() => Promise.reject(new Error('feed down'))) }, 'feed down'],
    ['the lock held', { daemonUpdateRunning: async () => true }, DAEMON_UPDATE_RUNNING],
  ])('%s ends idle-able with its line, and a retry starts again', async (_name, over, line) => {
    const { h } = host(over);
    const { result } = renderHook(() => useInstaller(h));
    act(() => result.current.install());
    await waitFor(() => expect(installLine(result.current.state)).toBe(line));
    expect(result.current.busy).toBe(false);
    expect(h.downloadAndInstall).not.toHaveBeenCalled();
    act(() => result.current.install());
    await waitFor(() => expect(h.check).toHaveBeenCalledTimes(2));
  });
});
