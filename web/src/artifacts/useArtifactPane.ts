// The state of one artifact pane: which version and page it shows, its mount, the live swap
// when a new version is published, rollback and delete. Only the newest load may set the view
// or hold its mount; the previous mount stays up until the new one is in, so a swap never blanks.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ControlError } from '../core/controlError';
import { asObject } from '../core/shape';
import type { ControlRequester } from '../core/types/connection';
import type { ArtifactPaneHost } from '../platform/pluginPanes';
import { onArtifactsChanged } from './artifactEvents';
import { loadArtifactVersion, markArtifactOpened, type Digest } from './artifactLoader';
import { readArtifactRecord, type ArtifactRecord } from './artifactTypes';

export const NOT_CONNECTED = 'Not connected to the machine.';
export const DELETED_MESSAGE = 'This artifact was deleted.';
export const NOT_HERE_MESSAGE = 'This artifact is not on this machine any more.';
export const NOT_OPENED_MESSAGE = 'The artifact could not be opened.';
export const DATA_REFETCH_MS = 250;
export const SWAP_NOTE_MS = 8_000;

const BROWSER: ArtifactView = { kind: 'browser' };

export type ArtifactView =
  | { kind: 'loading' }
  | { kind: 'ready'; url: string; token: string; version: number; document: string }
  | { kind: 'error'; message: string }
  | { kind: 'deleted' }
  | { kind: 'browser' };

export interface SwapNote {
  version: number;
  back: number;
}

export interface ArtifactPaneState {
  record: ArtifactRecord | null;
  view: ArtifactView;
  note: SwapNote | null;
  pinned: number | null;
  page: string | null;
  pickVersion: (version: number) => void;
  pickPage: (path: string) => void;
  goToCurrent: () => void;
  backFromNote: () => void;
  restore: () => Promise<void>;
  remove: () => Promise<void>;
}

export interface ArtifactPaneInput {
  workspaceId: string;
  artifactId: string;
  request: ControlRequester | null;
  host: ArtifactPaneHost | null;
  digest?: Digest;
  /** The pane's machine: events another machine carried are not this pane's. */
  machineId?: string;
}

function failureText(error: unknown): string {
  if (error instanceof ControlError && error.code === 'not_found') return NOT_HERE_MESSAGE;
  const text = error instanceof Error ? error.message : '';
  return text === '' ? NOT_OPENED_MESSAGE : text;
}

