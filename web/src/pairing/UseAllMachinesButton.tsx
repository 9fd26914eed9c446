// "Use all my machines" on the notice of a machine just paired: asks that machine to let this
// device use the rest of its fleet. Shown only where the ask can be made (a desktop host, a
// connected machine in a fleet); a device that administers the fleet approves it.

import { useState } from 'react';
import { useAskToJoin } from '../workspaces/useFleetEnrol';
import '../ui/kit/button.css';
import './pairing.css';

export const USE_ALL_MACHINES = 'Use all my machines';
export const ASKED_TO_USE_ALL =
  'Asked to use your other machines. A device that administers them approves it.';

type AskState =
  { kind: 'idle' } | { kind: 'pending' } | { kind: 'done' } | { kind: 'failed'; message: string };

export function UseAllMachinesButton({
  machineId,
  deviceName,
}: {
  machineId: string;
  deviceName: string;
}) {
  const ask = useAskToJoin(machineId, deviceName);
  const [state, setState] = useState<AskState>({ kind: 'idle' });
  if (ask === null && state.kind === 'idle') return null;
  const press = () => {
    if (ask === null || state.kind === 'pending' || state.kind === 'done') return;
    setState({ kind: 'pending' });
    ask().then(
      () => setState({ kind: 'done' }),
      (error: unknown) =>
        setState({
          kind: 'failed',
          message: error instanceof Error ? error.message : String(error),
        }),
    );
  };
  return (
    <div className="pair-use-all" data-testid="use-all-machines">
      <button
        type="button"
        className="button"
        disabled={ask === null || state.kind === 'pending' || state.kind === 'done'}
        onClick={press}
      >
        {USE_ALL_MACHINES}
      </button>
      {state.kind === 'done' && (
        <p className="pair-note" role="status">
          {ASKED_TO_USE_ALL}
        </p>
      )}
      {state.kind === 'failed' && (
        <p className="pair-error" role="alert">
          {state.message}
        </p>
      )}
    </div>
  );
}
