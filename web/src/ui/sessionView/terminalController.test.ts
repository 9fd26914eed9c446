import {
  HISTORY_DIVIDER_TEXT,
  forgetTerminalSize,
  setPendingInput,
  terminalSizeParams,
} from './terminalBuffer';
import { TerminalController, type TerminalLiveFlags } from './terminalController';
import { readPaneDriver } from './takeover';
import { DA1_REPLY, FakeWidget, LIVE_FLAGS, fakeDeps } from './terminalTestKit';

const URL_ = 'ws://127.0.0.1:9700/ws/panes/p1';

function setup(
  over: {
    machineId?: string;
    live?: Partial<TerminalLiveFlags>;
    fits?: boolean;
    pacing?: object;
  } = {},
) {
  const widget = new FakeWidget();
  const { deps, sockets, timers } = fakeDeps();
  const live: TerminalLiveFlags = { ...LIVE_FLAGS, ...over.live };
  const seen = {
    resizes: [] as [number, number][],
    exits: [] as (number | null)[],
    states: [] as string[],
    latency: [] as (number | null)[],
    scrollback: [] as number[],
    asks: 0,
    ctrl: [] as boolean[],
    copied: [] as string[],
    clipboard: 'from clipboard',
  };
  let fits = over.fits ?? true;
  const controller = new TerminalController({
    widget,
    wsStreamUrl: URL_,
    deps,
    machineId: over.machineId,
    paneId: 'p1',
    platform: 'other',
    live: () => live,
    fit: () =>
      fits ? { cols: widget.cols, rows: widget.rows } : { cols: Number.NaN, rows: Number.NaN },
    onResize: (c, r) => seen.resizes.push([c, r]),
    onConnState: (s) => seen.states.push(s),
    onLatency: (ms) => seen.latency.push(ms),
    onScrollback: (n) => seen.scrollback.push(n),
    onExit: (code) => seen.exits.push(code),
    onAskTakeover: () => (seen.asks += 1),
    onCtrl: (held) => seen.ctrl.push(held),
    clipboard: {
      readText: async () => seen.clipboard,
      writeText: async (t) => {
        seen.copied.push(t);
        return true;
      },
    },
    now: () => timers.now,
    ...(over.pacing ? { pacing: over.pacing } : {}),
  });
  controller.start();
  const socket = () => sockets[sockets.length - 1]!;
  return {
    widget,
    controller,
    sockets,
    socket,
    timers,
    live,
    seen,
    setFits: (f: boolean) => (fits = f),
  };
}

