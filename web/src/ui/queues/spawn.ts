// How a queue's owner sessions start, in the words of the machine's catalog: the vendors a
// queue may use, the defaults a vendor opens on, and the one-line summary the sheet shows.

import { catalogFor, catalogVendors, permissionModeLabel, type Catalog } from '../../agent/catalog';
import type { QueueSpawn } from '../../queues/queue';

export const QUEUE_VENDORS = ['claude', 'codex'] as const;

export function vendorLabel(vendor: string): string {
  if (vendor === 'claude') return 'Claude';
  if (vendor === 'codex') return 'Codex';
  return vendor;
}

/** The catalog's queue vendors in its order; Claude alone when it lists neither. */
export function queueVendors(catalog: Catalog | null | undefined): string[] {
  const listed = catalogVendors(catalog).filter((v) =>
    (QUEUE_VENDORS as readonly string[]).includes(v),
  );
  return listed.length > 0 ? listed : ['claude'];
}

/** What a new session of the vendor opens on: its first model and first safe mode. */
export function vendorDefaults(catalog: Catalog | null | undefined, vendor: string): QueueSpawn {
  const entry = catalogFor(catalog, vendor);
  const spawn: QueueSpawn = { vendor };
  const model = entry.models[0]?.value;
  if (model !== undefined && model !== '') spawn.model = model;
  const mode = (
    entry.permission_modes.find((m) => m.dangerous !== true) ?? entry.permission_modes[0]
  )?.value;
  if (mode !== undefined && mode !== '') spawn.permission_mode = mode;
  return spawn;
}

export function defaultSpawn(catalog: Catalog | null | undefined): QueueSpawn {
  return vendorDefaults(catalog, queueVendors(catalog)[0] ?? 'claude');
}

export interface SpawnLabels {
  model?: string;
  mode?: string;
  dangerous: boolean;
}

export function spawnLabels(catalog: Catalog | null | undefined, spawn: QueueSpawn): SpawnLabels {
  const entry = catalogFor(catalog, spawn.vendor);
  const labels: SpawnLabels = { dangerous: false };
  if (spawn.model !== undefined) {
    const model = entry.models.find((m) => m.value === spawn.model);
    if (model !== undefined) labels.model = model.label;
  }
  if (spawn.permission_mode !== undefined) {
    labels.mode = permissionModeLabel(entry.permission_modes, spawn.permission_mode);
    labels.dangerous =
      entry.permission_modes.find((m) => m.value === spawn.permission_mode)?.dangerous === true;
  }
  return labels;
}

export function spawnSummary(spawn: QueueSpawn, labels: SpawnLabels): string {
  const parts = [vendorLabel(spawn.vendor), labels.model ?? spawn.model ?? 'default model'];
  if (spawn.effort !== undefined) parts.push(`${spawn.effort} effort`);
  const mode = labels.mode ?? spawn.permission_mode;
  if (labels.dangerous && mode !== undefined) parts.push(`Runs without asking: ${mode}`);
  else parts.push(mode ?? 'default mode');
  return parts.join(', ');
}
