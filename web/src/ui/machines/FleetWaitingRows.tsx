// The fleet members this device still waits to reach, after the machines list's rows: why it
// waits, Retry (not for a machine that answered with another CA) and "Stop waiting", which
// declines the member so it is not tried again.

import { useSyncExternalStore } from 'react';
import {
  didNotProveMachine,
  needsNewApproval,
  stopWaiting,
  stopWaitingFor,
  waitingToReach,
} from '../../machines/fleetWords';
import {
  declineFleetMember,
  readFleetDeclined,
  subscribeFleetDeclined,
} from '../../workspaces/fleetDeclined';
import type { WaitingMember } from '../../workspaces/fleetEnrol';
import { retryFleetEnrol, useFleetWaiting } from '../../workspaces/useFleetEnrol';
import { MachineStateMark } from './marks';
import '../kit/button.css';
import './machines.css';

/** The waiting members minus the ones declined under the CA they wait with. */
export function useShownFleetWaiting(): readonly WaitingMember[] {
  const waiting = useFleetWaiting();
  const declined = useSyncExternalStore(subscribeFleetDeclined, readFleetDeclined);
  return waiting.filter(
    (m) => !(Object.hasOwn(declined, m.machineId) && declined[m.machineId] === m.ca),
  );
}

export function waitingLine(member: WaitingMember): string {
  switch (member.kind) {
    case 'waiting':
      return waitingToReach(member.name);
    case 'needs_approval':
      return needsNewApproval(member.name);
    case 'ca_mismatch':
      return didNotProveMachine(member.name);
  }
}

export function FleetWaitingRows({ members }: { members: readonly WaitingMember[] }) {
  if (members.length === 0) return null;
  return (
    <ul className="machines-list-rows fleet-waiting-rows" aria-label="Waiting to reach">
      {members.map((m) => (
        <li
          key={m.machineId}
          className="machines-list-row fleet-waiting-row"
          data-testid={`fleet-waiting-${m.machineId}`}
          data-kind={m.kind}
        >
          <span className="fleet-waiting-text">
            <MachineStateMark state={m.kind === 'ca_mismatch' ? 'error' : 'disconnected'} />
            <span className="machines-list-text">
              <span className="machines-list-name">{m.name}</span>
              <span className="machines-list-state">{waitingLine(m)}</span>
            </span>
          </span>
          {m.kind !== 'ca_mismatch' && (
            <button
              type="button"
              className="button"
              aria-label={`Retry ${m.name}`}
              onClick={() => retryFleetEnrol(m.machineId)}
            >
              Retry
            </button>
          )}
          <button
            type="button"
            className="button"
            aria-label={stopWaitingFor(m.name)}
            onClick={() => declineFleetMember(m.machineId, m.ca)}
          >
            {stopWaiting()}
          </button>
        </li>
      ))}
    </ul>
  );
}
