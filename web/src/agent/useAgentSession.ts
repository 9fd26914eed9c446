// The one place an agent pane's stream meets its feed.
//
// `useAgentSession(base, paneId, nonce, deps)` opens one agent stream per pane (on the pane
// stream URL of `base`, the machine's stream base, or none while the machine cannot be reached),
// folds everything that arrives through the feed reducer, and hands the pane what it sends:
//
//   feed        the current `FeedState`
//   conn        the stream's connection ("connecting", "connected", "reconnecting", "disconnected")
//   snapshots   snapshots this stream applied; a freshly restarted process has spoken once it rises
//   dropped     events the current connection dropped as invalid (a live health signal)
//   loadOlder() asks for the next older page; true only when a request left on this stream
//   send(text, images, skills)  a prompt; false when the frame did not leave (nothing is kept)
//   steer(text, images)         a message into the running turn, shown at once as a pending steer
//                               until its echo (same ref) replaces it; false when it did not leave
//   respond(requestId, behavior, always, answers)
//                               a card's answer; false when the frame did not leave (nothing is kept)
//   interrupt(), stopSubagent(taskId),
//   review(reviewId, action)    fire and forget
//   unqueue(promptId)           takes back a prompt the daemon holds: the daemon's answer,
//                               "unsent" (the frame never left) or "unanswered" (10 s passed)
//   setPermissionMode, setModel, setEffort, setSpeed(value)
//                               a live switch: resolves with the value the ack carries, rejects
//                               with "the session is not connected", the daemon's refusal, or
//                               "the session stream closed"
//
// The stream is rebuilt (and the feed starts afresh, seeded with the image previews this window
// holds for the pane) whenever the base, the pane, the pane's machine (`usePaneMachine`) or the
// nonce changes; the caller raises the nonce after a restart, because the fresh process counts
// its events from 1 again. `deps` must be a stable object. The hook never reconnects by itself:
// the stream does, resuming "since" the last event it applied. With no base the last feed stays
// on screen and reads as reconnecting.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  HISTORY_DISCONNECTED,
  type StreamConnState,
  type UnqueueAnswer,
  type UnqueueOutcome,
} from '../core/agentStream';
import { paneStreamUrl } from '../core/protocol';
import { AgentStream } from '../core/seqStream';
import { refKey } from '../core/stateTree';
import type { StreamSocketDeps } from '../core/streamSockets';
import { usePaneMachine } from '../hooks/useMachines';
import type {
  AgentEvent,
  ImagePayload,
  PermissionBehavior,
  QuestionAnswers,
  ReviewAction,
  SkillRef,
} from '../core/events';
import { emptyFeed, type FeedState, type SentImage } from './feedState';
import { queueSentImages, queueSteer } from './folds';
import { historyDescriptor, historyRequested, prependHistory } from './history';
import { imageDataUrl } from './images';
import { applyEvent, applyExit, applySnapshot, applyTruncated } from './reducer';
import { rememberSentPreviews, sentPreviewsFor } from './sentPreviews';

export { HISTORY_DISCONNECTED };

/** How long an unqueue waits for the daemon's answer (the time a vendor has to confirm a switch). */
export const UNQUEUE_ANSWER_MS = 10_000;
export const NOT_CONNECTED = 'the session is not connected';
export const STREAM_CLOSED = 'the session stream closed';

export type SwitchKind = 'mode' | 'model' | 'effort' | 'speed';
export type Speed = 'normal' | 'fast';

/**
 * A correlation ref for a send: a random UUID, else 16 random bytes as hex. Never a counter or
 * the clock: two clients on one pane could collide and one would be handed the other's image.
 */
