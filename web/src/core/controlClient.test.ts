import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CONNECTION_CLOSED,
  ControlClient,
  ControlError,
  MAX_CONTROL_FRAME_CHARS,
  MAX_EVENT_DEPTH,
  isUnsupportedRefusal,
} from './controlClient';
import type { EventFrame } from './controlEvents';
import { diagnostics, resetDiagnosticsForTests } from './diagnostics';
import type { DaemonInfo } from './hello';
import { hasHub } from './machineHub';
import type { ConnState, RetrySchedule } from './reconnectingSocket';
import { readMachineState } from './stateTree';
import { fakeNet, type FakeNet, type FakeSocket } from './testkit';
import type { MachineState } from './types/machineState';

const URL = 'ws://127.0.0.1:9700/ws/control';

let net: FakeNet;
let trees: MachineState[];
let events: EventFrame[];
let infos: (DaemonInfo | null)[];
let states: ConnState[];
let retries: (RetrySchedule | null)[];
let handshakeErrors: (ControlError | null)[];
let client: ControlClient;

function make(url = URL): ControlClient {
  return new ControlClient(
    url,
    {
      onStateChanged: (t) => trees.push(t),
      onEvent: (e) => events.push(e),
      onDaemonInfo: (i) => infos.push(i),
      onConnState: (s) => states.push(s),
      onRetry: (r) => retries.push(r),
      onHandshakeError: (e) => handshakeErrors.push(e),
    },
    net.deps,
  );
}

const HELLO_RESULT = {
  daemon: 'tarvod',
  protocol: 2,
  build: { version: '1.2.3' },
  connection_id: 'abcdef012345',
};

/** Opens the current socket and answers its hello; leaves "state.get" unanswered. */
function handshake(socket: FakeSocket = net.last(), result: unknown = HELLO_RESULT): void {
  socket.open();
  const hello = socket.lastFrame();
  expect(hello).toMatchObject({
    type: 'hello',
    id: 1,
    protocols: [2, 1],
    features: ['plugin_panes', 'artifacts'],
  });
  socket.deliver({ id: hello.id, type: 'ok', result });
}

function frameOf(socket: FakeSocket, type: string): Record<string, unknown> {
  const frame = socket.frames().find((f) => f.type === type);
  if (!frame) throw new Error(`no ${type} frame`);
  return frame;
}

async function answerStateGet(socket: FakeSocket, state: unknown): Promise<void> {
  const pulls = socket.frames().filter((f) => f.type === 'state.get');
  socket.deliver({ id: pulls.at(-1)?.id, type: 'ok', result: { state } });
  await vi.advanceTimersByTimeAsync(0);
}

function tree(workspaces: unknown[] = [], extra: Record<string, unknown> = {}) {
  return { workspaces, ...extra };
}

function agentTree(workingSince: unknown) {
  return tree([
    {
      id: 'w1',
      name: 'W',
      cwd: '/w',
      tabs: [
        {
          id: 't1',
          name: 'T',
          panes: [
            {
              id: 'p1',
              kind: 'agent',
              title: 'a',
              status: 'running',
              agent: { vendor: 'claude', working_since: workingSince },
            },
          ],
        },
      ],
    },
  ]);
}

beforeEach(() => {
  vi.useFakeTimers();
  net = fakeNet();
  trees = [];
  events = [];
  infos = [];
  states = [];
  retries = [];
  handshakeErrors = [];
  resetDiagnosticsForTests();
  localStorage.clear();
  client = make();
  client.connect();
});
afterEach(() => {
  client.close();
  vi.useRealTimers();
});