describe('terminal pane frames', () => {
  it('replaces the screen with each snapshot and appends output in sequence', async () => {
    const t = setup();
    t.socket().open();
    t.socket().frame('snapshot', 1n, 'screen one');
    t.socket().frame('output', 2n, ' more');
    t.socket().frame('output', 3n, ' and more');
    t.socket().frame('snapshot', 4n, 'screen two');
    await t.widget.settle();
    expect(t.widget.screen).toEqual([
      'reset',
      'screen one',
      ' more',
      ' and more',
      'reset',
      'screen two',
    ]);
    expect(t.controller.lastSeq).toBe(4n);
  });

  it('redials "since" the last applied frame after a drop', () => {
    const t = setup();
    expect(t.socket().urls).toEqual([URL_]);
    t.socket().open();
    t.socket().frame('snapshot', 5n, 'x');
    t.socket().frame('output', 9n, 'y');
    t.socket().drop();
    t.socket().redial();
    expect(t.socket().urls[1]).toBe(`${URL_}?since=9`);
  });

  it('draws history once, then the divider, then the snapshot over it without a reset', async () => {
    const t = setup();
    t.socket().open();
    t.socket().frame('history', 0n, 'old lines');
    t.socket().frame('snapshot', 1n, 'now');
    await t.widget.settle();
    expect(t.widget.screen[0]).toBe('old lines');
    expect(t.widget.screen[1]).toContain(HISTORY_DIVIDER_TEXT);
    expect(t.widget.screen.slice(2)).toEqual(['now']);
    // A history that comes again on this stream is never drawn twice; the
    // next snapshot repaints with a reset.
    t.socket().drop();
    t.socket().redial();
    t.socket().open();
    t.socket().frame('history', 0n, 'old lines');
    t.socket().frame('snapshot', 2n, 'again');
    await t.widget.settle();
    expect(t.widget.screen.slice(3)).toEqual(['reset', 'again']);
  });

  it('reports an exit with its code, and one without a code as unknown (never 0)', () => {
    const t = setup();
    t.socket().open();
    t.socket().text({ type: 'exit', code: 2 });
    t.socket().text({ type: 'exit' });
    t.socket().text({ type: 'exit', code: 'zero' });
    expect(t.seen.exits).toEqual([2, null, null]);
  });

  it('measures the round trip from a pong and never shows the wake check pong', () => {
    const t = setup();
    t.socket().open();
    t.timers.advance(5000);
    const ping = JSON.parse(t.socket().sent[0] as string) as { type: string; t: number };
    expect(ping).toEqual({ type: 'ping', t: 5000 });
    t.timers.now = 5042;
    t.socket().text({ type: 'pong', t: ping.t });
    t.socket().text({ type: 'pong', t: -1 });
    // Cleared while connecting, then the one latency pong.
    expect(t.seen.latency).toEqual([null, 42]);
    t.socket().drop();
    expect(t.seen.latency).toEqual([null, 42, null]);
  });

  it('measures the scrollback 250 ms after the last write', () => {
    const t = setup();
    t.socket().open();
    t.widget.lines = new Array(30).fill('x');
    t.socket().frame('output', 1n, 'a');
    t.timers.advance(200);
    t.socket().frame('output', 2n, 'b');
    t.timers.advance(200);
    expect(t.seen.scrollback).toEqual([]);
    t.timers.advance(50);
    expect(t.seen.scrollback).toEqual([6]);
  });

  it('keeps one scrollback timer through a flood of frames and reads 250 ms after the last', () => {
    const t = setup();
    t.socket().open();
    t.widget.lines = new Array(30).fill('x');
    let armed = 0;
    const setTimer = t.timers.setTimer.bind(t.timers);
    t.timers.setTimer = (callback, ms) => {
      armed += 1;
      return setTimer(callback, ms);
    };
    // A frame every millisecond for a second: the last one at 999 ms.
    for (let i = 1; i <= 1000; i++) {
      t.socket().frame('output', BigInt(i), 'a');
      t.timers.advance(1);
    }
    expect(armed).toBeLessThan(10);
    t.timers.advance(248);
    expect(t.seen.scrollback).toEqual([]);
    t.timers.advance(1);
    expect(t.seen.scrollback).toEqual([6]);
    t.timers.advance(1000);
    expect(t.seen.scrollback).toEqual([6]);
  });

  it('reads the scrollback again once writes still parsing at the reading are parsed', async () => {
    const t = setup();
    t.socket().open();
    t.widget.lines = new Array(30).fill('x');
    t.socket().frame('output', 1n, 'a');
    t.socket().frame('output', 2n, 'b');
    t.timers.advance(250);
    expect(t.seen.scrollback).toEqual([6]);
    // The widget parses the rest later, and its buffer has grown by then.
    t.widget.lines = new Array(40).fill('x');
    await t.widget.settle();
    t.timers.advance(250);
    expect(t.seen.scrollback).toEqual([6, 16]);
  });
});

describe('terminal pane geometry', () => {
  beforeEach(() => forgetTerminalSize());

  it('sends the fitted size at build, then only a size that changed', () => {
    const t = setup();
    expect(t.seen.resizes).toEqual([[80, 24]]);
    t.controller.settle();
    expect(t.seen.resizes).toEqual([[80, 24]]);
    t.widget.cols = 132;
    t.controller.settle();
    expect(t.seen.resizes).toEqual([
      [80, 24],
      [132, 24],
    ]);
    expect(terminalSizeParams()).toEqual({ cols: 132, rows: 24 });
  });

  it('sends nothing while the fit has no size to offer', () => {
    const t = setup({ fits: false });
    t.controller.settle();
    expect(t.seen.resizes).toEqual([]);
    expect(terminalSizeParams()).toBeUndefined();
  });

  it('sends no "pane.resize" and no input without the terminal scope, and still draws output', async () => {
    const t = setup({ live: { mayType: false } });
    t.socket().open();
    t.socket().frame('output', 1n, 'hello');
    await t.widget.settle();
    t.widget.type('ls\r');
    expect(t.seen.resizes).toEqual([]);
    expect(t.socket().inputs()).toEqual([]);
    expect(t.widget.screen).toEqual(['hello']);
  });

  it('skips a settle whose fit throws', () => {
    const t = setup();
    t.widget.cols = 100;
    const fit = () => {
      throw new Error('no renderer');
    };
    (t.controller as unknown as { options: { fit: () => unknown } }).options.fit = fit;
    t.controller.settle();
    expect(t.seen.resizes).toEqual([[80, 24]]);
  });
});

