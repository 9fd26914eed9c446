import { inProcess, outputFrame } from '../../core/relayTestkit';
import { streamSocketDeps } from '../../core/streamSockets';
import { fakeNet } from '../../core/testkit';
import { HELD_INPUT_MAX, PaneLink, paneStreamUrl } from './paneLink';
import { fakeDeps } from './terminalTestKit';

function link() {
  const kit = fakeDeps();
  const states: string[] = [];
  const outputs: string[] = [];
  const pane = new PaneLink(
    paneStreamUrl('ws://127.0.0.1:1/s/abc', 'p 1'),
    kit.deps,
    { onOutput: (payload) => outputs.push(new TextDecoder().decode(payload)) },
    (state) => states.push(state),
  );
  pane.connect();
  return { ...kit, pane, states, outputs, socket: () => kit.sockets[kit.sockets.length - 1]! };
}

describe('PaneLink', () => {
  it('keeps the token prefix of the base and encodes the pane id', () => {
    expect(paneStreamUrl('ws://127.0.0.1:1/s/abc', 'p 1')).toBe(
      'ws://127.0.0.1:1/s/abc/ws/panes/p%201',
    );
  });

  it('holds without telling the pane, and resumes "since" the last received frame', () => {
    const t = link();
    t.socket().open();
    t.socket().frame('output', 41n, 'a');
    t.pane.hold();
    expect(t.socket().closed).toBe(true);
    expect(t.states).toEqual(['connecting', 'connected']);
    t.pane.release();
    expect(t.sockets.length).toBe(2);
    expect(t.socket().urls).toEqual(['ws://127.0.0.1:1/s/abc/ws/panes/p%201?since=41']);
    t.socket().open();
    expect(t.states).toEqual(['connecting', 'connected', 'connected']);
  });

  it('drops input while reconnecting, as any socket that is not open does', () => {
    const t = link();
    t.socket().open();
    t.socket().drop();
    expect(t.pane.sendInput('x')).toBe(false);
  });

  it('keeps input typed while held and until the resumed socket connects, in order', () => {
    const t = link();
    t.socket().open();
    t.pane.hold();
    expect(t.pane.sendInput('\x03')).toBe(true);
    expect(t.sockets.length).toBe(2);
    expect(t.pane.sendInput('ls\r')).toBe(true);
    t.socket().open();
    expect(t.socket().inputs()).toEqual(['\x03', 'ls\r']);
    // Still held: later input dials again and waits for that socket.
    expect(t.pane.sendInput('!')).toBe(true);
    expect(t.pane.sendInput('?')).toBe(true);
    t.socket().open();
    expect(t.sockets.map((s) => s.inputs())).toEqual([[], ['\x03', 'ls\r'], ['!', '?']]);
  });

  it('sends input typed during a hold on a socket of its own and holds again once it went out', () => {
    const t = link();
    t.socket().open();
    t.socket().frame('output', 7n, 'a');
    t.pane.hold();
    t.pane.sendInput('\x03');
    // The owner asks again while the input's dial connects: nothing closes before the input went out.
    t.pane.hold();
    expect(t.sockets.length).toBe(2);
    t.socket().open();
    expect(t.socket().inputs()).toEqual(['\x03']);
    expect(t.socket().closed).toBe(true);
    expect(t.pane.holding).toBe(true);
    t.pane.release();
    expect(t.sockets.length).toBe(3);
    expect(t.socket().urls).toEqual(['ws://127.0.0.1:1/s/abc/ws/panes/p%201?since=7']);
    t.socket().open();
    expect(t.socket().closed).toBe(false);
  });

  it('stays open after input typed during a hold when the owner released before it connected', () => {
    const t = link();
    t.socket().open();
    t.pane.hold();
    t.pane.sendInput('x');
    t.pane.release();
    t.socket().open();
    expect(t.socket().inputs()).toEqual(['x']);
    expect(t.socket().closed).toBe(false);
    expect(t.sockets.length).toBe(2);
  });

  it('keeps held input up to a bound, and never dials after close', () => {
    const t = link();
    t.socket().open();
    t.pane.hold();
    expect(t.pane.sendInput(new Uint8Array(HELD_INPUT_MAX))).toBe(true);
    // The resumed dial has not connected: the next input would pass the bound.
    expect(t.pane.sendInput('one more')).toBe(false);
    t.pane.close();
    t.pane.release();
    t.pane.connect();
    expect(t.sockets.length).toBe(2);
    expect(t.sockets[1]!.closed).toBe(true);
  });
});

/** A pane link on an in-process socket worker, open and through output frames 1 to `frames`. */
async function relayedLink(frames: number) {
  const net = inProcess();
  const outputs: bigint[] = [];
  const states: string[] = [];
  const link = new PaneLink(
    'ws://d/ws/panes/p1',
    streamSocketDeps({ ...fakeNet().deps, createSocket: net.factory }),
    { onOutput: (_payload, seq) => outputs.push(seq) },
    (state) => states.push(state),
  );
  link.connect();
  await vi.waitFor(() => expect(net.servers).toHaveLength(1));
  net.server().open();
  for (let seq = 1; seq <= frames; seq++) net.server().deliver(outputFrame(seq));
  await vi.waitFor(() => expect(outputs).toHaveLength(frames));
  return { net, link, states };
}

describe('PaneLink on sockets relayed through the socket worker', () => {
  it('resumes "since" the last frame after a hold and sends the input typed during it', async () => {
    const { net, link } = await relayedLink(5);

    link.hold();
    await vi.waitFor(() => expect(net.server(0).readyState).toBe(3));
    expect(link.sendInput('typed')).toBe(true);
    await vi.waitFor(() => expect(net.servers).toHaveLength(2));
    expect(net.server(1).url).toContain('since=5');
    net.server(1).open();
    await vi.waitFor(() => expect(net.server(1).sent).toHaveLength(1));
    expect(new TextDecoder().decode(net.server(1).sent[0] as Uint8Array)).toContain('typed');
    link.close();
  });

  it('redials "since" the last frame when the worker ends under it', async () => {
    const { net, link, states } = await relayedLink(3);

    net.die();
    await vi.waitFor(() => expect(states.at(-1)).toBe('reconnecting'));
    // The redial waits its backoff, then goes out on a plain socket.
    await vi.waitFor(() => expect(net.plain.sockets).toHaveLength(1), { timeout: 5_000 });
    expect(net.plain.last().url).toBe('ws://d/ws/panes/p1?since=3');
    net.plain.last().open();
    expect(states.at(-1)).toBe('connected');
    link.close();
  });
});
