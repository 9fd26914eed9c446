// The end of Settings > Machines while one fleet is visible: the fleet's tabs.

import type { ReactNode } from 'react';
import type { MachineIds } from '../../machines/identities';
import type { LinkRow } from '../../fleet/peerLinks';
import { useFleetRecord } from '../../workspaces/fleetCarrier';
import type { MachinePages } from '../../settings/machinePages';
import { FleetDefaultsTab } from './FleetDefaultsTab';
import { FleetLinks } from './FleetLinks';
import { FleetTabs } from './FleetTabs';
import './fleetTabs.css';

const NO_PAGES: MachinePages = Object.freeze({});

export function MachinesFleetTabs(props: {
  rows: readonly (LinkRow & { seenAt?: number | null })[];
  trustedIds?: MachineIds;
  now: number;
  /** The Devices tab, first. */
  devices?: ReactNode;
  compact?: boolean;
  pages?: MachinePages;
}) {
  // No record while no fleet, or more than one, is visible.
  const record = useFleetRecord();
  if (record === null) return null;
  return (
    <FleetTabs
      devices={props.devices}
      defaults={
        <FleetDefaultsTab
          compact={props.compact ?? false}
          rows={props.rows}
          pages={props.pages ?? NO_PAGES}
          now={props.now}
        />
      }
      links={<FleetLinks rows={props.rows} trustedIds={props.trustedIds} now={props.now} />}
    />
  );
}
