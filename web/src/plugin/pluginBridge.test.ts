import {
  MAX_PARAMS_BYTES,
  checkCall,
  createPluginBridge,
  isPlainObject,
  observeTheme,
  rootTokenVars,
  tokensMessage,
  type BridgeDeps,
} from './pluginBridge';
import { deferred } from '../core/testkit';

/** A frame window stand-in that records what the app posts to it. */
function fakeFrame() {
  const posted: Record<string, unknown>[] = [];
  const frame = { postMessage: (message: Record<string, unknown>) => posted.push(message) };
  return { frame: frame as unknown as Window, posted };
}

function from(source: unknown, data: unknown): MessageEvent {
  return { source, data } as MessageEvent;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function paramsOfBytes(bytes: number): string {
  // JSON of a string is its text plus two quotes.
  return 'x'.repeat(bytes - 2);
}

describe('checkCall', () => {
  const call = (fields: Record<string, unknown>) => ({
    type: 'tarvo.call',
    id: 'a',
    method: 'data.get',
    ...fields,
  });
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  test.each([
    ['not an object', 'tarvo.call', null],
    ['another type', { type: 'tarvo.ready', id: 1 }, null],
    [
      'a 128-character id',
      call({ id: 'i'.repeat(128) }),
      { id: 'i'.repeat(128), method: 'data.get', params: null },
    ],
    ['a 129-character id', call({ id: 'i'.repeat(129) }), null],
    ['a numeric id', call({ id: 7 }), { id: 7, method: 'data.get', params: null }],
    ['an id of Infinity', call({ id: Infinity }), null],
    ['an id of NaN', call({ id: NaN }), null],
    ['no id', { type: 'tarvo.call', method: 'x' }, null],
    ['a capital in the method', call({ method: 'Data.get' }), { id: 'a', error: 'bad method' }],
    [
      'a method of 65 characters',
      call({ method: 'm'.repeat(65) }),
      { id: 'a', error: 'bad method' },
    ],
    [
      'viewer.setName',
      call({ method: 'viewer.setName', params: { name: 'n' } }),
      { id: 'a', method: 'viewer.setName', params: { name: 'n' } },
    ],
    [
      'params that are no JSON',
      call({ params: () => 1 }),
      { id: 'a', error: 'params must be JSON' },
    ],
    ['circular params', call({ params: circular }), { id: 'a', error: 'params must be JSON' }],
    [
      'params of 65,536 bytes',
      call({ params: paramsOfBytes(MAX_PARAMS_BYTES) }),
      { id: 'a', method: 'data.get', params: paramsOfBytes(MAX_PARAMS_BYTES) },
    ],
    [
      'params of 65,537 bytes',
      call({ params: paramsOfBytes(MAX_PARAMS_BYTES + 1) }),
      { id: 'a', error: 'params are larger than 64 KiB' },
    ],
    [
      'bytes counted in UTF-8',
      call({ params: 'é'.repeat(MAX_PARAMS_BYTES / 2) }),
      { id: 'a', error: 'params are larger than 64 KiB' },
    ],
  ])('%s', (_what, message, expected) => {
    expect(checkCall(message)).toEqual(expected);
  });

  test('plain objects only', () => {
    expect(isPlainObject({})).toBe(true);
    expect(isPlainObject(Object.create(null))).toBe(true);
    expect(isPlainObject([])).toBe(false);
    expect(isPlainObject(new Date())).toBe(false);
    expect(isPlainObject(new (class Call {})())).toBe(false);
  });
});

describe('the host bridge', () => {
  function bridgeWith(deps: Partial<BridgeDeps> = {}) {
    const { frame, posted } = fakeFrame();
    const calls: { method: string; params: unknown; done: ReturnType<typeof deferred> }[] = [];
    const root = document.createElement('div');
    root.style.setProperty('--color-surface-base', ' #101010 ');
    root.dataset.appearance = 'dark';
    const bridge = createPluginBridge({
      frame: () => frame,
      root,
      call: (method, params) => {
        const done = deferred();
        calls.push({ method, params, done });
        return done.promise;
      },
      ...deps,
    });
    const send = (data: unknown, source: unknown = frame) => bridge.onMessage(from(source, data));
    const results = () => posted.filter((m) => m.type === 'tarvo.result');
    return { bridge, frame, posted, calls, root, send, results };
  }
  const call = (id: number, key?: string) => ({
    type: 'tarvo.call',
    id,
    method: 'ping',
    params: { id },
    key,
  });

  test('tokens go out at once and on every ready of a plugin pane', () => {
    const { posted, send } = bridgeWith();
    expect(posted).toEqual([
      { type: 'tarvo.tokens', vars: { '--color-surface-base': '#101010' }, appearance: 'dark' },
    ]);
    send({ type: 'tarvo.ready' });
    send({ type: 'tarvo.ready' });
    expect(posted.filter((m) => m.type === 'tarvo.tokens')).toHaveLength(3);
  });

  test('a message from any other window is ignored, whatever its shape', () => {
    const { calls, posted, send } = bridgeWith();
    send(call(1), window);
    send(call(2), null);
    expect(calls).toEqual([]);
    expect(posted).toHaveLength(1);
  });

  test('the ninth call in flight is refused; after one answer a new call passes', async () => {
    const { calls, send, results } = bridgeWith();
    for (let i = 1; i <= 9; i++) send(call(i));
    expect(calls).toHaveLength(8);
    expect(results()).toEqual([{ type: 'tarvo.result', id: 9, error: 'too many calls in flight' }]);
    calls[0]!.done.resolve(undefined);
    calls[1]!.done.reject(new Error('the daemon said no'));
    await flush();
    expect(results().slice(1)).toEqual([
      { type: 'tarvo.result', id: 1, result: null },
      { type: 'tarvo.result', id: 2, error: 'the daemon said no' },
    ]);
    send(call(10));
    expect(calls.map((c) => c.params)).toContainEqual({ id: 10 });
  });

  test('a relay that throws before returning holds no slot', () => {
    const { frame, posted } = fakeFrame();
    const bridge = createPluginBridge({
      frame: () => frame,
      root: document.createElement('div'),
      call: () => {
        throw new Error('no machine');
      },
    });
    for (let i = 1; i <= 9; i++) bridge.onMessage(from(frame, call(i)));
    expect(posted.filter((m) => m.type === 'tarvo.result').map((m) => m.error)).toEqual(
      Array(9).fill('no machine'),
    );
  });

  test('refusals are answered with their text', () => {
    const { send, results, calls } = bridgeWith();
    send({ type: 'tarvo.call', id: 'b', method: 'Bad' });
    send({ type: 'tarvo.call', id: 'i'.repeat(129), method: 'ok' });
    expect(results()).toEqual([{ type: 'tarvo.result', id: 'b', error: 'bad method' }]);
    expect(calls).toEqual([]);
  });

  test('an artifact page: the first ready gets the key, a stale key or a second ready stops it', async () => {
    const navigated = vi.fn();
    const { posted, send, calls, results } = bridgeWith({
      pageKey: { key: 'k1', onNavigated: navigated },
      viewer: { kind: 'app' },
      describeError: () => ({ code: 'forbidden', data: { why: 'x' } }),
    });
    send({ type: 'tarvo.ready' });
    expect(posted.at(-1)).toMatchObject({
      type: 'tarvo.tokens',
      viewer: { kind: 'app' },
      key: 'k1',
    });
    send(call(1, 'k1'));
    calls[0]!.done.reject(new Error('not yours'));
    await flush();
    expect(results()).toEqual([
      { type: 'tarvo.result', id: 1, error: 'not yours', code: 'forbidden', data: { why: 'x' } },
    ]);

    // A call with a stale key closes the bridge without an answer, even for a bad method.
    const before = posted.length;
    send({ type: 'tarvo.call', id: 2, method: 'Bad', key: 'k0' });
    expect(navigated).toHaveBeenCalledTimes(1);
    send(call(3, 'k1'));
    expect(posted).toHaveLength(before);
    expect(calls).toHaveLength(1);
  });

  test('a second ready of an artifact frame closes the bridge; answers after that are dropped', async () => {
    const navigated = vi.fn();
    const { posted, send, calls } = bridgeWith({ pageKey: { key: 'k', onNavigated: navigated } });
    send({ type: 'tarvo.ready' });
    send(call(1, 'k'));
    send({ type: 'tarvo.ready' });
    expect(navigated).toHaveBeenCalledTimes(1);
    const before = posted.length;
    calls[0]!.done.resolve('late');
    await flush();
    expect(posted).toHaveLength(before);
  });

  test('events reach an artifact page only after its handshake', () => {
    const { posted, send, bridge } = bridgeWith({ pageKey: { key: 'k', onNavigated: () => {} } });
    bridge.postEvent('tarvo.data.changed', { collections: ['a'] });
    expect(posted.some((m) => m.type === 'tarvo.data.changed')).toBe(false);
    send({ type: 'tarvo.ready' });
    bridge.postEvent('tarvo.data.changed', { collections: ['a'] });
    expect(posted.at(-1)).toEqual({ type: 'tarvo.data.changed', collections: ['a'] });
  });
});

describe('theme tokens', () => {
  test('the root inline custom properties, trimmed, and the appearance', () => {
    const root = document.createElement('div');
    root.style.setProperty('--font-sans', '  Inter  ');
    root.style.setProperty('color', 'red');
    root.dataset.appearance = 'sepia';
    expect(rootTokenVars(root)).toEqual({ '--font-sans': 'Inter' });
    expect(tokensMessage(root)).toEqual({ type: 'tarvo.tokens', vars: { '--font-sans': 'Inter' } });
  });

  test('a theme change on the root is seen; other attributes are not', async () => {
    const root = document.createElement('div');
    const seen = vi.fn();
    const stop = observeTheme(root, seen);
    root.setAttribute('title', 'x');
    await flush();
    expect(seen).not.toHaveBeenCalled();
    root.dataset.theme = 'rose-pine';
    root.style.setProperty('--color-text-primary', '#fff');
    await flush();
    expect(seen).toHaveBeenCalled();
    stop();
    seen.mockClear();
    root.dataset.density = 'dense';
    await flush();
    expect(seen).not.toHaveBeenCalled();
  });
});
