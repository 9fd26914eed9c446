// A limit window's track: the fill at the used mark and, with a projection, the hatch from used to
// projected and the tick where it lands. The tick is drawn by the caller when it is a button.

import type { ReactNode } from 'react';
import { trackMarks, type LimitWindow, type Projection } from '../../usage/paceProjection';
import './limits.css';

export function trackLabel(vendorLabel: string, rowLabel: string, window?: LimitWindow): string {
  const used = window === undefined ? 0 : Math.round(window.used_pct);
  return `${vendorLabel} ${rowLabel} limit, ${used}% used`;
}

export function usedText(window: LimitWindow | undefined): string {
  return window === undefined ? '--' : `${Math.round(window.used_pct)}%`;
}

export function LimitTrack({
  label,
  window,
  projection,
  tick,
}: {
  label: string;
  window: LimitWindow | undefined;
  projection: Projection | null;
  /** The tick as a control of its own; a plain mark when absent. */
  tick?: ReactNode;
}) {
  const marks = trackMarks(window ?? null, projection);
  return (
    <div className="limit-track" data-warn={marks.warn || undefined}>
      <span
        className="limit-fill"
        role="img"
        aria-label={label}
        style={{ width: `${marks.used}%` }}
      />
      {projection !== null && (
        <>
          <span
            className="limit-hatch"
            aria-hidden="true"
            style={{ left: `${marks.used}%`, width: `${marks.projected - marks.used}%` }}
          />
          <span className="limit-tick-at" style={{ left: `${marks.projected}%` }}>
            {tick ?? <span className="limit-tick" aria-hidden="true" />}
          </span>
        </>
      )}
    </div>
  );
}
