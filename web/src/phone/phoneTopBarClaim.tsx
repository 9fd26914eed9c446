// The phone's top bar as something a pane may claim: the provider keeps the one claim and the
// bar's sub-area element; the bar reads them through `usePhoneTopBar`.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { TopBarContext, type TopBarClaim, type TopBarHost } from '../ui/kit/topBarClaim';

export interface PhoneTopBarState {
  claim: TopBarClaim | null;
  /** The ref of the bar's sub area, where the claimer draws its controls. */
  slotRef: (element: HTMLElement | null) => void;
}

const PhoneTopBarContext = createContext<PhoneTopBarState | null>(null);

/** `active` while the phone's bar is on screen; elsewhere no pane can claim it. */
export function PhoneTopBarProvider({
  children,
  active,
}: {
  children: ReactNode;
  active: boolean;
}) {
  const [claim, setClaim] = useState<TopBarClaim | null>(null);
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  const take = useCallback((next: TopBarClaim) => {
    setClaim(next);
    return () => setClaim((held) => (held === next ? null : held));
  }, []);
  const host = useMemo<TopBarHost>(() => ({ claim: take, slot }), [take, slot]);
  const state = useMemo<PhoneTopBarState>(() => ({ claim, slotRef: setSlot }), [claim]);
  return (
    <TopBarContext.Provider value={active ? host : null}>
      <PhoneTopBarContext.Provider value={state}>{children}</PhoneTopBarContext.Provider>
    </TopBarContext.Provider>
  );
}

/** What the bar shows of a pane that claimed it; null outside a provider. */
export function usePhoneTopBar(): PhoneTopBarState | null {
  return useContext(PhoneTopBarContext);
}
