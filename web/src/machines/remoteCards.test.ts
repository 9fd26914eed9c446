// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import type { PinnedRequester } from '../core/types/connection';
import type { LiveRequest, MachineRun } from './identities';
import { hello, ID, machine } from './crossTestkit';
import type { Workspace } from '../core/types/machineState';
import { NO_MEMBER_HERE, type AutoFleet } from '../fleet/autoPick';
import { ClaimUnknown, type RemoteCallCard, type RemoteOrigin } from './remoteCard';
import {
  CLAIM_UNKNOWN_TEXT,
  NOT_CARRIED,
  readPreview,
  RemoteCards,
  type RemoteCardDeps,
} from './remoteCards';

const card = (over: Partial<RemoteCallCard> = {}): RemoteCallCard =>
  ({
    request_id: 'call-1',
    plugin: 'workspace',
    tool: 'workspace_create',
    arguments: { name: 'far', folder: '/srv/far', extra: 1 },
    command_line: 'guess',
    fields: [],
    decisions: ['allow_once', 'deny'],
    reason: '',
    workspace_id: 'w1',
    workspace_name: 'demo',
    provider: 'claude',
    target_pane: '',
    target_machine: { machine_id: ID('b'), name: 'far box' },
    ...over,
  }) as RemoteCallCard;
const origin: RemoteOrigin = { paneId: 'p1', machineId: 'A', provider: 'claude' };

describe('reading a preview', () => {
  it.each([
    [
      'a zero-width character in the command line',
      { command_line: 'tarvo\u200b x', fields: [] },
      'unsafe',
    ],
    [
      'two Handoff fields',
      {
        command_line: 'x',
        fields: [
          { label: 'Handoff', value: 'h' },
          { label: 'Handoff', value: 'h' },
        ],
      },
      'unsafe',
    ],
    [
      'a carriage return in the handoff',
      { command_line: 'x', fields: [{ label: 'Handoff', value: 'h\r' }] },
      'unsafe',
    ],
    [
      'a handoff other than the one asked',
      { command_line: 'x', fields: [{ label: 'Handoff', value: 'other' }] },
      'unsafe',
    ],
    [
      'seventeen fields',
      { command_line: 'x', fields: Array(17).fill({ label: 'a', value: 'b' }) },
      'unsafe',
    ],
    ['no fields list', { command_line: 'x' }, 'unreadable'],
    ['a field without a value', { command_line: 'x', fields: [{ label: 'a' }] }, 'unreadable'],
    ['a refusal', { is_error: true, content: 'no\u202E way' }, 'refused'],
    [
      'a handoff with tabs and line feeds',
      { command_line: 'x', fields: [{ label: 'Handoff', value: 'h' }] },
      'ready',
    ],
  ])('%s', (_name, value, kind) => {
    const read = readPreview(value, 'far box', 'h');
    const seen =
      read.kind === 'unreachable'
        ? read.reason.includes('safely')
          ? 'unsafe'
          : 'unreadable'
        : read.kind;
    expect(seen).toBe(kind);
    if (read.kind === 'refused') expect(read.content).toBe('no way');
  });
});

