// A dashed card for a member the fleet record lists that this device does not: its name, the
// "not added on this device" chip, its endpoint when known, how it could be added, and where it
// is listed.

import './fleet.css';
import type { AbsentMember } from '../../fleet/fleetView';
import {
  addItWithAddMachine,
  addItWithItsAddress,
  allowedJoinsWhen,
  notAddedHere,
  takesNoRemote,
} from '../../machines/fleetWords';

export function absentMemberLine(member: AbsentMember): string {
  if (member.allowed !== undefined) return allowedJoinsWhen(member.allowed);
  if (member.endpoint !== undefined) return addItWithAddMachine();
  if (member.noRemote) return takesNoRemote(member.name);
  return addItWithItsAddress(member.listens);
}

export function AbsentMemberCard({ member }: { member: AbsentMember }) {
  return (
    <li className="machine-row fleet-absent" data-absent={member.machineId}>
      <div className="machine-row-head">
        <span className="machine-row-name">{member.name}</span>
        <span className="pill fleet-absent-chip">{notAddedHere()}</span>
      </div>
      {member.endpoint !== undefined && (
        <div className="machine-row-endpoint">{member.endpoint}</div>
      )}
      <p className="machine-note">{absentMemberLine(member)}</p>
      <p className="machine-note fleet-card-muted">{member.listedBy}</p>
    </li>
  );
}
