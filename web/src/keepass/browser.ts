// What the KeePass window reads from one requester: the list, the selected entry, the revision
// the next write presents, and the mask generation that sends every revealed value away.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ControlRequester } from '../core/controlRequester';
import { DISCONNECTED, type UnlockOutcome } from '../ssh/unlock';
import { isLockedError, keepassApi, unlockRound, type KeePassApi } from './api';
import { KEEPASS_PLUGIN, type KeePassEntry, type KeePassList } from './records';

export interface KeePassBrowser {
  connected: boolean;
  loading: boolean;
  list: KeePassList | null;
  error: string | null;
  selected: string | null;
  entry: KeePassEntry | null;
  entryError: string | null;
  maskGeneration: number;
  api: KeePassApi | null;
  select: (id: string | null) => void;
  refresh: () => void;
  unlock: (inputs: Record<string, string>) => Promise<UnlockOutcome>;
  revision: () => string;
  landed: (revision: string) => void;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** A frame that names the keepass plugin, or none (an unlock, a lock, a database chosen). */
export function concernsKeePass(frame: unknown): boolean {
  if (typeof frame !== 'object' || frame === null) return false;
  const plugin = (frame as Record<string, unknown>).plugin;
  return plugin === undefined || plugin === null || plugin === KEEPASS_PLUGIN;
}

export function useKeePassBrowser(
  request: ControlRequester | null,
  changed: unknown,
  warn: (message: string) => void,
): KeePassBrowser {
  const api = useMemo(() => (request === null ? null : keepassApi(request)), [request]);
  const [list, setList] = useState<KeePassList | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [entry, setEntry] = useState<KeePassEntry | null>(null);
  const [entryError, setEntryError] = useState<string | null>(null);
  const [maskGeneration, setMaskGeneration] = useState(0);
  const [reads, setReads] = useState(0);
  const revisionRef = useRef('');
  const run = useRef(0);

  const refresh = useCallback(() => setReads((r) => r + 1), []);

  useEffect(() => {
    if (api === null) {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- no requester, nothing to read
      setLoading(false);
      return;
    }
    const mine = (run.current += 1);
    api.list().then(
      (answer) => {
        if (mine !== run.current) return;
        revisionRef.current = answer.revision;
        setList((last) => {
          if (answer.locked && last !== null && !last.locked) setMaskGeneration((g) => g + 1);
          return answer;
        });
        setError(null);
        setLoading(false);
      },
      (failure: unknown) => {
        if (mine !== run.current) return;
        setError(messageOf(failure));
        setLoading(false);
      },
    );
  }, [api, reads]);

  // A new frame about the keepass plugin masks everything and reads the list again; the frame
  // present at mount is only recorded.
  const seen = useRef(changed);
  useEffect(() => {
    if (changed === seen.current) return;
    seen.current = changed;
    if (!concernsKeePass(changed)) return;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a frame from the daemon
    setMaskGeneration((g) => g + 1);
    refresh();
  }, [changed, refresh]);

  const locked = list?.locked ?? true;
  const entryRun = useRef(0);
  useEffect(() => {
    const mine = (entryRun.current += 1);
    if (api === null || locked || selected === null) {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- nothing to read
      setEntry(null);
      return;
    }
    api.get(selected).then(
      (answer) => {
        if (mine !== entryRun.current) return;
        setEntry(answer);
        setEntryError(null);
      },
      (failure: unknown) => {
        if (mine !== entryRun.current) return;
        setEntry(null);
        if (isLockedError(failure)) refresh();
        else setEntryError(messageOf(failure));
      },
    );
  }, [api, locked, selected, maskGeneration, refresh]);

  const select = useCallback((id: string | null) => {
    setSelected((current) => {
      if (current === id) return current;
      setEntry(null);
      setEntryError(null);
      return id;
    });
  }, []);

  const unlock = useCallback(
    async (inputs: Record<string, string>): Promise<UnlockOutcome> => {
      if (request === null) return { kind: 'error', error: { ...DISCONNECTED } };
      const outcome = await unlockRound(request, inputs, warn);
      if (outcome.kind === 'done') refresh();
      return outcome;
    },
    [request, warn, refresh],
  );

  const revision = useCallback(() => revisionRef.current, []);
  const landed = useCallback(
    (next: string) => {
      revisionRef.current = next;
      setMaskGeneration((g) => g + 1);
      refresh();
    },
    [refresh],
  );

  return {
    connected: request !== null,
    loading: loading && list === null,
    list,
    error,
    selected,
    entry: entry !== null && entry.id === selected ? entry : null,
    entryError,
    maskGeneration,
    api,
    select,
    refresh,
    unlock,
    revision,
    landed,
  };
}
