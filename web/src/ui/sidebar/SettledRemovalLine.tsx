// The removal line of a settled session: when the machine's retention policy archives or deletes
// it, counted down on this device's clock once a minute while a due time is on screen.

import { useEffect, useState } from 'react';
import type { Pane } from '../../core/types/machineState';
import { removalDueAt, removalLine } from '../../sessions/retention';

const MINUTE = 60_000;

export function SettledRemovalLine({ pane, className }: { pane: Pane; className?: string }) {
  const [now, setNow] = useState(() => Date.now());
  const line = removalLine(pane, now);
  const ticking = line !== undefined && removalDueAt(pane) !== undefined;
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setNow(Date.now()), MINUTE);
    return () => clearInterval(timer);
  }, [ticking]);
  if (line === undefined) return null;
  return (
    <span className={['settled-removal', className].filter(Boolean).join(' ')} title={line}>
      {line}
    </span>
  );
}
