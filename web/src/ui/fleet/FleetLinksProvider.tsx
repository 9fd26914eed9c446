// The context through which parts deep inside Settings open a fleet member's page by its daemon
// id; outside a provider nothing opens.

import { createContext, useContext, type ReactNode } from 'react';
import type { FleetLinks } from '../../fleet/fleetView';

const NO_LINKS: FleetLinks = Object.freeze({
  open: () => null,
  openMachines: () => {},
});

const FleetLinksContext = createContext<FleetLinks>(NO_LINKS);

export function FleetLinksProvider({
  value,
  children,
}: {
  value: FleetLinks;
  children: ReactNode;
}) {
  return <FleetLinksContext.Provider value={value}>{children}</FleetLinksContext.Provider>;
}

export function useFleetLinks(): FleetLinks {
  return useContext(FleetLinksContext);
}
