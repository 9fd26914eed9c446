// Whether the component that holds it is still mounted: an answer that arrives after it went is
// dropped rather than set on a view nobody sees.

import { useEffect, useRef, type RefObject } from 'react';

export function useAlive(): RefObject<boolean> {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
