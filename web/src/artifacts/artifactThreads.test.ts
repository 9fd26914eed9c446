import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import { publishArtifactsChanged } from './artifactEvents';
import {
  CHANGED_MESSAGE,
  cleanExcerpt,
  readCommentsView,
  refusalComment,
  seedMessage,
  sortThreads,
  useArtifactComments,
  type Thread,
} from './artifactThreads';

const thread = (id: string, createdAt: number, ats: number[]): Thread => ({
  id,
  resolved: false,
  createdAt,
  comments: ats.map((at, i) => ({
    id: `${id}${i}`,
    kind: 'device',
    name: '',
    at,
    body: 'x',
    delivered: false,
    forwarded: false,
  })),
});

describe('comment texts', () => {
  it.each([
    ['line breaks and tabs become one space', 'a\r\n\tb', 10, 'a b'],
    ['invisible characters go', 'a\u200Bb\u202Ec', 10, 'abc'],
    ['a long text is cut', 'abcdef', 3, 'abc...'],
    ['code points are counted', '😀😀😀', 2, '😀😀...'],
  ])('cleanExcerpt: %s', (_what, text, max, clean) => {
    expect(cleanExcerpt(text, max)).toBe(clean);
  });

  it('quotes a refusal reason on one line, without the invisible character, with single quotes', () => {
    expect(refusalComment(3, 'bad\nfile\u200B "x.js"')).toBe(
      'Version 3 of this page was not uploaded. The upload service said: "bad file \'x.js\'". Please fix it and publish again.',
    );
  });

  it.each([
    [
      ['th_1', 'th_2'],
      'Read its comments with artifact_comments and answer the open threads with artifact_reply: th_1, th_2.',
    ],
    [
      [],
      'It has no open comment threads; read its comments with artifact_comments when one arrives.',
    ],
  ])('seeds a session with ids only: %j', (ids, tail) => {
    expect(seedMessage('The "plan"', 'art_1', ids)).toBe(
      `Take over the artifact "The 'plan'" (art_1), whose session is gone.\n${tail}`,
    );
  });

  it('sorts by the newest activity and keeps the daemon order for equal times', () => {
    const threads = [
      thread('a', 5, [10]),
      thread('b', 20, []),
      thread('c', 1, [10]),
      thread('d', 1, [30]),
    ];
    expect(sortThreads(threads).map((t) => t.id)).toEqual(['d', 'b', 'a', 'c']);
  });

  it('drops a comment of an unknown kind and keeps its thread', () => {
    const view = readCommentsView({
      threads: [
        {
          id: 't',
          comments: [
            { id: 'c1', author: { kind: 'robot' }, body: 'x' },
            { id: 'c2', author: { kind: 'viewer', name: 'Sam' }, body: 'y', at: 4 },
          ],
        },
      ],
      no_session: true,
    });
    expect(view?.threads[0]?.comments.map((c) => c.id)).toEqual(['c2']);
    expect(view?.noSession).toBe(true);
    expect(readCommentsView({})).toBeNull();
  });
});

const IDS = { workspace_id: 'w', artifact_id: 'art_1' };
const answer = (body: string) => ({
  threads: [
    {
      id: 't',
      comments: [{ id: 'c', author: { kind: 'viewer', name: 'Sam' }, body, at: 1 }],
    },
  ],
});

describe('the comments source', () => {
  it('leaves the newer answer when two reloads come back in reverse order', async () => {
    const waiting: ((v: unknown) => void)[] = [];
    const request = vi.fn(() => new Promise((resolve) => waiting.push(resolve)));
    const { result } = renderHook(() => useArtifactComments('w', 'art_1', request as never));
    act(() => result.current.reload());
    await act(async () => {
      waiting[1]?.(answer('newer'));
      waiting[0]?.(answer('older'));
    });
    expect(result.current.view.threads[0]?.comments[0]?.body).toBe('newer');
  });

  it('turns a conflict into the changed message and reads again, and forwards once for two presses', async () => {
    let reads = 0;
    let forwards = 0;
    let release: (() => void) | null = null;
    const request = vi.fn(async (type: string) => {
      if (type === 'artifacts.comments') {
        reads += 1;
        return answer('text');
      }
      forwards += 1;
      if (forwards === 1) await new Promise<void>((r) => (release = r));
      else throw new ControlError('conflict', 'The comment changed since it was read.');
      return {};
    });
    const { result } = renderHook(() => useArtifactComments('w', 'art_1', request as never));
    await act(async () => {});
    const shown = { id: 'c', body: 'text', name: 'Sam' };
    let first: Promise<void> = Promise.resolve();
    await act(async () => {
      first = result.current.forward(shown);
      void result.current.forward(shown);
      await vi.waitFor(() => expect(release).not.toBeNull());
    });
    await act(async () => {
      release?.();
      await first;
    });
    expect(forwards).toBe(1);
    const before = reads;
    let failure: unknown;
    await act(async () => {
      await result.current.forward(shown).catch((e: unknown) => (failure = e));
    });
    expect((failure as Error).message).toBe(CHANGED_MESSAGE);
    expect(reads).toBeGreaterThan(before);
    const [, params] = request.mock.calls.find(([t]) => t === 'artifacts.forward') as unknown as [
      string,
      Record<string, unknown>,
    ];
    expect(params).toMatchObject({ ...IDS, comment_id: 'c', name: 'Sam' });
    expect(params.body_sha256).toBe(
      '982d9e3eb996f559e633f4d194def3761d909f5a3b647d1a851fead67c32c9d1',
    );
  });

  it('reads again on a change event for its artifact only', async () => {
    const request = vi.fn(async () => answer('x'));
    renderHook(() => useArtifactComments('w', 'art_1', request as never));
    await act(async () => {});
    const calls = request.mock.calls.length;
    await act(async () => {
      publishArtifactsChanged({ workspace_id: 'w', artifact_id: 'art_2' });
      publishArtifactsChanged({ workspace_id: 'w', artifact_id: 'art_1', deleted: true });
    });
    expect(request.mock.calls.length).toBe(calls);
    await act(async () => publishArtifactsChanged({ workspace_id: 'w', artifact_id: 'art_1' }));
    expect(request.mock.calls.length).toBe(calls + 1);
  });
});
