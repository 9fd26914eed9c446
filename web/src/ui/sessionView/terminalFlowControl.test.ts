// Flow control against the real terminal widget: its write buffer throws data away once
// about 50 MB wait unparsed, so a daemon that answers every dial with all the output it has,
// at once, must never get more than a bounded backlog into the pane.

import { Terminal } from '@xterm/xterm';
import { installWidgetShims } from '../../testing/widgetShims';
import { HIGH_WATER } from './outputPacer';
import { TerminalController } from './terminalController';
import { LIVE_FLAGS, fakeDeps, type FakeStreamSocket } from './terminalTestKit';

const FRAME_BYTES = 64 * 1024;
const FRAMES = 1024; // 64 MiB
const MARK = 7777;
// Below the pane's own mark, so that the 64 MiB flood holds several times.
const HOLD_AT = 16 * 1024 * 1024;

/** Frame `n` (from 1): its number as a mark the widget's parser reports, then lines of text. */
function frameText(n: number): string {
  const mark = `\x1b]${MARK};${n}\x07`;
  const line = `${'x'.repeat(78)}\r\n`;
  return (mark + line.repeat(FRAME_BYTES / line.length + 1)).slice(0, FRAME_BYTES);
}

beforeAll(installWidgetShims);

describe('terminal pane flow control with the real widget', () => {
  it('passes far more output than the widget buffers, every frame once and in order', async () => {
    const widget = new Terminal({ scrollback: 1000, allowProposedApi: true });
    const parsed: number[] = [];
    let allParsed: () => void = () => {};
    const done = new Promise<void>((resolve) => (allParsed = resolve));
    widget.parser.registerOscHandler(MARK, (data) => {
      parsed.push(Number(data));
      if (parsed.length === FRAMES) allParsed();
      return true;
    });

    // The daemon: a fresh dial gets an empty snapshot (sequence 1), frame n has sequence n + 1;
    // every open socket is sent everything from "since" on, for as long as it stays open.
    const kit = fakeDeps();
    const frames = Array.from({ length: FRAMES }, (_, i) =>
      new TextEncoder().encode(frameText(i + 1)),
    );
    let delivered = 0;
    let maxBacklog = 0;
    let typed = false;
    const serve = (socket: FakeStreamSocket) =>
      setTimeout(() => {
        if (socket.closed) return;
        socket.open();
        const since = /[?&]since=(\d+)$/.exec(socket.urls.at(-1) ?? '')?.[1];
        if (since === undefined) socket.frame('snapshot', 1n, '');
        for (let n = since === undefined ? 1 : Number(since); n <= FRAMES && !socket.closed; n++) {
          socket.frame('output', BigInt(n + 1), frames[n - 1]!);
          delivered = Math.max(delivered, n);
          maxBacklog = Math.max(maxBacklog, (delivered - (parsed.at(-1) ?? 0)) * FRAME_BYTES);
        }
        // A keystroke while reading is held: it must go out without ending the hold.
        if (!typed && socket.closed) {
          typed = true;
          widget.input('\x03');
        }
      }, 0);
    const controller = new TerminalController({
      widget,
      wsStreamUrl: 'ws://127.0.0.1:9700/ws/panes/p1',
      deps: {
        ...kit.deps,
        openSocket: (handlers) => {
          const socket = kit.deps.openSocket(handlers) as FakeStreamSocket;
          serve(socket);
          return socket;
        },
      },
      pacing: { holdAt: HOLD_AT },
      machineId: undefined,
      paneId: 'p1',
      platform: 'other',
      live: () => LIVE_FLAGS,
      fit: () => undefined,
      onResize: () => {},
      onConnState: () => {},
      onLatency: () => {},
      onScrollback: () => {},
      onExit: () => {},
      onAskTakeover: () => {},
    });
    controller.start();
    await done;

    expect(parsed).toEqual(Array.from({ length: FRAMES }, (_, i) => i + 1));
    // Held past the hold mark, plus what was in flight and the frame that crossed it.
    expect(maxBacklog).toBeLessThanOrEqual(HOLD_AT + HIGH_WATER + 2 * FRAME_BYTES);
    const inputs = kit.sockets.flatMap((s) => s.inputs());
    expect(inputs).toEqual(['\x03']);
    // Reading was held back again and again: once per hold mark and watermark's worth at most.
    expect(kit.sockets.length).toBeGreaterThan((FRAMES * FRAME_BYTES) / (HOLD_AT + HIGH_WATER));
    controller.dispose();
    widget.dispose();
    // 64 MiB through the real parser: slow by nature on a busy machine.
  }, 120_000);
});
