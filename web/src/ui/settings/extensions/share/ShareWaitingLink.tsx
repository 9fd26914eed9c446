// "Waiting on <n> machines" under a shared item while members still owe it something: a way to
// Settings › Machines, whose "Waiting on machines" says what and where, through the settings
// screen's fleet links.

import { useId } from 'react';
import { WAITING_LINK_TARGET, waitingOnMachines } from '../../../../machines/fleetWords';
import { useFleetLinks } from '../../../fleet/FleetLinksProvider';

export function ShareWaitingLink({ count }: { count: number }) {
  const { openMachines } = useFleetLinks();
  const target = useId();
  if (count === 0) return null;
  const words = waitingOnMachines(count);
  return (
    <>
      <button
        type="button"
        className="share-waiting-link"
        title={WAITING_LINK_TARGET}
        aria-describedby={target}
        onClick={openMachines}
      >
        {words}
      </button>
      <span id={target} hidden>
        {WAITING_LINK_TARGET}
      </span>
    </>
  );
}
