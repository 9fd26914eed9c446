import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ControlError } from '../core/controlError';
import { MalformedReplyError } from '../core/malformedReply';
import { deferred } from '../core/testkit';
import type { ControlRequester } from '../core/types/connection';
import { emptyDraft } from './hostDraft';
import { dependentsLine } from './hostWords';
import { hostDetail, hostRow } from './testkit';
import {
  KEEPASS_LOCKED,
  SCENE_CHANGED,
  UNREADABLE,
  WRITE_BUSY,
  classifyRefusal,
  hostsSurface,
  useSshHosts,
} from './useSshHosts';

describe('classifyRefusal', () => {
  it.each([
    [
      'a malformed reply',
      new MalformedReplyError('ssh.hosts.save'),
      { ok: false, kind: 'error', message: UNREADABLE },
    ],
    ['a plain error', new Error('boom'), { ok: false, kind: 'error', message: 'boom' }],
    [
      'a conflict with an empty revision',
      new ControlError('conflict', 'moved', { revision: '' }),
      { ok: false, kind: 'stale', message: 'moved' },
    ],
    [
      'a conflict from a locked KeePass',
      new ControlError('conflict', 'kp', { keepass: 'locked' }),
      { ok: false, kind: 'error', message: KEEPASS_LOCKED },
    ],
    [
      'a conflict without data',
      new ControlError('conflict', 'shut'),
      { ok: false, kind: 'locked', message: 'shut' },
    ],
    [
      'another conflict',
      new ControlError('conflict', 'odd', { other: 1 }),
      { ok: false, kind: 'error', message: 'odd' },
    ],
    [
      'a field with an index',
      new ControlError('bad_request', 'f2', { field: 'forwards', index: 1 }),
      { ok: false, kind: 'field', field: 'forwards', message: 'f2', index: 1 },
    ],
    [
      'a field with a text index',
      new ControlError('bad_request', 'f', { field: 'port', index: '1' }),
      { ok: false, kind: 'field', field: 'port', message: 'f' },
    ],
    [
      'dependents',
      new ControlError('bad_request', 'in use', { dependents: [{ name: 'a', via: 'jump_host' }] }),
      {
        ok: false,
        kind: 'in_use',
        message: 'in use',
        dependents: [{ name: 'a', via: 'jump_host' }],
      },
    ],
    [
      'malformed dependents',
      new ControlError('bad_request', 'in use', { dependents: [{ via: 'x' }] }),
      { ok: false, kind: 'in_use', message: 'in use', dependents: [] },
    ],
    [
      'a plain bad request',
      new ControlError('bad_request', 'no'),
      { ok: false, kind: 'error', message: 'no' },
    ],
    [
      'not found',
      new ControlError('not_found', 'gone'),
      { ok: false, kind: 'gone', message: 'gone' },
    ],
    [
      'anything else',
      new ControlError('forbidden', 'nope'),
      { ok: false, kind: 'error', message: 'nope' },
    ],
  ])('%s', (_, error, outcome) => {
    expect(classifyRefusal(error)).toEqual(outcome);
  });
});

describe('hostsSurface', () => {
  it.each([
    [{ connected: false, answered: false, locked: false, entered: false }, 'popup'],
    [{ connected: true, answered: false, locked: true, entered: false }, 'nothing'],
    [{ connected: true, answered: true, locked: true, entered: false }, 'unlock'],
    [{ connected: true, answered: true, locked: true, entered: true }, 'popup'],
    [{ connected: true, answered: true, locked: false, entered: false }, 'popup'],
  ] as const)('%o is %s', (input, surface) => {
    expect(hostsSurface(input)).toBe(surface);
  });
});

describe('dependentsLine', () => {
  it.each([
    [[], ''],
    [[{ name: 'a', via: 'credentials_from' }], 'a uses these credentials'],
    [
      [
        { name: 'a', via: 'jump_host' },
        { name: 'b', via: 'jump_host' },
        { name: 'c', via: 'jump_host' },
      ],
      'a, b and c jump through this host',
    ],
    [
      [
        { name: 'a', via: 'credentials_from' },
        { name: 'b', via: 'credentials_from' },
        { name: 'c', via: 'jump_host' },
        { name: 'office', via: 'machine_route' },
      ],
      'a and b use these credentials, c jumps through this host, this host is the route to office',
    ],
  ] as const)('%o', (dependents, line) => {
    expect(dependentsLine(dependents)).toBe(line);
  });
});

/** A requester answering from a script of pending replies, one queue per request type. */
function scripted() {
  const calls: { type: string; params: Record<string, unknown> }[] = [];
  const pending = new Map<string, ReturnType<typeof deferred>[]>();
  const request: ControlRequester = (type, params = {}) => {
    calls.push({ type, params });
    const d = deferred();
    pending.set(type, [...(pending.get(type) ?? []), d]);
    return d.promise;
  };
  const answer = (type: string, value: unknown) => {
    const queue = pending.get(type) ?? [];
    const next = queue.shift();
    if (next === undefined) throw new Error(`no ${type} waiting`);
    next.resolve(value);
  };
  const refuse = (type: string, error: unknown) => {
    const next = (pending.get(type) ?? []).shift();
    if (next === undefined) throw new Error(`no ${type} waiting`);
    next.reject(error);
  };
  const waiting = (type: string) => (pending.get(type) ?? []).length;
  return { request, calls, answer, refuse, waiting };
}

const list = (revision: string, names: string[]) => ({
  locked: false,
  revision,
  hosts: names.map((n) => hostRow(n, 'vault')),
  groups: [],
});

