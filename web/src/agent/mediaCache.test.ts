import { describe, expect, it } from 'vitest';
import {
  MAX_MEDIA_CHUNKS,
  MediaCache,
  NOT_READABLE,
  NOT_WHOLE,
  fetchMedia,
  type MediaSource,
} from './mediaCache';

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4, 5, 6, 7];
const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

/** A daemon that answers "pane.media.get" from a script of chunks, and records what it was asked. */
function daemon(answer: (offset: number, n: number) => unknown) {
  const asked: Record<string, unknown>[] = [];
  const source: MediaSource = {
    machineId: 'm1',
    paneId: 'p_agent',
    request: (type, params = {}) => {
      expect(type).toBe('pane.media.get');
      asked.push(params);
      try {
        return Promise.resolve(answer(params.offset as number, asked.length));
      } catch (error) {
        return Promise.reject(error as Error);
      }
    },
  };
  return { source, asked };
}

/** Serves `bytes` in chunks of `size`. */
const served =
  (bytes: number[], size: number, type = 'image/png') =>
  (offset: number) => ({
    media_type: type,
    bytes: bytes.length,
    offset,
    data: b64(bytes.slice(offset, offset + size)),
    done: offset + size >= bytes.length,
  });

describe('fetchMedia', () => {
  it('asks chunk after chunk from offset 0, each offset advanced by the bytes the last held', async () => {
    const { source, asked } = daemon(served(PNG, 4));
    const url = await fetchMedia(source, 'media-1');
    expect(url).toBe(`data:image/png;base64,${b64(PNG)}`);
    expect(asked).toEqual(
      [0, 4, 8, 12].map((offset) => ({ pane_id: 'p_agent', media_id: 'media-1', offset })),
    );
  });

  it.each([
    [
      'an empty chunk that does not end it',
      () => ({ media_type: 'image/png', bytes: 4, offset: 0, data: '', done: false }),
      NOT_WHOLE,
    ],
    [
      'nothing at all, then done',
      () => ({ media_type: 'image/png', bytes: 0, offset: 0, data: '', done: true }),
      NOT_WHOLE,
    ],
    [
      'chunks that never say done',
      (offset: number) => ({
        media_type: 'image/png',
        bytes: 9,
        offset,
        data: b64([1, 2, 3]),
        done: false,
      }),
      NOT_WHOLE,
    ],
    [
      'a chunk at another offset',
      () => ({ media_type: 'image/png', bytes: 9, offset: 5, data: b64([1]), done: true }),
      NOT_WHOLE,
    ],
    ['an answer that is no chunk', () => ({ media_type: 'image/png', data: 'AAAA' }), NOT_WHOLE],
    [
      'data that is not base64',
      () => ({ media_type: 'image/png', bytes: 3, offset: 0, data: '%%%', done: true }),
      NOT_READABLE,
    ],
    ['bytes of a type that is no image', served(PNG, 64, 'text/html'), NOT_READABLE],
  ])('fails on %s', async (_name, answer, reason) => {
    const { source, asked } = daemon(answer);
    await expect(fetchMedia(source, 'media-1')).rejects.toThrow(reason);
    expect(asked.length).toBeLessThanOrEqual(MAX_MEDIA_CHUNKS);
  });

  it('fails with the request error when the daemon refuses', async () => {
    const { source } = daemon(() => {
      throw new Error('no media "media-1"');
    });
    await expect(fetchMedia(source, 'media-1')).rejects.toThrow('no media "media-1"');
  });
});

describe('MediaCache', () => {
  it('evicts the least recently used entry once over its budget, and keeps the newest even alone', () => {
    const cache = new MediaCache(10);
    cache.put('a', 'aaaa');
    cache.put('b', 'bbbb');
    expect(cache.peek('a')).toBe('aaaa'); // a is now the most recent
    cache.put('c', 'cccc');
    expect([cache.has('a'), cache.has('b'), cache.has('c')]).toEqual([true, false, true]);
    expect(cache.size).toBe(8);
    cache.put('big', 'x'.repeat(25));
    expect([cache.has('a'), cache.has('c'), cache.has('big')]).toEqual([false, false, true]);
    expect(cache.size).toBe(25);
  });

  it('shares one fetch between concurrent users, keeps a success and forgets a failure', async () => {
    const cache = new MediaCache(100);
    let calls = 0;
    let fail = true;
    const fetch = () => {
      calls += 1;
      return fail
        ? Promise.reject(new Error('gone'))
        : Promise.resolve('data:image/png;base64,AA==');
    };
    const both = [cache.load('k', fetch), cache.load('k', fetch)];
    await expect(Promise.all(both)).rejects.toThrow('gone');
    expect(calls).toBe(1);
    fail = false;
    await expect(cache.load('k', fetch)).resolves.toBe('data:image/png;base64,AA==');
    await expect(cache.load('k', fetch)).resolves.toBe('data:image/png;base64,AA==');
    expect(calls).toBe(2);
  });

  it('fetches an evicted image again when it is drawn', async () => {
    const cache = new MediaCache(6);
    let calls = 0;
    const fetch = (url: string) => () => {
      calls += 1;
      return Promise.resolve(url);
    };
    await cache.load('one', fetch('11111'));
    await cache.load('two', fetch('22222'));
    expect(cache.has('one')).toBe(false);
    await expect(cache.load('one', fetch('11111'))).resolves.toBe('11111');
    expect(calls).toBe(3);
  });
});
