// An agent pane's stream and the feed folded from it. `AgentFeedStream` owns one `AgentStream`
// (its reconnect resumes "since" the last applied event), folds everything that arrives through
// the feed reducer, and keeps the stream's own health beside the feed: the connection state, the
// events this connection dropped and the snapshots this stream applied. `useAgentStream` builds
// one per pane, machine, base and restart, and hands the view the feed, the message box's submit
// and the paging.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { paneStreamUrl } from '../core/protocol';
import { AgentStream } from '../core/seqStream';
import type { StreamConnState } from '../core/agentStream';
import type { StreamSocketDeps } from '../core/streamSockets';
import { refKey } from '../core/stateTree';
import type { ImagePayload } from './events';
import { emptyFeed, type FeedState, type SentImage } from './feedState';
import { queueSentImages, queueSteer } from './folds';
import { historyDescriptor, historyRequested, prependHistory } from './history';
import { applyEvent, applyExit, applySnapshot, applyTruncated } from './reducer';
import { rememberSentPreviews, sentPreviewsFor } from './sentPreviews';

/** A correlation ref for a send: random, never a counter or the clock, within 64 characters. */
export function newRef(): string {
  const random = globalThis.crypto;
  if (typeof random?.randomUUID === 'function') return random.randomUUID();
  const bytes = new Uint8Array(16);
  random.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The preview of an image as this window shows it until the daemon serves its own. */
export function previewOf(image: ImagePayload): SentImage {
  const type = (image.media_type.split(';')[0] ?? '').trim().toLowerCase();
  return { media_type: image.media_type, src: `data:${type};base64,${image.data}` };
}

/** The feed and the health of the stream it came from. */
export interface AgentStreamView {
  feed: FeedState;
  conn: StreamConnState;
  /** Events the current connection dropped as invalid. */
  dropped: number;
  /** Snapshots this stream applied: a freshly restarted process has spoken once it rises. */
  snapshots: number;
}

export interface AgentFeedStreamOptions {
  /** The pane key (`refKey` of machine and pane) whose sent previews this window keeps. */
  paneKey?: string;
  /** True while the pane's machine is away: nothing is sent then. */
  offline?: () => boolean;
  /** The local clock, for the time a steer left. */
  now?: () => number;
  warn?: (message: string) => void;
}

function freshView(paneKey: string | undefined): AgentStreamView {
  const feed = emptyFeed();
  if (paneKey !== undefined) feed.outbox = sentPreviewsFor(paneKey);
  return { feed, conn: 'connecting', dropped: 0, snapshots: 0 };
}

export class AgentFeedStream {
  private current: AgentStreamView;
  /** The newest sequence number applied; an event at or below it is a repeat. */
  private seq: number | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly stream: AgentStream;
  private readonly offline: () => boolean;
  private readonly now: () => number;
  private readonly paneKey: string | undefined;

  constructor(streamUrl: string, deps: StreamSocketDeps, options: AgentFeedStreamOptions = {}) {
    this.paneKey = options.paneKey;
    this.offline = options.offline ?? (() => false);
    this.now = options.now ?? Date.now;
    this.current = freshView(this.paneKey);
    this.stream = new AgentStream(
      { streamUrl, openSocket: deps.openSocket, timers: deps.timers },
      {
        onSnapshot: (events, seq, truncated, older, truncatedIn) => {
          this.seq = seq;
          const kept = this.paneKey !== undefined ? sentPreviewsFor(this.paneKey) : [];
          this.update((v) => ({
            ...v,
            feed: historyDescriptor(
              applySnapshot(
                v.feed,
                { events, truncated, ...(truncatedIn ? { truncatedIn } : {}) },
                kept,
              ),
              older,
            ),
            snapshots: v.snapshots + 1,
          }));
        },
        onEvent: (event, seq) => {
          if (this.seq !== null && seq <= this.seq) return;
          this.seq = seq;
          this.updateFeed((f) => applyEvent(f, event));
        },
        onExit: (code) => this.updateFeed((f) => applyExit(f, code)),
        onTruncated: (older, truncatedIn) =>
          this.updateFeed((f) => historyDescriptor(applyTruncated(f, truncatedIn), older)),
        onHistory: (page) => this.updateFeed((f) => prependHistory(f, page)),
        onStateChange: (conn) => this.update((v) => (v.conn === conn ? v : { ...v, conn })),
        onDropped: (dropped) => this.update((v) => (v.dropped === dropped ? v : { ...v, dropped })),
      },
      options.warn,
    );
  }

  get view(): AgentStreamView {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  connect(): void {
    this.stream.connect();
  }

  close(): void {
    this.stream.close();
  }

  private canSend(text: string): boolean {
    return !this.offline() && text.trim() !== '';
  }

  /** A prompt; false when the frame did not leave, and then nothing is kept. */
  send(text: string, images: ImagePayload[] = []): boolean {
    if (!this.canSend(text)) return false;
    const ref = newRef();
    if (!this.stream.frames.sendText(text, images, ref)) return false;
    this.keepPreviews(ref, images);
    return true;
  }

  /** A message into the running turn, shown at once until its echo replaces it. */
  steer(text: string, images: ImagePayload[] = []): boolean {
    if (!this.canSend(text)) return false;
    const ref = newRef();
    if (!this.stream.frames.steerText(text, images, ref)) return false;
    this.keepPreviews(ref, images);
    const at = this.now();
    this.updateFeed((f) => queueSteer(f, ref, text, at, images.length));
    return true;
  }

  /** Steered into the running turn, else sent as a new prompt. */
  submit(text: string, turnRunning: boolean): boolean {
    return turnRunning ? this.steer(text) : this.send(text);
  }

  private keepPreviews(ref: string, images: ImagePayload[]): void {
    if (images.length === 0) return;
    const previews = images.map(previewOf);
    if (this.paneKey !== undefined) rememberSentPreviews(this.paneKey, ref, previews);
    this.updateFeed((f) => queueSentImages(f, ref, previews));
  }

  /** Asks for the page before the held cursor; true only when the request left. */
  loadOlder(): boolean {
    const { feed, conn } = this.current;
    const cursor = feed.olderCursor;
    if (conn !== 'connected' || cursor === undefined || feed.historyLoading) return false;
    if (feed.historyError?.code === 'stale') return false;
    if (!this.stream.frames.requestHistory(cursor)) return false;
    this.updateFeed((f) => (f.olderCursor === cursor ? historyRequested(f) : f));
    return true;
  }

  private updateFeed(change: (feed: FeedState) => FeedState): void {
    this.update((v) => {
      const feed = change(v.feed);
      return feed === v.feed ? v : { ...v, feed };
    });
  }

  private update(change: (view: AgentStreamView) => AgentStreamView): void {
    const next = change(this.current);
    if (next === this.current) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }
}

export interface AgentStreamTarget {
  /** The machine's pane stream base; null while the machine cannot be reached. */
  wsBase: string | null;
  paneId: string;
  machineId?: string;
  /** Raised after a restart: the fresh process counts its events from 1 again. */
  nonce: number;
  offline: boolean;
  /** The host's stream sockets; null until the application wired them. */
  deps: StreamSocketDeps | null;
}

export interface AgentStreamApi extends AgentStreamView {
  submit(text: string, turnRunning: boolean): boolean;
  loadOlder(): boolean;
}

export function useAgentStream({
  wsBase,
  paneId,
  machineId,
  nonce,
  offline,
  deps,
}: AgentStreamTarget): AgentStreamApi {
  // The view is kept with the stream it came from: a stream just built shows a fresh feed until
  // it reports, and with no stream at all the last feed stays on screen.
  const target =
    wsBase === null || deps === null
      ? null
      : `${machineId ?? ''}\u0000${paneStreamUrl(wsBase, paneId)}\u0000${nonce}`;
  const paneKey = machineId !== undefined ? refKey(machineId, paneId) : undefined;
  const placeholder = useMemo(() => freshView(paneKey), [paneKey]);
  const [held, setHeld] = useState<{ target: string | null; view: AgentStreamView }>({
    target: null,
    view: placeholder,
  });
  const streamRef = useRef<AgentFeedStream | null>(null);
  const offlineRef = useRef(offline);
  useEffect(() => {
    offlineRef.current = offline;
  });

  useEffect(() => {
    if (target === null || wsBase === null || deps === null) return;
    const stream = new AgentFeedStream(paneStreamUrl(wsBase, paneId), deps, {
      ...(paneKey !== undefined ? { paneKey } : {}),
      offline: () => offlineRef.current,
    });
    streamRef.current = stream;
    const off = stream.subscribe(() => setHeld({ target, view: stream.view }));
    stream.connect();
    return () => {
      off();
      if (streamRef.current === stream) streamRef.current = null;
      stream.close();
    };
  }, [target, wsBase, paneId, paneKey, deps]);

  let view = held.view;
  if (target === null) {
    // No way to the daemon: what was drawn stays, and the line says the stream is away.
    if (view.conn === 'connected') view = { ...view, conn: 'reconnecting' };
  } else if (held.target !== target) {
    view = placeholder;
  }

  const submit = useCallback(
    (text: string, turnRunning: boolean) => streamRef.current?.submit(text, turnRunning) ?? false,
    [],
  );
  const loadOlder = useCallback(() => streamRef.current?.loadOlder() ?? false, []);
  return { ...view, submit, loadOlder };
}
