// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import {
  MAX_RELAY_CONTENT_BYTES,
  ReadRelay,
  RELAY_DEADLINE_MS,
  readRequest,
  rememberSwitch,
  resolveTarget,
  setSwitch,
  switchOf,
  SWITCH_OFF_TEXT,
  type RelayAnswer,
  type RelayDeps,
  type RelayResponder,
} from './crossMachine';
import type { LiveRequest, MachineRun } from './identities';
import type { DaemonInfo } from '../core/hello';
import { hello, ID, machine } from './crossTestkit';

const event = (over: Record<string, unknown> = {}) => ({
  type: 'event',
  event: 'plugin.relay.requested',
  request_id: 'r1',
  plugin: 'workspace',
  tool: 'workspace_list',
  arguments: {},
  machine_id: ID('b'),
  origin: { machine_id: ID('a'), machine_name: 'desk', pane_id: 'p1' },
  ...over,
});

describe('reading the event', () => {
  it.each([
    ['another tool', { tool: 'workspace_create' }],
    ['another plugin', { plugin: 'session' }],
    ['a 65-character request id', { request_id: 'r'.repeat(65) }],
    ['no request id', { request_id: '' }],
    ['a get without a workspace id', { tool: 'workspace_get', arguments: {} }],
    [
      'a 65-character workspace id',
      { tool: 'workspace_get', arguments: { workspace_id: 'w'.repeat(65) } },
    ],
    ['an origin that is no object', { origin: 'desk' }],
  ])('drops %s', (_name, over) => {
    expect(readRequest(event(over))).toBeNull();
  });

  it('rebuilds the arguments from the tool alone and keeps only the origin keys, made safe', () => {
    const read = readRequest(
      event({
        tool: 'workspace_get',
        arguments: { workspace_id: 'w1', folder: '/etc', extra: true },
        origin: {
          machine_id: ID('a'),
          machine_name: 'evil\u202Eexe.txt',
          pane_id: '  ',
          note: 'x',
        },
      }),
    );
    expect(read).toEqual({
      requestId: 'r1',
      tool: 'workspace_get',
      arguments: { workspace_id: 'w1' },
      machineId: ID('b'),
      origin: { machine_id: ID('a'), machine_name: 'evilexe.txt' },
    });
    expect(readRequest(event({ arguments: { workspace_id: 'w1' } }))?.arguments).toEqual({});
  });
});

const machines = [machine('A', 'desk'), machine('B', 'build box'), machine('C', 'spare')];
const baseTargets = {
  machines,
  machineIds: { A: ID('a'), B: ID('b'), C: ID('c') } as Record<string, string>,
  unconfirmed: {},
  accepted: () => ({ ownMachineId: ID('a'), machineIds: new Set([ID('b'), ID('c'), ID('d')]) }),
};

describe('resolveTarget', () => {
  it.each([
    [
      'an unconfirmed machine bound to the id, before anything else',
      { unconfirmed: { C: { machineId: null, fingerprint: null, boundMachineId: ID('z') } } },
      ID('z'),
      'unconfirmed',
    ],
    ['an empty id', {}, '', 'unaccepted'],
    ['nothing accepted', { accepted: () => null }, ID('b'), 'unaccepted'],
    ['an id the asker never accepted', {}, ID('e'), 'unaccepted'],
    ['the asker itself', {}, ID('a'), 'unaccepted'],
    [
      'an id two machines claim',
      { machineIds: { A: ID('a'), B: ID('b'), C: ID('b') } },
      ID('b'),
      'clash',
    ],
    ['an accepted id no machine here holds', {}, ID('d'), 'missing'],
    ['the machine holding it', {}, ID('b'), 'found'],
  ])('%s is "%s"', (_name, over, id, kind) => {
    expect(resolveTarget(id, { ...baseTargets, ...over }, 'A').kind).toBe(kind);
  });
});

describe('the switch store', () => {
  it('files a hello literally off, an absent value on, and leaves the unknown absent', () => {
    let map = rememberSwitch({}, 'A', { ...hello(ID('a')), crossMachineAgents: false });
    map = rememberSwitch(map, 'B', hello(ID('b')));
    expect([switchOf(map, 'A'), switchOf(map, 'B'), switchOf(map, 'C')]).toEqual([
      false,
      true,
      undefined,
    ]);
    expect(setSwitch(map, 'B', true)).toBe(map);
  });
});