export function newRef(): string {
  const random = globalThis.crypto;
  if (typeof random?.randomUUID === 'function') return random.randomUUID();
  const bytes = new Uint8Array(16);
  random.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The preview of an image as this window shows it until the daemon serves its own. */
export function previewOf(image: ImagePayload): SentImage {
  return { media_type: image.media_type, src: imageDataUrl(image) };
}

export interface AgentSessionView {
  feed: FeedState;
  conn: StreamConnState;
  dropped: number;
  snapshots: number;
}

export interface AgentSessionApi extends AgentSessionView {
  loadOlder(): boolean;
  send(text: string, images?: ImagePayload[], skills?: SkillRef[]): boolean;
  steer(text: string, images?: ImagePayload[]): boolean;
  respond(
    requestId: string,
    behavior: PermissionBehavior,
    always: boolean,
    answers?: QuestionAnswers,
  ): boolean;
  interrupt(): void;
  stopSubagent(taskId: string): void;
  review(reviewId: string, action: ReviewAction): void;
  unqueue(promptId: string): Promise<UnqueueOutcome>;
  setPermissionMode(mode: string): Promise<string>;
  setModel(model: string): Promise<string>;
  setEffort(level: string): Promise<string>;
  setSpeed(speed: Speed): Promise<string>;
}

interface SwitchWait {
  kind: SwitchKind;
  resolve: (value: string) => void;
  reject: (error: Error) => void;
}

interface UnqueueWait {
  settle: (outcome: UnqueueOutcome) => void;
  timer: number;
}

export interface AgentSessionOptions {
  /** The pane key (`refKey` of machine and pane) whose sent previews this window keeps. */
  paneKey?: string;
  /** The local clock, for the time a steer left. */
  now?: () => number;
  warn?: (message: string) => void;
}

function freshView(paneKey: string | undefined): AgentSessionView {
  const feed = emptyFeed();
  if (paneKey !== undefined) feed.outbox = sentPreviewsFor(paneKey);
  return { feed, conn: 'connecting', dropped: 0, snapshots: 0 };
}

/** The acknowledgement a live switch waits for, by the event that carries it. */
function switchAck(event: AgentEvent): { kind: SwitchKind; value: string } | null {
  switch (event.type) {
    case 'mode.changed':
      return { kind: 'mode', value: event.mode };
    case 'model.changed':
      return { kind: 'model', value: event.model };
    case 'effort.changed':
      return { kind: 'effort', value: event.level };
    case 'speed.changed':
      return { kind: 'speed', value: event.level };
    default:
      return null;
  }
}

/** One pane's stream and the feed folded from it, with everything the pane sends. */
export class AgentSessionStream {
  private current: AgentSessionView;
  /** The newest sequence number applied; an event at or below it is a repeat. */
  private seq: number | null = null;
  private readonly listeners = new Set<() => void>();
  private readonly stream: AgentStream;
  private readonly now: () => number;
  private readonly paneKey: string | undefined;
  private readonly timers: StreamSocketDeps['timers'];
  /** Oldest first: the wire names no request id, so the oldest of a kind owns an ack. */
  private switches: SwitchWait[] = [];
  private readonly unqueues = new Map<string, UnqueueWait[]>();
  private closed = false;

  constructor(streamUrl: string, deps: StreamSocketDeps, options: AgentSessionOptions = {}) {
    this.paneKey = options.paneKey;
    this.now = options.now ?? Date.now;
    this.timers = deps.timers;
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
          this.settleSwitches(event);
          this.updateFeed((f) => applyEvent(f, event));
        },
        onExit: (code) => this.updateFeed((f) => applyExit(f, code)),
        onTruncated: (older, truncatedIn) =>
          this.updateFeed((f) => historyDescriptor(applyTruncated(f, truncatedIn), older)),
        onHistory: (page) => this.updateFeed((f) => prependHistory(f, page)),
        onStateChange: (conn) => this.update((v) => (v.conn === conn ? v : { ...v, conn })),
        onDropped: (dropped) => this.update((v) => (v.dropped === dropped ? v : { ...v, dropped })),
        onUnqueued: (answer) => this.settleUnqueue(answer.promptId, answer),
      },
      options.warn,
    );
  }

  get view(): AgentSessionView {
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

  /** Ends the stream: every switch wait rejects, every unqueue wait is unanswered. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    const waits = this.switches;
    this.switches = [];
    for (const wait of waits) wait.reject(new Error(STREAM_CLOSED));
    for (const id of [...this.unqueues.keys()]) this.settleUnqueue(id, 'unanswered');
    this.stream.close();
  }

  send(text: string, images: ImagePayload[] = [], skills: SkillRef[] = []): boolean {
    const ref = newRef();
    if (!this.stream.frames.sendText(text, images, ref, skills)) return false;
    this.keepPreviews(ref, images);
    return true;
  }

  steer(text: string, images: ImagePayload[] = []): boolean {
    const ref = newRef();
    if (!this.stream.frames.steerText(text, images, ref)) return false;
    this.keepPreviews(ref, images);
    const at = this.now();
    this.updateFeed((f) => queueSteer(f, ref, text, at, images.length));
    return true;
  }

  private keepPreviews(ref: string, images: ImagePayload[]): void {
    if (images.length === 0) return;
    const previews = images.map(previewOf);
    if (this.paneKey !== undefined) rememberSentPreviews(this.paneKey, ref, previews);
    this.updateFeed((f) => queueSentImages(f, ref, previews));
  }

  respond(
    requestId: string,
    behavior: PermissionBehavior,
    always: boolean,
    answers?: QuestionAnswers,
  ): boolean {
    return this.stream.frames.sendPermission(requestId, behavior, always, answers);
  }

  interrupt(): void {
    this.stream.frames.interrupt();
  }

  stopSubagent(taskId: string): void {
    this.stream.frames.stopSubagent(taskId);
  }

  review(reviewId: string, action: ReviewAction): void {
    this.stream.frames.sendReview(reviewId, action);
  }

  unqueue(promptId: string): Promise<UnqueueOutcome> {
    if (this.closed || !this.stream.frames.unqueue(promptId)) return Promise.resolve('unsent');
    return new Promise((settle) => {
      const wait: UnqueueWait = {
        settle,
        // An older daemon answers nothing; the daemon may or may not have taken the prompt.
        timer: this.timers.setTimer(() => this.dropUnqueueWait(promptId, wait), UNQUEUE_ANSWER_MS),
      };
      const waits = this.unqueues.get(promptId) ?? [];
      waits.push(wait);
      this.unqueues.set(promptId, waits);
    });
  }

  private dropUnqueueWait(promptId: string, wait: UnqueueWait): void {
    const waits = this.unqueues.get(promptId);
    if (waits === undefined) return;
    const rest = waits.filter((w) => w !== wait);
    if (rest.length > 0) this.unqueues.set(promptId, rest);
    else this.unqueues.delete(promptId);
    wait.settle('unanswered');
  }

  /** Every wait for one prompt id settles together. */
  private settleUnqueue(promptId: string, outcome: UnqueueAnswer | 'unanswered'): void {
    const waits = this.unqueues.get(promptId);
    if (waits === undefined) return;
    this.unqueues.delete(promptId);
    for (const wait of waits) {
      this.timers.clearTimer(wait.timer);
      wait.settle(outcome);
    }
  }

  setPermissionMode(mode: string): Promise<string> {
    return this.switchTo('mode', () => this.stream.frames.setPermissionMode(mode));
  }

  setModel(model: string): Promise<string> {
    return this.switchTo('model', () => this.stream.frames.setModel(model));
  }

  setEffort(level: string): Promise<string> {
    return this.switchTo('effort', () => this.stream.frames.setEffort(level));
  }

  setSpeed(speed: Speed): Promise<string> {
    return this.switchTo('speed', () => this.stream.frames.setSpeed(speed));
  }

  private switchTo(kind: SwitchKind, transmit: () => boolean): Promise<string> {
    if (this.closed || !transmit()) return Promise.reject(new Error(NOT_CONNECTED));
    return new Promise((resolve, reject) => this.switches.push({ kind, resolve, reject }));
  }

  /**
   * Offers an incoming event to the switch waits before it is folded. An ack another client
   * caused settles this client's wait too: both end up agreeing with the daemon.
   */
  private settleSwitches(event: AgentEvent): void {
    if (this.switches.length === 0) return;
    const ack = switchAck(event);
    if (ack !== null) {
      const at = this.switches.findIndex((w) => w.kind === ack.kind);
      if (at !== -1) this.switches.splice(at, 1)[0]!.resolve(ack.value);
      return;
    }
    if (event.type !== 'session.error') return;
    if (event.fatal) {
      const waits = this.switches;
      this.switches = [];
      for (const wait of waits) wait.reject(new Error(event.message));
      return;
    }
    // An error with a reason is no switch refusal; without one, the oldest wait owns it.
    if (event.reason !== undefined) return;
    this.switches.shift()!.reject(new Error(event.message));
  }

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

  private update(change: (view: AgentSessionView) => AgentSessionView): void {
    const next = change(this.current);
    if (next === this.current) return;
    this.current = next;
    for (const listener of [...this.listeners]) listener();
  }
}

