// Everything a terminal pane does between its widget and its stream, apart
// from React: frame handling with the replay gate, paced output, the input
// path with the takeover hold, chords, copy and paste, geometry, latency and
// the scrollback reading. One controller per stream build; `dispose` is the
// teardown.

import type { StreamConnState } from '../../core/agentStream';
import { readText, trimTrailingWhitespace, writeText } from '../../core/clipboard';
import type { StreamTimers } from '../../core/seqStream';
import { latencyPinger, type LatencyPinger } from './latencyPinger';
import { OutputPacer, type OutputPacerOptions } from './outputPacer';
import { PaneLink, type PaneStreamDeps } from './paneLink';
import { ctrlSequence } from './keys';
import { takeoverHold, type PaneDriver } from './takeover';
import { isTerminalReport } from './terminalReports';
import {
  SCROLLBACK_DEBOUNCE_MS,
  hasFit,
  historyDivider,
  rememberTerminalSize,
  scrollbackOf,
  takePendingInput,
  toBytes,
  type BufferLike,
} from './terminalBuffer';
import { terminalKeyAction, type KeyPlatform } from './terminalKeys';

interface Disposable {
  dispose(): void;
}

/** The slice of the terminal widget the pane uses (the widget's own API). */
export interface TerminalWidget {
  readonly cols: number;
  readonly rows: number;
  readonly buffer: { readonly active: BufferLike };
  readonly modes: { readonly mouseTrackingMode: string };
  write(data: string | Uint8Array, callback?: () => void): void;
  reset(): void;
  clear(): void;
  paste(text: string): void;
  focus(): void;
  hasSelection(): boolean;
  getSelection(): string;
  clearSelection(): void;
  selectAll(): void;
  onData(listener: (data: string) => void): Disposable;
  onBinary(listener: (data: string) => void): Disposable;
  onSelectionChange(listener: () => void): Disposable;
  attachCustomKeyEventHandler(handler: (event: KeyboardEvent) => boolean): void;
}

/** Flags read live at every event, so none of them rebuilds the terminal. */
export interface TerminalLiveFlags {
  stopped: boolean;
  /** False without the "terminal" scope: the daemon would drop every input frame. */
  mayType: boolean;
  driver: PaneDriver | null;
  confirmedSince: number | null;
  copyOnSelect: boolean;
  ctrlCCopies: boolean;
}

export interface ClipboardAccess {
  readText(): Promise<string | null>;
  writeText(text: string): Promise<boolean>;
}

export interface TerminalControllerOptions {
  widget: TerminalWidget;
  wsStreamUrl: string;
  deps: PaneStreamDeps;
  /** The pane's machine; queued input is taken only when it is known. */
  machineId: string | undefined;
  paneId: string;
  platform: KeyPlatform;
  live: () => TerminalLiveFlags;
  /** Refits the widget and answers the fit add-on's proposal; may throw. */
  fit: () => { cols: number; rows: number } | undefined;
  onResize: (cols: number, rows: number) => void;
  onConnState: (state: StreamConnState) => void;
  onLatency: (ms: number | null) => void;
  onScrollback: (lines: number) => void;
  /** An exit frame: a code, or null when it carried none (an unknown outcome). */
  onExit: (code: number | null) => void;
  /** Held input: the takeover prompt should open. */
  onAskTakeover: () => void;
  /** The sticky Ctrl was taken up or spent. */
  onCtrl?: (held: boolean) => void;
  /** What of the widget's data is sent: a soft keyboard's duplicate is dropped, its lost text restored. */
  accept?: (data: string) => string;
  clipboard?: ClipboardAccess;
  now?: () => number;
  pacing?: Omit<OutputPacerOptions, 'onHold'>;
}

const systemClipboard: ClipboardAccess = { readText, writeText };

export class TerminalController {
  private readonly widget: TerminalWidget;
  private readonly timers: StreamTimers;
  private readonly clipboard: ClipboardAccess;
  private readonly now: () => number;
  private readonly pacer: OutputPacer;
  private readonly link: PaneLink;
  private readonly pinger: LatencyPinger;
  private readonly subscriptions: Disposable[] = [];
  /** Replayed chunks still being parsed; input is dropped while above 0. */
  private replaying = 0;
  private afterReplay: (() => void)[] = [];
  private historyDrawn = false;
  private historyPending = false;
  private sentGeometry: { cols: number; rows: number } | null = null;
  private queuedInputTaken = false;
  private lastCopied = '';
  private scrollTimer: number | null = null;
  /** When the scrollback is read: the debounce after the newest write. */
  private measureDue = 0;
  private disposed = false;
  private ctrlHeld = false;

