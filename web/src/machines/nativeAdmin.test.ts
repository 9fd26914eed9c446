// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ADMIN_CLOSED,
  ADMIN_CONTROL_URL,
  AUTHORIZATION_UNAVAILABLE,
  CONNECTION_IS_CLOSED,
  EXECUTION_LEVEL_INVALID,
  LOCAL_EXECUTION_LEVEL_INVALID,
  GRANTS_UNAVAILABLE,
  INVALID_HANDLE,
  INVALID_MESSAGE,
  INVALID_REQUEST,
  localTransportBase,
  localUpdateRoute,
  NATIVE_ADMIN_BASE,
  NativeAdminSocket,
  PANE_STREAMS_UNAVAILABLE,
  readAdminDocumentTrace,
  STATUS_INVALID,
  STATUS_LOST,
  UNKNOWN_STATUS_COMMAND,
  type AdminSocketClock,
} from './nativeAdmin';
import { fakeTransport, type FakeTransport } from './testTransport';

const ORDINARY = 'ws://127.0.0.1:9702';
const WINDOWS = { localDaemon: true };
const LINUX = { localDaemon: true, os: 'linux' as const };
const NONCE = 'a'.repeat(64);

function withStatus(status: () => unknown): FakeTransport {
  const transport = fakeTransport();
  transport.nativeAdminStatus = async () => status() as never;
  return transport;
}

describe('localTransportBase', () => {
  it.each([
    ['another machine', 'local', { administrator: true, available: true }, ORDINARY],
    ['an ordinary daemon', 'local-windows', { administrator: false, available: true }, ORDINARY],
    [
      'an administrator daemon',
      'local-windows',
      { administrator: true, available: true },
      NATIVE_ADMIN_BASE,
    ],
  ])('%s', async (_name, id, status, want) => {
    await expect(
      localTransportBase(
        withStatus(() => status),
        id,
        ORDINARY,
        WINDOWS,
      ),
    ).resolves.toBe(want);
  });

  it('the phone build and a missing transport take the ordinary base without asking', async () => {
    const status = vi.fn(() => ({ administrator: true, available: true }));
    const transport = withStatus(status);
    await expect(
      localTransportBase(transport, 'local-windows', ORDINARY, { localDaemon: false }),
    ).resolves.toBe(ORDINARY);
    await expect(localTransportBase(null, 'local-windows', ORDINARY, WINDOWS)).resolves.toBe(
      ORDINARY,
    );
    expect(status).not.toHaveBeenCalled();
  });

  it.each([
    ['a status without booleans', { administrator: 'yes', available: true }, STATUS_INVALID],
    [
      'an administrator without authorization',
      { administrator: true, available: false },
      AUTHORIZATION_UNAVAILABLE,
    ],
  ])('%s throws', async (_name, status, message) => {
    await expect(
      localTransportBase(
        withStatus(() => status),
        'local-windows',
        ORDINARY,
        WINDOWS,
      ),
    ).rejects.toThrow(message);
  });

  it('an older shell gives the ordinary base; a latched transport never downgrades', async () => {
    let status: () => unknown = () => {
      throw new Error(UNKNOWN_STATUS_COMMAND);
    };
    const transport = withStatus(() => status());
    await expect(localTransportBase(transport, 'local-windows', ORDINARY, WINDOWS)).resolves.toBe(
      ORDINARY,
    );
    status = () => ({ administrator: true, available: true });
    await expect(localTransportBase(transport, 'local-windows', ORDINARY, WINDOWS)).resolves.toBe(
      NATIVE_ADMIN_BASE,
    );
    status = () => ({ administrator: false, available: true });
    await expect(localTransportBase(transport, 'local-windows', ORDINARY, WINDOWS)).rejects.toThrow(
      STATUS_LOST,
    );
    status = () => {
      throw new Error(UNKNOWN_STATUS_COMMAND);
    };
    await expect(localTransportBase(transport, 'local-windows', ORDINARY, WINDOWS)).rejects.toThrow(
      UNKNOWN_STATUS_COMMAND,
    );
  });
});

