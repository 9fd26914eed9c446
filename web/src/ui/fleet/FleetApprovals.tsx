// The fleet's approvals where a person administers machines: the devices asking to use the fleet
// and the machines asking to join it, shown while a fleet record is known and this device holds
// `machine` on a reachable member.

import { useSecondClock } from '../kit/secondClock';
import { useValueStore, approveLinkStore, administersAny } from '../../workspaces/fleetApprovals';
import {
  useFleetCandidates,
  writeFleetFields,
  fleetRecordStore,
} from '../../workspaces/fleetCarrier';
import { FleetJoinRequests } from './FleetJoinRequests';
import { FleetAskApprovals } from './FleetAskApprovals';
import { useSyncExternalStore } from 'react';

const writeBound = (values: Readonly<Record<string, unknown>>, fleetId: string) =>
  writeFleetFields(values, fleetId);

/** The name the record gives the fleet, else a plain stand-in. */
export function fleetNameOf(fields: Readonly<Record<string, { value: unknown }>>): string {
  const name = fields.name?.value;
  return typeof name === 'string' && name !== '' ? name : 'the fleet';
}

/** Device approvals alone: the machines list and a machine's Devices section. */
export function FleetDeviceApprovals() {
  return <FleetJoinRequests write={writeBound} />;
}

/** Settings > Machines: device approvals and machines' asks, per administered fleet. */
export function FleetApprovals() {
  const records = useSyncExternalStore(fleetRecordStore.subscribe, fleetRecordStore.getSnapshot);
  const links = useValueStore(approveLinkStore);
  const candidates = useFleetCandidates();
  const fleets = Object.keys(records)
    .sort()
    .filter((id) => links[id] !== undefined && administersAny(links[id] ?? {}));
  // The cards say how long ago a machine asked.
  const now = useSecondClock(() => fleets.length > 0);
  if (fleets.length === 0) return null;
  const nameOf = (clientId: string) =>
    candidates.find((c) => c.machineId === clientId)?.name ?? clientId;
  const connectedNameOf = (daemonId: string) =>
    candidates.find((c) => c.request !== null && c.hello?.machineId === daemonId)?.name;
  return (
    <>
      <FleetJoinRequests write={writeBound} />
      {fleets.map((fleetId) => {
        const record = records[fleetId];
        if (record === undefined) return null;
        return (
          <FleetAskApprovals
            key={fleetId}
            record={record}
            fleetId={fleetId}
            fleetName={fleetNameOf(record.fields)}
            write={writeBound}
            nameOf={nameOf}
            connectedNameOf={connectedNameOf}
            now={now}
          />
        );
      })}
    </>
  );
}
