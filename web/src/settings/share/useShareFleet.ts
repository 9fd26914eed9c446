// The fleet the sharing views draw from: one "fleet.get" per requester through the picked
// machine's connection, replaced by what a share read back. A reply for a requester that is no
// longer the page's is dropped, so a view never shows another machine's fleet.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import { fetchShareFleet, type ShareFleet } from './shareFleet';

export interface ShareFleetState {
  /** Undefined while the first read runs (or without a requester); null outside a fleet. */
  fleet: ShareFleet | null | undefined;
  /** Takes the fleet a share read back. */
  adopt: (fleet: ShareFleet | null) => void;
}

export function useShareFleet(request: ControlRequester | null, enabled: boolean): ShareFleetState {
  const [held, setHeld] = useState<{ for: ControlRequester | null; fleet: ShareFleet | null }>({
    for: null,
    fleet: null,
  });
  const current = useRef(request);
  useEffect(() => {
    current.current = request;
    if (request === null || !enabled) return;
    let live = true;
    fetchShareFleet(request).then(
      (fleet) => {
        if (live && current.current === request) setHeld({ for: request, fleet });
      },
      () => {
        if (live && current.current === request) setHeld({ for: request, fleet: null });
      },
    );
    return () => {
      live = false;
    };
  }, [request, enabled]);
  const adopt = useCallback(
    (fleet: ShareFleet | null) => setHeld({ for: current.current, fleet }),
    [],
  );
  const fleet = request !== null && enabled && held.for === request ? held.fleet : undefined;
  return { fleet, adopt };
}
