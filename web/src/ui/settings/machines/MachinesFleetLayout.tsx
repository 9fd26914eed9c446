// Settings > Machines while the machines are one fleet: the status strip, the join and ask cards,
// the install row alone, the fleet's group (member cards and the members this device does not
// list), the machines outside it, and the fleet's tabs.

import type { ReactNode } from 'react';
import type { DaemonInfo } from '../../../core/hello';
import { askedByOf } from '../../../fleet/fleetAsks';
import { fleetView, type FleetView, type FleetWrite } from '../../../fleet/fleetView';
import { inTheFleetHeading, notInTheFleetHeading } from '../../../machines/fleetWords';
import type { SettingsMachine } from '../../../settings/machinePages';
import {
  useFleetMemberStates,
  useFleetRecord,
  writeFleetFields,
} from '../../../workspaces/fleetCarrier';
import { AbsentMemberCard } from '../../fleet/AbsentMemberCard';
import { FleetApprovals } from '../../fleet/FleetApprovals';
import { FleetStatusStrip } from '../../fleet/FleetStatusStrip';
import { SettingsGroup } from '../SettingsRow';

/** The one card that asks at a time, and what it asks. */
export type MachineAsking = { id: string; what: 'forget' | 'remove' } | null;

export interface FleetRowsExtras {
  view: FleetView;
  write: FleetWrite;
  nameOf: (id: string) => string;
  asking: MachineAsking;
  onAsking: (asking: MachineAsking) => void;
}

const writeToFleet: FleetWrite = (values, options) => writeFleetFields(values, undefined, options);

/** The fleet's reading of the rows, or null while the machines are not one fleet. */
export function useMachinesFleet(input: {
  rows: readonly SettingsMachine[];
  scopeOf: (id: string) => DaemonInfo | null;
  trustedIds: Readonly<Record<string, string>> | undefined;
  now: number;
}): { view: FleetView; write: FleetWrite } | null {
  const record = useFleetRecord();
  const states = useFleetMemberStates();
  if (input.trustedIds === undefined) return null;
  const view = fleetView({
    rows: input.rows,
    record,
    states,
    scopeOf: input.scopeOf,
    trustedIds: input.trustedIds,
    now: input.now,
    askerOf: askedByOf,
  });
  return view === null ? null : { view, write: writeToFleet };
}

export function MachinesFleetLayout(props: {
  view: FleetView;
  rows: readonly SettingsMachine[];
  install: ReactNode;
  /** What the fleet's machines wait on this device for. */
  waiting: ReactNode;
  /** The fleet tools section, drawn while this device may read the fleet's tool fields. */
  tools: ReactNode;
  renderRows: (rows: readonly SettingsMachine[]) => ReactNode;
  tabs: ReactNode;
}) {
  const { view, rows } = props;
  const pick = (ids: readonly string[]) => ids.flatMap((id) => rows.filter((r) => r.id === id));
  const inside = pick(view.memberIds);
  const outside = pick(view.outsideIds);
  return (
    <>
      <FleetStatusStrip sentences={view.sentences} />
      <FleetApprovals />
      {props.waiting}
      {props.install !== null && <SettingsGroup>{props.install}</SettingsGroup>}
      <SettingsGroup title={inTheFleetHeading(view.name)}>
        {inside.length > 0 && props.renderRows(inside)}
        {view.absent.length > 0 && (
          <ul className="machine-rows fleet-absent-rows">
            {view.absent.map((member) => (
              <AbsentMemberCard key={member.machineId} member={member} />
            ))}
          </ul>
        )}
      </SettingsGroup>
      {outside.length > 0 && (
        <SettingsGroup title={notInTheFleetHeading()}>{props.renderRows(outside)}</SettingsGroup>
      )}
      {props.tools}
      {props.tabs}
    </>
  );
}
