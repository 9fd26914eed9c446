// "Waiting on <n> machines" under a shared item while members still owe it something: a way to
// Settings › Machines, whose "Waiting on machines" says what and where, when the screen offers
// one, else the words alone.

import { createContext, useContext, useId, type ReactNode } from 'react';
import { WAITING_LINK_TARGET, waitingOnMachines } from '../../../../machines/fleetWords';

const OpenMachines = createContext<(() => void) | null>(null);

/** Given by the settings screen: opens Settings › Machines. */
export function OpenMachinesProvider(props: { open: () => void; children: ReactNode }) {
  return <OpenMachines.Provider value={props.open}>{props.children}</OpenMachines.Provider>;
}

export function ShareWaitingLink({ count }: { count: number }) {
  const open = useContext(OpenMachines);
  const target = useId();
  if (count === 0) return null;
  const words = waitingOnMachines(count);
  if (open === null) return <span className="share-quiet share-waiting">{words}</span>;
  return (
    <>
      <button
        type="button"
        className="share-waiting-link"
        title={WAITING_LINK_TARGET}
        aria-describedby={target}
        onClick={open}
      >
        {words}
      </button>
      <span id={target} hidden>
        {WAITING_LINK_TARGET}
      </span>
    </>
  );
}
