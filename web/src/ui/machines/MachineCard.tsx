// One machine's card: its connection details and tools, then the actions that act on that
// machine alone: the daemon update when it is offered, and removing the machine (a paired one is
// forgotten with its credentials, a local one only hidden).

import { useState } from 'react';
import type { DaemonInfo } from '../../core/hello';
import type { ControlRequester } from '../../core/types/connection';
import { offersUpdate, REMOVE_LOCAL_NOTE } from '../../machines/machineWords';
import type { Machine, MachineConnState } from '../../machines/records';
import type { MachineRefreshApi } from '../../machines/refresh';
import { isLocalMachineId } from '../../machines/localIds';
import {
  isRemovableMachine,
  REMOVE_OFFLINE_NOTE,
  REMOVE_REVOKES_NOTE,
} from '../../machines/registry';
import type { LatencySnapshot } from '../../machines/seen';
import { machineUpdateNote } from '../../machines/versionRows';
import { errorText } from '../../core/text';
import { MachinePopover } from './MachinePopover';
import '../kit/button.css';
import './machines.css';

export interface MachineCardProps {
  machine: Machine;
  state: MachineConnState;
  hello: DaemonInfo | null;
  latency: LatencySnapshot | null;
  request: ControlRequester | null;
  pluginsChanged: unknown;
  /** Whether pairing runs here, which is also what makes a local machine removable. */
  canPair: boolean;
  onRemove: (id: string) => Promise<void>;
  updater: Pick<MachineRefreshApi, 'canUpdate' | 'updateMachine' | 'updating'> | null;
  /** The connection's own failures, kept on the card. */
  connectError: string | null;
  lastError: string | null;
  /** After an action that resolves the surface around the card. */
  onDone: () => void;
  /** Where a failure goes, so it outlives the surface. */
  onError: (message: string) => void;
}

export function MachineCard(props: MachineCardProps) {
  const { machine, state, updater, onDone, onError } = props;
  const id = machine.id;
  // Which destructive action awaits its second press; only the removal is drawn here.
  const [armed, setArmed] = useState<'connection' | null>(null);
  const local = isLocalMachineId(id);
  const update = offersUpdate(id, state, updater);
  const note = updater === null ? null : machineUpdateNote(updater.updating[id]);
  const removable = isRemovableMachine(id, props.canPair);
  const remove = () => {
    if (armed !== 'connection') {
      setArmed('connection');
      return;
    }
    setArmed(null);
    onDone();
    props.onRemove(id).catch((failure: unknown) => onError(errorText(failure)));
  };
  return (
    <div className="machine-card">
      <MachinePopover
        machine={machine}
        hello={props.hello}
        latency={props.latency}
        request={state === 'connected' ? props.request : null}
        pluginsChanged={props.pluginsChanged}
        onToolOpened={onDone}
      />
      {props.connectError !== null && (
        <p className="machine-card-error" data-testid={`${id}-connect-error`}>
          {props.connectError}
        </p>
      )}
      {props.lastError !== null && (
        <p className="machine-card-error" data-testid={`${id}-error`}>
          {props.lastError}
        </p>
      )}
      {(update || note !== null || removable) && (
        <div className="machine-card-actions">
          {update && updater !== null && (
            <button
              type="button"
              className="button button-primary"
              aria-label={`Update the daemon on ${machine.name}`}
              onClick={() => updater.updateMachine(id)}
            >
              Update the daemon
            </button>
          )}
          {note !== null && (
            <p className="machine-card-note" role="status" data-testid={`${id}-update-note`}>
              {note}
            </p>
          )}
          {removable && <hr className="machines-list-separator" />}
          {removable && (
            <button
              type="button"
              className="button button-danger"
              aria-label={
                armed === 'connection'
                  ? `Confirm removal of ${machine.name}`
                  : `Remove machine ${machine.name}`
              }
              title={
                armed !== 'connection'
                  ? undefined
                  : local
                    ? REMOVE_LOCAL_NOTE
                    : state === 'connected'
                      ? REMOVE_REVOKES_NOTE
                      : REMOVE_OFFLINE_NOTE
              }
              onClick={remove}
              onBlur={() => setArmed(null)}
            >
              {armed === 'connection'
                ? local
                  ? 'Remove this connection?'
                  : `Remove ${machine.name}?`
                : local
                  ? 'Remove this connection'
                  : 'Remove this machine'}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
