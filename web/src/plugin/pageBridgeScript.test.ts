// The page bridge script that artifact pages get as "_tarvo/bridge.js", run against a stand-in
// parent window that clones what the page posts, as the real one does.
import source from '../../../shell/src/pane_bridge.js?raw';

interface Tarvo {
  ready: Promise<Record<string, string>>;
  theme: {
    tokens(): Record<string, string>;
    onChange(listener: (tokens: Record<string, string>) => void): () => void;
    apply(): void;
  };
  viewer: {
    current(): unknown;
    onChange(listener: (viewer: unknown) => void): () => void;
    setName(name: string): Promise<unknown>;
  };
  data: {
    get(collection: string, id: string): Promise<unknown>;
    list(collection: string, options?: Record<string, unknown>): Promise<unknown>;
    query(collection: string, options?: Record<string, unknown>): Promise<unknown>;
    add(collection: string, doc: unknown): Promise<unknown>;
    update(
      collection: string,
      id: string,
      patch: unknown,
      options?: Record<string, unknown>,
    ): Promise<unknown>;
    batch(ops: unknown): Promise<unknown>;
    onChange(listener: (collections: string[]) => void): () => void;
  };
}

type Message = Record<string, unknown>;

/** Runs the script in a page window whose parent is a stand-in (or none). */
function load({ framed = true } = {}) {
  const sent: Message[] = [];
  const listeners: ((event: { data: unknown; source: unknown }) => void)[] = [];
  const parent = {
    postMessage(message: Message) {
      sent.push(structuredClone(message));
    },
  };
  const page: Record<string, unknown> = {
    addEventListener: (_type: string, listener: (typeof listeners)[number]) =>
      listeners.push(listener),
  };
  page.parent = framed ? parent : page;
  // Errors of the page's listeners are re-thrown from a timer of their own.
  const timers: (() => void)[] = [];
  const setTimer = (run: () => void) => timers.push(run);
  new Function('window', 'document', 'setTimeout', source)(page, document, setTimer);
  const deliver = (data: unknown, from: unknown = parent) => {
    for (const l of listeners) l({ data, source: from });
  };
  const calls = () => sent.filter((m) => m.type === 'tarvo.call');
  return { tarvo: page.tarvo as Tarvo, sent, calls, deliver, timers };
}

afterEach(() => {
  document.documentElement.removeAttribute('style');
});

test('outside a frame it is ready at once and every call is unavailable', async () => {
  const { tarvo, sent } = load({ framed: false });
  await expect(tarvo.ready).resolves.toEqual({});
  await expect(tarvo.data.get('notes', '1')).rejects.toMatchObject({
    code: 'unavailable',
    message: 'This page is not open in Tarvo.',
  });
  expect(sent).toEqual([]);
});

test('calls made before the key are sent in order once it comes; the key is never replaced', async () => {
  const { tarvo, sent, calls, deliver } = load();
  expect(sent).toEqual([{ type: 'tarvo.ready' }]);
  void tarvo.data.get('notes', 'a');
  void tarvo.data.add('notes', { text: 'b' });
  expect(calls()).toEqual([]);
  deliver({ type: 'tarvo.tokens', vars: {}, key: 'k1' });
  deliver({ type: 'tarvo.tokens', vars: {}, key: 'k2' });
  void tarvo.data.list('notes');
  expect(calls()).toEqual([
    {
      type: 'tarvo.call',
      id: 'x1',
      method: 'data.get',
      params: { collection: 'notes', id: 'a' },
      key: 'k1',
    },
    {
      type: 'tarvo.call',
      id: 'x2',
      method: 'data.add',
      params: { collection: 'notes', doc: { text: 'b' } },
      key: 'k1',
    },
    {
      type: 'tarvo.call',
      id: 'x3',
      method: 'data.list',
      params: { collection: 'notes' },
      key: 'k1',
    },
  ]);
});

test('at most eight calls are out; an answer lets the next one go', async () => {
  const { tarvo, calls, deliver } = load();
  deliver({ type: 'tarvo.tokens', vars: {}, key: 'k' });
  const answers = Array.from({ length: 10 }, (_, i) => tarvo.data.get('c', String(i)));
  expect(calls()).toHaveLength(8);
  deliver({ type: 'tarvo.result', id: 'x1', result: { doc: { id: '0' } } });
  await expect(answers[0]).resolves.toEqual({ id: '0' });
  expect(calls()).toHaveLength(9);
  deliver({
    type: 'tarvo.result',
    id: 'x2',
    error: 'no such doc',
    code: 'not_found',
    data: { id: '1' },
  });
  await expect(answers[1]).rejects.toMatchObject({
    message: 'no such doc',
    code: 'not_found',
    data: { id: '1' },
  });
  deliver({ type: 'tarvo.result', id: 'x3', error: 'odd', code: 5 });
  await expect(answers[2]).rejects.toMatchObject({ code: 'error' });
  // A result for no outstanding call, or from another window, changes nothing.
  deliver({ type: 'tarvo.result', id: 'x99', result: 1 });
  deliver({ type: 'tarvo.result', id: 'x4', result: 1 }, {});
  expect(calls()).toHaveLength(10);
});