describe('useSshHosts', () => {
  it('refuses a second save pressed in the same tick and sends nothing for it', async () => {
    const d = scripted();
    const { result } = renderHook(() => useSshHosts(d.request, 'm1', null));
    await act(async () => d.answer('ssh.hosts.list', list('r1', ['web'])));
    let second: unknown;
    await act(async () => {
      void result.current.save(null, { ...emptyDraft(), name: 'a', host: 'h' });
      second = await result.current.save(null, { ...emptyDraft(), name: 'b', host: 'h' });
    });
    expect(second).toEqual({ ok: false, kind: 'error', message: WRITE_BUSY });
    expect(d.calls.filter((c) => c.type === 'ssh.hosts.save')).toHaveLength(1);
    expect(d.calls.find((c) => c.type === 'ssh.hosts.save')?.params.revision).toBe('r1');
  });

  it('a save answered after the machine changed says so and changes nothing on screen', async () => {
    const d = scripted();
    const { result, rerender } = renderHook(
      ({ machine }) => useSshHosts(d.request, machine, null),
      {
        initialProps: { machine: 'm1' },
      },
    );
    await act(async () => d.answer('ssh.hosts.list', list('r1', ['web'])));
    let outcome: Promise<unknown> = Promise.resolve();
    act(() => {
      outcome = result.current.save(null, { ...emptyDraft(), name: 'new', host: 'h' });
    });
    rerender({ machine: 'm2' });
    await act(async () =>
      d.answer('ssh.hosts.save', { revision: 'r2', host: hostDetail({ name: 'new' }) }),
    );
    await expect(outcome).resolves.toEqual({ ok: false, kind: 'error', message: SCENE_CHANGED });
    expect(result.current.selected).toBeNull();
    expect(result.current.hosts).toEqual([]);
  });

  it('drops a list that was on its way while a save landed', async () => {
    const d = scripted();
    const { result } = renderHook(() => useSshHosts(d.request, 'm1', null));
    await act(async () => d.answer('ssh.hosts.list', list('r1', ['web'])));
    act(() => void result.current.refresh());
    await act(async () => {
      const saving = result.current.save(null, { ...emptyDraft(), name: 'new', host: 'h' });
      d.answer('ssh.hosts.save', { revision: 'r2', host: hostDetail({ name: 'new' }) });
      await saving;
    });
    // The list asked before the save lands late, without the new host: it is not taken.
    await act(async () => d.answer('ssh.hosts.list', list('r1', ['web'])));
    expect(result.current.selected).toBe('new');
    expect(result.current.gone).toBeNull();
    expect(result.current.revision).toBe('r2');
    await act(async () => d.answer('ssh.hosts.list', list('r2', ['web', 'new'])));
    expect(result.current.hosts.map((h) => h.name)).toEqual(['web', 'new']);
  });

  it('keeps a shared host selected when the team vault shuts, and marks a lost personal one gone for good', async () => {
    const d = scripted();
    const { result } = renderHook(() => useSshHosts(d.request, 'm1', null));
    await act(async () =>
      d.answer('ssh.hosts.list', {
        ...list('r1', ['mine']),
        hosts: [hostRow('mine', 'vault'), hostRow('team', 'shared')],
        shared_locked: false,
      }),
    );
    act(() => result.current.select('team'));
    await act(async () =>
      d.answer('ssh.hosts.get', {
        revision: 't1',
        host: hostDetail({ name: 'team', source: 'shared' }),
      }),
    );
    act(() => void result.current.refresh());
    await act(async () =>
      d.answer('ssh.hosts.list', { ...list('r1', ['mine']), shared_locked: true }),
    );
    expect([result.current.selected, result.current.gone]).toEqual(['team', null]);

    act(() => result.current.select('mine'));
    await act(async () =>
      d.answer('ssh.hosts.get', { revision: 'r1', host: hostDetail({ name: 'mine' }) }),
    );
    act(() => void result.current.refresh());
    await act(async () => d.answer('ssh.hosts.list', list('r2', [])));
    expect([result.current.selected, result.current.gone]).toEqual([null, 'mine']);
    act(() => void result.current.refresh());
    await act(async () => d.answer('ssh.hosts.list', list('r3', ['mine'])));
    expect(result.current.gone).toBe('mine');
  });

  it('re-reads only on a new "plugins.changed" naming ssh or no plugin', async () => {
    const d = scripted();
    const first = { event: 'plugins.changed', plugin: 'ssh' };
    const { rerender } = renderHook(({ changed }) => useSshHosts(d.request, 'm1', changed), {
      initialProps: { changed: first as unknown },
    });
    await act(async () => d.answer('ssh.hosts.list', list('r1', [])));
    rerender({ changed: { event: 'plugins.changed', plugin: 'keepass' } });
    expect(d.waiting('ssh.hosts.list')).toBe(0);
    rerender({ changed: { event: 'plugins.changed' } });
    await waitFor(() => expect(d.waiting('ssh.hosts.list')).toBe(1));
  });

  it('aims a stale-refused save at nothing new and raises the banner until reload', async () => {
    const d = scripted();
    const { result } = renderHook(() => useSshHosts(d.request, 'm1', null));
    await act(async () => d.answer('ssh.hosts.list', list('r1', ['web'])));
    let outcome: unknown;
    await act(async () => {
      const saving = result.current.save('web', { ...emptyDraft(), name: 'web', host: 'h' });
      d.refuse('ssh.hosts.save', new ControlError('conflict', 'moved', { revision: 'r9' }));
      outcome = await saving;
    });
    expect(outcome).toMatchObject({ kind: 'stale' });
    expect([result.current.stale, result.current.revision]).toEqual([true, 'r1']);
    act(() => void result.current.reload());
    await act(async () => d.answer('ssh.hosts.list', list('r9', ['web'])));
    expect([result.current.stale, result.current.revision]).toEqual([false, 'r9']);
  });
});
