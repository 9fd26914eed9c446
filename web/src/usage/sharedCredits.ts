// Counting a pooled credit across machines: the limits machine and every peer are asked for each
// pool the credits name, the peers again every SHARE_POLL_MS; an answer that arrives after its
// pool or machine left is dropped.

import { useEffect, useMemo, useRef, useState } from 'react';
import {
  askPool,
  readProfileCredit,
  SHARE_POLL_MS,
  sharedCredits,
  winningObservation,
  type PoolAnswer,
  type PoolRequest,
} from './credits';

export interface CreditAsker {
  id: string;
  name: string;
  request: PoolRequest;
  /** False while the machine cannot be reached; it is asked again the moment it can. */
  reachable?: boolean;
}

type Held = Record<string, Record<string, PoolAnswer>>;

const SELF = 'self';

function poolsOf(credits: Readonly<Record<string, unknown>>): string[] {
  const pools = new Set<string>();
  for (const value of Object.values(credits)) {
    const pool = readProfileCredit(value)?.pool;
    if (pool !== undefined) pools.add(pool);
  }
  return [...pools].sort();
}

/** What the self ask follows: each pooled credit's pool, observation and count. */
function countsKey(credits: Readonly<Record<string, unknown>>): string {
  return Object.entries(credits)
    .flatMap(([id, value]) => {
      const c = readProfileCredit(value);
      return c?.pool === undefined ? [] : [`${id}:${c.pool}:${c.observed_at}:${c.counted_usd}`];
    })
    .join('|');
}

function sinceOf(answers: Record<string, PoolAnswer> | undefined): number {
  const entries = Object.values(answers ?? {}).flatMap((a) => a.entries);
  return winningObservation(entries)?.observedAt ?? 0;
}

/** The record of one answer: entries are "ok"; unreachable after an answer keeps them as "stale". */
export function recordAnswer(
  previous: PoolAnswer | undefined,
  key: string,
  name: string,
  result: Awaited<ReturnType<typeof askPool>>,
  now: number,
): PoolAnswer {
  const self = key === SELF;
  if (Array.isArray(result))
    return { key, name, self, status: 'ok', entries: result, heardAt: now };
  if (
    result === 'unreachable' &&
    previous !== undefined &&
    (previous.status === 'ok' || previous.status === 'stale')
  )
    return { ...previous, name, status: 'stale' };
  return { key, name, self, status: result, entries: [] };
}

export function useSharedCredits(
  credits: Readonly<Record<string, unknown>>,
  self: { name: string; request: PoolRequest } | null,
  peers: readonly CreditAsker[],
): Readonly<Record<string, unknown>> {
  const pools = useMemo(() => poolsOf(credits), [credits]);
  const poolsKey = pools.join('\n');
  const peerKey = peers.map((p) => p.id).join('\n');
  const reachKey = peers.map((p) => `${p.id}:${p.reachable !== false}`).join('\n');
  const counts = countsKey(credits);
  const [store, setStore] = useState<{ held: Held; at: number }>({ held: {}, at: 0 });
  // Answers of pools no longer named and machines no longer known are left out.
  const held = useMemo(() => {
    const ids = new Set([SELF, ...peerKey.split('\n')]);
    const kept: Held = {};
    for (const pool of pools) {
      const answers = Object.entries(store.held[pool] ?? {}).filter(([key]) => ids.has(key));
      if (answers.length > 0) kept[pool] = Object.fromEntries(answers);
    }
    return kept;
  }, [store.held, pools, peerKey]);
  const heldRef = useRef(held);
  const live = useRef({ pools, peers, self });
  useEffect(() => {
    heldRef.current = held;
    live.current = { pools, peers, self };
  });
  const [again, setAgain] = useState(0);

  // One ask of one machine for one pool; the answer counts only while both are still asked.
  const ask = useRef((key: string, name: string, request: PoolRequest, pool: string) => {
    void askPool(request, pool, sinceOf(heldRef.current[pool])).then((result) => {
      const now = live.current;
      if (!now.pools.includes(pool)) return;
      if (key === SELF ? now.self?.request !== request : !now.peers.some((p) => p.id === key))
        return;
      const at = Date.now();
      const before = heldRef.current[pool];
      setStore((current) => {
        const forPool = current.held[pool] ?? {};
        const answer = recordAnswer(forPool[key], key, name, result, at);
        return { held: { ...current.held, [pool]: { ...forPool, [key]: answer } }, at };
      });
      // A new winning moment asks every machine again for what was spent since it.
      const after = {
        ...(before ?? {}),
        [key]: recordAnswer(before?.[key], key, name, result, at),
      };
      if (sinceOf(after) !== sinceOf(before)) setAgain((n) => n + 1);
    });
  });

  const selfRequest = self?.request ?? null;
  const selfName = self?.name ?? '';
  useEffect(() => {
    if (selfRequest === null || poolsKey === '') return;
    for (const pool of poolsKey.split('\n')) ask.current(SELF, selfName, selfRequest, pool);
  }, [poolsKey, counts, selfRequest, selfName, again]);

  useEffect(() => {
    if (poolsKey === '' || peerKey === '') return undefined;
    const round = () => {
      for (const peer of live.current.peers)
        for (const pool of live.current.pools) ask.current(peer.id, peer.name, peer.request, pool);
    };
    round();
    const timer = setInterval(round, SHARE_POLL_MS);
    return () => clearInterval(timer);
  }, [poolsKey, peerKey, reachKey, again]);

  return useMemo(() => {
    const byPool: Record<string, PoolAnswer[]> = {};
    for (const [pool, answers] of Object.entries(held)) byPool[pool] = Object.values(answers);
    return sharedCredits(credits, byPool, store.at);
  }, [credits, held, store.at]);
}