describe('hello and the state pull', () => {
  it('completes the hello, reports the daemon and publishes the pulled tree', async () => {
    handshake();
    const socket = net.last();
    expect(frameOf(socket, 'state.get').id).toBe(2);
    expect(infos).toEqual([
      expect.objectContaining({ name: 'tarvod', protocol: 2, connectionId: 'abcdef012345' }),
    ]);
    expect(client.protocolVersion).toBe(2);
    await answerStateGet(socket, tree([{ id: 'w1', name: 'one', cwd: '/', tabs: [] }]));
    expect(trees).toHaveLength(1);
    expect(trees[0]?.workspaces[0]?.id).toBe('w1');
  });

  it('holds requests until the hello is answered; none goes out beside it', async () => {
    const answer = client.request('workspace.create', { name: 'x' });
    const socket = net.last();
    socket.open();
    expect(socket.frames().map((f) => f.type)).toEqual(['hello']);
    socket.deliver({ id: 1, type: 'ok', result: HELLO_RESULT });
    const sent = frameOf(socket, 'workspace.create');
    expect(sent).toMatchObject({ id: 3, name: 'x' });
    socket.deliver({ id: 3, type: 'ok', result: { workspace: { id: 'w9' } } });
    await expect(answer).resolves.toEqual({ workspace: { id: 'w9' } });
  });

  it('a hello without a numeric protocol completes the handshake without DaemonInfo', async () => {
    handshake(net.last(), { daemon: 'tarvod' });
    expect(infos).toEqual([]);
    expect(client.protocolVersion).toBeNull();
    expect(frameOf(net.last(), 'state.get')).toBeDefined();
  });

  it('a "protocol_mismatch" refusal stops reconnecting and later requests reject with it', async () => {
    const waiting = client.request('fs.list', {});
    const socket = net.last();
    socket.open();
    socket.deliver({ id: 1, error: { code: 'protocol_mismatch', message: 'too old' } });
    await expect(waiting).rejects.toMatchObject({ code: 'protocol_mismatch' });
    await expect(client.request('ping')).rejects.toMatchObject({
      code: 'protocol_mismatch',
      message: 'too old',
    });
    socket.drop();
    vi.advanceTimersByTime(60_000);
    expect(net.sockets).toHaveLength(1);
    expect(states[states.length - 1]).toBe('disconnected');
  });

  it('any other hello refusal is recorded, shown, and retried with a growing backoff', async () => {
    const socket = net.last();
    socket.open();
    socket.deliver({ id: 1, error: { code: 'unavailable', message: 'starting up' } });
    expect(handshakeErrors).toEqual([
      expect.objectContaining({ code: 'unavailable', message: 'starting up' }),
    ]);
    expect(client.lastHandshakeError?.code).toBe('unavailable');
    expect(socket.closedByClient).toBe(true);
    expect(diagnostics().at(-1)).toMatchObject({
      category: 'connection',
      code: 'unhealthy',
      reason: 'unavailable',
    });
    expect(client.retrySchedule).toMatchObject({ attempt: 1, delayMs: 500 });
    vi.advanceTimersByTime(500);
    net.last().open();
    net.last().deliver({ id: 1, error: { code: 'unavailable', message: 'starting up' } });
    expect(client.retrySchedule).toMatchObject({ attempt: 2, delayMs: 1000 });
    vi.advanceTimersByTime(1000);
    handshake();
    expect(handshakeErrors.at(-1)).toBeNull();
    expect(client.lastHandshakeError).toBeNull();
  });

  it('a hello left unanswered for 10 s bounces the socket', async () => {
    const socket = net.last();
    socket.open();
    vi.advanceTimersByTime(9_999);
    expect(socket.closedByClient).toBe(false);
    vi.advanceTimersByTime(1);
    expect(socket.closedByClient).toBe(true);
    expect(client.retrySchedule).not.toBeNull();
  });

  it('retries a failed "state.get" once after 1000 ms', async () => {
    handshake();
    const socket = net.last();
    socket.deliver({ id: 2, error: { code: 'internal', message: 'boom' } });
    await vi.advanceTimersByTimeAsync(999);
    expect(socket.frames().filter((f) => f.type === 'state.get')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    const pulls = socket.frames().filter((f) => f.type === 'state.get');
    expect(pulls).toHaveLength(2);
    socket.deliver({ id: pulls[1]?.id, error: { code: 'internal', message: 'boom' } });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(socket.frames().filter((f) => f.type === 'state.get')).toHaveLength(2);
  });

  it('sends no retry of "state.get" when a "state.changed" arrived first, and drops the late answer', async () => {
    handshake();
    const socket = net.last();
    socket.deliver({
      type: 'event',
      event: 'state.changed',
      state: tree([{ id: 'new', name: '', cwd: '', tabs: [] }]),
    });
    socket.deliver({ id: 2, error: { code: 'internal', message: 'boom' } });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(socket.frames().filter((f) => f.type === 'state.get')).toHaveLength(1);
    expect(trees.map((t) => t.workspaces[0]?.id)).toEqual(['new']);
  });
});

describe('replies, time limits and drops', () => {
  it('matches replies by id and ignores ids that are not pending', async () => {
    handshake();
    const socket = net.last();
    const a = client.request('fs.list', { path: '/a' });
    const b = client.request('fs.stat', { path: '/b' });
    const [fa, fb] = [frameOf(socket, 'fs.list'), frameOf(socket, 'fs.stat')];
    socket.deliver({ id: 999, type: 'ok', result: 'stray' });
    socket.deliver({ id: fb.id, type: 'ok', result: 'b' });
    socket.deliver({
      id: fa.id,
      error: { code: 'not_found', message: 'gone', data: { path: '/a' } },
    });
    await expect(b).resolves.toBe('b');
    const error = await a.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ControlError);
    expect(error).toMatchObject({ code: 'not_found', message: 'gone', data: { path: '/a' } });
  });

  it('reads a refusal without a code as "internal" and without a message as "request failed"', async () => {
    handshake();
    const answer = client.request('fs.list');
    net.last().deliver({ id: frameOf(net.last(), 'fs.list').id, error: { code: 7 } });
    await expect(answer).rejects.toMatchObject({ code: 'internal', message: 'request failed' });
  });

  it.each([
    ['fs.list', 15_000],
    ['git.fetch', 75_000],
  ] as const)('times "%s" out after %i ms waiting for the daemon', async (type, wait) => {
    handshake();
    const answer = client.request(type).catch((e: unknown) => e);
    vi.advanceTimersByTime(wait - 1);
    vi.advanceTimersByTime(1);
    const error = await answer;
    expect(error).toMatchObject({
      code: 'timeout',
      message: `${type} timed out after ${wait}ms waiting for the daemon`,
    });
    // A late reply changes nothing.
    net.last().deliver({ id: frameOf(net.last(), type).id, type: 'ok', result: 1 });
  });

  it('a request asked while disconnected waits, then times out "before it could be sent"', async () => {
    const answer = client.request('fs.list').catch((e: unknown) => e);
    vi.advanceTimersByTime(15_000);
    expect(await answer).toMatchObject({
      code: 'timeout',
      message: 'fs.list timed out after 15000ms before it could be sent',
    });
    expect(diagnostics().at(-1)).toMatchObject({
      code: 'request_refused',
      reason: 'timeout',
      request: 'fs.list',
    });
  });

  it('rejects requests pending at a drop and never replays them; ids restart after the reconnect', async () => {
    handshake();
    const first = net.last();
    const lost = client.request('pane.create', { kind: 'terminal' });
    expect(frameOf(first, 'pane.create').id).toBe(3);
    first.drop();
    await expect(lost).rejects.toThrow(CONNECTION_CLOSED);
    const later = client.request('tab.rename', { name: 'n' });
    vi.advanceTimersByTime(500);
    const second = net.last();
    handshake(second);
    expect(second.frames().map((f) => [f.id, f.type])).toEqual([
      [1, 'hello'],
      [2, 'state.get'],
      [3, 'tab.rename'],
    ]);
    // A reply meant for the previous connection's id 3 settles the new id 3 only if sent on this one.
    first.deliver({ id: 3, type: 'ok', result: 'old' });
    second.deliver({ id: 3, type: 'ok', result: 'new' });
    await expect(later).resolves.toBe('new');
  });

  it('republishes the last tree on a drop without working-since claims and with null Codex credits', async () => {
    handshake();
    const socket = net.last();
    const credits = { has_credits: true, unlimited: false, balance: '5', observed_at: 100 };
    await answerStateGet(socket, {
      ...agentTree(1_700_000_000_000),
      account: { codex: { plan: 'pro', credits } },
    });
    expect(trees[0]?.workspaces[0]?.tabs[0]?.panes[0]?.agent?.working_since).toBe(
      1_700_000_000_000,
    );
    socket.drop();
    const republished = trees[1];
    expect(republished?.workspaces[0]?.tabs[0]?.panes[0]?.agent).not.toHaveProperty(
      'working_since',
    );
    expect(republished?.account?.codex?.credits).toBeNull();
    expect(infos.at(-1)).toBeNull();
    // After the reconnect the same observation stays hidden; a newer one shows.
    vi.advanceTimersByTime(500);
    handshake();
    await answerStateGet(net.last(), { ...agentTree(1), account: { codex: { credits } } });
    expect(trees.at(-1)?.account?.codex?.credits).toBeNull();
    net.last().deliver({
      type: 'event',
      event: 'state.changed',
      state: tree([], { account: { codex: { credits: { ...credits, observed_at: 101 } } } }),
    });
    expect(trees.at(-1)?.account?.codex?.credits).toMatchObject({ observed_at: 101 });
  });

  it('reads large "state.changed" frames as a whole read would, sharing unchanged workspaces', async () => {
    handshake();
    const socket = net.last();
    const credits = { has_credits: true, unlimited: false, balance: '5', observed_at: 100 };
    const big = (n: number, name: string) => ({
      id: `w${n}`,
      name,
      cwd: '/w',
      tabs: [
        {
          id: `t${n}`,
          name: 'T',
          panes: [{ id: `p${n}`, kind: 'terminal', title: 'x'.repeat(400), status: 'running' }],
        },
      ],
    });
    const state = (names: string[], extra: Record<string, unknown> = {}) =>
      tree(
        names.map((name, n) => big(n, name)),
        { account: { codex: { credits } }, ...extra },
      );
    const names = Array.from({ length: 60 }, (_, n) => `ws ${n}`);
    const frames = [state(names), state(names.map((n, i) => (i === 7 ? 'renamed' : n)))];
    for (const s of frames) socket.deliver({ type: 'event', event: 'state.changed', state: s });
    expect(trees).toHaveLength(2);
    frames.forEach((s, i) => expect(trees[i]).toEqual(readMachineState(s)));
    expect(trees[1]?.workspaces[6]).toBe(trees[0]?.workspaces[6]);
    expect(trees[1]?.workspaces[7]).not.toBe(trees[0]?.workspaces[7]);
    // The credit barrier holds for these frames too: after an outage the same observation stays hidden.
    socket.drop();
    vi.advanceTimersByTime(500);
    handshake();
    net.last().deliver({ type: 'event', event: 'state.changed', state: frames[1] });
    expect(trees.at(-1)?.account?.codex?.credits).toBeNull();
    expect(trees.at(-1)?.workspaces).toEqual(trees[1]?.workspaces);
  });

  it('publishes a malformed working-since without it', async () => {
    handshake();
    await answerStateGet(net.last(), agentTree('soon'));
    expect(trees[0]?.workspaces[0]?.tabs[0]?.panes[0]?.agent).not.toHaveProperty('working_since');
  });

  it('records a slow reply, and never a diagnostic about the incident report itself', async () => {
    handshake();
    const socket = net.last();
    const slow = client.request('fs.list');
    const report = client.request('client.incident.report', { incidents: [] }).catch(() => {});
    vi.advanceTimersByTime(2_000);
    socket.deliver({
      id: frameOf(socket, 'fs.list').id,
      type: 'ok',
      result: 1,
      timing: { queued_ms: 1.4, handler_ms: 2.6 },
    });
    socket.deliver({
      id: frameOf(socket, 'client.incident.report').id,
      error: { code: 'bad_request', message: 'x' },
    });
    await slow;
    await report;
    const recorded = diagnostics().map((d) => [d.code, d.request]);
    expect(recorded).toEqual([['request_slow', 'fs.list']]);
    expect(diagnostics()[0]?.timings).toMatchObject({
      stage: 'sent',
      daemonQueuedMs: 1,
      handlerMs: 3,
      connection: 'abcdef012345',
    });
  });

  it('close rejects everything and later requests reject at once', async () => {
    handshake();
    const pending = client.request('fs.list');
    client.close();
    await expect(pending).rejects.toThrow('control client closed');
    await expect(client.request('ping')).rejects.toThrow('control client closed');
    expect(hasHub(URL)).toBe(false);
  });
});

