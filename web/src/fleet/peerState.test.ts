import { renderHook } from '@testing-library/react';
import type { DaemonInfo } from '../core/hello';
import { NO_CONNECTION, type MachineConnection } from '../machines/pool';
import type { MachineState } from '../core/types/machineState';
import { peerStateStep, usePeerState, type PeerMemory, type PeerStateInput } from './peerState';
import { sameClis } from './placement';

const hello = (machineId: string): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  machineId,
});
const tree = (signedIn: boolean): MachineState => ({
  workspaces: [],
  catalog: { claude: { command: {}, auth: { signed_in: signedIn } } },
});
const READY = { claude: { installed: true, signedIn: true } };
const OUT = { claude: { installed: true, signedIn: false } };

/** A live entry: connected, its tree arrived under its hello. */
function live(machineId: string, state: MachineState = tree(true)): MachineConnection {
  const daemon = hello(machineId);
  return {
    ...NO_CONNECTION,
    conn: 'connected',
    daemon,
    state,
    stateDaemon: daemon,
  } as MachineConnection;
}

/** The entry after a drop: the old tree and hello kept, redialling. */
function dropped(entry: MachineConnection, over: Partial<MachineConnection>): MachineConnection {
  return { ...entry, conn: 'reconnecting', ...over } as MachineConnection;
}

const input = (
  connections: Record<string, MachineConnection>,
  ids: Record<string, string> = { b: 'm_b' },
): PeerStateInput => ({
  machines: [{ id: 'a' }, { id: 'b' }],
  facadeId: 'a',
  ids,
  connections: { a: live('m_a'), ...connections },
});

/** Runs the reads in order and answers each one's summary of B. */
function run(steps: PeerStateInput[]) {
  let memory: PeerMemory | null = null;
  return steps.map((step) => {
    memory = peerStateStep(memory, step);
    return memory.answer.clis.b;
  });
}

describe('the peer CLI summaries', () => {
  const b = live('m_b');
  it.each([
    [
      'one failed redial keeps the summary, the second drops it',
      [
        b,
        dropped(b, { retry: { attempt: 1, delayMs: 500, at: 0 } }),
        dropped(b, { retry: { attempt: 2, delayMs: 1000, at: 0 }, daemon: null }),
        dropped(b, { retry: { attempt: 3, delayMs: 2000, at: 0 }, daemon: null }),
      ],
      [READY, READY, READY, undefined],
    ],
    [
      "the pool's failed connects count each failure",
      [
        b,
        dropped(b, { conn: 'disconnected', retry: { attempt: 1, delayMs: 500, at: 0 } }),
        dropped(b, { conn: 'disconnected', retry: { attempt: 2, delayMs: 1000, at: 0 } }),
      ],
      [READY, READY, undefined],
    ],
    [
      'a tree under the previous hello is not read after a redial',
      [
        // The new connection says hello; the pool still holds the old connection's tree.
        { ...b, state: tree(false), stateDaemon: hello('m_b') } as MachineConnection,
        { ...b, state: tree(false), stateDaemon: null } as MachineConnection,
      ],
      [undefined, undefined],
    ],
    [
      'a redial keeps the verified summary until the new tree arrives, then reads it',
      [b, { ...b, daemon: hello('m_b') } as MachineConnection, live('m_b', tree(false))],
      [READY, READY, OUT],
    ],
    ['a hello as another machine drops it at once', [b, { ...live('m_x') }], [READY, undefined]],
  ])('%s', (_case, entries, expected) => {
    expect(run(entries.map((entry) => input({ b: entry })))).toEqual(expected);
  });

  it.each([
    ['it leaves the pool', input({})],
    ['it is no longer confirmed', input({ b }, {})],
    ['it is confirmed as another id', input({ b }, { b: 'm_other' })],
  ])('drops the summary when %s', (_case, next) => {
    expect(run([input({ b }), next])).toEqual([READY, undefined]);
  });

  it("never reads the facade's own machine or an unconfirmed one", () => {
    const memory = peerStateStep(null, {
      machines: [{ id: 'a' }, { id: 'b' }, { id: 'c' }],
      facadeId: 'a',
      ids: { a: 'm_a', b: 'm_b' },
      connections: { a: live('m_a'), b: live('m_b'), c: live('m_c') },
    });
    expect(Object.keys(memory.answer.clis)).toEqual(['b']);
  });

  it('answers the same record while nothing in it changed, and reads an unchanged tree once', () => {
    const first = peerStateStep(null, input({ b }));
    // A new tree object with the same readiness, then the same tree again.
    const second = peerStateStep(first, input({ b: live('m_b', tree(true)) }));
    expect(second.answer).toBe(first.answer);
    const third = peerStateStep(second, input({ b: live('m_b', tree(false)) }));
    expect(third.answer).not.toBe(first.answer);
    expect(third.answer.clis.b).toEqual(OUT);
  });
});

describe('the peer state hook', () => {
  it('keeps the summary through one failed redial and answers the same record on a new render', () => {
    const b = live('m_b');
    const { result, rerender } = renderHook((props: PeerStateInput) => usePeerState(props), {
      initialProps: input({ b }),
    });
    const first = result.current;
    expect(first.clis.b).toEqual(READY);
    rerender(input({ b: dropped(b, { retry: { attempt: 2, delayMs: 1000, at: 0 } }) }));
    expect(result.current).toBe(first);
    rerender(input({ b: dropped(b, { retry: { attempt: 3, delayMs: 2000, at: 0 } }) }));
    expect(result.current.clis).toEqual({});
  });
});

describe('two CLI summaries', () => {
  it.each([
    [READY, { claude: { installed: true, signedIn: true } }, true],
    [READY, OUT, false],
    [READY, { ...READY, codex: { installed: true } }, false],
    [{ claude: { installed: true } }, { claude: { installed: true, signedIn: undefined } }, true],
    [undefined, undefined, true],
    [READY, undefined, false],
  ])('%j and %j are the same: %s', (a, b, same) => {
    expect(sameClis(a, b)).toBe(same);
  });
});
