import { act, renderHook } from '@testing-library/react';
import { mirrorTargets, type MirrorTarget } from '../machines/mirrorTargets';
import { listingHolds, offeredIndex, useMirrorOffer, type CreateOn } from './mirrorOffer';

afterEach(() => vi.useRealTimers());

const listing = (parent: string, ...names: string[]) => ({
  path: parent,
  entries: names.map((n) => ({ name: n, path: `${parent}/${n}` })),
});

/** A machine whose "fs.list" answers wait until the test lets them go, in any order. */
function machine(id: string, answer: () => unknown) {
  const asked: unknown[] = [];
  const pending: (() => void)[] = [];
  const target: MirrorTarget = {
    id,
    name: id.toUpperCase(),
    request: (type, params) => {
      asked.push([type, params]);
      return new Promise((resolve, reject) => {
        pending.push(() => {
          try {
            resolve(answer());
          } catch (failure) {
            reject(failure instanceof Error ? failure : new Error(String(failure)));
          }
        });
      });
    },
  };
  const answerNext = () => act(async () => pending.shift()?.());
  return { target, asked, answerNext };
}

function offer(mirrors: readonly MirrorTarget[], createOn: CreateOn = () => Promise.resolve()) {
  return renderHook(
    ({ path }: { path: string }) =>
      useMirrorOffer(mirrors, path, path.startsWith('/'), createOn, 0),
    { initialProps: { path: '/srv/api' } },
  );
}

const settle = () => act(async () => vi.runOnlyPendingTimers());

describe('the folder check', () => {
  it.each<[string, unknown, boolean]>([
    ['the folder among the entries', listing('/srv', 'web', 'api'), true],
    ['a trailing slash on the typed folder', listing('/srv', 'api'), true],
    [
      'a file of that name',
      { path: '/srv', entries: [{ name: 'api', path: '/srv/api', file: true }] },
      false,
    ],
    ['another folder only', listing('/srv', 'apis'), false],
    ['an unreadable reply', { path: '/srv', entries: 'api' }, false],
  ])('%s', (_, reply, holds) => {
    expect(listingHolds(reply, '/srv/api/')).toBe(holds);
  });

  it.each<[(boolean | undefined)[], number | null]>([
    [[false, true, true], 1],
    [[undefined, true], null],
    [[false, false], null],
    [[true, undefined], 0],
  ])('offers %j as %j', (answers, index) => {
    expect(offeredIndex(answers)).toBe(index);
  });

  it('targets every machine but the sheet’s own, in list order, each asking its own machine', async () => {
    const ask = vi.fn(() => Promise.resolve('ok'));
    const targets = mirrorTargets(
      [
        { id: 'a', name: 'A' },
        { id: 'b', name: 'B' },
        { id: 'c', name: 'C' },
      ],
      'b',
      { ask },
    );
    expect(targets.map((t) => t.id)).toEqual(['a', 'c']);
    await targets[1]!.request('fs.list', { path: '/srv' });
    expect(ask).toHaveBeenCalledWith('c', 'fs.list', { path: '/srv' });
  });
});

describe('useMirrorOffer', () => {
  it('asks every machine at once, and the first in list order wins, not the fastest', async () => {
    vi.useFakeTimers();
    const slow = machine('slow', () => listing('/srv', 'api'));
    const fast = machine('fast', () => listing('/srv', 'api'));
    const { result } = offer([slow.target, fast.target]);
    await settle();
    expect([slow.asked, fast.asked]).toEqual([
      [['fs.list', { path: '/srv' }]],
      [['fs.list', { path: '/srv' }]],
    ]);
    await fast.answerNext();
    expect(result.current.machine).toBeNull();
    await slow.answerNext();
    expect(result.current.machine).toEqual({ id: 'slow', name: 'SLOW' });
  });

  it('a machine that fails counts as not having the folder', async () => {
    vi.useFakeTimers();
    const off = machine('off', () => {
      throw new Error('timeout');
    });
    const other = machine('other', () => listing('/srv', 'api'));
    const { result } = offer([off.target, other.target]);
    await settle();
    await other.answerNext();
    await off.answerNext();
    expect(result.current.machine?.id).toBe('other');
  });

  it('an answer for a folder since changed makes no offer', async () => {
    vi.useFakeTimers();
    const b = machine('b', () => listing('/srv', 'api', 'web'));
    const { result, rerender } = offer([b.target]);
    await settle();
    rerender({ path: '/srv/web' });
    await b.answerNext();
    expect(result.current.machine).toBeNull();
    await settle();
    await b.answerNext();
    expect(result.current.machine?.id).toBe('b');
  });

  it('the switch holds only for the folder it was turned on for', async () => {
    vi.useFakeTimers();
    const b = machine('b', () => listing('/srv', 'api', 'web'));
    const { result, rerender } = offer([b.target]);
    await settle();
    await b.answerNext();
    act(() => result.current.setOn(true));
    expect(result.current.on).toBe(true);
    rerender({ path: '/srv/web' });
    await settle();
    await b.answerNext();
    expect([result.current.machine?.id, result.current.on]).toEqual(['b', false]);
  });

  it('runs only with the switch on, for that folder, and retries the failed machine alone', async () => {
    vi.useFakeTimers();
    const b = machine('b', () => listing('/srv', 'api'));
    const sent: string[] = [];
    let refuse = true;
    const createOn = vi.fn<CreateOn>((id, name, cwd) => {
      sent.push(`${id} ${name} ${cwd}`);
      return refuse ? Promise.reject(new Error('folder is busy')) : Promise.resolve();
    });
    const { result } = offer([b.target], createOn);
    await settle();
    await b.answerNext();
    // Off: nothing is sent, and the add counts as done.
    expect(await act(() => result.current.run('api', '/srv/api'))).toBe(true);
    act(() => result.current.setOn(true));
    // Another folder than the one offered sends nothing either.
    expect(await act(() => result.current.run('api', '/srv/other'))).toBe(true);
    expect(sent).toEqual([]);
    expect(await act(() => result.current.run('api', '/srv/api'))).toBe(false);
    expect(result.current.failure).toEqual({
      machineId: 'b',
      machineName: 'B',
      name: 'api',
      cwd: '/srv/api',
      reason: 'folder is busy',
    });
    refuse = false;
    expect(await act(() => result.current.retry())).toBe(true);
    expect(sent).toEqual(['b api /srv/api', 'b api /srv/api']);
    expect(result.current.failure).toBeNull();
  });
});
