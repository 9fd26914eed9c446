// The live data of an artifact page for its Data panel: the collections with their limits while
// the daemon offers page data, the rows of the chosen collection while the panel is open, and the
// writes the person makes. Data events are folded into one read per burst.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ControlError } from '../core/controlError';
import { asObject } from '../core/shape';
import { errorText } from '../core/text';
import type { ControlRequester } from '../core/types/connection';
import { onArtifactsChanged } from './artifactEvents';
import {
  fetchAllRows,
  PAGE,
  parseCollections,
  type DataCollection,
  type DataDoc,
  type DataLimits,
} from './artifactDataParse';
import { dataChangedFor } from './pageRelay';
import { NOT_CONNECTED } from './useArtifactPane';

export const FORWARD_MAX = 50;
export const REFETCH_QUIET_MS = 200;

export interface ArtifactData {
  collections: readonly DataCollection[];
  limits: DataLimits | null;
  selected: string | null;
  select: (name: string) => void;
  docs: readonly DataDoc[];
  loaded: boolean;
  truncated: boolean;
  error: string | null;
  notice: string | null;
  deleteRow: (id: string) => Promise<void>;
  clear: (collection: string) => Promise<void>;
  forward: (collection: string, rows: readonly DataDoc[]) => Promise<boolean>;
}

/** Why a Send to agent stopped, in the person's words. */
export function forwardRefusal(error: unknown): string {
  if (error instanceof ControlError && error.code === 'conflict') {
    const data = asObject(error.data);
    if (data?.reason === 'doc_changed') {
      const row = typeof data.id === 'string' && data.id !== '' ? `Row ${data.id}` : 'A row';
      return data.rev === 0
        ? `${row} was deleted on the web, so it was not sent. The panel shows what is left.`
        : `${row} changed on the web after you read it. The panel shows the current one; read it again before sending.`;
    }
  }
  return errorText(error);
}

/** The rows in batches of 50 at the revs shown; the first refusal stops the rest. */
export async function forwardInBatches(
  send: (refs: { collection: string; id: string; rev: number }[]) => Promise<unknown>,
  collection: string,
  rows: readonly DataDoc[],
): Promise<string | null> {
  let sent = 0;
  for (let at = 0; at < rows.length; at += FORWARD_MAX) {
    const batch = rows.slice(at, at + FORWARD_MAX);
    try {
      await send(batch.map((r) => ({ collection, id: r.id, rev: r.rev })));
    } catch (error) {
      const why = forwardRefusal(error);
      return sent > 0 ? `${sent} of ${rows.length} rows were sent. ${why}` : why;
    }
    sent += batch.length;
  }
  return null;
}

