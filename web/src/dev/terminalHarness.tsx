// Development page for one terminal pane against an in-page stand-in of the
// daemon's pane stream: it answers a fresh dial with a snapshot, replays
// "since" a sequence number after a redial, echoes typed input as output and
// can flood the pane. Opened with the address hash "#dev/terminal"; browser
// tests drive it through `window.__terminalHarness`.

import { StrictMode, useCallback, useEffect, useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import type { StreamConnState } from '../core/agentStream';
import { encodeServerFrame, type ServerFrameKind } from '../core/paneFrames';
import type { StreamSocket, StreamSocketHandlers } from '../core/seqStream';
import type { PaneStreamDeps } from '../ui/sessionView/paneLink';
import {
  DEFAULT_TERMINAL_HOST,
  TerminalHostContext,
  type TerminalHost,
} from '../ui/sessionView/terminalHost';
import { TerminalPane, type TerminalApi } from '../ui/sessionView/TerminalPane';

interface LoggedFrame {
  kind: ServerFrameKind;
  seq: bigint;
  payload: Uint8Array;
}

const FRAMES_PER_TICK = 16;

class HarnessDaemon {
  readonly inputs: string[] = [];
  readonly resizes: [number, number][] = [];
  readonly dials: string[] = [];
  private readonly log: LoggedFrame[] = [];
  private seq = 0n;
  private readonly open = new Set<HarnessSocket>();
  private pumping = false;
  /** Set by a flood: every frame waiting goes out in one tick, as fast as a socket brings it. */
  private burst = false;

  constructor(private readonly screen: string) {}

  emit(text: string): void {
    this.seq += 1n;
    this.log.push({ kind: 'output', seq: this.seq, payload: new TextEncoder().encode(text) });
    this.pump();
  }

  flood(lines: number, width = 60): void {
    // Large frames, as a busy program's output arrives, all at once: more than
    // the pane may keep waiting, however fast this machine parses, so the
    // pane has to stop reading and resume "since" its last frame.
    this.burst = true;
    let batch = '';
    for (let i = 1; i <= lines; i += 1) {
      batch += `line ${i} `.padEnd(width, '.') + '\r\n';
      if (batch.length >= 32 * 1024) {
        this.emit(batch);
        batch = '';
      }
    }
    if (batch !== '') this.emit(batch);
  }

  attach(socket: HarnessSocket, since: bigint | null): void {
    this.open.add(socket);
    if (since === null) {
      this.seq += 1n;
      const snapshot = {
        kind: 'snapshot' as const,
        seq: this.seq,
        payload: new TextEncoder().encode(this.screen),
      };
      this.log.push(snapshot);
      socket.cursor = this.log.length - 1;
    } else {
      const at = this.log.findIndex((f) => f.seq > since);
      socket.cursor = at < 0 ? this.log.length : at;
    }
    this.pump();
  }

  detach(socket: HarnessSocket): void {
    this.open.delete(socket);
  }

  input(bytes: Uint8Array): void {
    const text = new TextDecoder().decode(bytes);
    this.inputs.push(text);
    this.emit(text.replace(/\r/g, '\r\n'));
  }

  private pump(): void {
    if (this.pumping) return;
    this.pumping = true;
    setTimeout(() => {
      this.pumping = false;
      let more = false;
      for (const socket of this.open) {
        const limit = this.burst ? Infinity : FRAMES_PER_TICK;
        for (let n = 0; n < limit && socket.cursor < this.log.length; n += 1) {
          const frame = this.log[socket.cursor]!;
          socket.cursor += 1;
          socket.deliver(encodeServerFrame(frame).buffer);
          if (!this.open.has(socket)) break;
        }
        if (this.open.has(socket) && socket.cursor < this.log.length) more = true;
      }
      if (more) this.pump();
    }, 0);
  }
}

class HarnessSocket implements StreamSocket {
  cursor = 0;
  isOpen = false;
  isDialling = false;

  constructor(
    private readonly daemon: HarnessDaemon,
    private readonly handlers: StreamSocketHandlers,
  ) {}

  connect(): void {
    const url = this.handlers.url();
    this.daemon.dials.push(url);
    const since = /[?&]since=(\d+)/.exec(url)?.[1];
    this.handlers.configure({ binaryType: 'arraybuffer' });
    this.isDialling = true;
    this.handlers.onState('connecting');
    setTimeout(() => {
      if (!this.isDialling) return;
      this.isDialling = false;
      this.isOpen = true;
      this.handlers.onOpen();
      this.handlers.onState('connected');
      this.daemon.attach(this, since === undefined ? null : BigInt(since));
    }, 5);
  }

  close(): void {
    this.isDialling = false;
    this.isOpen = false;
    this.daemon.detach(this);
    this.handlers.onState('disconnected');
  }

  send(frame: string | Uint8Array): boolean {
    if (!this.isOpen) return false;
    if (typeof frame === 'string') {
      const ping = JSON.parse(frame) as { t?: number };
      setTimeout(() => this.deliver(JSON.stringify({ type: 'pong', t: ping.t })), 1);
    } else {
      this.daemon.input(frame);
    }
    return true;
  }

  wake(): void {}

  deliver(data: ArrayBuffer | string): void {
    if (this.isOpen) this.handlers.onMessage(data);
  }
}

declare global {
  interface Window {
    __terminalHarness?: {
      daemon: HarnessDaemon;
      api: () => TerminalApi | null;
      state: () => StreamConnState | null;
    };
  }
}

function Harness({ daemon }: { daemon: HarnessDaemon }) {
  const [api, setApi] = useState<TerminalApi | null>(null);
  const deps = useMemo<PaneStreamDeps>(
    () => ({
      openSocket: (handlers) => new HarnessSocket(daemon, handlers),
      timers: {
        setTimer: (callback, ms) => window.setTimeout(callback, ms),
        clearTimer: (handle) => window.clearTimeout(handle),
      },
    }),
    [daemon],
  );
  const [copyOnSelect, setCopyOnSelect] = useState(false);
  const host = useMemo<TerminalHost>(
    // A hold mark under the pane's own, so that a flood of a few megabytes shows reading held
    // back and resumed without taking minutes on a small machine.
    () => ({
      ...DEFAULT_TERMINAL_HOST,
      streams: deps,
      copyOnSelect,
      setCopyOnSelect,
      pacing: HARNESS_PACING,
    }),
    [deps, copyOnSelect],
  );
  const register = useCallback((_id: string, next: TerminalApi | null) => setApi(next), []);
  useEffect(() => {
    window.__terminalHarness = {
      daemon,
      api: () => api,
      state: () =>
        (document.querySelector('.terminal-conn-pill')?.textContent as StreamConnState) ?? null,
    };
  }, [daemon, api]);
  return (
    <TerminalHostContext.Provider value={host}>
      <div style={{ height: '100vh' }}>
        <TerminalPane
          pane={{ id: 'harness', title: 'harness', status: 'running' }}
          wsBase="ws://harness.invalid"
          machineId="harness-machine"
          palette={{ background: '#101010', foreground: '#e0e0e0' }}
          themeId="dark"
          onResize={(_id, cols, rows) => daemon.resizes.push([cols, rows])}
          onRestart={() => Promise.resolve()}
          restartRequest={0}
          onRegister={register}
        />
      </div>
    </TerminalHostContext.Provider>
  );
}

const HARNESS_PACING = { holdAt: 4 * 1024 * 1024 };

export function mountTerminalHarness(root: HTMLElement): void {
  const daemon = new HarnessDaemon('Welcome to the harness\r\n$ ');
  createRoot(root).render(
    <StrictMode>
      <Harness daemon={daemon} />
    </StrictMode>,
  );
}
