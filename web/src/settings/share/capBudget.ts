// The fleet record's budget for shared tools: the live "cap.mcp.", "cap.skill." and "cap.plugin."
// fields (shared settings lists are not counted), 384 fields and 262,144 bytes once every member
// runs 0.671.0 or later, else 128 fields and 65,536 bytes. Bytes are counted as the daemon encodes
// each value. A bulk share is fitted into it item by item before anything is sent.

import type { DaemonInfo } from '../../core/hello';
import { compareVersions } from '../../releases/versions';
import type { FleetMemberEntry } from '../../workspaces/fleetRecord';
import type { BulkItem } from './bulkShare';
import { contentField, readContentCopy } from './contentShare';
import type { ShareFleet } from './shareFleet';
import type { ShareMachinesValue } from './settingsShare';
import { encodedBytes } from './daemonBytes';

export interface CapBudget {
  fields: number;
  bytes: number;
}

export const CAP_BUDGET: CapBudget = Object.freeze({ fields: 384, bytes: 262_144 });
export const CAP_BUDGET_OLD: CapBudget = Object.freeze({ fields: 128, bytes: 65_536 });
export const BUDGET_SINCE = '0.671.0';

const isCapField = (field: string) =>
  field.startsWith('cap.mcp.') || field.startsWith('cap.skill.') || field.startsWith('cap.plugin.');

export { encodedBytes };

/** Each live shared-tool field with its encoded size. */
export function capUsage(fields: ShareFleet['fields']): Map<string, number> {
  const out = new Map<string, number>();
  for (const [field, stamp] of Object.entries(fields))
    if (isCapField(field) && readContentCopy(fields, field) !== null)
      out.set(field, encodedBytes(stamp.value));
  return out;
}

/** Whether every member runs a daemon this page can show to be at `since` or later. */
export function everyMemberCurrent(
  members: readonly FleetMemberEntry[],
  hellos: ReadonlyMap<string, DaemonInfo>,
  since: string = BUDGET_SINCE,
): boolean {
  return members.every((m) => {
    const order = compareVersions(hellos.get(m.machineId)?.build?.version, since);
    return order !== null && order >= 0;
  });
}

export const capBudgetFor = (current: boolean): CapBudget =>
  current ? CAP_BUDGET : CAP_BUDGET_OLD;

/** Whether writing `bytes` into `field` keeps the record within the budget. */
export function shareFits(
  usage: ReadonlyMap<string, number>,
  field: string,
  bytes: number,
  budget: CapBudget,
): boolean {
  const held = usage.get(field);
  let total = 0;
  for (const b of usage.values()) total += b;
  const count = usage.size + (held === undefined ? 1 : 0);
  const after = total - (held ?? 0) + bytes;
  if (held !== undefined && bytes <= held) return true;
  return count <= budget.fields && after <= budget.bytes;
}

export interface SizedItem {
  item: BulkItem;
  /** What the daemon answered for it: the facts its field carries. */
  facts: Record<string, unknown>;
}

export interface Trimmed {
  fit: BulkItem[];
  byCount: BulkItem[];
  bySize: BulkItem[];
}

/** The value an item would write, for its size: its facts and the machines picked. */
export const contentValueOf = (
  facts: Record<string, unknown>,
  machines: ShareMachinesValue,
  sharedFrom: string,
): Record<string, unknown> => ({ ...facts, machines, shared_from: sharedFrom, shared_by: '' });

/**
 * Fits ready items into the budget greedily, in order: each sized as the field it would write,
 * replacing a live field or one an earlier item wrote; an item that shrinks its field always fits.
 */
export function trimToBytes(
  items: readonly SizedItem[],
  fields: ShareFleet['fields'],
  machines: ShareMachinesValue,
  sharedFrom: string,
  budget: CapBudget,
): Trimmed {
  const usage = capUsage(fields);
  const out: Trimmed = { fit: [], byCount: [], bySize: [] };
  for (const { item, facts } of items) {
    const field = contentField(item.kind, item.name);
    if (field === null) continue;
    const bytes = encodedBytes(contentValueOf(facts, machines, sharedFrom));
    if (shareFits(usage, field, bytes, budget)) {
      usage.set(field, bytes);
      out.fit.push(item);
    } else if (!usage.has(field) && usage.size + 1 > budget.fields) out.byCount.push(item);
    else out.bySize.push(item);
  }
  return out;
}