describe('dead link', () => {
  async function pingTimesOut(): Promise<void> {
    const ping = client.request('ping').catch(() => {});
    vi.advanceTimersByTime(15_000);
    await ping;
  }

  it('three ping timeouts in a row bounce the connection; an answered ping resets the count', async () => {
    handshake();
    const socket = net.last();
    await pingTimesOut();
    await pingTimesOut();
    const answered = client.request('ping');
    const frames = socket.frames().filter((f) => f.type === 'ping');
    socket.deliver({ id: frames.at(-1)?.id, type: 'ok', result: {} });
    await answered;
    await pingTimesOut();
    await pingTimesOut();
    expect(socket.closedByClient).toBe(false);
    await pingTimesOut();
    expect(socket.closedByClient).toBe(true);
    expect(diagnostics().at(-1)).toMatchObject({
      category: 'connection',
      code: 'unhealthy',
      request: 'ping',
    });
  });

  it('probe answers false at once when not connected and true on a ping within the deadline', async () => {
    await expect(client.probe(3_000)).resolves.toBe(false);
    handshake();
    const result = client.probe(3_000);
    const ping = frameOf(net.last(), 'ping');
    net.last().deliver({ id: ping.id, type: 'ok', result: {} });
    await expect(result).resolves.toBe(true);
    const late = client.probe(3_000);
    vi.advanceTimersByTime(3_000);
    await expect(late).resolves.toBe(false);
  });
});

