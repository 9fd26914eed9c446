// What the done view of a share lists under "Next, on each machine": for each member the share
// targets, what still waits there, judged by that member's report when it is about what the share
// wrote (`asks`); a member whose report has not caught up stands in with what the kind implies:
// an allow list, a skill and a plugin wait for each machine's approval (the sharing machine's too
// for an allow list); deny and ask lists and environment names hold nothing back.

import { manyItemsThere } from '../../machines/fleetWords';
import type { FleetMemberEntry } from '../../workspaces/fleetRecord';
import { askLine, type StepAsk } from './memberReports';
import { targetsMember, type SettingsList, type ShareMachinesValue } from './settingsShare';
import { NOTHING_TO_DO, WAITS_APPROVAL } from './shareWords';

export type ShareKind = SettingsList | 'skill' | 'plugin';

export interface NextStep {
  machineId: string;
  name: string;
  text: string;
  /** The sharing machine with nothing to do: drawn muted, without "Open". */
  muted: boolean;
}

const waitsForApproval = (kind: ShareKind) =>
  kind === 'allow' || kind === 'skill' || kind === 'plugin';

export function nextSteps(
  kind: ShareKind,
  machines: ShareMachinesValue,
  members: readonly FleetMemberEntry[],
  sharingId: string | undefined,
  asks?: (machineId: string) => StepAsk | undefined,
): NextStep[] {
  if (sharingId === undefined || !waitsForApproval(kind)) return [];
  const rows: NextStep[] = [];
  for (const m of members) {
    if (!targetsMember(machines, m.machineId)) continue;
    const own = m.machineId === sharingId;
    if (own && kind !== 'allow') {
      rows.push({ machineId: m.machineId, name: m.name, text: NOTHING_TO_DO, muted: true });
      continue;
    }
    const ask = asks?.(m.machineId);
    // Settled there by its own report: nothing to list.
    if (ask === null) continue;
    const text =
      ask === undefined || ask === 'pending'
        ? WAITS_APPROVAL
        : 'counts' in ask
          ? manyItemsThere(ask.counts)
          : askLine(ask);
    rows.push({ machineId: m.machineId, name: m.name, text, muted: false });
  }
  return rows.some((r) => !r.muted) ? rows : [];
}
