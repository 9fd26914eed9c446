import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import { publishArtifactsChanged } from './artifactEvents';
import { fetchAllRows, parseCollections, type DataDoc } from './artifactDataParse';
import { formatLimit, formatSize, valueText } from './dataFormat';
import { meterOf } from './ArtifactDataPanel';
import { forwardInBatches, REFETCH_QUIET_MS, useArtifactData } from './useArtifactData';

const doc = (id: string, updated_at = 1): DataDoc => ({
  id,
  rev: 1,
  updated_at,
  by: { kind: 'viewer', name: '' },
  doc: { n: id },
  forwarded: false,
});

describe('page data words and readers', () => {
  it.each([
    [1_536, '1.5 KiB', '1.5 KiB'],
    [102_400, '0.10 MiB', '0.10 MiB'],
    [1_048_576, '1.00 MiB', '1 MiB'],
    [512, '512 B', '512 B'],
  ])('%i bytes read %s, as a limit %s', (bytes, size, limit) => {
    expect([formatSize(bytes), formatLimit(bytes)]).toEqual([size, limit]);
  });

  it('ignores limits with max_docs 0, so the meter shows no limit and no note', () => {
    const read = parseCollections({
      collections: [
        { name: 'votes', docs: 3, bytes: 10 },
        { name: '', docs: 1, bytes: 1 },
      ],
      limits: { max_docs: 0, max_bytes: 100, max_collections: 4 },
    });
    expect(read).toEqual({ collections: [{ name: 'votes', docs: 3, bytes: 10 }], limits: null });
    expect(meterOf(read.collections, read.collections[0]!, read.limits)).toEqual({
      text: '3 rows · 10 B',
      percent: 1,
      note: null,
    });
  });

  it('names a full collection in the meter and the note', () => {
    const limits = { max_docs: 3, max_bytes: 1_048_576, max_collections: 4 };
    const votes = { name: 'votes', docs: 3, bytes: 10 };
    expect(meterOf([votes], votes, limits)).toMatchObject({
      text: '3 of 3 rows in votes · 10 B of 1 MiB',
      percent: 100,
      note: "votes is full at 3 rows. The page's next write is refused with that limit; delete rows or Clear to make room.",
    });
  });

  it('cuts a value after 1,000 characters', () => {
    expect(valueText('x'.repeat(2_000))).toHaveLength(1_001);
    expect(valueText(undefined)).toBe('null');
  });

  it.each([
    ['a repeated cursor', (page: number) => (page === 0 ? 'c1' : 'c1'), 2, true],
    ['an empty cursor', (page: number) => (page === 0 ? 'c1' : ''), 2, false],
    ['a daemon that never ends', (page: number) => `c${page + 1}`, 50, true],
  ])('walks pages until %s', async (_what, next, pages, truncated) => {
    let page = 0;
    const read = await fetchAllRows(
      async () => {
        const answer = { docs: [doc(`d${page}`, page)], next_cursor: next(page) };
        page += 1;
        return answer;
      },
      () => false,
    );
    expect(page).toBe(pages);
    expect(read?.truncated).toBe(truncated);
    expect(read?.docs[0]?.id).toBe(`d${pages - 1}`);
  });

  it('stops with nothing once the caller went stale', async () => {
    expect(
      await fetchAllRows(
        async () => ({ docs: [], next_cursor: 'c' }),
        () => true,
      ),
    ).toBeNull();
  });
});

describe('sending web rows', () => {
  const rows = Array.from({ length: 120 }, (_, i) => doc(`d${i}`));

  it('sends 120 rows as 50, 50 and 20', async () => {
    const sizes: number[] = [];
    const out = await forwardInBatches(async (refs) => sizes.push(refs.length), 'votes', rows);
    expect([sizes, out]).toEqual([[50, 50, 20], null]);
  });

  it.each([
    [2, 'Row d77 changed on the web after you read it', 3, '50 of 120 rows were sent. '],
    [1, 'Row d7 was deleted on the web, so it was not sent.', 0, ''],
  ])('stops at refusal %i with its words', async (at, words, rev, lead) => {
    let calls = 0;
    const out = await forwardInBatches(
      async () => {
        calls += 1;
        if (calls === at)
          throw new ControlError('conflict', 'x', {
            reason: 'doc_changed',
            id: at === 2 ? 'd77' : 'd7',
            rev,
          });
      },
      'votes',
      rows,
    );
    expect(calls).toBe(at);
    expect(out?.startsWith(`${lead}${words}`)).toBe(true);
  });
});

describe('the data source', () => {
  afterEach(() => vi.useRealTimers());

  it('reads the collections once for ten data events within the quiet time', async () => {
    vi.useFakeTimers();
    const request = vi.fn(async (_type: string, params: Record<string, unknown>) =>
      params.op === 'collections'
        ? { collections: [{ name: 'votes', docs: 1, bytes: 2 }] }
        : { docs: [] },
    );
    renderHook(() => useArtifactData('w', 'art_1', request as never, true, false));
    await act(async () => {});
    const reads = () => request.mock.calls.filter(([, p]) => p.op === 'collections').length;
    expect(reads()).toBe(1);
    await act(async () => {
      for (let i = 0; i < 10; i += 1) {
        publishArtifactsChanged({ workspace_id: 'w', artifact_id: 'art_1', data: ['votes'] });
        await vi.advanceTimersByTimeAsync(15);
      }
      await vi.advanceTimersByTimeAsync(REFETCH_QUIET_MS);
    });
    expect(reads()).toBe(2);
  });

  it('keeps the notice of a refused send through the read it causes', async () => {
    const request = vi.fn(async (type: string, params: Record<string, unknown>) => {
      if (type === 'artifacts.data.forward')
        throw new ControlError('conflict', 'x', { reason: 'doc_changed', id: 'd1', rev: 0 });
      return params.op === 'collections'
        ? { collections: [{ name: 'votes', docs: 1, bytes: 2 }] }
        : { docs: [{ id: 'd1', rev: 1, doc: {}, forwarded: false }] };
    });
    const { result } = renderHook(() =>
      useArtifactData('w', 'art_1', request as never, true, true),
    );
    await vi.waitFor(() => expect(result.current.docs).toHaveLength(1));
    await act(async () => {
      expect(await result.current.forward('votes', result.current.docs)).toBe(false);
    });
    await act(async () => {});
    expect(result.current.notice).toMatch(/^Row d1 was deleted on the web/);
  });
});