describe('pacing', () => {
  function replyTo(
    socket: FakeSocket,
    frame: Record<string, unknown>,
    reply: Record<string, unknown>,
  ): void {
    socket.deliver({ id: frame.id, ...reply });
  }

  it('with 32 outstanding a ping goes at once while an ordinary request waits for a free place', async () => {
    handshake();
    const socket = net.last();
    await answerStateGet(socket, tree());
    for (let i = 0; i < 32; i++) void client.request('fs.list', { i }).catch(() => {});
    void client.request('fs.stat').catch(() => {});
    void client.request('ping').catch(() => {});
    const types = () => socket.frames().map((f) => f.type);
    expect(types().filter((t) => t === 'fs.list')).toHaveLength(32);
    expect(types()).toContain('ping');
    expect(types()).not.toContain('fs.stat');
    replyTo(socket, frameOf(socket, 'fs.list'), { type: 'ok', result: 0 });
    expect(types()).toContain('fs.stat');
  });

  it("background requests hold at most 24 places and a person's request goes first", async () => {
    handshake();
    const socket = net.last();
    await answerStateGet(socket, tree());
    for (let i = 0; i < 25; i++)
      void client.request('fleet.content.put', { i }, { background: true }).catch(() => {});
    const sent = () => socket.frames().filter((f) => f.type === 'fleet.content.put').length;
    expect(sent()).toBe(24);
    void client.request('fs.list').catch(() => {});
    expect(frameOf(socket, 'fs.list')).toBeDefined();
    expect(sent()).toBe(24);
  });

  it("a person's request queued after a waiting background request is sent first", async () => {
    void client.request('fleet.content.put', {}, { background: true }).catch(() => {});
    void client.request('fs.list').catch(() => {});
    handshake();
    const types = net
      .last()
      .frames()
      .map((f) => f.type);
    expect(types.indexOf('fs.list')).toBeLessThan(types.indexOf('fleet.content.put'));
  });

  it('coalesces two identical "plugins.list" into one frame; different parameters send two', async () => {
    handshake();
    const socket = net.last();
    const a = client.request('plugins.list', { w: 1 });
    const b = client.request('plugins.list', { w: 1 });
    const c = client.request('plugins.list', { w: 2 });
    const lists = socket.frames().filter((f) => f.type === 'plugins.list');
    expect(lists).toHaveLength(2);
    for (const f of lists) socket.deliver({ id: f.id, type: 'ok', result: f.w });
    await expect(Promise.all([a, b, c])).resolves.toEqual([1, 1, 2]);
  });

  it('refuses a second "provider.update" while the first is in flight; a new one goes after it settles', async () => {
    handshake();
    const socket = net.last();
    const first = client.request('provider.update', { vendor: 'claude' });
    await expect(client.request('provider.update', { vendor: 'codex' })).rejects.toMatchObject({
      code: 'busy',
      message: 'provider.update is already waiting for this machine to answer',
    });
    socket.deliver({ id: frameOf(socket, 'provider.update').id, type: 'ok', result: {} });
    await first;
    void client.request('provider.update', { vendor: 'codex' }).catch(() => {});
    expect(socket.frames().filter((f) => f.type === 'provider.update')).toHaveLength(2);
  });

  async function busyAll(
    socket: FakeSocket,
    type: string,
    times: number,
    delays: number[],
  ): Promise<void> {
    for (let i = 0; i < times; i++) {
      const frames = socket.frames().filter((f) => f.type === type);
      socket.deliver({
        id: frames.at(-1)?.id,
        error: { code: 'busy', message: 'lane full', data: { n: i } },
      });
      await Promise.resolve();
      await Promise.resolve();
      const d = delays[i];
      if (d !== undefined) await vi.advanceTimersByTimeAsync(d);
    }
  }

  it("retries a read refused busy after 250 and 750 ms, then rejects with the daemon's message", async () => {
    handshake();
    const socket = net.last();
    const answer = client.request('workspace.project.get').catch((e: unknown) => e);
    await busyAll(socket, 'workspace.project.get', 3, [250, 750]);
    expect(socket.frames().filter((f) => f.type === 'workspace.project.get')).toHaveLength(3);
    expect(await answer).toMatchObject({ code: 'busy', message: 'lane full', data: { n: 2 } });
  });

  it('does not retry "pane.create" refused busy', async () => {
    handshake();
    const socket = net.last();
    const answer = client.request('pane.create').catch((e: unknown) => e);
    socket.deliver({
      id: frameOf(socket, 'pane.create').id,
      error: { code: 'busy', message: 'lane full' },
    });
    expect(await answer).toMatchObject({ code: 'busy', message: 'lane full' });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(socket.frames().filter((f) => f.type === 'pane.create')).toHaveLength(1);
  });

  it('"settings.update" refused busy three times rejects with its own busy message', async () => {
    handshake();
    const socket = net.last();
    const answer = client.request('settings.update', { a: 1 }).catch((e: unknown) => e);
    await busyAll(socket, 'settings.update', 3, [250, 750]);
    expect(await answer).toMatchObject({
      code: 'busy',
      message:
        'settings.update: the change was not saved, this machine is too busy right now. Try again in a moment.',
    });
  });

  it.each([
    ['a', true],
    ['b', false],
  ])(
    'a newer "settings.update" of field %s during the wait supersedes: %s',
    async (field, superseded) => {
      handshake();
      const socket = net.last();
      const older = client.request('settings.update', { a: 1 }).catch((e: unknown) => e);
      socket.deliver({
        id: frameOf(socket, 'settings.update').id,
        error: { code: 'busy', message: 'lane full' },
      });
      await Promise.resolve();
      void client.request('settings.update', { [field]: 2 }).catch(() => {});
      await vi.advanceTimersByTimeAsync(250);
      const updates = socket.frames().filter((f) => f.type === 'settings.update');
      if (superseded) {
        expect(await older).toMatchObject({
          code: 'busy',
          message:
            'settings.update: this change was not saved because a newer change to the same setting was sent after it.',
        });
        expect(updates).toHaveLength(2);
      } else {
        expect(updates).toHaveLength(3);
        socket.deliver({ id: updates.at(-1)?.id, type: 'ok', result: 'saved' });
        expect(await older).toBe('saved');
      }
    },
  );
});

