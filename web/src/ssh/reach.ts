// Which machines this client can reach now, for the hosts that are local to one machine: the
// shell provides it around everything; outside it nothing is reachable.
import { createContext } from 'react';
import { type MachineReach, NO_REACH } from './routes';

export const MachineReachContext = createContext<MachineReach>(NO_REACH);
