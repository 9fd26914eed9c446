// An agent pane's stream and the conversation folded from it. `AgentFeedStream`
// owns one `AgentStream` (its reconnect resumes "since" the last applied
// event) and the `PaneFeed`; `useAgentStream` builds one per pane, machine,
// base and restart, and hands the view the feed, the message box's submit and the paging.

import { useCallback, useEffect, useRef, useState } from 'react';
import { paneStreamUrl } from '../core/protocol';
import { AgentStream } from '../core/seqStream';
import type { StreamSocketDeps } from '../core/streamSockets';
import {
  EMPTY_FEED,
  addPending,
  applyEvent,
  applyExit,
  applyHistory,
  applySnapshot,
  applyTruncated,
  startHistory,
  type PaneFeed,
} from './paneFeed';

/** A correlation ref for a steer: random, never a counter or the clock, within 64 characters. */
export function newRef(): string {
  const random = globalThis.crypto;
  if (typeof random?.randomUUID === 'function') return random.randomUUID();
  const bytes = new Uint8Array(16);
  random.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export interface AgentFeedStreamOptions {
  /** True while the pane's machine is away: nothing is sent then. */
  offline?: () => boolean;
  warn?: (message: string) => void;
}

export class AgentFeedStream {
  private current: PaneFeed = EMPTY_FEED;
  private readonly listeners = new Set<() => void>();
  private readonly stream: AgentStream;
  private readonly offline: () => boolean;

  constructor(streamUrl: string, deps: StreamSocketDeps, options: AgentFeedStreamOptions = {}) {
    this.offline = options.offline ?? (() => false);
    this.stream = new AgentStream(
      { streamUrl, openSocket: deps.openSocket, timers: deps.timers },
      {
        onSnapshot: (events, seq, _truncated, older) =>
          this.update((f) => applySnapshot(f, events, seq, older)),
        onEvent: (event, seq) => this.update((f) => applyEvent(f, event, seq)),
        onExit: (code) => this.update((f) => applyExit(f, code)),
        onTruncated: (older) => this.update((f) => applyTruncated(f, older)),
        onHistory: (page) => this.update((f) => applyHistory(f, page)),
        onStateChange: (conn) => this.update((f) => ({ ...f, conn })),
        onDropped: (dropped) => this.update((f) => ({ ...f, dropped })),
      },
      options.warn,
    );
  }

  get feed(): PaneFeed {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  connect(): void {
    this.stream.connect();
  }

  close(): void {
    this.stream.close();
  }

  /**
   * A message into the session: steered into the running turn, else sent as a new prompt.
   * False when nothing left (offline, empty, or no open socket).
   */
  submit(text: string, turnRunning: boolean): boolean {
    if (this.offline() || text.trim() === '') return false;
    const ref = newRef();
    const frames = this.stream.frames;
    const left = turnRunning ? frames.steerText(text, [], ref) : frames.sendText(text, [], ref);
    if (!left) return false;
    this.update((f) => addPending(f, { ref, text }));
    return true;
  }

  /** Asks for the page before the held cursor; true only when the request left. */
  loadOlder(): boolean {
    const feed = this.current;
    if (feed.conn !== 'connected' || feed.older === undefined || feed.historyLoading) return false;
    if (feed.historyError?.code === 'stale') return false;
    if (!this.stream.frames.requestHistory(feed.older)) return false;
    this.update(startHistory);
    return true;
  }

  private update(change: (feed: PaneFeed) => PaneFeed): void {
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

export interface AgentStreamApi {
  feed: PaneFeed;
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
  // The feed is kept with the stream it came from: a stream just built shows an empty feed
  // until it reports, and with no stream at all the last feed stays on screen.
  const target =
    wsBase === null || deps === null
      ? null
      : `${machineId ?? ''}\u0000${paneStreamUrl(wsBase, paneId)}\u0000${nonce}`;
  const [held, setHeld] = useState<{ target: string | null; feed: PaneFeed }>({
    target: null,
    feed: EMPTY_FEED,
  });
  const streamRef = useRef<AgentFeedStream | null>(null);
  const offlineRef = useRef(offline);
  useEffect(() => {
    offlineRef.current = offline;
  });

  useEffect(() => {
    if (target === null || wsBase === null || deps === null) return;
    const stream = new AgentFeedStream(paneStreamUrl(wsBase, paneId), deps, {
      offline: () => offlineRef.current,
    });
    streamRef.current = stream;
    const off = stream.subscribe(() => setHeld({ target, feed: stream.feed }));
    stream.connect();
    return () => {
      off();
      if (streamRef.current === stream) streamRef.current = null;
      stream.close();
    };
  }, [target, wsBase, paneId, deps]);

  let feed = held.feed;
  if (target === null) {
    // No way to the daemon: what was drawn stays, and the line says the stream is away.
    if (feed.conn === 'connected') feed = { ...feed, conn: 'reconnecting' };
  } else if (held.target !== target) {
    feed = EMPTY_FEED;
  }

  const submit = useCallback(
    (text: string, turnRunning: boolean) => streamRef.current?.submit(text, turnRunning) ?? false,
    [],
  );
  const loadOlder = useCallback(() => streamRef.current?.loadOlder() ?? false, []);
  return { feed, submit, loadOlder };
}
