import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ClaimUnknown,
  RemoteCardContext,
  type RemoteCardApi,
  type RemotePreview,
} from '../../machines/remoteCard';
import { call } from './cardsTestkit';
import { NO_CARRIER, type PluginCallRequest } from './grantConfirm';
import {
  NO_PICK,
  ONCE_ONLY,
  REASK_MS,
  machineRowText,
  swapMachineRow,
  useRemotePreview,
} from './useRemotePreview';

const FAR = { machine_id: 'm2', name: 'far' };
const remote = (extra: Partial<PluginCallRequest> = {}) =>
  call({ target_machine: FAR, arguments: { cmd: 'ls' }, ...extra });

const READY: RemotePreview = {
  kind: 'ready',
  machineName: 'Far box',
  commandLine: 'ssh far ls',
  fields: [
    { label: ' MACHINE ', value: 'their name' },
    { label: 'Host', value: 'far' },
  ],
};
const UNREACHABLE: RemotePreview = {
  kind: 'unreachable',
  machineName: '',
  reason: 'far is offline',
};
const REFUSED: RemotePreview = { kind: 'refused', machineName: 'Far box', content: 'no such host' };

function fakeService(answers: RemotePreview[]) {
  const listeners = new Set<() => void>();
  const api = {
    readiness: 0,
    preview: vi.fn(() => Promise.resolve(answers.length > 1 ? answers.shift()! : answers[0]!)),
    allow: vi.fn(() => Promise.resolve()),
    deny: vi.fn(() => Promise.resolve()),
    subscribe: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  } satisfies RemoteCardApi;
  const move = () => {
    api.readiness += 1;
    listeners.forEach((l) => l());
  };
  return { api, move };
}

function mount(api: RemoteCardApi | null, request: PluginCallRequest, plain = vi.fn()) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <RemoteCardContext.Provider value={api}>{children}</RemoteCardContext.Provider>
  );
  return renderHook(
    ({ req }) =>
      useRemotePreview({
        request: req,
        paneId: 'p1',
        provider: 'claude',
        machineId: 'm1',
        plain,
        enabled: true,
      }),
    { wrapper, initialProps: { req: request } },
  );
}

