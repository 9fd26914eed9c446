import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInfo } from '../core/hello';
import type { SocketDeps } from '../core/reconnectingSocket';
import { LOCAL_UPDATE_EVENT } from './localUpdate';
import type { PeekResult } from './peek';
import type { Machine } from './records';
import {
  browserRefreshDeps,
  RESTART_SETTLE_MS,
  useMachineRefresh,
  type MachineRefreshDeps,
  type SeenListener,
} from './refresh';
import { fakeTransport, type FakeTransport } from './testTransport';
import { machineUpdateNote, type UpdateOutcome } from './versionRows';

const route = vi.hoisted(() => ({ value: 'peek' as 'peek' | 'native' | 'administrator' }));
vi.mock('./nativeAdmin', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./nativeAdmin')>()),
  localUpdateRoute: () => Promise.resolve(route.value),
}));

const hello: DaemonInfo = { name: 'tarvod/1.1.0', protocol: 2, build: { version: '1.1.0' } };
const ANSWER: PeekResult = { ok: true, info: hello };
const SILENT: PeekResult = { ok: false, reason: 'unreachable' };

const machine = (id: string, port: number): Machine => ({
  id,
  name: id,
  host: '127.0.0.1',
  port,
  caFingerprint: id === 'local' ? '' : 'sha256:aa',
});
const MACHINES = [machine('local', 7001), machine('paired', 7002)];

interface Fake {
  deps: MachineRefreshDeps;
  peeks: string[];
  waits: number[];
  /** What each next peek answers; a function answers later. */
  answers: (PeekResult | (() => Promise<PeekResult>))[];
  updates: string[];
}

function fake(update: UpdateOutcome = { ok: true }): Fake {
  const f: Fake = { peeks: [], waits: [], answers: [], updates: [], deps: null as never };
  f.deps = {
    peek: (url) => {
      f.peeks.push(url);
      const next = f.answers.shift() ?? ANSWER;
      return typeof next === 'function' ? next() : Promise.resolve(next);
    },
    openPeekBase: (id) => Promise.resolve(`ws://127.0.0.1:9/${id}`),
    transport: null,
    update: (url) => {
      f.updates.push(url);
      return Promise.resolve(update);
    },
    restart: (url) => {
      f.updates.push(url);
      return Promise.resolve(update);
    },
    updateLocal: () => {
      f.updates.push('native');
      return Promise.resolve(update);
    },
    wait: (ms) => {
      f.waits.push(ms);
      return new Promise((resolve) => setTimeout(resolve, ms));
    },
    now: () => 5,
  };
  return f;
}

function mount(f: Fake, onSeen: SeenListener = () => {}, machines = MACHINES) {
  return renderHook(() => useMachineRefresh(machines, onSeen, f.deps));
}

const flush = () => act(async () => {});
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  route.value = 'peek';
});
afterEach(() => vi.useRealTimers());

describe('the check round', () => {
  it('opens one connection per machine for a double Refresh', async () => {
    const f = fake();
    const seen = vi.fn();
    const { result } = mount(f, seen);
    act(() => {
      result.current.refresh();
      result.current.refresh();
    });
    expect(result.current.reach).toEqual({ local: 'checking', paired: 'checking' });
    await flush();
    expect(f.peeks).toEqual([
      'ws://127.0.0.1:7001/ws/control',
      'ws://127.0.0.1:9/paired/ws/control',
    ]);
    expect(seen).toHaveBeenCalledWith('paired', hello, 5);
    expect(result.current.reach).toEqual({});
    expect(result.current.busy).toBe(false);
  });

  it('says "cannot check from here" of a paired machine in a plain browser', async () => {
    const f = fake();
    f.deps = { ...f.deps, openPeekBase: null };
    const { result } = mount(f);
    act(() => result.current.refresh());
    await flush();
    expect(result.current.reach).toEqual({ paired: 'unavailable' });
    expect(result.current.canUpdate('paired')).toBe(false);
    expect(result.current.canUpdate('local')).toBe(true);
  });
});

