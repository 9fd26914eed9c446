// The app's one call into the preference sync: every trusted connection of the pool takes part,
// the facade machine through its own target, a view-only device adopts only behind its gate, and
// an adopted appearance is applied to the page at once.

import { useCallback, useMemo } from 'react';
import type { MachinesApi } from '../hooks/useMachines';
import type { MachineIds } from '../machines/identities';
import { settingsSyncs, viewerMayAdopt } from '../settings/settingsReach';
import { liveFleetIdOf, writeFleetFields } from '../workspaces/fleetCarrier';
import { fleetSyncTarget } from '../workspaces/fleetPrefs';
import {
  applyAdoptedAppearance,
  syncTargetsOf,
  useSettingsSyncAll,
  type SettingsSync,
  type TargetWrap,
} from '../settings/settingsSync';

/** On a fleet member the document goes through the fleet record's per-key fields. */
export const fleetWrap: TargetWrap = (target, entry) =>
  fleetSyncTarget(target, entry.daemon, liveFleetIdOf(entry), writeFleetFields);

const adoptAppearance = () => {
  applyAdoptedAppearance(document.documentElement);
};

export function useAppSettingsSync(
  api: Pick<MachinesApi, 'pool' | 'connections' | 'facadeId' | 'machines'>,
  ids: MachineIds,
  wrap: TargetWrap = fleetWrap,
): SettingsSync {
  const { pool, connections, facadeId, machines } = api;
  const filter = useCallback(
    (id: string) => settingsSyncs(pool, ids, facadeId, id),
    [pool, ids, facadeId],
  );
  const active = useMemo(
    () => syncTargetsOf(pool, connections, wrap).find((t) => t.id === facadeId) ?? null,
    [pool, connections, facadeId, wrap],
  );
  const gate = viewerMayAdopt(
    machines.map((m) => m.id),
    (id) => (Object.hasOwn(connections, id) ? connections[id] : undefined),
    (id) => (Object.hasOwn(connections, id) ? (connections[id]?.daemon ?? null) : null),
  );
  return useSettingsSyncAll(pool, {
    filter,
    active,
    activeId: facadeId,
    viewerMayAdopt: gate,
    onAdopt: adoptAppearance,
    wrap,
  });
}
