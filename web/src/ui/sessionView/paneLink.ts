// A terminal pane's stream that can be held back: reading stops by closing the
// socket, and the next dial asks "since" the last frame this pane received, so
// the daemon replays what the pane has not seen. The frame reader outlives the
// sockets, which keeps the sequence and the drawn-history mark across holds.
// Input typed during a hold opens a socket only to send itself: once it went
// out, reading is held again until the owner releases it.

import type { StreamConnState } from '../../core/agentStream';
import { encodeInput } from '../../core/paneFrames';
import { PaneFrameReader, type PaneStreamHandlers } from '../../core/paneStream';
import {
  SeqStream,
  type StreamHubSeat,
  type StreamSocket,
  type StreamSocketHandlers,
  type StreamTimers,
} from '../../core/seqStream';

/** What a terminal pane needs to open its stream; handed in by the view's host. */
export interface PaneStreamDeps {
  openSocket: (handlers: StreamSocketHandlers) => StreamSocket;
  timers: StreamTimers;
  /** The stream's seat in its machine's socket group, taken for every socket. */
  hubSeat?: (streamUrl: string) => StreamHubSeat;
}

/** The pane stream URL: the base, "/ws/panes/" and the URL-encoded pane id. */
export function paneStreamUrl(wsBase: string, paneId: string): string {
  return `${wsBase}/ws/panes/${encodeURIComponent(paneId)}`;
}

/** Input typed while reading is held waits for the next socket, up to this many bytes. */
export const HELD_INPUT_MAX = 64 * 1024;

export class PaneLink {
  readonly frames: PaneFrameReader;
  private stream: SeqStream | null = null;
  private generation = 0;
  /** No socket, because the owner asked to stop reading. */
  private held = false;
  /** The owner asked to stop reading and has not released yet. */
  private holdWanted = false;
  /** A dial that ends a hold, until it connects. */
  private resuming = false;
  private closed = false;
  private heldInput: Uint8Array[] = [];
  private heldInputBytes = 0;

  constructor(
    private readonly streamUrl: string,
    private readonly deps: PaneStreamDeps,
    handlers: PaneStreamHandlers,
    private readonly onState: (state: StreamConnState) => void,
  ) {
    this.frames = new PaneFrameReader(handlers);
  }

  get lastSeq(): bigint {
    return this.frames.lastSeq;
  }

  get holding(): boolean {
    return this.held;
  }

  connect(): void {
    if (this.closed || this.stream !== null || this.held) return;
    this.open();
  }

  /** For good. */
  close(): void {
    this.closed = true;
    this.resuming = false;
    this.generation += 1;
    this.heldInput = [];
    this.heldInputBytes = 0;
    this.stream?.close();
    this.stream = null;
  }

  /** Stops reading: the socket closes and no redial happens until `release`. */
  hold(): void {
    if (this.closed) return;
    this.holdWanted = true;
    // A dial that carries held input closes once the input went out.
    if (this.held || this.resuming) return;
    this.pause();
  }

  /** Reading may go on: dial again, "since" the last received frame. */
  release(): void {
    this.holdWanted = false;
    if (this.held) this.resume();
  }

  /**
   * Sends raw input. While reading is held, or the dial that ends a hold has
   * not connected yet, the input waits for the next socket and a hold ends at
   * once, so a keystroke (an interrupt above all) is never lost to flow
   * control. False when the input could neither go out nor wait.
   */
  sendInput(input: Uint8Array | string): boolean {
    const bytes = encodeInput(input);
    if (this.heldInput.length === 0 && this.stream?.transmit(bytes)) return true;
    if (!this.held && !this.resuming) return false;
    if (this.heldInputBytes + bytes.byteLength > HELD_INPUT_MAX) return false;
    this.heldInput.push(bytes);
    this.heldInputBytes += bytes.byteLength;
    if (this.held) this.resume();
    return true;
  }

  ping(t: number): boolean {
    return this.stream?.ping(t) ?? false;
  }

  wake(recycle: boolean, beforeCheck = false): void {
    this.stream?.wake(recycle, beforeCheck);
  }

  check(deadlineMs: number): void {
    this.stream?.check(deadlineMs);
  }

  private pause(): void {
    this.held = true;
    // The closing socket's state changes are not the pane's: it is only paused.
    this.generation += 1;
    this.stream?.close();
    this.stream = null;
  }

  private resume(): void {
    this.held = false;
    if (this.closed) return;
    this.resuming = true;
    this.open(true);
  }

  private open(resumed = false): void {
    const generation = ++this.generation;
    const frames = this.frames;
    const stream = new SeqStream({
      streamUrl: this.streamUrl,
      reader: {
        attemptUrl: (url) => frames.attemptUrl(url),
        opened: () => frames.opened(),
        receive: (data) => frames.receive(data),
      },
      openSocket: this.deps.openSocket,
      timers: this.deps.timers,
      binaryType: 'arraybuffer',
      onStateChange: (state) => {
        if (generation !== this.generation) return;
        // A dial that ends a hold is no news until it connects.
        if (resumed && state === 'connecting') return;
        if (state === 'connected') {
          this.resuming = false;
          this.flushHeldInput();
        }
        this.onState(state);
        // The input went out; the pane still cannot take more output.
        if (state === 'connected' && this.holdWanted && this.heldInput.length === 0) this.pause();
      },
      ...(this.deps.hubSeat ? { hub: this.deps.hubSeat(this.streamUrl) } : {}),
    });
    this.stream = stream;
    stream.connect();
  }

  private flushHeldInput(): void {
    while (this.heldInput.length > 0 && this.stream !== null) {
      const next = this.heldInput[0]!;
      if (!this.stream.transmit(next)) return;
      this.heldInput.shift();
      this.heldInputBytes -= next.byteLength;
    }
  }
}