describe('events', () => {
  it.each([
    [
      { event: 'provider.update', vendor: 'claude', phase: 'running', stopped: 0 },
      { vendor: 'claude', phase: 'running' },
    ],
    [
      { event: 'provider.update', vendor: 'claude', phase: 'running', stopped: 1.5, extra: 1 },
      { vendor: 'claude' },
    ],
    [{ event: 'provider.update', vendor: 'claude', phase: 'finished', stopped: 2 }, { stopped: 2 }],
    [{ event: 'provider.update', vendor: '', phase: 'running' }, null],
    [
      {
        event: 'session.archived',
        workspace_id: 'w',
        tab_id: 't',
        pane_id: 'p',
        vendor: 'v',
        title: 3,
      },
      null,
    ],
    [
      {
        event: 'session.archived',
        workspace_id: 'w',
        tab_id: 't',
        pane_id: 'p',
        vendor: 'v',
        title: '',
      },
      { pane_id: 'p' },
    ],
    [
      { event: 'daemon.update', phase: 'downloading', downloaded: 5, total: 'x' },
      { phase: 'downloading', downloaded: 5 },
    ],
    [{ event: 'daemon.update', phase: 'sleeping' }, null],
    [{ event: 'prefs.changed', anything: [1] }, { anything: [1] }],
  ] as [Record<string, unknown> & { event: string }, Record<string, unknown> | null][])(
    'reads %j',
    (frame, expected) => {
      handshake();
      net.last().deliver({ type: 'event', ...frame });
      if (expected === null) {
        expect(events).toEqual([]);
        return;
      }
      expect(events[0]).toMatchObject(expected);
      const got = events[0] as Record<string, unknown>;
      if (frame.event === 'provider.update') {
        expect(got).not.toHaveProperty('extra');
        if ((frame as { stopped?: unknown }).stopped !== 2)
          expect(got).not.toHaveProperty('stopped');
      }
      if (frame.event === 'session.archived') expect(got).not.toHaveProperty('title');
      if (frame.event === 'daemon.update') expect(got).not.toHaveProperty('total');
    },
  );

  it('drops a "state.changed" whose state is not an object, and ignores binary and non-JSON frames', async () => {
    handshake();
    const socket = net.last();
    socket.deliver({ type: 'event', event: 'state.changed', state: [1] });
    socket.deliver('not json');
    socket.onmessage?.({ data: new ArrayBuffer(4) });
    expect(trees).toEqual([]);
    expect(events).toEqual([]);
  });
});

