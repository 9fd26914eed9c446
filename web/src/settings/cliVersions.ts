// The CLI version this device last saw per vendor, with the machine it ran on and when: kept in
// device storage so a CLI row can name a version while its machine is away. The last observation
// wins, not the highest version, since a CLI rolled back runs the older one.

import { useSyncExternalStore } from 'react';
import type { MachineState } from '../core/types/machineState';
import { isPlainObject, parseJsonText, readStored, writeStored } from './storage';
import { isVendorName } from './vendorRules';

export const CLI_VERSIONS_KEY = 'tarvo.cliVersions';

export interface CliVersionSeen {
  version: string;
  machineName: string;
  /** When it was seen, in ms; 0 when a stored value had no usable time. */
  seenAt: number;
}

export type CliVersions = Readonly<Record<string, CliVersionSeen>>;

const EMPTY: CliVersions = Object.freeze({});
let kept: CliVersions | null = null;
const listeners = new Set<() => void>();

function normalised(value: unknown): CliVersions {
  if (!isPlainObject(value)) return EMPTY;
  const out: Record<string, CliVersionSeen> = {};
  for (const [vendor, entry] of Object.entries(value)) {
    if (!isVendorName(vendor) || !isPlainObject(entry)) continue;
    const version = typeof entry.version === 'string' ? entry.version.trim() : '';
    if (version === '') continue;
    const seenAt = entry.seenAt;
    out[vendor] = {
      version,
      machineName: typeof entry.machineName === 'string' ? entry.machineName : '',
      seenAt: typeof seenAt === 'number' && Number.isFinite(seenAt) && seenAt >= 0 ? seenAt : 0,
    };
  }
  return out;
}

/** What this device saw; anything unreadable reads as nothing seen. */
export function readCliVersions(): CliVersions {
  kept ??= normalised(parseJsonText(readStored(CLI_VERSIONS_KEY)));
  return kept;
}

export function subscribeCliVersions(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useCliVersions(): CliVersions {
  return useSyncExternalStore(subscribeCliVersions, readCliVersions, readCliVersions);
}

/**
 * The CLI versions a tree states: each running agent pane's own (observed-only panes excluded),
 * then the machine's measured `cli_versions` over them; trimmed, plain vendor names only.
 */
export function versionsInState(state: MachineState | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const w of state?.workspaces ?? [])
    for (const tab of w.tabs)
      for (const pane of tab.panes) {
        const agent = pane.agent;
        if (agent === undefined || agent.observed === true) continue;
        const version = typeof agent.cli_version === 'string' ? agent.cli_version.trim() : '';
        if (isVendorName(agent.vendor) && version !== '') out[agent.vendor] = version;
      }
  const measured = state?.cli_versions;
  if (isPlainObject(measured))
    for (const [vendor, value] of Object.entries(measured)) {
      const version = typeof value === 'string' ? value.trim() : '';
      if (isVendorName(vendor) && version !== '') out[vendor] = version;
    }
  return out;
}

/**
 * Records the versions a machine's tree states. An entry with the same version and machine keeps
 * its time; storage is written and listeners told only when something changed. A storage that
 * refuses leaves the record in memory only.
 */
export function noteCliVersions(
  state: MachineState | null | undefined,
  machineName: string,
  now: number,
): void {
  const current = readCliVersions();
  let next: Record<string, CliVersionSeen> | null = null;
  for (const [vendor, version] of Object.entries(versionsInState(state))) {
    const seen = Object.hasOwn(current, vendor) ? current[vendor] : undefined;
    if (seen?.version === version && seen.machineName === machineName) continue;
    next ??= { ...current };
    next[vendor] = { version, machineName, seenAt: now };
  }
  if (next === null) return;
  kept = next;
  writeStored(CLI_VERSIONS_KEY, JSON.stringify(next));
  for (const listener of [...listeners]) listener();
}

/** Test hook: forgets the kept record, as on a fresh page. */
export function resetCliVersionsForTests(): void {
  kept = null;
}