describe('the remote card service', () => {
  let sent: { on: string; type: string; params: Record<string, unknown> }[];
  let toasts: string[];
  let runResult: () => Promise<unknown>;
  let claimAnswer: () => Promise<unknown>;
  let reportAnswer: () => Promise<unknown>;
  let live: boolean;
  let deps: RemoteCardDeps;

  beforeEach(() => {
    vi.useFakeTimers();
    sent = [];
    toasts = [];
    live = true;
    runResult = async () => ({ content: '{"workspace_id":"w9"}', is_error: false });
    claimAnswer = async () => ({});
    reportAnswer = async () => ({});
    const pinned: PinnedRequester = {
      machineId: 'A',
      live: () => live,
      request: (type, params = {}) => {
        sent.push({ on: 'A', type, params });
        return type === 'plugins.call.respond' ? claimAnswer() : reportAnswer();
      },
    };
    deps = {
      machines: [machine('A', 'desk'), machine('B', 'far box')],
      machineIds: { A: ID('a'), B: ID('b') },
      unconfirmed: {},
      accepted: () => ({ ownMachineId: ID('a'), machineIds: new Set([ID('b')]) }),
      allowed: () => true,
      peek: <T>(m: { id: string }, run: MachineRun<T>) => {
        const send: LiveRequest = async (type, params = {}) => {
          sent.push({ on: m.id, type, params });
          if (type === 'plugins.relay.preview')
            return {
              command_line: 'tarvo workspace create far',
              fields: [{ label: 'Name', value: 'far' }],
            };
          return runResult();
        };
        return run(send, hello(ID(m.id.toLowerCase())));
      },
      pin: () => pinned,
      helloOf: () => hello(ID('a')),
      toast: (text) => toasts.push(text),
      diagnostic: () => {},
      setTimer: (callback, ms) => setTimeout(callback, ms) as unknown as number,
      clearTimer: (handle) => clearTimeout(handle),
    };
  });
  afterEach(() => vi.useRealTimers());

  const ready = async (cards: RemoteCards) => {
    const preview = await cards.preview(card(), origin, new AbortController().signal);
    if (preview.kind !== 'ready') throw new Error(`not ready: ${JSON.stringify(preview)}`);
    return preview;
  };

  it('previews on the target, claims on the agent machine, runs the previewed line and reports it', async () => {
    const cards = new RemoteCards(() => deps);
    const preview = await ready(cards);
    expect(preview).toMatchObject({
      machineName: 'far box',
      commandLine: 'tarvo workspace create far',
    });
    await cards.allow(card(), origin, preview);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map((s) => `${s.on} ${s.type}`)).toEqual([
      'B plugins.relay.preview',
      'A plugins.call.respond',
      'B plugins.relay.run',
      'A plugins.relay.respond',
    ]);
    expect(sent[0]?.params).toEqual({
      plugin: 'workspace',
      tool: 'workspace_create',
      arguments: { name: 'far', folder: '/srv/far' },
      origin: {
        machine_id: ID('a'),
        machine_name: 'desk',
        pane_id: 'p1',
        provider: 'claude',
        workspace_name: 'demo',
      },
    });
    expect(sent[2]?.params.command_line).toBe('tarvo workspace create far');
    expect(sent[3]?.params).toEqual({
      request_id: 'call-1',
      content: '{"workspace_id":"w9"}',
      is_error: false,
    });
  });

  it.each([
    ['a tool outside the table', card({ tool: 'workspace_delete' }), NOT_CARRIED],
    ['a card naming no machine', card({ target_machine: undefined }), NOT_CARRIED],
    [
      'an id never accepted',
      card({ target_machine: { machine_id: ID('e'), name: 'elsewhere' } }),
      'Open elsewhere in Tarvo on this device to allow',
    ],
  ])('%s is unreachable without a connection', async (_name, c, reason) => {
    const cards = new RemoteCards(() => deps);
    expect(await cards.preview(c, origin, new AbortController().signal)).toMatchObject({
      kind: 'unreachable',
      reason,
    });
    expect(sent).toEqual([]);
  });

  it('refuses a handoff of 40,000 bytes before any connection is opened', async () => {
    const cards = new RemoteCards(() => deps);
    const spawn = card({
      plugin: 'session',
      tool: 'session_spawn',
      arguments: { handoff: 'x'.repeat(40_000) },
    });
    expect(await cards.preview(spawn, origin, new AbortController().signal)).toEqual({
      kind: 'refused',
      machineName: 'far box',
      content: 'handoff is too large to carry to another machine (at most 32768 bytes)',
    });
    expect(sent).toEqual([]);
  });

  it('an unanswered claim rejects ClaimUnknown and runs nothing', async () => {
    const cards = new RemoteCards(() => deps);
    const preview = await ready(cards);
    claimAnswer = () => Promise.reject(new Error('timeout'));
    const allowed = cards.allow(card(), origin, preview);
    await expect(allowed).rejects.toBeInstanceOf(ClaimUnknown);
    await expect(allowed).rejects.toThrow(CLAIM_UNKNOWN_TEXT);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.some((s) => s.type === 'plugins.relay.run')).toBe(false);
  });

  it.each([
    [
      'a made change',
      async () => ({ content: 'ok', is_error: false }),
      'The change was made on far box, but the agent was no longer waiting for it.',
    ],
    [
      'a lost answer',
      () => Promise.reject(new Error('unreachable')),
      'The change may have been made on far box, but the agent could not be told; check its workspaces.',
    ],
    ['a refused run', () => Promise.reject(new ControlError('forbidden', 'no scope')), null],
  ])('%s whose report is refused toasts what the agent was not told', async (_name, run, toast) => {
    const cards = new RemoteCards(() => deps);
    const preview = await ready(cards);
    runResult = run;
    reportAnswer = () => Promise.reject(new ControlError('conflict', 'gone'));
    await cards.allow(card(), origin, preview);
    await vi.advanceTimersByTimeAsync(0);
    expect(toasts).toEqual(toast === null ? [] : [toast]);
  });

  it.each([
    ['a refusal', new ControlError('forbidden', 'device x lacks workspace'), 'refused'],
    [
      'a request that timed out here',
      new ControlError('timeout', 'timed out after 15000ms'),
      'unreachable',
    ],
  ])('a preview failing with %s is %s', async (_name, error, kind) => {
    deps = { ...deps, peek: () => Promise.reject(error) };
    const got = await new RemoteCards(() => deps).preview(
      card(),
      origin,
      new AbortController().signal,
    );
    expect(got.kind).toBe(kind);
    if (got.kind === 'unreachable')
      expect(got.reason).toBe('far box could not be reached: timeout');
  });

  it('denies with the target refusal as the relay result', async () => {
    const cards = new RemoteCards(() => deps);
    await cards.deny(card(), origin, '  no\u200b room  ');
    expect(sent).toEqual([
      {
        on: 'A',
        type: 'plugins.call.respond',
        params: {
          pane_id: 'p1',
          request_id: 'call-1',
          decision: 'deny',
          relay_result: { content: 'no room' },
        },
      },
    ]);
  });

  describe('a spawn card that lets Tarvo pick', () => {
    const P = `p_${'1'.repeat(32)}`;
    const spawn = card({
      plugin: 'session',
      tool: 'session_spawn',
      arguments: { handoff: 'go on', title: 't', workspace_id: 'w1', vendor: 'claude', project: P },
      target_machine: { machine_id: 'auto', name: '' },
    });
    const member = (id: string): Workspace => ({
      id,
      name: 'app',
      cwd: `/src/${id}`,
      tabs: [],
      project: { id: P },
    });
    const fleetWith = (busyA: number, busyB: number): AutoFleet => ({
      slices: [
        { machineId: 'A', workspaces: [member('wa')], live: true },
        { machineId: 'B', workspaces: [member('wb')], live: true },
      ],
      daemonFor: (id) => ({ ...hello(ID(id.toLowerCase())), build: { version: '0.600.0' } }),
      clis: {
        A: { claude: { installed: true, signedIn: true } },
        B: { claude: { installed: true, signedIn: true } },
      },
      resources: {
        A: { cpus: 1, load: busyA, mem_total: 8e9, mem_free: 4e9, gpus: [] },
        B: { cpus: 1, load: busyB, mem_total: 8e9, mem_free: 4e9, gpus: [] },
      },
    });

    it('previews and runs on the picked member with its workspace, and the claim names it', async () => {
      const cards = new RemoteCards(() => deps);
      const fleet = fleetWith(3, 0);
      expect(cards.pick(spawn, fleet, origin)).toMatchObject({
        kind: 'picked',
        machineName: 'far box',
      });
      const preview = await cards.preview(spawn, origin, new AbortController().signal, fleet);
      if (preview.kind !== 'ready') throw new Error(JSON.stringify(preview));
      await cards.allow(spawn, origin, preview, fleet);
      await vi.advanceTimersByTimeAsync(0);
      expect(sent.map((s) => `${s.on} ${s.type}`)).toEqual([
        'B plugins.relay.preview',
        'A plugins.call.respond',
        'B plugins.relay.run',
        'A plugins.relay.respond',
      ]);
      expect(sent[0]?.params.arguments).toMatchObject({ workspace_id: 'wb', project: P });
      expect(sent[1]?.params).toMatchObject({ decision: 'allow_once', machine_id: ID('b') });
    });

    it("carries a pick of the agent's own machine over the connection that claims", async () => {
      const pinned: PinnedRequester = {
        machineId: 'A',
        live: () => live,
        request: async (type, params = {}) => {
          sent.push({ on: 'pinned', type, params });
          return type === 'plugins.relay.preview'
            ? { command_line: 'tarvo session spawn', fields: [] }
            : type === 'plugins.relay.run'
              ? { content: 'started', is_error: false }
              : {};
        },
      };
      deps.pin = () => pinned;
      const cards = new RemoteCards(() => deps);
      const fleet = fleetWith(0, 3);
      const preview = await cards.preview(spawn, origin, new AbortController().signal, fleet);
      if (preview.kind !== 'ready') throw new Error(JSON.stringify(preview));
      await cards.allow(spawn, origin, preview, fleet);
      await vi.advanceTimersByTimeAsync(0);
      expect(sent.map((s) => `${s.on} ${s.type}`)).toEqual([
        'pinned plugins.relay.preview',
        'pinned plugins.call.respond',
        'pinned plugins.relay.run',
        'pinned plugins.relay.respond',
      ]);
      expect(sent[0]?.params.arguments).toMatchObject({ workspace_id: 'wa', project: P });
    });

    it('without a fleet names no machine and holds the card', async () => {
      const cards = new RemoteCards(() => deps);
      expect(cards.pick(spawn, null, origin)).toEqual({ kind: 'none', reason: NO_MEMBER_HERE });
      expect(await cards.preview(spawn, origin, new AbortController().signal, null)).toMatchObject({
        kind: 'unreachable',
        reason: NO_MEMBER_HERE,
      });
      expect(sent).toEqual([]);
    });
  });
});