export function useArtifactPane(input: ArtifactPaneInput): ArtifactPaneState {
  const { workspaceId, artifactId, host, request } = input;
  const [record, setRecord] = useState<ArtifactRecord | null>(null);
  const [pinned, setPinned] = useState<number | null>(null);
  const [page, setPage] = useState<string | null>(null);
  const [view, setView] = useState<ArtifactView>({ kind: 'loading' });
  const [note, setNote] = useState<SwapNote | null>(null);
  const [swap, setSwap] = useState(0);

  const latest = useRef(input);
  useEffect(() => {
    latest.current = input;
  });
  const token = useRef<string | null>(null);
  const shown = useRef<number | null>(null);
  const known = useRef(0);
  const deleted = useRef(false);
  const pinnedRef = useRef<number | null>(null);
  useEffect(() => {
    pinnedRef.current = pinned;
  }, [pinned]);
  const hasRequest = request !== null;

  const ids = useCallback(
    () => ({ workspace_id: workspaceId, artifact_id: artifactId }),
    [workspaceId, artifactId],
  );

  // Only the first read raises "known": a read after an event must leave the event's version
  // newer than what this pane has acted on, or the publish would never swap in.
  const readRecord = useCallback(
    async (raiseKnown = false) => {
      const ask = latest.current.request;
      if (ask === null) return null;
      try {
        const next = readArtifactRecord(asObject(await ask('artifacts.get', ids()))?.artifact);
        if (next !== null && !deleted.current) {
          setRecord(next);
          if (raiseKnown && pinnedRef.current === null)
            known.current = Math.max(known.current, next.version);
        }
        return next;
      } catch {
        // The frame's own load reports a missing artifact.
        return null;
      }
    },
    [ids],
  );

  const dropMount = useCallback(() => {
    const held = token.current;
    token.current = null;
    shown.current = null;
    if (held !== null) latest.current.host?.drop(held);
  }, []);

  const markDeleted = useCallback(() => {
    deleted.current = true;
    dropMount();
    setNote(null);
    setView({ kind: 'deleted' });
  }, [dropMount]);

  useEffect(() => {
    if (hasRequest) void readRecord(true);
  }, [hasRequest, readRecord]);

  useEffect(() => {
    if (host === null || deleted.current) return undefined;
    const ask = latest.current.request;
    if (ask === null) return undefined;
    let superseded = false;
    const stale = () => superseded || deleted.current;
    void (async () => {
      try {
        const loaded = await loadArtifactVersion(
          ask,
          {
            workspaceId,
            artifactId,
            ...(pinned !== null ? { version: pinned } : {}),
            ...(page !== null ? { document: page } : {}),
          },
          {
            ...(latest.current.digest !== undefined ? { digest: latest.current.digest } : {}),
            cancelled: stale,
          },
        );
        if (stale()) return;
        const mount = await host.put(loaded.files, loaded.document);
        if (stale()) {
          host.drop(mount.token);
          return;
        }
        markArtifactOpened(ask, {
          workspaceId,
          artifactId,
          version: loaded.version,
          ...(page !== null ? { document: loaded.document } : {}),
        }).catch((error: unknown) => console.warn('marking the artifact opened failed', error));
        dropMount();
        token.current = mount.token;
        shown.current = loaded.version;
        if (pinned === null) known.current = Math.max(known.current, loaded.version);
        setView({
          kind: 'ready',
          url: mount.url,
          token: mount.token,
          version: loaded.version,
          document: loaded.document,
        });
      } catch (error) {
        if (!stale()) setView({ kind: 'error', message: failureText(error) });
      }
    })();
    return () => {
      superseded = true;
    };
    // The requester is read when the run starts; only its arrival counts as a new input.
  }, [host, workspaceId, artifactId, pinned, page, swap, hasRequest, dropMount]);

  useEffect(() => () => dropMount(), [dropMount]);

  useEffect(() => {
    let dataTimer: ReturnType<typeof setTimeout> | null = null;
    const off = onArtifactsChanged((event) => {
      if (event.workspace_id !== workspaceId || event.artifact_id !== artifactId) return;
      const own = latest.current.machineId;
      if (event.machine_id !== undefined && own !== undefined && event.machine_id !== own) return;
      if (deleted.current) return;
      if (event.deleted === true) {
        markDeleted();
        return;
      }
      if (event.data !== undefined) {
        if (dataTimer !== null) clearTimeout(dataTimer);
        dataTimer = setTimeout(() => {
          dataTimer = null;
          void readRecord();
        }, DATA_REFETCH_MS);
        return;
      }
      void readRecord().then(() => {
        const version = event.version;
        if (version === undefined || pinnedRef.current !== null || deleted.current) return;
        if (version <= known.current) return;
        setNote({ version, back: shown.current ?? known.current });
        known.current = version;
        setPage(null);
        setSwap((n) => n + 1);
      });
    });
    return () => {
      off();
      if (dataTimer !== null) clearTimeout(dataTimer);
    };
  }, [workspaceId, artifactId, readRecord, markDeleted]);

  useEffect(() => {
    if (note === null) return undefined;
    const timer = setTimeout(() => setNote(null), SWAP_NOTE_MS);
    return () => clearTimeout(timer);
  }, [note]);

  const currentVersion = record?.version ?? null;
  const pickVersion = useCallback(
    (version: number) => {
      setNote(null);
      setPage(null);
      setPinned(version === currentVersion ? null : version);
    },
    [currentVersion],
  );
  const pickPage = useCallback((path: string) => setPage(path), []);
  const goToCurrent = useCallback(() => {
    setNote(null);
    setPage(null);
    setPinned(null);
  }, []);
  const backFromNote = useCallback(() => {
    if (note !== null) setPinned(note.back);
    setNote(null);
  }, [note]);
  const restore = useCallback(async () => {
    const ask = latest.current.request;
    const version = pinnedRef.current;
    if (ask === null) throw new Error(NOT_CONNECTED);
    if (version === null) return;
    const answer = readArtifactRecord(
      asObject(await ask('artifacts.rollback', { ...ids(), version }))?.artifact,
    );
    if (answer !== null) {
      setRecord(answer);
      known.current = Math.max(known.current, answer.version);
    }
    setPage(null);
    setPinned(null);
  }, [ids]);
  const remove = useCallback(async () => {
    const ask = latest.current.request;
    if (ask === null) throw new Error(NOT_CONNECTED);
    await ask('artifacts.delete', ids());
    markDeleted();
  }, [ids, markDeleted]);

  // Without a host the page is not drawn at all; without a requester a ready view stays.
  const shownView: ArtifactView =
    view.kind === 'deleted'
      ? view
      : host === null
        ? BROWSER
        : !hasRequest && view.kind !== 'ready'
          ? { kind: 'error', message: NOT_CONNECTED }
          : view;
  return {
    record,
    view: shownView,
    note,
    pinned,
    page,
    pickVersion,
    pickPage,
    goToCurrent,
    backFromNote,
    restore,
    remove,
  };
}
