import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeTransport, type FakeTransport } from './testTransport';
import {
  facadeMachineId,
  HIDDEN_LOCALS_KEY,
  LocalPresence,
  localEndpoints,
  localTargetFor,
  MachineRegistry,
  NO_BRIDGE,
  NO_LOCAL_DAEMON,
  probeLocalDaemon,
  REVOKED_BUT_NOT_REMOVED,
  readHiddenLocals,
  type LocalEntry,
} from './registry';
import type { Machine } from './records';
import { PairError } from '../pairing/pairErrors';
import type { PeekRunner } from './registry';
import type { SocketLike } from '../core/reconnectingSocket';

const FP = `sha256:${'a'.repeat(64)}`;
const box: Machine = { id: 'm1', name: 'box', host: 'box.tail', port: 9701, caFingerprint: FP };
const TOKEN = 'f'.repeat(64);

/** Local entries whose presence answers when the test says so. */
function scriptedLocals(windows = false) {
  const answers: ((yes: boolean) => void)[] = [];
  const locals: LocalEntry[] = localEndpoints(windows, true, 'ws://127.0.0.1:9700').map(
    (endpoint) => ({
      endpoint,
      presence: new LocalPresence({
        probe: () => new Promise<boolean>((resolve) => answers.push(resolve)),
        setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
        clearTimer: (h) => clearTimeout(h),
      }),
    }),
  );
  return { locals, answers };
}