  constructor(private readonly options: TerminalControllerOptions) {
    this.widget = options.widget;
    this.timers = options.deps.timers;
    this.clipboard = options.clipboard ?? systemClipboard;
    this.now = options.now ?? Date.now;
    this.pacer = new OutputPacer(
      { write: (data, parsed) => this.widget.write(data, parsed) },
      {
        ...options.pacing,
        onHold: (hold) => (hold ? this.link.hold() : this.link.release()),
      },
    );
    this.link = new PaneLink(
      options.wsStreamUrl,
      options.deps,
      {
        onHistory: (payload) => this.history(payload),
        onSnapshot: (payload) => this.snapshot(payload),
        onOutput: (payload) => this.output(payload),
        onExit: (code) => options.onExit(code),
        onPong: (t) => options.onLatency(Math.max(0, this.now() - t)),
      },
      (state) => {
        options.onConnState(state);
        this.pinger.stateChanged(state);
      },
    );
    this.pinger = latencyPinger({
      timers: this.timers,
      ping: (t) => this.link.ping(t),
      clearLatency: () => options.onLatency(null),
      now: this.now,
    });
  }

  /** The newest sequence number this pane received. */
  get lastSeq(): bigint {
    return this.link.lastSeq;
  }

  get replayGateUp(): boolean {
    return this.replaying > 0;
  }

