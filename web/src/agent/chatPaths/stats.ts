// Which named paths exist, as the session's daemon answers "fs.stat": one answer cache per agent
// pane. Paths asked in the same tick are gathered into one batch, cut into requests of at most
// 50 paths with at most 2 in flight, and every answer (a failed request counts as nothing found)
// is kept for 30 s, so messages drawn again ask nothing and a daemon that cannot answer is not
// asked again at once.

import { asObject } from '../../core/shape';
import type { ControlRequester } from '../../core/types/connection';
import { MAX_STAT_PATHS } from './paths';

export const STAT_TTL_MS = 30_000;
/** Answers kept per pane; the oldest goes first. */
export const MAX_STAT_ANSWERS = 2_000;
/** Requests of one batch in flight at a time. */
export const MAX_STATS_IN_FLIGHT = 2;

export type ChatPathKind = 'file' | 'dir' | 'symlink';

export interface ChatPathFound {
  /** The path as the daemon resolved it. */
  resolved: string;
  kind: ChatPathKind;
}

export type FoundPaths = ReadonlyMap<string, ChatPathFound>;

const KINDS: ReadonlySet<string> = new Set(['file', 'dir', 'symlink']);

/** The existing paths of an "fs.stat" reply by the path as asked; null for a reply of another shape. */
export function parseStatReply(reply: unknown): Map<string, ChatPathFound> | null {
  const results = asObject(reply)?.results;
  if (!Array.isArray(results)) return null;
  const found = new Map<string, ChatPathFound>();
  for (const row of results) {
    const o = asObject(row);
    if (o === null || typeof o.path !== 'string') continue;
    if (typeof o.resolved !== 'string' || o.resolved === '' || o.exists !== true) continue;
    if (typeof o.kind !== 'string' || !KINDS.has(o.kind)) continue;
    found.set(o.path, { resolved: o.resolved, kind: o.kind as ChatPathKind });
  }
  return found;
}

export interface ChatPathStats {
  /** The fresh answers held for these paths, found ones only. */
  known(paths: readonly string[]): FoundPaths;
  /** Asks about the paths without a fresh answer, then answers every found one. */
  stat(paths: readonly string[]): Promise<FoundPaths>;
}

interface Answer {
  found: ChatPathFound | null;
  at: number;
}

export interface ChatPathStatsOptions {
  now?: () => number;
}

export function createChatPathStats(
  request: ControlRequester,
  base: string | null,
  options: ChatPathStatsOptions = {},
): ChatPathStats {
  const now = options.now ?? Date.now;
  const answers = new Map<string, Answer>();
  // Paths asked and not answered yet, each with the promise of its request.
  const pending = new Map<string, Promise<void>>();
  let batch: { paths: string[]; settle: () => void; done: Promise<void> } | null = null;

  const fresh = (path: string) => {
    const answer = answers.get(path);
    return answer !== undefined && now() - answer.at < STAT_TTL_MS;
  };
  const remember = (path: string, found: ChatPathFound | null) => {
    answers.delete(path);
    answers.set(path, { found, at: now() });
    while (answers.size > MAX_STAT_ANSWERS) answers.delete(answers.keys().next().value!);
  };
  const known = (paths: readonly string[]): FoundPaths => {
    const out = new Map<string, ChatPathFound>();
    for (const path of paths) {
      const found = fresh(path) ? answers.get(path)!.found : null;
      if (found !== null) out.set(path, found);
    }
    return out;
  };

  const ask = async (paths: string[]) => {
    let found: Map<string, ChatPathFound> | null = null;
    try {
      found = parseStatReply(await request('fs.stat', base !== null ? { paths, base } : { paths }));
    } catch {
      // An older daemon or a dropped connection: nothing found, remembered as such.
    }
    for (const path of paths) {
      remember(path, found?.get(path) ?? null);
      pending.delete(path);
    }
  };

  const run = async (paths: string[]) => {
    const requests: string[][] = [];
    for (let i = 0; i < paths.length; i += MAX_STAT_PATHS)
      requests.push(paths.slice(i, i + MAX_STAT_PATHS));
    let next = 0;
    const worker = async () => {
      while (next < requests.length) await ask(requests[next++]!);
    };
    await Promise.all(
      Array.from({ length: Math.min(MAX_STATS_IN_FLIGHT, requests.length) }, worker),
    );
  };

  // Gathers the paths of one tick: the batch leaves once the drawing's effects have all run.
  const enqueue = (path: string): Promise<void> => {
    if (batch === null) {
      let settle = () => {};
      const done = new Promise<void>((resolve) => (settle = resolve));
      const current = { paths: [] as string[], settle, done };
      batch = current;
      setTimeout(() => {
        batch = null;
        void run(current.paths).then(current.settle);
      }, 0);
    }
    batch.paths.push(path);
    pending.set(path, batch.done);
    return batch.done;
  };

  return {
    known,
    async stat(paths) {
      const waits = new Set<Promise<void>>();
      for (const path of new Set(paths)) {
        if (fresh(path)) continue;
        waits.add(pending.get(path) ?? enqueue(path));
      }
      await Promise.all(waits);
      return known(paths);
    },
  };
}