describe('terminal pane input', () => {
  it('sends typed text as raw bytes', () => {
    const t = setup();
    t.socket().open();
    t.widget.type('ls\r');
    t.widget.binaryData.fire('\x1b[M !!');
    expect(t.socket().inputs()).toEqual(['ls\r', '\x1b[M !!']);
  });

  it('does not forward the replies to queries in a snapshot, but does in live output', async () => {
    const t = setup();
    t.socket().open();
    t.socket().frame('snapshot', 1n, 'prompt \x1b[c');
    await t.widget.settle();
    expect(t.socket().inputs()).toEqual([]);
    t.socket().frame('output', 2n, '\x1b[c');
    await t.widget.settle();
    expect(t.socket().inputs()).toEqual([DA1_REPLY]);
  });

  it('keeps input closed until two overlapping snapshots have both been parsed', async () => {
    const t = setup();
    t.socket().open();
    t.socket().frame('snapshot', 1n, 'one');
    t.socket().frame('snapshot', 2n, 'two');
    t.widget.parseOne();
    t.widget.type('a');
    await t.widget.settle();
    t.widget.type('b');
    expect(t.socket().inputs()).toEqual(['b']);
  });

  it('spends a sticky Ctrl on the next key, typed or an extra key, but not on a query reply', () => {
    const t = setup();
    t.controller.holdCtrl(true);
    t.socket().open();
    t.widget.type(DA1_REPLY);
    t.widget.type('c');
    t.controller.typeKey('\x1b');
    t.controller.holdCtrl(true);
    t.controller.typeKey('\x1b[A');
    t.controller.typeKey('|');
    expect(t.socket().inputs()).toEqual([DA1_REPLY, '\x03', '\x1b', '\x1b[A', '|']);
    expect(t.seen.ctrl).toEqual([true, false, true, false]);
  });

  it('drops input while the pane is stopped', () => {
    const t = setup({ live: { stopped: true } });
    t.socket().open();
    t.widget.type('x');
    t.widget.binaryData.fire('\x1b[M !!');
    expect(t.socket().inputs()).toEqual([]);
  });

  it('asks before typing reaches a driven pane, and lets replies through', () => {
    const driver = readPaneDriver({ state: 'agent', vendor: 'claude', since: 3 });
    const t = setup({ live: { driver } });
    t.socket().open();
    t.widget.type('ls\r');
    t.widget.type(DA1_REPLY);
    t.widget.type(`${DA1_REPLY}x`);
    t.widget.binaryData.fire('\x1b[M !!');
    expect(t.seen.asks).toBe(2);
    expect(t.socket().inputs()).toEqual([DA1_REPLY, '\x1b[M !!']);
    t.live.confirmedSince = 3;
    t.widget.type('ls\r');
    expect(t.socket().inputs()).toEqual([DA1_REPLY, '\x1b[M !!', 'ls\r']);
  });

  it('types queued input once, after the first non-empty snapshot has been parsed', async () => {
    setPendingInput({ machineId: 'm1', paneId: 'p1' }, 'install\r');
    const t = setup({ machineId: 'm1' });
    t.socket().open();
    t.socket().frame('snapshot', 1n, '');
    expect(t.socket().inputs()).toEqual([]);
    t.socket().frame('snapshot', 2n, 'PS C:\\> ');
    expect(t.socket().inputs()).toEqual([]);
    await t.widget.settle();
    expect(t.socket().inputs()).toEqual(['install\r']);
    t.socket().drop();
    t.socket().redial();
    t.socket().open();
    t.socket().frame('snapshot', 3n, 'PS C:\\> ');
    await t.widget.settle();
    expect(t.socket().inputs()).toEqual(['install\r']);
  });

  it('types queued input at the first output when the first snapshot is empty', () => {
    setPendingInput({ machineId: 'm1', paneId: 'p1' }, 'go\r');
    const t = setup({ machineId: 'm1' });
    t.socket().open();
    t.socket().frame('snapshot', 1n, '');
    t.socket().frame('output', 2n, '$ ');
    expect(t.socket().inputs()).toEqual(['go\r']);
  });

  it('leaves queued input alone while the machine is not known', () => {
    setPendingInput({ machineId: 'm9', paneId: 'p1' }, 'later\r');
    const t = setup();
    t.socket().open();
    t.socket().frame('output', 1n, '$ ');
    expect(t.socket().inputs()).toEqual([]);
  });
});

function keydown(key: string, mods: { ctrl?: boolean; shift?: boolean } = {}): KeyboardEvent {
  return new KeyboardEvent('keydown', {
    key,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    cancelable: true,
  });
}

