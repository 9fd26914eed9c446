// The client's own install: the updater plugin checks for a signed build, the local daemon's
// update lock is read, the window geometry saved, the build downloaded with progress and the
// process restarted into it. One install at a time; every failure becomes a state.

import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen, pluginInvoke } from '@appshell/index';
import { capabilities, type PlatformEnv } from '../core/platform';

export const DAEMON_UPDATE_RUNNING =
  'The local daemon is updating; update the app once that has finished';
export const DAEMON_UPDATE_UNKNOWN =
  'Whether the local daemon is updating could not be read, so the app was not updated';
/** The event the updater plugin sends while it downloads. */
export const UPDATER_PROGRESS_EVENT = 'updater://download';

export interface InstallProgress {
  downloaded: number;
  total: number | null;
}

export type InstallState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'running'; progress: InstallProgress }
  | { kind: 'none' }
  | { kind: 'error'; message: string };

export interface Installer {
  state: InstallState;
  busy: boolean;
  /** Whether this client installs itself; else the release page is offered. */
  canInstall: boolean;
  install: () => void;
}

export function isBusy(state: InstallState): boolean {
  return state.kind === 'checking' || state.kind === 'running';
}

export type UpdaterEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

/** One progress event as the plugin sends it, or null for another shape. */
export function readUpdaterEvent(payload: unknown): UpdaterEvent | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { event, data } = payload as { event?: unknown; data?: unknown };
  const fields = typeof data === 'object' && data !== null ? (data as Record<string, unknown>) : {};
  if (event === 'Started') return { event, contentLength: count(fields.contentLength) };
  if (event === 'Progress') {
    const chunk = count(fields.chunkLength);
    return chunk === null ? null : { event, chunkLength: chunk };
  }
  return event === 'Finished' ? { event } : null;
}

/** The progress after one event. */
export function stepProgress(progress: InstallProgress, event: UpdaterEvent): InstallProgress {
  switch (event.event) {
    case 'Started':
      return { downloaded: 0, total: event.contentLength };
    case 'Progress':
      return { ...progress, downloaded: progress.downloaded + event.chunkLength };
    case 'Finished': {
      const total = progress.total ?? progress.downloaded;
      return { downloaded: total, total };
    }
  }
}

function megabytes(bytes: number): string {
  return (bytes / 1_000_000).toFixed(1);
}

export function describeProgress(progress: InstallProgress): string {
  const { downloaded, total } = progress;
  if (total !== null && total > 0) {
    return downloaded >= total
      ? 'Installing'
      : `Downloading ${megabytes(downloaded)} of ${megabytes(total)} MB`;
  }
  return `Downloading ${megabytes(downloaded)} MB`;
}

/** The line under the install button; null when idle. */
export function installLine(state: InstallState): string | null {
  switch (state.kind) {
    case 'checking':
      return 'Checking';
    case 'running':
      return describeProgress(state.progress);
    case 'none':
      return 'No installer published yet for this version';
    case 'error':
      return state.message;
    case 'idle':
      return null;
  }
}

function reasonOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return 'no answer';
}

/** What the install reaches: the shell's commands, or stand-ins in tests. */
export interface InstallHost {
  canInstall: () => boolean;
  /** The update the updater plugin offers: its version, or null for none. */
  check: () => Promise<string | null>;
  daemonUpdateRunning: () => Promise<unknown>;
  saveWindowState: () => Promise<unknown>;
  downloadAndInstall: (onEvent: (event: UpdaterEvent) => void) => Promise<unknown>;
  relaunch: () => Promise<unknown>;
}

/**
 * Whether this client installs itself: only the desktop shell has the updater. The phone's host
 * answers no updater, so there, as in a browser, Update is the release page.
 */
export function clientInstallsItself(env?: Partial<PlatformEnv>): boolean {
  return capabilities(env).inAppUpdate === 'shell';
}

export const SHELL_INSTALL_HOST: InstallHost = {
  canInstall: () => clientInstallsItself(),
  check: async () => {
    const answer = await pluginInvoke<unknown>('updater', 'check');
    if (answer === null || typeof answer !== 'object') return null;
    const version = (answer as { version?: unknown }).version;
    return typeof version === 'string' && version !== '' ? version : null;
  },
  daemonUpdateRunning: () => invoke<unknown>('local_daemon_update_running'),
  saveWindowState: () => invoke<unknown>('save_window_state'),
  downloadAndInstall: async (onEvent) => {
    const stop = listen<unknown>(UPDATER_PROGRESS_EVENT, (payload) => {
      const event = readUpdaterEvent(payload);
      if (event !== null) onEvent(event);
    });
    try {
      return await pluginInvoke<unknown>('updater', 'download_and_install');
    } finally {
      stop();
    }
  },
  relaunch: () => pluginInvoke<unknown>('process', 'restart'),
};

/**
 * Checks the local daemon's update lock, saves the geometry, downloads and restarts. Throws the
 * sentence to show. The lock must answer exactly false: a daemon updating from this executable
 * would otherwise be cut off, and an answer that is not a boolean says nothing either way.
 */
export async function installAndRelaunch(
  host: InstallHost,
  onProgress: (progress: InstallProgress) => void,
): Promise<void> {
  let running: unknown;
  try {
    running = await host.daemonUpdateRunning();
  } catch (error) {
    throw new Error(`${DAEMON_UPDATE_UNKNOWN} (${reasonOf(error)})`, { cause: error });
  }
  if (running === true) throw new Error(DAEMON_UPDATE_RUNNING);
  if (running !== false)
    throw new Error(`${DAEMON_UPDATE_UNKNOWN} (${String(JSON.stringify(running) ?? 'no answer')})`);
  try {
    await host.saveWindowState();
  } catch (error) {
    console.warn('tarvo: window geometry was not saved before the update', error);
  }
  let progress: InstallProgress = { downloaded: 0, total: null };
  await host.downloadAndInstall((event) => {
    progress = stepProgress(progress, event);
    onProgress(progress);
  });
  await host.relaunch();
}

/** The one installer of the page, owned by the application root. */
export function useInstaller(host: InstallHost = SHELL_INSTALL_HOST): Installer {
  const [state, setState] = useState<InstallState>({ kind: 'idle' });
  const locked = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const install = useCallback(() => {
    // Taken before the first state change, so two presses in one tick start once.
    if (locked.current) return;
    locked.current = true;
    const set = (next: InstallState) => {
      if (live.current) setState(next);
    };
    void (async () => {
      set({ kind: 'checking' });
      try {
        const offered = host.canInstall() ? await host.check() : null;
        if (offered === null) {
          set({ kind: 'none' });
          return;
        }
        set({ kind: 'running', progress: { downloaded: 0, total: null } });
        await installAndRelaunch(host, (progress) => set({ kind: 'running', progress }));
      } catch (error) {
        set({ kind: 'error', message: reasonOf(error) });
      } finally {
        locked.current = false;
      }
    })();
  }, [host]);
  return { state, busy: isBusy(state), canInstall: host.canInstall(), install };
}
