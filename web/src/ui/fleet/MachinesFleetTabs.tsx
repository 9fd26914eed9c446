// The end of Settings > Machines while one fleet is visible: the fleet's tabs.

import type { MachineIds } from '../../machines/identities';
import type { LinkRow } from '../../fleet/peerLinks';
import { useFleetRecord } from '../../workspaces/fleetCarrier';
import { FleetLinks } from './FleetLinks';
import { FleetTabs } from './FleetTabs';
import './fleetTabs.css';

export function MachinesFleetTabs(props: {
  rows: readonly LinkRow[];
  trustedIds?: MachineIds;
  now: number;
}) {
  // No record while no fleet, or more than one, is visible.
  const record = useFleetRecord();
  if (record === null) return null;
  return <FleetTabs links={<FleetLinks {...props} />} />;
}