describe('localUpdateRoute and the document trace', () => {
  it.each([
    ['local-windows', WINDOWS, true, 'administrator'],
    ['local-windows', WINDOWS, false, 'native'],
    ['local-windows', WINDOWS, null, 'native'],
    ['local', LINUX, false, 'native'],
    ['local', LINUX, true, 'administrator'],
    ['local', LINUX, null, 'peek'],
  ] as const)('%s: the daemon level %j routes "%s"', async (id, platform, level, route) => {
    const transport = fakeTransport({ local_daemon_administrator: () => level });
    await expect(localUpdateRoute(transport, id, platform)).resolves.toBe(route);
    expect(transport.calls.map((c) => c.command)).toEqual(['local_daemon_administrator']);
  });

  it('on Linux a remote machine is "peek" without asking; elsewhere "local" keeps "peek"', async () => {
    const transport = fakeTransport({ local_daemon_administrator: () => 'yes' });
    await expect(localUpdateRoute(transport, 'm1', LINUX)).resolves.toBe('peek');
    await expect(localUpdateRoute(transport, 'local', WINDOWS)).resolves.toBe('peek');
    expect(transport.calls).toEqual([]);
    await expect(localUpdateRoute(transport, 'local', LINUX)).rejects.toThrow(
      LOCAL_EXECUTION_LEVEL_INVALID,
    );
  });

  it('a remote machine is "peek" without asking; an answer of "yes" throws', async () => {
    const transport = fakeTransport({ local_daemon_administrator: () => 'yes' });
    await expect(localUpdateRoute(transport, 'm1', WINDOWS)).resolves.toBe('peek');
    await expect(
      localUpdateRoute(transport, 'local-windows', { localDaemon: false }),
    ).resolves.toBe('peek');
    expect(transport.calls).toEqual([]);
    await expect(localUpdateRoute(transport, 'local-windows', WINDOWS)).rejects.toThrow(
      EXECUTION_LEVEL_INVALID,
    );
  });

  it('reads the trace only when enabled, and never fails', async () => {
    const trace = [
      { seq: 1, event: 'started', window: 'main', destination: 'packaged', current: 'blank' },
    ];
    const transport = fakeTransport({ native_admin_document_trace: () => trace });
    await expect(readAdminDocumentTrace(transport, true)).resolves.toEqual(trace);
    await expect(readAdminDocumentTrace(transport, false)).resolves.toBeNull();
    await expect(readAdminDocumentTrace(null, true)).resolves.toBeNull();
    transport.answers.set('native_admin_document_trace', () => ({ not: 'a list' }));
    await expect(readAdminDocumentTrace(transport, true)).resolves.toBeNull();
    transport.answers.set('native_admin_document_trace', () => {
      throw new Error('gone');
    });
    await expect(readAdminDocumentTrace(transport, true)).resolves.toBeNull();
  });
});