const flush = () => act(async () => {});
const tick = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the remote preview of a card about another machine', () => {
  it('gives nothing for a card about this machine', () => {
    const { result } = mount(fakeService([READY]).api, call());
    expect(result.current).toBeNull();
  });

  it('asks an unreachable target again 10 s apart, three times, then again once readiness moves', async () => {
    const { api, move } = fakeService([UNREACHABLE]);
    const { result } = mount(api, remote());
    await flush();
    expect(result.current?.hold).toBe('far is offline');
    expect(result.current?.note).toBe('far is offline');
    await tick(REASK_MS - 1);
    expect(api.preview).toHaveBeenCalledTimes(1);
    for (const n of [2, 3, 4]) {
      await tick(REASK_MS);
      expect(api.preview).toHaveBeenCalledTimes(n);
    }
    await tick(REASK_MS * 5);
    expect(api.preview).toHaveBeenCalledTimes(4);
    act(move);
    await flush();
    expect(api.preview).toHaveBeenCalledTimes(5);
    expect(api.preview.mock.calls[0]).toEqual([
      expect.objectContaining({ request_id: 'call-1' }),
      { paneId: 'p1', provider: 'claude', machineId: 'm1' },
      expect.any(AbortSignal),
      null,
    ]);
  });

  it('asks a card replaced with other arguments anew, but not the stream copy of the mirror', async () => {
    const { api } = fakeService([READY]);
    const { rerender } = mount(api, remote());
    await flush();
    rerender({ req: remote() });
    await flush();
    expect(api.preview).toHaveBeenCalledTimes(1);
    rerender({ req: remote({ arguments: { cmd: 'rm' } }) });
    await flush();
    expect(api.preview).toHaveBeenCalledTimes(2);
  });

  it('holds Allow while asking and draws the target command with this window Machine row', async () => {
    const { api } = fakeService([READY]);
    const { result } = mount(api, remote());
    expect(result.current?.hold).toBe('Checking with far…');
    expect(result.current?.keys).toBe('Checking with far…');
    await flush();
    expect(result.current?.hold).toBeNull();
    expect(result.current?.shown.command_line).toBe('ssh far ls');
    expect(result.current?.shown.fields).toEqual([
      { label: 'Machine', value: "Far box (m2) (the agent's machine calls it far)" },
      { label: 'Host', value: 'far' },
    ]);
  });

  it.each([
    ['allow_once', 'Checking with far…'],
    ['session', ONCE_ONLY],
    ['always_workspace', ONCE_ONLY],
  ] as const)('refuses %s before a ready preview', async (decision, words) => {
    const { api } = fakeService([UNREACHABLE]);
    const { result } = mount(api, remote());
    await flush();
    await expect(result.current!.send(decision)).rejects.toThrow(words);
    expect(api.allow).not.toHaveBeenCalled();
  });

  it.each([
    ['a service that cannot pick', undefined, 'Tarvo picks', NO_PICK],
    [
      'no machine to take it',
      () => ({ kind: 'none' as const, reason: 'All busy' }),
      'Tarvo picks',
      'All busy',
    ],
    [
      'a picked machine',
      () => ({ kind: 'picked' as const, machineName: 'gpu1', line: 'gpu1, least busy', key: 'k1' }),
      'Far box',
      null,
    ],
  ])('an automatic target with %s', async (_label, pick, name, hold) => {
    const { api } = fakeService([READY]);
    const { result } = mount(
      pick ? { ...api, pick } : api,
      remote({ target_machine: { machine_id: 'auto', name: '' } }),
    );
    await flush();
    expect(result.current?.machineName).toBe(name);
    expect(result.current?.hold).toBe(hold);
    expect(api.preview).toHaveBeenCalledTimes(hold === null ? 1 : 0);
    if (hold === null) expect(result.current?.shown.fields[0]?.value).toBe('gpu1, least busy');
  });

  it('allows once through the claim on a ready preview', async () => {
    const { api } = fakeService([READY]);
    const { result } = mount(api, remote());
    await flush();
    await act(() => result.current!.send('allow_once'));
    expect(api.allow).toHaveBeenCalledWith(
      expect.objectContaining({ request_id: 'call-1' }),
      { paneId: 'p1', provider: 'claude', machineId: 'm1' },
      READY,
      null,
    );
  });

  it('denies with the target words after a refusal, offering Deny only', async () => {
    const { api } = fakeService([REFUSED]);
    const { result } = mount(api, remote());
    await flush();
    expect(result.current?.refusal).toBe('Far box refused: no such host');
    await act(() => result.current!.send('deny'));
    expect(api.deny).toHaveBeenCalledWith(expect.anything(), expect.anything(), 'no such host');
  });

  it('never allows again after an unanswered claim, and shows its message', async () => {
    const { api } = fakeService([READY]);
    api.allow.mockImplementationOnce(() => Promise.reject(new ClaimUnknown('No answer from far.')));
    const { result } = mount(api, remote());
    await flush();
    await act(() => result.current!.send('allow_once'));
    expect(result.current?.unknown).toBe('No answer from far.');
    expect(result.current?.hold).toBe('No answer from far.');
    await expect(result.current!.send('allow_once')).rejects.toThrow('No answer from far.');
    expect(api.allow).toHaveBeenCalledTimes(1);
  });

  it('without a service holds Allow with NO_CARRIER and denies on the plain path', async () => {
    const plain = vi.fn(() => Promise.resolve());
    const { result } = mount(null, remote(), plain);
    expect(result.current?.hold).toBe(NO_CARRIER);
    await expect(result.current!.send('allow_once')).rejects.toThrow(NO_CARRIER);
    await act(() => result.current!.send('deny'));
    expect(plain.mock.calls).toEqual([['deny']]);
  });
});

describe('the Machine row', () => {
  it.each([
    ['machine', true],
    [' Machine ', true],
    ['MA CHINE', true],
    ['Machines', false],
  ])('drops the target field %j: %s', (label, dropped) => {
    const rows = swapMachineRow([{ label, value: 'x' }], 'here');
    expect(rows).toEqual(
      dropped
        ? [{ label: 'Machine', value: 'here' }]
        : [
            { label: 'Machine', value: 'here' },
            { label, value: 'x' },
          ],
    );
  });

  it.each([
    ['far', 'far', 'far', 'far'],
    ['Far box', 'm2', 'far', "Far box (m2) (the agent's machine calls it far)"],
    ['Far box', 'm2', 'Far box', 'Far box (m2)'],
    ['m2', 'm2', '', 'm2'],
  ])('reads %s / %s / %s as %s', (name, id, cardName, text) => {
    expect(machineRowText(name, id, cardName)).toBe(text);
  });
});
