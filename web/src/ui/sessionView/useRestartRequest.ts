import { useEffect, useRef } from 'react';

/**
 * The reading of a count that only grows: `fire` runs when `value` rises above
 * the highest value seen. The value it mounts with counts as seen, so mounting
 * is never a request.
 */
export function useRestartRequest(value: number, fire: () => void): void {
  const highest = useRef(value);
  const latest = useRef(fire);
  useEffect(() => {
    latest.current = fire;
  });
  useEffect(() => {
    if (value > highest.current) {
      highest.current = value;
      latest.current();
    }
  }, [value]);
}