describe('NativeAdminSocket', () => {
  let documentGlobal: unknown;
  const clock: AdminSocketClock = {
    now: () => Date.now(),
    setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
    clearTimer: (h) => clearTimeout(h),
    documentGlobal: () => documentGlobal,
  };
  beforeEach(() => {
    vi.useFakeTimers();
    documentGlobal = { nonce: NONCE, generation: 1 };
  });
  afterEach(() => vi.useRealTimers());

  /** A relay whose receives the test answers one by one. */
  function relay() {
    const receives: { resolve: (m: unknown) => void; reject: (e: unknown) => void }[] = [];
    let open: () => unknown = () => 7;
    const transport = fakeTransport({
      native_admin_open: () => open(),
      native_admin_receive: () =>
        new Promise((resolve, reject) => receives.push({ resolve, reject })),
      native_admin_send: () => null,
      native_admin_close: () => null,
    });
    return { transport, receives, setOpen: (f: () => unknown) => (open = f) };
  }

  function watch(socket: NativeAdminSocket) {
    const log: string[] = [];
    socket.onopen = () => log.push('open');
    socket.onmessage = (e) => log.push(`message ${String(e.data)}`);
    socket.onerror = (e) => log.push(`error ${(e as Error).message}`);
    socket.onclose = () => log.push('close');
    return log;
  }

  it('opens with the document nonce, relays messages in order, and closes its handle once', async () => {
    const { transport, receives } = relay();
    const socket = new NativeAdminSocket(ADMIN_CONTROL_URL, transport, clock);
    const log = watch(socket);
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.readyState).toBe(1);
    expect(transport.calls[0]).toEqual({
      command: 'native_admin_open',
      args: { documentNonce: NONCE },
    });
    receives[0]?.resolve('{"id":1}');
    await vi.advanceTimersByTimeAsync(0);
    socket.send('{"id":2,"type":"ping"}');
    socket.send('{"id":3,"type":"state.get"}');
    await vi.advanceTimersByTimeAsync(0);
    const sends = transport.calls
      .filter((c) => c.command === 'native_admin_send')
      .map((c) => c.args);
    expect(sends).toEqual([
      { connectionId: 7, request: { id: 2, type: 'ping' }, documentNonce: NONCE },
      { connectionId: 7, request: { id: 3, type: 'state.get' }, documentNonce: NONCE },
    ]);
    socket.close();
    socket.close();
    receives[1]?.resolve('{"late":true}');
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['open', 'message {"id":1}', 'close']);
    expect(transport.calls.filter((c) => c.command === 'native_admin_close')).toEqual([
      { command: 'native_admin_close', args: { connectionId: 7, documentNonce: NONCE } },
    ]);
    expect(() => socket.send('{"type":"ping"}')).toThrow(CONNECTION_IS_CLOSED);
  });

  it('refuses every URL but the control channel, and every request the relay does not pass', async () => {
    const { transport } = relay();
    expect(
      () => new NativeAdminSocket(`${NATIVE_ADMIN_BASE}/ws/panes/p1`, transport, clock),
    ).toThrow(PANE_STREAMS_UNAVAILABLE);
    const socket = new NativeAdminSocket(ADMIN_CONTROL_URL, transport, clock);
    expect(() => socket.send('{"type":"ping"}')).toThrow(CONNECTION_IS_CLOSED);
    await vi.advanceTimersByTimeAsync(0);
    expect(() => socket.send('{"id":2,"type":"workspace.create"}')).toThrow(GRANTS_UNAVAILABLE);
    expect(() => socket.send('[1]')).toThrow(GRANTS_UNAVAILABLE);
    expect(() => socket.send(new ArrayBuffer(4))).toThrow(INVALID_REQUEST);
    expect(() => socket.send(`"${'x'.repeat(16_383)}"`)).toThrow(INVALID_REQUEST);
    expect(() => socket.send('{not json')).toThrow(SyntaxError);
    socket.close();
  });

  it.each([
    ['upper-case digits', { nonce: 'A'.repeat(64) }],
    ['63 characters', { nonce: 'a'.repeat(63) }],
    ['no document global', undefined],
  ])('a nonce with %s is never taken: closed after 5 s', async (_name, global) => {
    documentGlobal = global;
    const { transport } = relay();
    const socket = new NativeAdminSocket(ADMIN_CONTROL_URL, transport, clock);
    const log = watch(socket);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual([`error ${ADMIN_CLOSED}`, 'close']);
    expect(transport.calls).toEqual([]);
  });

  it('a nonce that appears while waiting is taken, the last wait shortened to the deadline', async () => {
    documentGlobal = undefined;
    const { transport } = relay();
    const socket = new NativeAdminSocket(ADMIN_CONTROL_URL, transport, clock);
    await vi.advanceTimersByTimeAsync(4_990);
    documentGlobal = { nonce: NONCE };
    await vi.advanceTimersByTimeAsync(10);
    expect(socket.readyState).toBe(1);
    socket.close();
  });

  it('a close while the open runs closes the returned handle at once and never calls onopen', async () => {
    const { transport, setOpen } = relay();
    let answer: (h: number) => void = () => {};
    setOpen(() => new Promise((resolve) => (answer = resolve)));
    const socket = new NativeAdminSocket(ADMIN_CONTROL_URL, transport, clock);
    const log = watch(socket);
    await vi.advanceTimersByTimeAsync(0);
    socket.close();
    answer(9);
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['close']);
    expect(transport.calls.filter((c) => c.command === 'native_admin_close')).toEqual([
      { command: 'native_admin_close', args: { connectionId: 9, documentNonce: NONCE } },
    ]);
  });

  it('a close during the nonce wait ends the open silently', async () => {
    documentGlobal = undefined;
    const { transport } = relay();
    const socket = new NativeAdminSocket(ADMIN_CONTROL_URL, transport, clock);
    const log = watch(socket);
    await vi.advanceTimersByTimeAsync(100);
    socket.close();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(log).toEqual(['close']);
    expect(transport.calls).toEqual([]);
  });

  it.each([
    ['an invalid handle', () => 0, null, INVALID_HANDLE],
    ['a non-text message', () => 7, 42, INVALID_MESSAGE],
  ])('%s fails with an error and a close', async (_name, open, message, text) => {
    const { transport, receives, setOpen } = relay();
    setOpen(open);
    const socket = new NativeAdminSocket(ADMIN_CONTROL_URL, transport, clock);
    const log = watch(socket);
    await vi.advanceTimersByTimeAsync(0);
    receives[0]?.resolve(message);
    await vi.advanceTimersByTimeAsync(0);
    expect(log.slice(-2)).toEqual([`error ${text}`, 'close']);
    expect(socket.readyState).toBe(3);
  });

  it('a failed receive (the shell closed the window) is an error and a close', async () => {
    const { transport, receives } = relay();
    const socket = new NativeAdminSocket(ADMIN_CONTROL_URL, transport, clock);
    const log = watch(socket);
    await vi.advanceTimersByTimeAsync(0);
    receives[0]?.reject(new Error('connection gone'));
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['open', 'error connection gone', 'close']);
  });
});