export function useArtifactData(
  workspaceId: string,
  artifactId: string,
  request: ControlRequester | null,
  enabled: boolean,
  open: boolean,
): ArtifactData {
  const [collections, setCollections] = useState<readonly DataCollection[]>([]);
  const [limits, setLimits] = useState<DataLimits | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [rows, setRows] = useState<{
    collection: string;
    docs: DataDoc[];
    truncated: boolean;
  } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [collectionsTick, setCollectionsTick] = useState(0);
  const [rowsTick, setRowsTick] = useState(0);
  const keepNotice = useRef(false);
  const latest = useRef(request);
  useEffect(() => {
    latest.current = request;
  });
  const live = enabled && request !== null;
  const ids = useCallback(
    () => ({ workspace_id: workspaceId, artifact_id: artifactId }),
    [workspaceId, artifactId],
  );
  const selected =
    chosen !== null && collections.some((c) => c.name === chosen)
      ? chosen
      : (collections[0]?.name ?? null);

  useEffect(() => {
    const ask = latest.current;
    if (!live || ask === null) return undefined;
    let stale = false;
    ask('artifacts.data.read', { ...ids(), op: 'collections' }).then(
      (answer) => {
        if (stale) return;
        const read = parseCollections(answer);
        setCollections(read.collections);
        setLimits(read.limits);
        setError(null);
      },
      (e: unknown) => {
        if (!stale) setError(errorText(e));
      },
    );
    return () => {
      stale = true;
    };
  }, [live, ids, collectionsTick]);

  useEffect(() => {
    const ask = latest.current;
    if (!live || !open || ask === null || selected === null) return undefined;
    let stale = false;
    const collection = selected;
    fetchAllRows(
      (cursor) =>
        ask('artifacts.data.read', {
          ...ids(),
          op: 'list',
          collection,
          limit: PAGE,
          ...(cursor === null ? {} : { cursor }),
        }),
      () => stale,
    ).then(
      (read) => {
        if (read === null || stale) return;
        setRows({ collection, ...read });
        setError(null);
        if (!keepNotice.current) setNotice(null);
        keepNotice.current = false;
      },
      (e: unknown) => {
        if (!stale) setError(errorText(e));
      },
    );
    return () => {
      stale = true;
    };
  }, [live, open, ids, selected, rowsTick]);

  // Events of a burst are gathered and read once after 200 ms of the first.
  const selectedRef = useRef(selected);
  useEffect(() => {
    selectedRef.current = selected;
  });
  useEffect(() => {
    if (!live) return undefined;
    const pending = new Set<string>();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = onArtifactsChanged((event) => {
      const names = dataChangedFor(event, workspaceId, artifactId);
      if (names === null) return;
      for (const name of names) pending.add(name);
      if (timer !== null) return;
      timer = setTimeout(() => {
        timer = null;
        const changed = new Set(pending);
        pending.clear();
        setCollectionsTick((n) => n + 1);
        if (selectedRef.current !== null && changed.has(selectedRef.current))
          setRowsTick((n) => n + 1);
      }, REFETCH_QUIET_MS);
    });
    return () => {
      stop();
      if (timer !== null) clearTimeout(timer);
    };
  }, [live, workspaceId, artifactId]);

  // Closing the panel lets the last notice go.
  const [wasOpen, setWasOpen] = useState(open);
  if (wasOpen !== open) {
    setWasOpen(open);
    if (!open) setNotice(null);
  }

  const write = useCallback(
    async (
      type: 'artifacts.data.write' | 'artifacts.data.clear',
      params: Record<string, unknown>,
    ) => {
      const ask = latest.current;
      if (ask === null) throw new Error(NOT_CONNECTED);
      try {
        await ask(type, { ...ids(), ...params });
      } catch (e) {
        setError(errorText(e));
        throw e;
      }
      setCollectionsTick((n) => n + 1);
      setRowsTick((n) => n + 1);
    },
    [ids],
  );

  return {
    collections,
    limits,
    selected,
    select: (name) => {
      setChosen(name);
      setNotice(null);
    },
    docs: rows !== null && rows.collection === selected ? rows.docs : [],
    loaded: rows !== null && rows.collection === selected,
    truncated: rows !== null && rows.collection === selected && rows.truncated,
    error,
    notice,
    deleteRow: (id) =>
      selected === null
        ? Promise.resolve()
        : write('artifacts.data.write', { ops: [{ op: 'delete', collection: selected, id }] }),
    clear: (collection) =>
      collection === '' ? Promise.resolve() : write('artifacts.data.clear', { collection }),
    forward: async (collection, shown) => {
      const ask = latest.current;
      if (ask === null) {
        setNotice(NOT_CONNECTED);
        return false;
      }
      const refusal = await forwardInBatches(
        (refs) => ask('artifacts.data.forward', { ...ids(), refs }),
        collection,
        shown,
      );
      // The notice of a refusal outlives the read it triggers.
      keepNotice.current = refusal !== null;
      setNotice(refusal);
      setCollectionsTick((n) => n + 1);
      setRowsTick((n) => n + 1);
      return refusal === null;
    },
  };
}