describe('what a daemon sends past the bounds', () => {
  /** A "state.changed" frame's text whose tree holds `deep` (a JSON text) at `place`. */
  function deepFrame(place: 'card_queues' | 'watch', deep: string): string {
    const paneText = (watch: string) =>
      `{"id":"p1","kind":"terminal","title":"sh","status":"running","watch":${watch}}`;
    const workspaces = `[{"id":"w1","name":"W","cwd":"/","tabs":[{"id":"t1","name":"T","panes":[${paneText(place === 'watch' ? deep : '{}')}]}]}]`;
    const queues = place === 'card_queues' ? `,"card_queues":${deep}` : '';
    return `{"type":"event","event":"state.changed","state":{"workspaces":${workspaces}${queues}}}`;
  }
  const deep = `${'{"q":'.repeat(50_000)}1${'}'.repeat(50_000)}`;
  const incidents = (code: string) => diagnostics().filter((i) => i.code === code);

  it.each(['card_queues', 'watch'] as const)(
    'a block nested 50,000 deep in %s is dropped, recorded once, and a drop still redials to the next tree',
    async (place) => {
      handshake();
      const socket = net.last();
      socket.deliver(deepFrame(place, deep));
      socket.deliver(deepFrame(place, deep));
      expect(trees).toHaveLength(2);
      if (place === 'card_queues') expect(trees[0]).not.toHaveProperty('card_queues');
      else expect(trees[0]?.workspaces[0]?.tabs[0]?.panes[0]).not.toHaveProperty('watch');
      expect(trees[0]?.workspaces[0]?.tabs[0]?.panes[0]?.title).toBe('sh');
      expect(incidents('malformed_block')).toHaveLength(1);
      socket.drop();
      expect(trees).toHaveLength(3);
      expect(states.at(-1)).toBe('reconnecting');
      vi.advanceTimersByTime(500);
      handshake();
      await answerStateGet(net.last(), tree([{ id: 'w2', name: 'next', cwd: '/', tabs: [] }]));
      expect(states.at(-1)).toBe('connected');
      expect(trees.at(-1)?.workspaces.map((w) => w.name)).toEqual(['next']);
      expect(incidents('malformed_block')).toHaveLength(1);
    },
  );

  it('drops a frame longer than its bound unread, records it once, and reads the next one', async () => {
    handshake();
    const socket = net.last();
    const frame = (name: string) =>
      JSON.stringify({
        type: 'event',
        event: 'state.changed',
        state: tree([{ id: 'w', name, cwd: '/', tabs: [] }]),
      });
    /** The frame padded with spaces to `length` characters. */
    const padded = (name: string, length: number) => {
      const text = frame(name);
      return text.slice(0, -1) + ' '.repeat(length - text.length) + '}';
    };
    socket.deliver(padded('huge', MAX_CONTROL_FRAME_CHARS + 1));
    socket.deliver(padded('huge again', MAX_CONTROL_FRAME_CHARS + 1));
    expect(trees).toEqual([]);
    expect(incidents('frame_too_large')).toHaveLength(1);
    socket.deliver(padded('at the bound', MAX_CONTROL_FRAME_CHARS));
    socket.deliver(frame('small'));
    expect(trees.map((t) => t.workspaces[0]?.name)).toEqual(['at the bound', 'small']);
  }, 30_000);

  it('cuts what passes the counts and lengths and records it once for the client', async () => {
    handshake();
    const socket = net.last();
    const long = (n: number) => tree([{ id: 'w', name: 'x'.repeat(n), cwd: '/', tabs: [] }]);
    socket.deliver({ type: 'event', event: 'state.changed', state: long(10_000_000) });
    socket.deliver({ type: 'event', event: 'state.changed', state: long(5_000_000) });
    expect(trees.map((t) => t.workspaces[0]?.name.length)).toEqual([512, 512]);
    expect(incidents('over_limit')).toHaveLength(1);
    expect(incidents('over_limit')[0]).toMatchObject({ category: 'control', stage: 'connection' });
  }, 30_000);

  it('forwards an event it does not model only when it nests within its bound', () => {
    handshake();
    const socket = net.last();
    const nestedEvent = (levels: number) =>
      `{"type":"event","event":"prefs.changed","prefs":${'['.repeat(levels)}${']'.repeat(levels)}}`;
    socket.deliver(nestedEvent(50_000));
    socket.deliver(nestedEvent(MAX_EVENT_DEPTH));
    socket.deliver(nestedEvent(MAX_EVENT_DEPTH - 1));
    expect(events).toHaveLength(1);
    expect(incidents('malformed_block')).toHaveLength(1);
  });

  it('reads a hello whose texts are megabytes long as short texts', () => {
    const huge = 'h'.repeat(3_000_000);
    handshake(net.last(), {
      ...HELLO_RESULT,
      daemon: huge,
      name: ` ${huge} `,
      build: { version: huge, revision: huge },
      features: ['plugin_panes', huge, ...Array.from({ length: 1000 }, (_, i) => `f${i}`)],
    });
    const info = infos.at(-1);
    expect(info?.name.length).toBe(256);
    expect(info?.machineName?.length).toBe(256);
    expect(info?.build?.version.length).toBe(256);
    expect(info?.features?.[0]).toBe('plugin_panes');
    expect(info?.features).toHaveLength(256);
    expect(info?.features).not.toContain(huge);
  }, 30_000);
});

describe('isUnsupportedRefusal', () => {
  it.each([
    [new ControlError('bad_request', 'unknown request type "x"'), true],
    [new ControlError('bad_request', 'x requires protocol 2'), true],
    [new ControlError('bad_request', 'missing field'), false],
    [new ControlError('timeout', 'unknown request type'), false],
    [new Error('unknown request type'), false],
  ])('%s is %s', (error, expected) => {
    expect(isUnsupportedRefusal(error)).toBe(expected);
  });
});
