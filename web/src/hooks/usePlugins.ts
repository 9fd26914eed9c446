// Hooks that keep a plugin list current: `usePlugins` for one view (refresh, loading, error), and
// `useSharedPlugins`, one feed per machine and workspace that every read-only view shares.

import { useCallback, useEffect, useRef, useState } from 'react';
import { ControlError } from '../core/controlError';
import type { ControlRequester } from '../core/controlRequester';
import { pluginsApi, type PluginInfo } from '../core/plugins';

export interface PluginsError {
  code: string;
  message: string;
}

/** The machine and the hello a list on hand was read for. */
export interface PluginsReadFor {
  machineId: string;
  hello: unknown;
}

export interface PluginsView {
  plugins: PluginInfo[];
  loading: boolean;
  error: PluginsError | null;
  refresh: () => Promise<void>;
  readFor: PluginsReadFor | null;
}

const NO_PLUGINS: PluginInfo[] = [];

function refusal(error: unknown): PluginsError {
  if (error instanceof ControlError) return { code: error.code, message: error.message };
  return { code: 'internal', message: error instanceof Error ? error.message : String(error) };
}

/**
 * @param changed the connection's last "plugins.changed" frame: the one present at mount is
 *   recorded, every later new one asks again once.
 * @param hello the hello the requester speaks on; a new one is a new connection, but a first one
 *   after none (null) is the same connection having said hello.
 */
export function usePlugins(
  requester: ControlRequester | null,
  machineId: string,
  workspaceId: string | undefined,
  changed: unknown,
  hello: unknown,
): PluginsView {
  // Read through a reference: a host that rebuilds its requester every render does not refetch.
  const requesterRef = useRef(requester);
  useEffect(() => {
    requesterRef.current = requester;
  });
  const hasRequester = requester !== null;
  const [plugins, setPlugins] = useState<PluginInfo[]>(NO_PLUGINS);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<PluginsError | null>(null);
  const [readFor, setReadFor] = useState<PluginsReadFor | null>(null);
  const [asks, setAsks] = useState(0);
  const run = useRef(0);
  const waiters = useRef<(() => void)[]>([]);
  const identity = useRef<PluginsReadFor>({ machineId, hello });
  const seenChanged = useRef(changed);

  const settle = () => {
    for (const waiter of waiters.current.splice(0)) waiter();
  };

  useEffect(() => {
    if (seenChanged.current === changed) return;
    seenChanged.current = changed;
    setAsks((n) => n + 1);
  }, [changed]);

  useEffect(() => {
    const id = ++run.current;
    const was = identity.current;
    if (was.machineId !== machineId || was.hello !== hello) {
      identity.current = { machineId, hello };
      // Nothing of the previous machine or connection stays on screen. A first hello on the same
      // machine is the connection the list was read on, so its rows stay while it is read again.
      if (was.machineId !== machineId || was.hello != null) {
        setPlugins(NO_PLUGINS);
        setReadFor(null);
      }
    }
    const request = requesterRef.current;
    if (request === null) {
      setPlugins(NO_PLUGINS);
      setLoading(false);
      setError(null);
      settle();
      return;
    }
    setLoading(true);
    pluginsApi(request)
      .list(workspaceId)
      .then(
        (list) => {
          if (id !== run.current) return;
          setPlugins(list);
          setReadFor({ machineId, hello });
          setError(null);
          setLoading(false);
          settle();
        },
        (failure: unknown) => {
          if (id !== run.current) return;
          setError(refusal(failure));
          setLoading(false);
          settle();
        },
      );
  }, [hasRequester, machineId, hello, workspaceId, asks]);

  useEffect(
    () => () => {
      run.current += 1;
      settle();
    },
    [],
  );

  const refresh = useCallback(
    () =>
      new Promise<void>((resolve) => {
        waiters.current.push(resolve);
        setAsks((n) => n + 1);
      }),
    [],
  );

  return { plugins, loading, error, refresh, readFor };
}

interface SharedEntry {
  plugins: PluginInfo[];
  readers: Set<(plugins: PluginInfo[]) => void>;
  run: number;
  changed: unknown;
  dropped: boolean;
}

const shared = new Map<string, SharedEntry>();

function fetchShared(entry: SharedEntry, request: ControlRequester, workspaceId: string): void {
  const id = ++entry.run;
  pluginsApi(request)
    .list(workspaceId)
    .then(
      (list) => {
        if (entry.dropped || id !== entry.run) return;
        entry.plugins = list;
        for (const reader of entry.readers) reader(list);
      },
      // A refusal or a drop is not a revoke: the list on hand stays.
      () => console.warn('plugins.list for the permission stacks failed'),
    );
}

/** The plugin list of one machine and workspace, shared by every reader of that pair. */
export function useSharedPlugins(
  requester: ControlRequester | null,
  machineId: string,
  workspaceId: string | undefined,
  changed: unknown,
): PluginInfo[] {
  const requesterRef = useRef(requester);
  useEffect(() => {
    requesterRef.current = requester;
  });
  const hasRequester = requester !== null;
  const key = JSON.stringify([machineId, workspaceId ?? null]);
  const [plugins, setPlugins] = useState<PluginInfo[]>(
    () => shared.get(key)?.plugins ?? NO_PLUGINS,
  );
  const changedRef = useRef(changed);
  useEffect(() => {
    changedRef.current = changed;
  });

  useEffect(() => {
    const request = requesterRef.current;
    if (request === null || workspaceId === undefined || workspaceId === '') {
      setPlugins(NO_PLUGINS);
      return;
    }
    let entry = shared.get(key);
    if (!entry) {
      entry = {
        plugins: NO_PLUGINS,
        readers: new Set(),
        run: 0,
        changed: changedRef.current,
        dropped: false,
      };
      shared.set(key, entry);
      fetchShared(entry, request, workspaceId);
    }
    const mine = entry;
    const reader = (list: PluginInfo[]) => setPlugins(list);
    mine.readers.add(reader);
    setPlugins(mine.plugins);
    return () => {
      mine.readers.delete(reader);
      if (mine.readers.size === 0) {
        mine.dropped = true;
        if (shared.get(key) === mine) shared.delete(key);
      }
    };
  }, [key, hasRequester, workspaceId]);

  useEffect(() => {
    const entry = shared.get(key);
    const request = requesterRef.current;
    if (!entry || request === null || workspaceId === undefined || entry.changed === changed)
      return;
    // The first reader to see a new frame fetches; the rest find the entry already answering it.
    entry.changed = changed;
    fetchShared(entry, request, workspaceId);
  }, [key, changed, workspaceId]);

  return plugins;
}