test('params that cannot be posted reject at once and free their place', async () => {
  const { tarvo, calls, deliver } = load();
  deliver({ type: 'tarvo.tokens', vars: {}, key: 'k' });
  await expect(tarvo.data.add('c', { run: () => 1 })).rejects.toMatchObject({
    code: 'bad_request',
  });
  for (let i = 0; i < 8; i++) void tarvo.data.get('c', String(i));
  expect(calls()).toHaveLength(8);
  await expect(tarvo.data.batch([{ op: 'add' }, 'nope'])).rejects.toMatchObject({
    code: 'bad_request',
    message: 'batch takes a list of op objects.',
  });
});

test('tokens take the stable names, and an applied page drops what a new theme no longer sets', async () => {
  const { tarvo, deliver } = load();
  const seen: Record<string, string>[] = [];
  tarvo.theme.onChange((t) => seen.push(t));
  deliver({
    type: 'tarvo.tokens',
    vars: { '--color-surface-base': '#101010', '--color-accent-primary': '#f0a', '--old': '1' },
    appearance: 'dark',
    key: 'k',
  });
  await expect(tarvo.ready).resolves.toMatchObject({ '--tarvo-bg': '#101010' });
  expect(tarvo.theme.tokens()).toEqual({
    '--color-surface-base': '#101010',
    '--color-accent-primary': '#f0a',
    '--old': '1',
    '--tarvo-bg': '#101010',
    '--tarvo-accent': '#f0a',
    '--tarvo-scheme': 'dark',
  });
  const style = document.documentElement.style;
  expect(style.getPropertyValue('--tarvo-bg')).toBe('');
  tarvo.theme.apply();
  expect(style.getPropertyValue('--old')).toBe('1');
  expect(style.getPropertyValue('color-scheme')).toBe('dark');
  deliver({ type: 'tarvo.tokens', vars: { '--color-surface-base': '#fafafa' } });
  expect(style.getPropertyValue('--tarvo-bg')).toBe('#fafafa');
  expect(style.getPropertyValue('--old')).toBe('');
  expect(style.getPropertyValue('--tarvo-accent')).toBe('');
  expect(style.getPropertyValue('color-scheme')).toBe('');
  expect(seen).toHaveLength(2);
});

test('rows carry their time as ISO text; queries send only what the page gave', async () => {
  const { tarvo, calls, deliver } = load();
  deliver({ type: 'tarvo.tokens', vars: {}, key: 'k' });
  const one = tarvo.data.get('c', 'a');
  deliver({ type: 'tarvo.result', id: 'x1', result: { doc: { id: 'a', updated_at: 0 } } });
  await expect(one).resolves.toEqual({ id: 'a', updated_at: '1970-01-01T00:00:00.000Z' });
  const listed = tarvo.data.query('c', { orderBy: 'at', desc: true, limit: 2 });
  deliver({
    type: 'tarvo.result',
    id: 'x2',
    result: { docs: [{ updated_at: 'yesterday' }, { updated_at: 8.64e15 + 1 }], cursor: 'n' },
  });
  await expect(listed).resolves.toEqual({
    docs: [{ updated_at: 'yesterday' }, { updated_at: 8.64e15 + 1 }],
    cursor: 'n',
  });
  void tarvo.data.update('c', 'a', { text: 'x' }, { ifRev: 3 });
  expect(
    calls()
      .slice(1)
      .map((m) => m.params),
  ).toEqual([
    { collection: 'c', order_by: { field: 'at', dir: 'desc' }, limit: 2 },
    { collection: 'c', id: 'a', doc: { text: 'x' }, if_rev: 3 },
  ]);
});

test('the viewer changes only when its text does, and data changes reach their listeners', async () => {
  const { tarvo, deliver, timers } = load();
  const viewers: unknown[] = [];
  tarvo.viewer.onChange((v) => viewers.push(v));
  deliver({ type: 'tarvo.tokens', vars: {}, key: 'k', viewer: { kind: 'app' } });
  deliver({ type: 'tarvo.tokens', vars: {}, viewer: { kind: 'app' } });
  expect(viewers).toEqual([{ kind: 'app' }]);
  const named = tarvo.viewer.setName('Ada');
  deliver({ type: 'tarvo.result', id: 'x1', result: { viewer: { kind: 'app', name: 'Ada' } } });
  await expect(named).resolves.toEqual({ kind: 'app', name: 'Ada' });
  expect(tarvo.viewer.current()).toEqual({ kind: 'app', name: 'Ada' });

  const changed: string[][] = [];
  const stop = tarvo.data.onChange((c) => changed.push(c));
  tarvo.data.onChange(() => {
    throw new Error('a listener failed');
  });
  deliver({ type: 'tarvo.data.changed', collections: ['notes'] });
  expect(changed).toEqual([['notes']]);
  expect(timers).toHaveLength(1);
  expect(timers[0]).toThrow('a listener failed');
  stop();
  deliver({ type: 'tarvo.data.changed', collections: ['more'] });
  expect(changed).toHaveLength(1);
});