describe('the relay', () => {
  let answers: RelayAnswer[];
  let peeks: string[];
  let runHello: DaemonInfo | null;
  let runResult: () => Promise<unknown>;
  let allowed: boolean;
  let deps: RelayDeps;
  let diagnostics: unknown[];

  beforeEach(() => {
    vi.useFakeTimers();
    answers = [];
    peeks = [];
    diagnostics = [];
    allowed = true;
    runHello = null;
    runResult = async () => ({ content: '[]', is_error: false });
    deps = {
      ...baseTargets,
      allowed: () => allowed,
      peek: <T>(m: { id: string }, run: MachineRun<T>) => {
        peeks.push(m.id);
        const send: LiveRequest = async (type, params) => {
          peeks.push(`${type} ${JSON.stringify(params)}`);
          return runResult();
        };
        return run(send, runHello ?? hello(deps.machineIds[m.id]));
      },
      diagnostic: (_code, error) => diagnostics.push(error),
      setTimer: (callback, ms) => setTimeout(callback, ms) as unknown as number,
      clearTimer: (handle) => clearTimeout(handle),
    };
  });
  afterEach(() => vi.useRealTimers());

  const responder = (machineId = 'A', live = () => true): RelayResponder => ({
    live,
    machineId,
    respond: async (answer) => {
      answers.push(answer);
    },
  });

  it('runs the read on the target and answers on the asking connection', async () => {
    const relay = new ReadRelay(() => deps);
    await relay.handle(event(), responder());
    expect(peeks).toEqual([
      'B',
      `plugins.relay.run ${JSON.stringify({
        plugin: 'workspace',
        tool: 'workspace_list',
        arguments: {},
        origin: { machine_id: ID('a'), machine_name: 'desk', pane_id: 'p1' },
      })}`,
    ]);
    expect(answers).toEqual([{ request_id: 'r1', content: '[]', is_error: false }]);
  });

  it.each([
    ['the switch off', () => (allowed = false), SWITCH_OFF_TEXT, false],
    [
      'the switch off, its report gone with it',
      () => {
        allowed = false;
        deps = { ...deps, accepted: () => null };
      },
      SWITCH_OFF_TEXT,
      false,
    ],
    [
      'a hello without a machine id',
      () => (runHello = hello()),
      'build box runs an older Tarvo daemon that cannot take requests from other machines; update it',
      true,
    ],
    [
      'a hello naming another machine',
      () => (runHello = hello(ID('c'))),
      `machine ${ID('b')} answered as another machine; open it in Tarvo to refresh`,
      true,
    ],
    [
      'a result of 300 KiB',
      () => (runResult = async () => ({ content: 'x'.repeat(300 * 1024), is_error: false })),
      'build box answered with more than 256 KiB, which cannot be carried back',
      true,
    ],
    [
      'a result of no shape',
      () => (runResult = async () => ({ content: 1 })),
      'build box answered in a shape this Tarvo window cannot read',
      true,
    ],
    [
      'a refusal',
      () =>
        (runResult = async () =>
          Promise.reject(new ControlError('forbidden', 'device x lacks workspace'))),
      'device x lacks workspace',
      true,
    ],
  ])('%s answers an error', async (_name, arrange, content, peeked) => {
    arrange();
    await new ReadRelay(() => deps).handle(event(), responder());
    expect(answers).toEqual([{ request_id: 'r1', content, is_error: true }]);
    expect(peeks.length > 0).toBe(peeked);
    expect(peeks.some((p) => p.startsWith('plugins.relay.run'))).toBe(
      peeked && !content.includes('older') && !content.includes('another machine'),
    );
  });

  it('answers a fifth carry, and a third towards one machine, busy without a peek', async () => {
    runResult = () => new Promise(() => {});
    const relay = new ReadRelay(() => deps);
    void relay.handle(event({ request_id: 'b1' }), responder());
    void relay.handle(event({ request_id: 'b2' }), responder());
    await relay.handle(event({ request_id: 'b3' }), responder());
    expect(answers).toEqual([
      {
        request_id: 'b3',
        content: 'this Tarvo window is busy relaying to build box; try again',
        is_error: true,
      },
    ]);
    void relay.handle(event({ request_id: 'c1', machine_id: ID('c') }), responder());
    void relay.handle(event({ request_id: 'c2', machine_id: ID('c') }), responder());
    const before = peeks.filter((p) => p === 'B' || p === 'C').length;
    await relay.handle(event({ request_id: 'c3', machine_id: ID('c') }), responder());
    expect(answers.at(-1)?.content).toBe('this Tarvo window is busy relaying to spare; try again');
    deps = {
      ...deps,
      machines: [...machines, machine('D', 'fourth')],
      machineIds: { ...deps.machineIds, D: ID('d') },
    };
    await relay.handle(event({ request_id: 'd1', machine_id: ID('d') }), responder());
    expect(answers.at(-1)?.content).toBe('this Tarvo window is busy relaying to fourth; try again');
    expect(peeks.filter((p) => p === 'B' || p === 'C').length).toBe(before);
    await vi.advanceTimersByTimeAsync(RELAY_DEADLINE_MS);
    expect(
      answers.filter((a) => a.content === 'build box could not be reached: timeout'),
    ).toHaveLength(2);
  });

  it('carries one request id from two machines, and drops a repeat from the same one', async () => {
    const releases: (() => void)[] = [];
    runResult = () =>
      new Promise((resolve) => releases.push(() => resolve({ content: 'ok', is_error: false })));
    const relay = new ReadRelay(() => deps);
    const fromA = relay.handle(event(), responder('A'));
    void relay.handle(event(), responder('A'));
    const accepted = () => ({ ownMachineId: ID('c'), machineIds: new Set([ID('b')]) });
    deps = { ...deps, accepted };
    const fromC = relay.handle(event(), responder('C'));
    await vi.advanceTimersByTimeAsync(0);
    for (const release of releases) release();
    await Promise.all([fromA, fromC]);
    expect(peeks.filter((p) => p === 'B')).toHaveLength(2);
    expect(answers).toHaveLength(2);
  });

  it.each([
    ['a machine the asker never accepted', event({ machine_id: ID('e') }), responder()],
    ['the asker itself', event({ machine_id: ID('a') }), responder()],
    ['a responder no longer live', event(), responder('A', () => false)],
  ])('ignores %s without an answer', async (_name, e, r) => {
    await new ReadRelay(() => deps).handle(e, r);
    expect(answers).toEqual([]);
    expect(peeks).toEqual([]);
  });

  it('keeps a conflict quiet and records any other failed answer', async () => {
    const relay = new ReadRelay(() => deps);
    const refusing = (error: unknown): RelayResponder => ({
      live: () => true,
      machineId: 'A',
      respond: () => Promise.reject(error),
    });
    await relay.handle(event(), refusing(new ControlError('conflict', 'answered')));
    expect(diagnostics).toEqual([]);
    await relay.handle(event(), refusing(new Error('gone')));
    expect(diagnostics).toHaveLength(1);
    expect(MAX_RELAY_CONTENT_BYTES).toBe(262_144);
  });
});
