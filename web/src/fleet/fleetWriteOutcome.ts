// How a fleet write reads to the person who made it: one member saving is enough (the carrier
// brings the write to the others), and the others' refusals become a notice; without a save, the
// first refusal, a lost race or the lack of any member to write through is the error.

import { behind } from '../machines/fleetWords';
import type { FleetWriteResult } from '../workspaces/fleetCarrier';

export interface FleetWriteTexts {
  /** Another device's write won at the same moment. */
  stale: string;
  /** No member took the write. */
  noReach: string;
  /** Every member that answered lacks the scope; without it, `noReach` says it. */
  lacksScope?: string;
}

export type FleetWriteOutcome = { ok: true; notice: string | null } | { ok: false; error: string };

export function fleetWriteOutcome(
  results: readonly FleetWriteResult[],
  nameOf: (machineId: string) => string,
  texts: FleetWriteTexts,
): FleetWriteOutcome {
  const refusals = results.flatMap((r) => (r.result === 'refused' ? [r] : []));
  if (results.some((r) => r.result === 'saved')) {
    const notice = refusals.map((r) => behind(nameOf(r.machineId), r.message)).join('. ');
    return { ok: true, notice: notice === '' ? null : notice };
  }
  const first = refusals[0];
  if (first !== undefined) return { ok: false, error: first.message };
  if (results.some((r) => r.result === 'stale')) return { ok: false, error: texts.stale };
  const answered = results.filter((r) => r.result !== 'not_connected' && r.result !== 'too_old');
  if (
    texts.lacksScope !== undefined &&
    answered.length > 0 &&
    answered.every((r) => r.result === 'lacks_scope')
  )
    return { ok: false, error: texts.lacksScope };
  return { ok: false, error: texts.noReach };
}