const notConnected = () => Promise.reject(new Error(NOT_CONNECTED));

/** See the header of this file. */
export function useAgentSession(
  base: string | null,
  paneId: string,
  nonce = 0,
  deps: StreamSocketDeps | null,
): AgentSessionApi {
  const machineId = usePaneMachine();
  // The view is kept with the stream it came from: a stream just built shows a fresh feed until
  // it reports, and with no stream at all the last feed stays on screen.
  const target =
    base === null || deps === null
      ? null
      : `${machineId ?? ''}\u0000${paneStreamUrl(base, paneId)}\u0000${nonce}`;
  const paneKey = machineId !== null ? refKey(machineId, paneId) : undefined;
  // Built afresh per stream: previews sent on the stream before hold for the one after it.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const placeholder = useMemo(() => freshView(paneKey), [paneKey, target]);
  const [held, setHeld] = useState<{ target: string | null; view: AgentSessionView }>({
    target: null,
    view: placeholder,
  });
  const streamRef = useRef<AgentSessionStream | null>(null);

  useEffect(() => {
    if (target === null || base === null || deps === null) return;
    const stream = new AgentSessionStream(paneStreamUrl(base, paneId), deps, {
      ...(paneKey !== undefined ? { paneKey } : {}),
    });
    streamRef.current = stream;
    const off = stream.subscribe(() => setHeld({ target, view: stream.view }));
    stream.connect();
    return () => {
      off();
      if (streamRef.current === stream) streamRef.current = null;
      stream.close();
    };
  }, [target, base, paneId, paneKey, deps]);

  let view = held.view;
  if (target === null) {
    // No way to the daemon: what was drawn stays, and the line says the stream is away.
    if (view.conn === 'connected') view = { ...view, conn: 'reconnecting' };
  } else if (held.target !== target) {
    view = placeholder;
  }

  const on = useCallback(<T>(act: (s: AgentSessionStream) => T, otherwise: () => T): T => {
    const stream = streamRef.current;
    return stream === null ? otherwise() : act(stream);
  }, []);
  const operations = useMemo(
    () => ({
      loadOlder: () =>
        on(
          (s) => s.loadOlder(),
          () => false,
        ),
      send: (text: string, images?: ImagePayload[], skills?: SkillRef[]) =>
        on(
          (s) => s.send(text, images, skills),
          () => false,
        ),
      steer: (text: string, images?: ImagePayload[]) =>
        on(
          (s) => s.steer(text, images),
          () => false,
        ),
      respond: (
        requestId: string,
        behavior: PermissionBehavior,
        always: boolean,
        answers?: QuestionAnswers,
      ) =>
        on(
          (s) => s.respond(requestId, behavior, always, answers),
          () => false,
        ),
      interrupt: () =>
        on(
          (s) => s.interrupt(),
          () => undefined,
        ),
      stopSubagent: (taskId: string) =>
        on(
          (s) => s.stopSubagent(taskId),
          () => undefined,
        ),
      review: (reviewId: string, action: ReviewAction) =>
        on(
          (s) => s.review(reviewId, action),
          () => undefined,
        ),
      unqueue: (promptId: string) =>
        on(
          (s) => s.unqueue(promptId),
          () => Promise.resolve<UnqueueOutcome>('unsent'),
        ),
      setPermissionMode: (mode: string) => on((s) => s.setPermissionMode(mode), notConnected),
      setModel: (model: string) => on((s) => s.setModel(model), notConnected),
      setEffort: (level: string) => on((s) => s.setEffort(level), notConnected),
      setSpeed: (speed: Speed) => on((s) => s.setSpeed(speed), notConnected),
    }),
    [on],
  );
  return { ...view, ...operations };
}
