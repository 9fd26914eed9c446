// The end of Settings > Machines while one fleet is visible: the fleet's tabs.

import type { ReactNode } from 'react';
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
  /** The Devices tab, first. */
  devices?: ReactNode;
  /** The Fleet defaults tab, second. */
  defaults?: ReactNode;
}) {
  // No record while no fleet, or more than one, is visible.
  const record = useFleetRecord();
  if (record === null) return null;
  const { devices, defaults, ...links } = props;
  return <FleetTabs devices={devices} defaults={defaults} links={<FleetLinks {...links} />} />;
}