describe('terminal pane chords', () => {
  it('copies a selection on Ctrl+C, trimmed, and types nothing', () => {
    const t = setup();
    t.socket().open();
    t.widget.selection = 'one   \n  two\t';
    const event = keydown('c', { ctrl: true });
    expect(t.widget.keyHandler!(event)).toBe(false);
    expect(event.defaultPrevented).toBe(true);
    expect(t.seen.copied).toEqual(['one\n  two']);
    expect(t.widget.selection).toBe('');
  });

  it('leaves Ctrl+C without a selection to the widget (the interrupt)', () => {
    const t = setup();
    expect(t.widget.keyHandler!(keydown('c', { ctrl: true }))).toBe(true);
    expect(t.seen.copied).toEqual([]);
  });

  it('leaves an event another part of the app cancelled', () => {
    const t = setup();
    const event = keydown('k', { ctrl: true });
    event.preventDefault();
    expect(t.widget.keyHandler!(event)).toBe(false);
  });

  it('lets the browser deliver its paste on Ctrl+V without cancelling it', () => {
    const t = setup();
    const event = keydown('v', { ctrl: true });
    expect(t.widget.keyHandler!(event)).toBe(false);
    expect(event.defaultPrevented).toBe(false);
  });

  it('reads the clipboard on Ctrl+Shift+V and pastes it once through the widget', async () => {
    const t = setup();
    t.socket().open();
    expect(t.widget.keyHandler!(keydown('V', { ctrl: true, shift: true }))).toBe(false);
    await Promise.resolve();
    await Promise.resolve();
    expect(t.widget.pasted).toEqual(['from clipboard']);
    expect(t.socket().inputs()).toEqual(['from clipboard']);
  });

  it('asks for the takeover before reading the clipboard on a driven pane', async () => {
    const driver = readPaneDriver({ state: 'agent', vendor: 'claude', since: 1 });
    const t = setup({ live: { driver } });
    t.controller.paste();
    await Promise.resolve();
    expect(t.seen.asks).toBe(1);
    expect(t.widget.pasted).toEqual([]);
  });

  it('copies on select once per distinct selection', () => {
    const t = setup({ live: { copyOnSelect: true } });
    t.widget.selection = 'word';
    t.widget.selectionChange.fire();
    t.widget.selectionChange.fire();
    t.widget.selection = '';
    t.widget.selectionChange.fire();
    t.widget.selection = 'word';
    t.widget.selectionChange.fire();
    expect(t.seen.copied).toEqual(['word', 'word']);
  });
});

describe('terminal pane flow control', () => {
  it('holds back reading under a flood and resumes "since" the last frame, losing no byte', async () => {
    const t = setup({ pacing: { highWater: 64, lowWater: 16, holdAt: 256 } });
    const first = t.socket();
    first.open();
    let seq = 0n;
    let sent = '';
    while (!first.closed) {
      seq += 1n;
      const part = `chunk ${seq};`.padEnd(40, '.');
      sent += part;
      first.frame('output', seq, part);
    }
    // Reading stopped: the socket was closed, no new one dialled yet.
    expect(t.sockets.length).toBe(1);
    expect(t.seen.states.at(-1)).toBe('connected');
    await t.widget.settle();
    expect(t.widget.screen.join('')).toBe(sent);
    // Everything was handed to the widget: the next dial asks for the rest.
    expect(t.sockets.length).toBe(2);
    expect(t.socket().urls).toEqual([`${URL_}?since=${seq}`]);
    t.socket().open();
    t.socket().frame('output', seq + 1n, 'tail');
    await t.widget.settle();
    expect(t.widget.screen.join('')).toBe(`${sent}tail`);
  });

  it('sends a keystroke typed while reading is held as soon as the next socket opens', () => {
    const t = setup({ pacing: { highWater: 64, lowWater: 16, holdAt: 256 } });
    const first = t.socket();
    first.open();
    for (let seq = 1n; !first.closed; seq += 1n) first.frame('output', seq, 'x'.repeat(40));
    t.widget.type('\x03');
    expect(t.sockets.length).toBe(2);
    t.socket().open();
    expect(t.socket().inputs()).toEqual(['\x03']);
  });

  it('closes the stream and ignores late parse callbacks after dispose', async () => {
    const t = setup();
    t.socket().open();
    t.socket().frame('snapshot', 1n, 'x');
    t.controller.dispose();
    expect(t.socket().closed).toBe(true);
    await t.widget.settle();
    expect(t.widget.data.size).toBe(0);
    expect(t.controller.replayGateUp).toBe(false);
  });
});
