// The commit history's pages: a first page on open, on another branch and on a new refresh key,
// each starting a generation whose older answers are dropped; more pages by cursor, one at a time.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { isUnsupportedRefusal } from '../../core/controlError';
import type { ControlRequester } from '../../core/controlRequester';
import { errorText } from '../../core/text';
import type { GitTarget } from '../../git/gitActions';
import { readGitLog, type GitCommit } from '../../git/gitAnswers';
import { appendCommits, refreshPages } from '../../git/history';

export const HISTORY_TOO_OLD =
  "This machine's daemon is too old to list the commit history; update it.";

export interface HistoryState {
  commits: GitCommit[];
  head: string | null;
  hasMore: boolean;
  loading: boolean;
  settled: boolean;
  error: string | null;
  loadMore: () => void;
}

interface Held {
  commits: GitCommit[];
  head: string | null;
  cursor: string | null;
  loading: boolean;
  settled: boolean;
  error: string | null;
}

const EMPTY: Held = {
  commits: [],
  head: null,
  cursor: null,
  loading: false,
  settled: false,
  error: null,
};

export function useGitHistory(
  request: ControlRequester,
  target: GitTarget,
  branch: string,
  refreshKey: string,
): HistoryState {
  const [held, setHeld] = useState<Held>(EMPTY);
  const now = useRef(held);
  const generation = useRef(0);
  const live = useRef({ request, target, branch });
  useLayoutEffect(() => {
    now.current = held;
    live.current = { request, target, branch };
  });
  const shownFor = useRef<string | null>(null);
  const targetKey = JSON.stringify(target);
  const where = JSON.stringify([targetKey, branch]);

  const params = useCallback((cursor?: string) => {
    const { target: t, branch: b } = live.current;
    const out: Record<string, unknown> = { ...t };
    if (b !== '') out.branch = b;
    if (cursor !== undefined) out.cursor = cursor;
    return out;
  }, []);

  const failed = (error: unknown) =>
    isUnsupportedRefusal(error) ? HISTORY_TOO_OLD : errorText(error);

  useEffect(() => {
    generation.current += 1;
    const mine = generation.current;
    // Another branch (or checkout) starts clean, so old rows never show under it.
    const fresh = shownFor.current !== where;
    shownFor.current = where;
    if (fresh) setHeld({ ...EMPTY, loading: true });
    else setHeld((h) => ({ ...h, loading: true }));
    live.current
      .request('git.log', params())
      .then((reply) => {
        if (mine !== generation.current) return;
        const log = readGitLog(reply);
        if (log === null) throw new Error('The daemon sent a history this app cannot read.');
        setHeld((h) => {
          const next =
            fresh || h.commits.length === 0
              ? { commits: appendCommits([], log.commits), cursor: log.next_cursor ?? null }
              : refreshPages(
                  { commits: h.commits, cursor: h.cursor },
                  log.commits,
                  log.next_cursor ?? null,
                );
          return { ...next, head: log.head, loading: false, settled: true, error: null };
        });
      })
      .catch((error: unknown) => {
        if (mine !== generation.current) return;
        setHeld((h) => ({ ...h, loading: false, settled: true, error: failed(error) }));
      });
  }, [where, refreshKey, params]);

  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  const loadMore = useCallback(() => {
    const h = now.current;
    if (h.cursor === null || h.loading) return;
    const mine = generation.current;
    const cursor = h.cursor;
    now.current = { ...h, loading: true };
    setHeld((x) => ({ ...x, loading: true }));
    live.current.request('git.log', params(cursor)).then(
      (reply) => {
        if (mine !== generation.current) return;
        const log = readGitLog(reply);
        setHeld((x) =>
          log === null
            ? { ...x, loading: false, error: 'The daemon sent a history this app cannot read.' }
            : {
                ...x,
                commits: appendCommits(x.commits, log.commits),
                cursor: log.next_cursor ?? null,
                head: log.head,
                loading: false,
                error: null,
              },
        );
      },
      (error: unknown) => {
        if (mine !== generation.current) return;
        setHeld((x) => ({ ...x, loading: false, error: failed(error) }));
      },
    );
  }, [params]);

  return {
    commits: held.commits,
    head: held.head,
    hasMore: held.cursor !== null,
    loading: held.loading,
    settled: held.settled,
    error: held.error,
    loadMore,
  };
}