  /** Binds the widget, settles the first geometry and connects. */
  start(): void {
    const { widget } = this;
    widget.attachCustomKeyEventHandler((event) => this.key(event));
    this.subscriptions.push(widget.onSelectionChange(() => this.selectionChanged()));
    this.sentGeometry = null;
    // A daemon starts a pty at 80 columns; the real size goes out while the
    // shell is still starting. Without a fitted size nothing is reported.
    let proposal: { cols: number; rows: number } | undefined;
    try {
      proposal = this.options.fit();
    } catch {
      proposal = undefined;
    }
    if (hasFit(proposal)) this.settle();
    this.link.connect();
    this.subscriptions.push(
      widget.onData((data) => {
        const text = this.options.accept ? this.options.accept(data) : data;
        if (text !== '') this.typed(text);
      }),
    );
    this.subscriptions.push(widget.onBinary((data) => this.binary(data)));
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.scrollTimer !== null) this.timers.clearTimer(this.scrollTimer);
    this.scrollTimer = null;
    for (const sub of this.subscriptions.splice(0)) sub.dispose();
    this.lastCopied = '';
    this.pinger.stop();
    this.link.close();
    this.pacer.dispose();
    this.replaying = 0;
    this.afterReplay = [];
    this.historyDrawn = false;
    this.historyPending = false;
  }

  /** Refits, measures and tells the daemon a size that changed. */
  settle(): void {
    if (this.disposed) return;
    let proposal: { cols: number; rows: number } | undefined;
    try {
      proposal = this.options.fit();
    } catch {
      return;
    }
    this.measureSoon();
    // A fit with no layout proposes no size; the widget's own 80 by 24 is not one to report.
    if (!hasFit(proposal)) return;
    const { cols, rows } = this.widget;
    rememberTerminalSize(cols, rows);
    // "pane.resize" is terminal-scoped: it would only be refused.
    if (!this.options.live().mayType) return;
    if (this.sentGeometry?.cols === cols && this.sentGeometry.rows === rows) return;
    this.sentGeometry = { cols, rows };
    this.options.onResize(cols, rows);
  }

  /** Takes up or lets go of the sticky Ctrl that the next input is sent with. */
  holdCtrl(held: boolean): void {
    if (this.ctrlHeld === held) return;
    this.ctrlHeld = held;
    this.options.onCtrl?.(held);
  }

  /** A key of the extra-keys row: its sequence goes as if it had been typed. */
  typeKey(sequence: string): void {
    this.typed(sequence);
  }

  /** Copies the selection, trailing whitespace removed from every line. */
  copy(): void {
    const text = trimTrailingWhitespace(this.widget.getSelection());
    this.widget.clearSelection();
    if (text === '') return;
    this.lastCopied = text;
    void this.clipboard.writeText(text);
  }

  /** Asks the takeover hold before the clipboard is read, then pastes through the widget. */
  paste(): void {
    const live = this.options.live();
    if (live.stopped || !live.mayType) return;
    if (takeoverHold(live.driver, live.confirmedSince, null) === 'ask') {
      this.options.onAskTakeover();
      return;
    }
    void this.clipboard.readText().then((text) => {
      if (this.disposed || text === null || text === '') return;
      // The widget brackets it when the program asked for bracketed paste.
      this.widget.paste(text);
    });
  }

  selectAll(): void {
    this.widget.selectAll();
  }

  /** Clears the buffer, after whatever was written before has been parsed. */
  clear(): void {
    this.pacer.afterParsed(() => {
      this.widget.clear();
      this.measureSoon();
    });
  }

  // Frames

  private history(payload: Uint8Array): void {
    if (this.historyDrawn) return;
    this.replay(payload);
    this.pacer.write(historyDivider(this.widget.cols));
    this.historyDrawn = true;
    this.historyPending = true;
    this.measureSoon();
  }

  private snapshot(payload: Uint8Array): void {
    if (this.historyPending) {
      // Drawn over the restored history, which a reset would wipe.
      this.historyPending = false;
    } else {
      this.pacer.afterParsed(() => this.widget.reset());
    }
    this.replay(payload);
    this.measureSoon();
    // An empty snapshot is a pane with nothing on screen yet: the first output types the queue.
    if (payload.byteLength > 0) this.typeQueuedInput();
  }

  private output(payload: Uint8Array): void {
    // Not through the replay gate: a reply to a query in live output is awaited.
    this.pacer.write(payload, this.parsed);
    this.measureSoon();
    this.typeQueuedInput();
  }

  /**
   * Old screen bytes hold the queries programs sent back then; the widget
   * answers them on the keystroke event, so input stays closed until the
   * chunk's every reply was emitted. A count: replays can overlap.
   */
  private replay(payload: Uint8Array): void {
    if (payload.byteLength === 0) return;
    this.replaying += 1;
    this.pacer.write(payload, () => {
      this.parsed();
      this.replaying = Math.max(0, this.replaying - 1);
      if (this.replaying === 0) {
        for (const run of this.afterReplay.splice(0)) run();
      }
    });
  }

  private typeQueuedInput(): void {
    if (this.queuedInputTaken || this.options.machineId === undefined) return;
    this.queuedInputTaken = true;
    const text = takePendingInput({
      machineId: this.options.machineId,
      paneId: this.options.paneId,
    });
    if (text === undefined || text === '') return;
    // Typed as a keystroke, once the screen it answers has been parsed; the
    // replay gate would otherwise drop it.
    const type = () => this.typed(text);
    if (this.replaying > 0) this.afterReplay.push(type);
    else type();
  }

  // Input

  private inputClosed(): boolean {
    const live = this.options.live();
    return this.disposed || this.replaying > 0 || live.stopped || !live.mayType;
  }

  private typed(data: string): void {
    if (this.inputClosed()) return;
    // The terminal's own answers to a program's queries are not the person's next key.
    const spends = this.ctrlHeld && !isTerminalReport(data);
    const input = spends ? ctrlSequence(data) : data;
    const live = this.options.live();
    if (takeoverHold(live.driver, live.confirmedSince, input) === 'ask') {
      this.options.onAskTakeover();
      return;
    }
    if (spends) this.holdCtrl(false);
    this.link.sendInput(input);
  }

  /** Legacy mouse reports: never held for a takeover, the daemon does not count them as one. */
  private binary(data: string): void {
    if (this.inputClosed()) return;
    this.link.sendInput(toBytes(data));
  }

  private key(event: KeyboardEvent): boolean {
    // Cancelled by another part of the app (the palette's chords): not the terminal's.
    if (event.defaultPrevented) return false;
    const live = this.options.live();
    const action = terminalKeyAction({
      type: event.type,
      key: event.key,
      ctrlKey: event.ctrlKey,
      shiftKey: event.shiftKey,
      metaKey: event.metaKey,
      altKey: event.altKey,
      platform: this.options.platform,
      hasSelection: this.widget.hasSelection(),
      ctrlCCopies: live.ctrlCCopies,
    });
    if (action === 'passthrough') return true;
    if (action === 'app') return false;
    event.stopPropagation();
    // The browser delivers its own paste event to the widget, which brackets
    // it; the clipboard is never read, so no permission prompt appears.
    if (action === 'paste-native') return false;
    event.preventDefault();
    if (action === 'copy') this.copy();
    else this.paste();
    return false;
  }

  private selectionChanged(): void {
    if (!this.options.live().copyOnSelect) return;
    const text = trimTrailingWhitespace(this.widget.getSelection());
    if (text === '') {
      // Selecting the same block again copies it again.
      this.lastCopied = '';
      return;
    }
    if (text === this.lastCopied) return;
    this.lastCopied = text;
    void this.clipboard.writeText(text);
  }

  /**
   * A write was parsed. The widget parses well after a flood's last write, so the depth read
   * 250 ms after that write can be short of what the widget ends with: once nothing is left to
   * parse, it is read again.
   */
  private readonly parsed = (): void => {
    if (this.pacer.inFlight === 0 && this.pacer.queued === 0) this.measureSoon();
  };

  /**
   * Reads the scrollback once writes have paused for the debounce. A flood calls this for every
   * frame, thousands a second: rather than a timer cleared and set again each time, one timer
   * runs, and when it fires before the newest call's due time it waits out the rest.
   */
  private measureSoon(): void {
    if (this.disposed) return;
    this.measureDue = this.now() + SCROLLBACK_DEBOUNCE_MS;
    if (this.scrollTimer === null) this.armMeasure(SCROLLBACK_DEBOUNCE_MS);
  }

  private armMeasure(ms: number): void {
    this.scrollTimer = this.timers.setTimer(() => {
      this.scrollTimer = null;
      // A clock set back would leave a due time far ahead: never wait more than the debounce.
      const left = Math.min(this.measureDue - this.now(), SCROLLBACK_DEBOUNCE_MS);
      if (left > 0) this.armMeasure(left);
      else this.options.onScrollback(scrollbackOf(this.widget));
    }, ms);
  }
}
