// The speed ledger as rows per model and profile: every day entry summed, the mean time to first
// token over the summed requests, rows without generation time dropped.

import type { SpeedReply } from '../ui/contextBar/modelSpeed';

export interface ModelSpeedRow {
  model: string;
  profile: string | null;
  outputTokens: number;
  generationMs: number;
  firstTokenS: number | null;
  turns: number;
}

export function modelSpeedRows(reply: SpeedReply): ModelSpeedRow[] {
  const sums = new Map<string, ModelSpeedRow & { ttftMs: number; ttftRequests: number }>();
  for (const d of reply.days) {
    const key = `${d.model}\n${d.profile ?? ''}`;
    const row = sums.get(key) ?? {
      model: d.model,
      profile: d.profile ?? null,
      outputTokens: 0,
      generationMs: 0,
      firstTokenS: null,
      turns: 0,
      ttftMs: 0,
      ttftRequests: 0,
    };
    row.outputTokens += d.output_tokens;
    row.generationMs += d.generation_ms;
    row.turns += d.turns;
    row.ttftMs += d.ttft_total_ms ?? 0;
    row.ttftRequests += d.ttft_requests ?? 0;
    sums.set(key, row);
  }
  const compare = new Intl.Collator().compare;
  return [...sums.values()]
    .filter((r) => r.generationMs > 0)
    .map(({ ttftMs, ttftRequests, ...r }) => ({
      ...r,
      firstTokenS: ttftRequests > 0 ? ttftMs / ttftRequests / 1000 : null,
    }))
    .sort((a, b) => compare(a.model, b.model) || compare(a.profile ?? '', b.profile ?? ''));
}