let transport: FakeTransport;
beforeEach(() => {
  localStorage.clear();
  transport = fakeTransport({ list_machines: () => [box] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('machine-state words', () => {
  const cases: {
    name: string;
    payload: unknown;
    state: string | undefined;
    detail: string | null;
  }[] = [
    {
      name: 'connected without detail',
      payload: { id: 'm1', state: 'connected' },
      state: 'connected',
      detail: null,
    },
    {
      name: 'error keeps its detail',
      payload: { id: 'm1', state: 'error', detail: 'tls failed' },
      state: 'error',
      detail: 'tls failed',
    },
    {
      name: 'a non-text detail is cleared',
      payload: { id: 'm1', state: 'error', detail: 5 },
      state: 'error',
      detail: null,
    },
    {
      name: 'unknown word',
      payload: { id: 'm1', state: 'online' },
      state: undefined,
      detail: null,
    },
    { name: 'non-text id', payload: { id: 1, state: 'connected' }, state: undefined, detail: null },
    {
      name: 'id not listed',
      payload: { id: 'gone', state: 'connected' },
      state: undefined,
      detail: null,
    },
    { name: 'not an object', payload: 'connected', state: undefined, detail: null },
  ];
  it.each(cases)('$name', async ({ payload, state, detail }) => {
    const registry = new MachineRegistry({ transport, locals: [] });
    await registry.start();
    transport.emit('machine-state', payload);
    const id = (payload as { id?: unknown }).id;
    expect(typeof id === 'string' ? registry.states[id] : undefined).toBe(state);
    expect(typeof id === 'string' ? registry.detail(id) : null).toBe(detail);
  });

  it('an event without detail clears an earlier detail', async () => {
    const registry = new MachineRegistry({ transport, locals: [] });
    await registry.start();
    transport.emit('machine-state', { id: 'm1', state: 'error', detail: 'refused' });
    const refused = registry.stateDetails;
    expect(refused).toEqual({ m1: 'refused' });
    transport.emit('machine-state', { id: 'm1', state: 'connecting' });
    expect(registry.states.m1).toBe('connecting');
    expect(registry.detail('m1')).toBeNull();
    expect(registry.stateDetails).toEqual({});
    expect(refused).toEqual({ m1: 'refused' });
  });

  it('subscribes before it lists, once for overlapping starts, and stops listening on stop', async () => {
    let listeningWhenListed = -1;
    transport.answers.set('list_machines', () => {
      listeningWhenListed = transport.listening('machine-state');
      return [box];
    });
    const registry = new MachineRegistry({ transport, locals: [] });
    await Promise.all([registry.start(), registry.start()]);
    expect(listeningWhenListed).toBe(1);
    expect(transport.calls.filter((c) => c.command === 'list_machines')).toHaveLength(1);
    registry.stop();
    expect(transport.listening('machine-state')).toBe(0);
  });
});

describe('start', () => {
  it('a start that fails settles anyway, and a later start tries again', async () => {
    let refusals = 1;
    const listen = transport.listen.bind(transport);
    transport.listen = (event, handler) => {
      if (refusals-- > 0) return Promise.reject(new Error('no event channel'));
      return listen(event, handler);
    };
    const registry = new MachineRegistry({ transport, locals: [] });
    await expect(registry.start()).rejects.toThrow('no event channel');
    expect(registry.ready).toBe(true);
    await registry.start();
    expect(transport.listening('machine-state')).toBe(1);
    expect(registry.machines.map((m) => m.id)).toEqual(['m1']);
  });
});

describe('the machine list', () => {
  it('drops stored records that name a built-in id, and a failed list keeps the locals and the error', async () => {
    const { locals, answers } = scriptedLocals();
    transport.answers.set('list_machines', () => [
      { ...box, id: 'local' },
      { ...box, id: 'local-windows' },
      box,
      { id: 'x' },
    ]);
    const registry = new MachineRegistry({ transport, locals });
    const started = registry.start();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    expect(registry.ready).toBe(false);
    expect(registry.machines.map((m) => m.id)).toEqual(['m1']);
    answers[0]?.(true);
    await started;
    expect(registry.ready).toBe(true);
    expect(registry.machines.map((m) => m.id)).toEqual(['local', 'm1']);
    expect(facadeMachineId(registry.machines)).toBe('local');

    transport.answers.set('list_machines', () => {
      throw new Error('store unreadable');
    });
    await registry.refresh();
    expect(registry.machines.map((m) => m.id)).toEqual(['local']);
    expect(registry.lastError).toBe('list_machines failed: store unreadable');
  });

  it('a plain browser lists "local" at once, is ready, and refuses paired operations', async () => {
    const locals = localEndpoints(false, true, 'ws://127.0.0.1:9700').map((endpoint) => ({
      endpoint,
      presence: new LocalPresence(null),
    }));
    const registry = new MachineRegistry({ transport: null, locals });
    expect(registry.ready).toBe(true);
    expect(registry.machines).toEqual([
      { id: 'local', name: 'Local daemon', host: '127.0.0.1', port: 9700, caFingerprint: '' },
    ]);
    expect(registry.connect('local')).toBe('ws://127.0.0.1:9700');
    await expect(registry.pair({ host: 'h', port: 1, code: '1', deviceName: 'd' })).rejects.toThrow(
      NO_BRIDGE,
    );
    await expect(registry.remove('m1')).rejects.toThrow(NO_BRIDGE);
  });

  it('lists "local" before "local-windows" whichever answers first; an absent local does not connect', async () => {
    const { locals, answers } = scriptedLocals(true);
    const registry = new MachineRegistry({ transport, locals });
    const started = registry.start();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    expect(() => registry.connect('local')).toThrow(NO_LOCAL_DAEMON);
    answers[1]?.(true);
    answers[0]?.(true);
    await started;
    expect(registry.machines.map((m) => m.id)).toEqual(['local', 'local-windows', 'm1']);
  });

  it('builds the splice base from connect_machine and refuses an answer without a usable port and token', async () => {
    const registry = new MachineRegistry({ transport, locals: [] });
    await registry.start();
    transport.answers.set('connect_machine', () => ({ proxyPort: 41000, proxyToken: TOKEN }));
    await expect(registry.connect('m1')).resolves.toBe(`ws://127.0.0.1:41000/s/${TOKEN}`);
    for (const bad of [
      { proxyPort: 0, proxyToken: TOKEN },
      { proxyPort: 41000, proxyToken: 'ABC' },
      null,
    ]) {
      transport.answers.set('connect_machine', () => bad);
      await expect(registry.connect('m1')).rejects.toThrow(
        'connect_machine returned no proxy port and token for m1',
      );
    }
  });

  it('adopts a paired machine in place or at the end, and reads a rejection as a PairError', async () => {
    const registry = new MachineRegistry({ transport, locals: [] });
    await registry.start();
    transport.answers.set('pair_machine', (args) => ({
      ...box,
      id: String(args.host),
      host: String(args.host),
    }));
    await registry.pair({
      host: 'm1',
      port: 9701,
      code: '12345678',
      deviceName: 'me',
      machineName: '',
    });
    await registry.pair({
      host: 'm2',
      port: 9701,
      code: '12345678',
      deviceName: 'me',
      machineName: 'Two',
    });
    expect(registry.machines.map((m) => m.id)).toEqual(['m1', 'm2']);
    expect(
      transport.calls.filter((c) => c.command === 'pair_machine').map((c) => Object.keys(c.args)),
    ).toEqual([
      ['host', 'port', 'code', 'deviceName'],
      ['host', 'port', 'code', 'deviceName', 'machineName'],
    ]);
    transport.answers.set('pair_machine', () => {
      throw { kind: 'strange', message: 'the code was refused' };
    });
    const failure = await registry
      .pair({ host: 'x', port: 1, code: '1', deviceName: 'me' })
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(PairError);
    expect(failure).toMatchObject({ kind: 'unknown', message: 'the code was refused' });
  });
});

describe('hidden local machines', () => {
  const stored: { text: string | null; hidden: string[] }[] = [
    { text: null, hidden: [] },
    { text: '', hidden: [] },
    { text: '{"local":true}', hidden: [] },
    { text: 'not json', hidden: [] },
    { text: '["local","m1",3]', hidden: ['local'] },
  ];
  it.each(stored)('storage $text hides $hidden', ({ text, hidden }) => {
    if (text !== null) localStorage.setItem(HIDDEN_LOCALS_KEY, text);
    expect([...readHiddenLocals()]).toEqual(hidden);
  });

  it('removing a local machine twice and adding it back leaves no key', async () => {
    const locals = localEndpoints(false, true, 'ws://127.0.0.1:9700').map((endpoint) => ({
      endpoint,
      presence: new LocalPresence(null),
    }));
    const registry = new MachineRegistry({ transport, locals });
    await registry.remove('local');
    await registry.remove('local');
    expect(localStorage.getItem(HIDDEN_LOCALS_KEY)).toBe('["local"]');
    expect(registry.machines.map((m) => m.id)).toEqual([]);
    expect(registry.hiddenLocals.map((m) => m.id)).toEqual(['local']);
    registry.revealLocal('local');
    expect(localStorage.getItem(HIDDEN_LOCALS_KEY)).toBeNull();
    expect(registry.machines.map((m) => m.id)).toEqual(['local']);
  });
});

describe('removing a paired machine', () => {
  async function connectedRegistry() {
    const revoked: unknown[] = [];
    const urls: string[] = [];
    const peek: PeekRunner = (url, work) => {
      urls.push(url);
      return work(
        async (type, params) => {
          if (type === 'machine.info') return { device: { serial: 'S1' } };
          if (type === 'devices.revoke') return revoked.push(params?.serial);
          throw new Error('unexpected');
        },
        { name: 'tarvod', protocol: 2, build: null },
      );
    };
    transport.answers.set('peek_machine', () => ({ proxyPort: 41001, proxyToken: TOKEN }));
    const registry = new MachineRegistry({ transport, locals: [], peek });
    await registry.start();
    transport.emit('machine-state', { id: 'm1', state: 'connected' });
    return { registry, revoked, urls };
  }

  it('revokes on the host first, retries a failed removal once, and drops the machine', async () => {
    const { registry, revoked, urls } = await connectedRegistry();
    let removals = 0;
    transport.answers.set('remove_machine', () => {
      removals += 1;
      if (removals === 1) throw new Error('busy');
      return null;
    });
    await registry.remove('m1');
    expect(transport.calls.map((c) => c.command)).toEqual([
      'list_machines',
      'peek_machine',
      'remove_machine',
      'remove_machine',
    ]);
    expect(revoked).toEqual(['S1']);
    expect(urls).toEqual([`ws://127.0.0.1:41001/s/${TOKEN}/ws/control`]);
    expect(registry.machines).toEqual([]);
    expect(registry.states.m1).toBeUndefined();
  });

  it('a revoke that succeeded and two failed removals say so', async () => {
    const { registry } = await connectedRegistry();
    transport.answers.set('remove_machine', () => {
      throw new Error('disk full');
    });
    await expect(registry.remove('m1')).rejects.toThrow(REVOKED_BUT_NOT_REMOVED);
    expect(registry.machines.map((m) => m.id)).toEqual(['m1']);
  });

  it('a failed revoke still removes, and a second failure is reported in its own words', async () => {
    transport.answers.set('peek_machine', () => {
      throw new Error('no splice');
    });
    const registry = new MachineRegistry({
      transport,
      locals: [],
      peek: (() => Promise.reject(new Error('unused'))) as PeekRunner,
    });
    await registry.start();
    transport.emit('machine-state', { id: 'm1', state: 'connected' });
    transport.answers.set('remove_machine', () => {
      throw new Error('disk full');
    });
    await expect(registry.remove('m1')).rejects.toThrow('disk full');
    transport.answers.set('remove_machine', () => null);
    await registry.remove('m1');
    expect(registry.machines).toEqual([]);
  });
});

describe('local daemon install', () => {
  it('shares one install, forwards well-formed progress, and reveals the machine it created', async () => {
    const { locals, answers } = scriptedLocals();
    let finish: (v: unknown) => void = () => {};
    transport.answers.set(
      'install_local_daemon',
      () => new Promise((resolve) => (finish = resolve)),
    );
    const registry = new MachineRegistry({ transport, locals, hasLocalDaemon: true });
    void registry.start();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    const seen: unknown[] = [];
    const first = registry.installLocalDaemon('Debian', (p) => seen.push(p));
    const second = registry.installLocalDaemon('Debian');
    await vi.waitFor(() =>
      expect(transport.calls.some((c) => c.command === 'install_local_daemon')).toBe(true),
    );
    transport.emit('daemon-install', { phase: 'downloading', downloaded: 5, total: 'x' });
    transport.emit('daemon-install', { phase: 'sleeping' });
    finish({ version: '1.2.3' });
    await expect(first).resolves.toEqual({ version: '1.2.3' });
    await expect(second).resolves.toEqual({ version: '1.2.3' });
    expect(seen).toEqual([{ phase: 'downloading', downloaded: 5 }]);
    expect(transport.calls.filter((c) => c.command === 'install_local_daemon')).toHaveLength(1);
    expect(registry.machines.map((m) => m.id)).toEqual(['local', 'm1']);
    expect(transport.listening('daemon-install')).toBe(0);
  });
});

describe('local presence', () => {
  /** A control socket the test opens, fails or leaves silent; `closed` says whether the probe let go of it. */
  function probeOn(event: 'open' | 'error' | null, atMs: number, throws = false) {
    const socket = {
      binaryType: 'blob',
      readyState: 0,
      onopen: null,
      onmessage: null,
      onclose: null,
      onerror: null,
      send: () => {},
      closed: false,
      close() {
        this.closed = true;
      },
    } as SocketLike & { closed: boolean };
    const late = vi.fn();
    let answer: boolean | null = null;
    void probeLocalDaemon(
      {
        createSocket: () => {
          if (throws) throw new Error('no sockets here');
          return socket;
        },
        setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
        clearTimer: (h) => clearTimeout(h),
      },
      'ws://127.0.0.1:9700',
      late,
    ).then((yes) => (answer = yes));
    if (event !== null)
      setTimeout(() => (event === 'open' ? socket.onopen : socket.onerror)?.({}), atMs);
    return { socket, late, answer: () => answer };
  }

  it.each([
    // what the socket does, when, the answer, whether `late` is called
    { event: 'open', at: 300, answer: true, late: 0 },
    { event: 'error', at: 300, answer: false, late: 0 },
    // The page read the opening only after its own deadline: no in time, then late.
    { event: 'open', at: 2_500, answer: false, late: 1 },
    // Past the deadline the socket waits until the next probe is due, not beyond.
    { event: 'open', at: 7_100, answer: false, late: 0 },
    { event: null, at: 0, answer: false, late: 0 },
  ] as const)(
    'a socket that $event at $at ms answers $answer and calls late $late times',
    async (c) => {
      vi.useFakeTimers();
      const probe = probeOn(c.event, c.at);
      await vi.advanceTimersByTimeAsync(10_000);
      expect(probe.answer()).toBe(c.answer);
      expect(probe.late).toHaveBeenCalledTimes(c.late);
      expect(probe.socket.closed).toBe(true);
    },
  );

  it('a socket that cannot be made answers no at once', async () => {
    const probe = probeOn(null, 0, true);
    await Promise.resolve();
    expect(probe.answer()).toBe(false);
  });

  it('a late answer marks the daemon present before the next probe; after a stop it is ignored', async () => {
    vi.useFakeTimers();
    let probes = 0;
    const lates: (() => void)[] = [];
    const make = () =>
      new LocalPresence({
        probe: (late) => {
          probes += 1;
          lates.push(late);
          return Promise.resolve(false);
        },
        setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
        clearTimer: (h) => clearTimeout(h),
      });
    const presence = make();
    const seen = vi.fn();
    presence.subscribe(seen);
    await presence.start();
    expect(presence.present).toBe(false);
    lates[0]?.();
    expect(presence.present).toBe(true);
    expect(seen).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(probes).toBe(1);

    const stopped = make();
    await stopped.start();
    stopped.stop();
    lates[1]?.();
    expect(stopped.present).toBe(false);
  });

  it('probes again every 5 s while absent and ignores a late answer after stop', async () => {
    vi.useFakeTimers();
    let probes = 0;
    const pending: ((yes: boolean) => void)[] = [];
    const presence = new LocalPresence({
      probe: () => {
        probes += 1;
        return new Promise((resolve) => pending.push(resolve));
      },
      setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
      clearTimer: (h) => clearTimeout(h),
    });
    const started = presence.start();
    pending[0]?.(false);
    await started;
    expect(probes).toBe(1);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(probes).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(probes).toBe(2);
    presence.stop();
    pending[1]?.(true);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(presence.present).toBe(false);
    expect(probes).toBe(2);
  });
});

describe('the install target behind a local machine', () => {
  const native = {
    id: 'native',
    label: 'Linux',
    kind: 'native' as const,
    available: true,
    reason: '',
  };
  const wsl = {
    id: 'Ubuntu',
    label: 'WSL: Ubuntu',
    kind: 'wsl' as const,
    available: true,
    reason: '',
  };
  it.each<[string, boolean, string, string]>([
    [
      'off the Windows desktop the local machine is the native daemon, WSL listed or not',
      false,
      'local',
      'native',
    ],
    ['on the Windows desktop the local machine is the WSL one', true, 'local', 'Ubuntu'],
    [
      'on the Windows desktop the native daemon is its own machine',
      true,
      'local-windows',
      'native',
    ],
  ])('%s', (_name, windowsDesktop, id, target) => {
    const pick = localTargetFor(id, [wsl, native], windowsDesktop);
    expect(pick.kind === 'target' ? pick.target.id : pick.kind).toBe(target);
  });
});