describe('an update', () => {
  it('waits out a running round, then runs', async () => {
    const f = fake();
    let answer: (r: PeekResult) => void = () => {};
    f.answers.push(() => new Promise((resolve) => (answer = resolve)));
    const { result } = mount(f, () => {}, [MACHINES[0]!]);
    act(() => result.current.refresh());
    act(() => result.current.updateMachine('local'));
    await advance(1_000);
    expect(f.updates).toEqual([]);
    await act(async () => answer(ANSWER));
    await advance(250);
    expect(f.updates).toEqual(['ws://127.0.0.1:7001/ws/control']);
  });

  it('does nothing when the round hangs past 30 seconds', async () => {
    const f = fake();
    f.answers.push(() => new Promise(() => {}));
    const { result } = mount(f, () => {}, [MACHINES[0]!]);
    act(() => result.current.refresh());
    act(() => result.current.updateMachine('local'));
    await advance(31_000);
    expect(f.updates).toEqual([]);
    expect(result.current.updating).toEqual({});
  });

  it('reads "Updated" once a restarted daemon answers at the third further check', async () => {
    const f = fake();
    f.answers.push(SILENT, SILENT, SILENT, ANSWER);
    const seen = vi.fn();
    const { result } = mount(f, seen, [MACHINES[1]!]);
    act(() => result.current.updateMachine('paired'));
    await flush();
    expect(machineUpdateNote(result.current.updating.paired)).toBe('Starting');
    await advance(RESTART_SETTLE_MS + 2_000 + 4_000 + 8_000);
    expect(f.waits).toEqual([4_000, 2_000, 4_000, 8_000]);
    expect(machineUpdateNote(result.current.updating.paired)).toBe('Updated');
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('ends unconfirmed when the daemon never answers, until the next round', async () => {
    const f = fake();
    f.answers.push(...Array<PeekResult>(7).fill(SILENT));
    const { result } = mount(f, () => {}, [MACHINES[1]!]);
    act(() => result.current.restartMachine('paired'));
    await advance(120_000);
    expect(machineUpdateNote(result.current.updating.paired)).toBe(
      'restarted, but it has not answered yet',
    );
    expect(result.current.reach).toEqual({ paired: 'unreachable' });
    act(() => result.current.refresh());
    await flush();
    expect(machineUpdateNote(result.current.updating.paired)).toBe('Restarted');
  });

  it('takes the native route without the settle and reads "Updated" though the check fails', async () => {
    route.value = 'native';
    const f = fake();
    f.answers.push(SILENT);
    const { result } = mount(f, () => {}, [machine('local-windows', 9702)]);
    act(() => result.current.updateMachine('local-windows'));
    await flush();
    expect(f.updates).toEqual(['native']);
    expect(f.waits).toEqual([]);
    expect(machineUpdateNote(result.current.updating['local-windows'])).toBe('Updated');
  });

  it('refuses an administrator daemon without a connection and keeps it out of Update', async () => {
    route.value = 'administrator';
    const f = fake();
    const { result } = mount(f, () => {}, [machine('local-windows', 9702)]);
    act(() => result.current.updateMachine('local-windows'));
    await flush();
    expect(f.updates).toEqual([]);
    expect(machineUpdateNote(result.current.updating['local-windows'])).toBe(
      'not available for administrator daemons yet',
    );
    expect(result.current.canUpdate('local-windows')).toBe(false);
  });

  it('settles a refusal with the daemon message', async () => {
    const f = fake({ ok: false, reason: 'refused', message: 'invalid_state' });
    const { result } = mount(f, () => {}, [MACHINES[1]!]);
    act(() => result.current.updateMachine('paired'));
    await flush();
    expect(machineUpdateNote(result.current.updating.paired)).toBe('invalid_state');
    expect(f.waits).toEqual([]);
  });
});

describe("this computer's native update through the shell", () => {
  const snap = (revision: number, phase: string, more: Record<string, unknown> = {}) => ({
    operationId: 'op-1',
    revision,
    phase,
    expectedVersion: '0.901.0',
    ...more,
  });
  const LOCAL = machine('local-windows', 9702);
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).__TARVO_IPC__;
  });

  /** The runner over the page's own native deps; its checks of the daemon answer nothing. */
  function native(transport: FakeTransport, row = LOCAL) {
    const deps: MachineRefreshDeps = {
      ...browserRefreshDeps(null, transport, {} as SocketDeps),
      peek: () => Promise.resolve(SILENT),
    };
    return renderHook(() => useMachineRefresh([row], () => {}, deps));
  }

  it('reads "Downloading", then "Restarting; reconnecting", then "Updated"', async () => {
    route.value = 'native';
    const transport = fakeTransport({
      local_daemon_update_status: () => null,
      update_local_daemon: () => snap(1, 'checking'),
    });
    const { result } = native(transport);
    await flush();
    act(() => result.current.updateMachine(LOCAL.id));
    await flush();
    const note = () => machineUpdateNote(result.current.updating[LOCAL.id]);
    expect(note()).toBe('Downloading');
    await act(async () => transport.emit(LOCAL_UPDATE_EVENT, snap(2, 'shutting_down')));
    expect(note()).toBe('Restarting; reconnecting');
    await act(async () => transport.emit(LOCAL_UPDATE_EVENT, snap(3, 'verifying')));
    expect(note()).toBe('Restarting; reconnecting');
    await act(async () =>
      transport.emit(LOCAL_UPDATE_EVENT, snap(4, 'complete', { version: '0.901.0' })),
    );
    await flush();
    expect(note()).toBe('Updated');
    expect(transport.calls.map((c) => c.command)).toEqual([
      'local_daemon_update_status',
      'update_local_daemon',
    ]);
  });

  // On Linux the local machine's row follows it; the Windows daemon's row does on any platform.
  it.each([
    ['local-windows', false],
    ['local', true],
  ] as const)(
    'the row %s follows an operation already running when it mounts',
    async (id, shell) => {
      const scope = globalThis as Record<string, unknown>;
      if (shell) scope.__TARVO_IPC__ = {};
      const transport = fakeTransport({ local_daemon_update_status: () => snap(3, 'starting') });
      const { result } = native(transport, machine(id, 9700));
      await flush();
      delete scope.__TARVO_IPC__;
      const note = () => machineUpdateNote(result.current.updating[id]);
      expect(note()).toBe('Restarting; reconnecting');
      expect(result.current.updateBusy).toBe(true);
      await act(async () =>
        transport.emit(LOCAL_UPDATE_EVENT, snap(4, 'refused', { message: 'no room left' })),
      );
      await flush();
      expect(note()).toBe('no room left');
      expect(transport.calls.map((c) => c.command)).toEqual(['local_daemon_update_status']);
    },
  );

  it("the local machine's row follows nothing unless the page runs in the Linux shell", async () => {
    const transport = fakeTransport({ local_daemon_update_status: () => snap(3, 'starting') });
    const { result } = native(transport, machine('local', 9700));
    await flush();
    expect(result.current.updating).toEqual({});
    expect(transport.calls).toEqual([]);
  });

  it('shows nothing after a reload when no operation runs', async () => {
    const transport = fakeTransport({ local_daemon_update_status: () => null });
    const { result } = native(transport);
    await flush();
    expect(result.current.updating).toEqual({});
    expect(result.current.updateBusy).toBe(false);
  });
});
