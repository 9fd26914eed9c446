// Asking every online machine for its ledgers while the page is visible: at once when it comes
// online, every STATS_POLL_MS and on each visibility change, speed only every STATS_SPEED_POLL_MS,
// one ask in flight per machine; each piece ends on its own and the merge is stored at once.

import { useEffect, useMemo, useRef, useState } from 'react';
import {
  askPieces,
  mergeOutcomes,
  recallAnswer,
  rememberAnswer,
  STATS_POLL_MS,
  STATS_SPEED_POLL_MS,
  toMachineStats,
  type HeldPieces,
  type MachineStats,
  type PieceName,
  type StatsSource,
} from './pieces';

const hidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

export function useStatsData(
  sources: readonly StatsSource[],
  periodDays: number,
): { machines: MachineStats[]; nowMs: number } {
  const [held, setHeld] = useState<Record<string, HeldPieces>>(() =>
    Object.fromEntries(sources.map((s) => [s.id, recallAnswer(s.id)])),
  );
  const [nowMs, setNow] = useState(() => Date.now());
  const live = useRef({ sources, periodDays });
  const inFlight = useRef(new Set<string>());
  const speedAskedAt = useRef(new Map<string, number>());
  const openedPeriod = useRef(periodDays);
  useEffect(() => {
    live.current = { sources, periodDays };
  });

  const ask = useRef((source: StatsSource, pieces: readonly PieceName[] | null) => {
    if (source.request === null || inFlight.current.has(source.id) || hidden()) return;
    const now = Date.now();
    const list: PieceName[] = pieces
      ? [...pieces]
      : (['history', 'limits', 'sessions'].concat(
          now - (speedAskedAt.current.get(source.id) ?? -Infinity) >= STATS_SPEED_POLL_MS
            ? ['speed']
            : [],
        ) as PieceName[]);
    if (list.includes('speed')) speedAskedAt.current.set(source.id, now);
    inFlight.current.add(source.id);
    const asks = askPieces(source.request, list, live.current.periodDays, now);
    let left = asks.length;
    for (const outcome of asks)
      void outcome.then((o) => {
        setNow(Date.now());
        setHeld((current) => {
          const merged = mergeOutcomes(current[source.id] ?? recallAnswer(source.id), [o]);
          rememberAnswer(source.id, merged);
          return { ...current, [source.id]: merged };
        });
        left -= 1;
        if (left === 0) inFlight.current.delete(source.id);
      });
  });

  // A machine that comes online is asked at once; one that drops is asked on its next connect.
  const onlineKey = sources
    .filter((s) => s.online && s.request !== null)
    .map((s) => s.id)
    .join('\n');
  useEffect(() => {
    for (const s of live.current.sources) if (s.online && s.request !== null) ask.current(s, null);
  }, [onlineKey]);

  useEffect(() => {
    const round = () => {
      setNow(Date.now());
      for (const s of live.current.sources) if (s.online) ask.current(s, null);
    };
    const timer = setInterval(round, STATS_POLL_MS);
    document.addEventListener('visibilitychange', round);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', round);
    };
  }, []);

  // Another period asks for its limits and sessions again.
  useEffect(() => {
    if (periodDays === openedPeriod.current) return;
    openedPeriod.current = periodDays;
    for (const s of live.current.sources) if (s.online) ask.current(s, ['limits', 'sessions']);
  }, [periodDays]);

  const machines = useMemo(
    () => sources.map((s) => toMachineStats(s, held[s.id] ?? recallAnswer(s.id))),
    [sources, held],
  );
  return { machines, nowMs };
}
