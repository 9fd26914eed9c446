// One machine's card: its connection details and tools, then the actions that act on that
// machine alone: the daemon update when it is offered, stopping and removing a local machine's
// daemon service, and removing the machine (a paired one is forgotten with its credentials, a
// local one only hidden).

import { useState } from 'react';
import type { DaemonInfo } from '../../core/hello';
import type { ControlRequester } from '../../core/types/connection';
import { offersUpdate, REMOVE_LOCAL_NOTE } from '../../machines/machineWords';
import type { Machine, MachineConnState } from '../../machines/records';
import type { MachineRefreshApi } from '../../machines/refresh';
import { isLocalMachineId } from '../../machines/localIds';
import {
  isRemovableMachine,
  localTargetFor,
  REMOVE_OFFLINE_NOTE,
  REMOVE_REVOKES_NOTE,
} from '../../machines/registry';
import type { LatencySnapshot } from '../../machines/seen';
import { machineUpdateNote } from '../../machines/versionRows';
import { errorText } from '../../core/text';
import type { CardInstall } from './lookups';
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
  /** The install calls; a local machine's card removes its daemon service through them. */
  install?: CardInstall | null;
  /** The connection's own failures, kept on the card. */
  connectError: string | null;
  lastError: string | null;
  /** After an action that resolves the surface around the card. */
  onDone: () => void;
  /** Where a failure goes, so it outlives the surface. */
  onError: (message: string) => void;
}

export const REMOVE_SERVICE_TEXT = 'Stop and remove the daemon service on this computer';
export const CONFIRM_SERVICE_TEXT = 'Remove the daemon service on this computer?';
export const CONFIRM_SERVICE_LABEL =
  'Confirm stopping and removing the daemon service on this computer';
export const SEVERAL_SERVICE_TARGETS =
  'More than one WSL distribution is listed, so it is not certain which one runs this daemon. Nothing was removed.';
export const NO_SERVICE_TARGET = 'No daemon service to remove on this computer';

/** Uninstalls the one target this local machine's daemon lives on, the mapping an install uses. */
async function stopService(id: string, install: CardInstall): Promise<void> {
  const pick = localTargetFor(id, await install.api.targets(), install.windowsDesktop);
  if (pick.kind === 'several') throw new Error(SEVERAL_SERVICE_TARGETS);
  if (pick.kind === 'none') throw new Error(NO_SERVICE_TARGET);
  await install.api.uninstall(pick.target.id);
}

export function MachineCard(props: MachineCardProps) {
  const { machine, state, updater, onDone, onError } = props;
  const id = machine.id;
  // Which destructive action awaits its second press: one value, so arming one never arms both.
  const [armed, setArmed] = useState<'service' | 'connection' | null>(null);
  const local = isLocalMachineId(id);
  const install = props.install ?? null;
  const service = local && install !== null && install.api.canInstall;
  const removeService = () => {
    if (install === null) return;
    if (armed !== 'service') {
      setArmed('service');
      return;
    }
    setArmed(null);
    void stopService(id, install).catch((failure: unknown) => onError(errorText(failure)));
  };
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
      {(update || note !== null || removable || service) && (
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
          {(removable || service) && <hr className="machines-list-separator" />}
          {service && (
            <button
              type="button"
              className="button button-danger"
              aria-label={armed === 'service' ? CONFIRM_SERVICE_LABEL : undefined}
              onClick={removeService}
              onBlur={() => setArmed((a) => (a === 'service' ? null : a))}
            >
              {armed === 'service' ? CONFIRM_SERVICE_TEXT : REMOVE_SERVICE_TEXT}
            </button>
          )}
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
              onBlur={() => setArmed((a) => (a === 'connection' ? null : a))}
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
