import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChatPathStats, parseStatReply, STAT_TTL_MS } from './stats';

interface Asked {
  params: { paths: string[]; base?: string };
  answer: (reply: unknown) => void;
  fail: (error: unknown) => void;
}

/** A requester whose answers the test gives, request by request. */
function fakeDaemon() {
  const asked: Asked[] = [];
  const request = vi.fn((type: string, params?: Record<string, unknown>) => {
    expect(type).toBe('fs.stat');
    return new Promise<unknown>((answer, fail) => {
      asked.push({ params: params as Asked['params'], answer, fail });
    });
  });
  return { asked, request };
}

const existing = (paths: string[]) => ({
  results: paths.map((path) => ({ path, resolved: `/real${path}`, exists: true, kind: 'file' })),
});

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('the answer cache', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('gathers one tick into requests of 50, at most 2 in flight', async () => {
    const daemon = fakeDaemon();
    const stats = createChatPathStats(daemon.request, '/srv');
    const paths = Array.from({ length: 120 }, (_, i) => `/f${i}`);
    // Three messages mount together.
    const answers = [
      stats.stat(paths.slice(0, 40)),
      stats.stat(paths.slice(40, 90)),
      stats.stat(paths.slice(90)),
    ];
    expect(daemon.asked).toHaveLength(0);
    await flush();
    expect(daemon.asked.map((a) => a.params.paths.length)).toEqual([50, 50]);
    expect(daemon.asked[0]!.params.base).toBe('/srv');
    daemon.asked[1]!.answer(existing(daemon.asked[1]!.params.paths));
    await flush();
    expect(daemon.asked.map((a) => a.params.paths.length)).toEqual([50, 50, 20]);
    daemon.asked[0]!.answer(existing(daemon.asked[0]!.params.paths));
    daemon.asked[2]!.answer(existing(daemon.asked[2]!.params.paths.slice(0, 5)));
    const [first, second, third] = await Promise.all(answers);
    expect(first!.size).toBe(40);
    expect(second!.get('/f60')).toEqual({ resolved: '/real/f60', kind: 'file' });
    // /f90 to /f99 came with the second request, /f100 to /f104 with the third.
    expect(third!.size).toBe(15);
    expect([...stats.known(['/f104', '/f105']).keys()]).toEqual(['/f104']);
  });

  it('asks again only after 30 s, and never twice for a path still pending', async () => {
    const daemon = fakeDaemon();
    const stats = createChatPathStats(daemon.request, null);
    const one = stats.stat(['/a', '/b']);
    await flush();
    const again = stats.stat(['/b']);
    await flush();
    expect(daemon.asked).toHaveLength(1);
    expect(daemon.asked[0]!.params).toEqual({ paths: ['/a', '/b'] });
    daemon.asked[0]!.answer(existing(['/b']));
    expect((await one).size).toBe(1);
    expect((await again).get('/b')?.resolved).toBe('/real/b');

    await stats.stat(['/a', '/b']);
    await flush();
    expect(daemon.asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(STAT_TTL_MS);
    expect(stats.known(['/b']).size).toBe(0);
    void stats.stat(['/b']);
    await flush();
    expect(daemon.asked).toHaveLength(2);
  });

  it('counts a failed request as nothing found, for 30 s', async () => {
    const daemon = fakeDaemon();
    const stats = createChatPathStats(daemon.request, '/srv');
    const answer = stats.stat(['/a']);
    await flush();
    daemon.asked[0]!.fail(new Error('unknown request type'));
    expect((await answer).size).toBe(0);
    await stats.stat(['/a']);
    await flush();
    expect(daemon.asked).toHaveLength(1);
  });

  it('keeps at most 2,000 answers, the oldest going first', async () => {
    const daemon = fakeDaemon();
    const stats = createChatPathStats(daemon.request, '/srv');
    const paths = Array.from({ length: 2_001 }, (_, i) => `/f${i}`);
    const answer = stats.stat(paths);
    await flush();
    while (daemon.asked.some((a) => a.params.paths.length > 0)) {
      const open = daemon.asked.filter((a) => a.params.paths.length > 0);
      for (const a of open) {
        a.answer(existing(a.params.paths));
        a.params.paths = [];
      }
      await flush();
    }
    await answer;
    expect(stats.known(['/f0']).size).toBe(0);
    expect(stats.known(['/f1', '/f2000']).size).toBe(2);
  });
});

describe('reading an fs.stat reply', () => {
  it('keeps only whole rows of existing entries', () => {
    const found = parseStatReply({
      results: [
        { path: '/a', resolved: '/a', exists: true, kind: 'dir' },
        { path: '/b', resolved: '/b', exists: false, kind: 'file' },
        { path: '/c', resolved: '', exists: true, kind: 'file' },
        { path: '/d', resolved: '/d', exists: true, kind: 'socket' },
        { path: 5, resolved: '/e', exists: true, kind: 'file' },
        { path: '/f', resolved: '/g', exists: true, kind: 'symlink' },
        'junk',
      ],
    });
    expect([...found!.entries()]).toEqual([
      ['/a', { resolved: '/a', kind: 'dir' }],
      ['/f', { resolved: '/g', kind: 'symlink' }],
    ]);
    expect(parseStatReply({ results: 'x' })).toBeNull();
    expect(parseStatReply(null)).toBeNull();
  });
});
