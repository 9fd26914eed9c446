// What an agent session hands its context bar beyond the pane record: the cost a vendor named
// and the newest cache sample the stream measured.

import type { UsageEvent } from '../../core/events';
import { sessionTotals, type CacheSample, type TurnRecord } from '../../sessions/hud';

/** The usage's own figure, else the sum of the priced turns; null when nothing named a price. */
export function sessionCost(
  usage: UsageEvent | null | undefined,
  turns: readonly TurnRecord[],
): number | null {
  if (usage?.cost_usd !== undefined) return usage.cost_usd;
  return turns.some((t) => t.costUsd !== null) ? sessionTotals(turns).costUsd : null;
}

/** The newest sample measured from the stream (turn tokens or a usage without expiry). */
export function streamHitSample(history: readonly CacheSample[]): CacheSample | null {
  for (let i = history.length - 1; i >= 0; i--)
    if (history[i]!.source === 'stream') return history[i]!;
  return null;
}

/** The pane runs on a provider profile the machine's settings no longer hold. */
export function profileRemoved(
  profile: { id?: string } | null | undefined,
  settings: Record<string, unknown> | null,
): boolean {
  if (!profile?.id || settings === null) return false;
  const saved = settings.provider_profiles;
  return !(
    Array.isArray(saved) &&
    saved.some(
      (p) => typeof p === 'object' && p !== null && (p as { id?: unknown }).id === profile.id,
    )
  );
}
