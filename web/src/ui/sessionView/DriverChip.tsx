// Who drives a terminal pane: the header's chip with its take over, hand back and release, and
// the compact marker a split card's title bar wears.

import { useRef, useState } from 'react';
import { refusalText } from '../../core/controlError';
import { useScopeDenial } from '../../hooks/scopes';
import { NoteGlyph } from '../kit/glyphs';
import { VendorGlyph } from '../marks/marks';
import { driverVendorLabel, type DriverMethod, type PaneDriver } from './takeover';

export const NO_DRIVER_CHANGE = 'This view cannot change who drives the terminal.';

export interface DriverChipProps {
  driver: PaneDriver;
  /** Opens the terminal pane's takeover prompt; it never takes over on the spot. */
  onTakeOver?: () => void;
  /** Sends "pane.handback" or "pane.release"; rejects with the daemon's message. */
  onRequest?: (method: DriverMethod) => Promise<unknown>;
  /** Focuses the agent pane driving the terminal, where a pane can be focused from here. */
  onFocusAgent?: (paneId: string) => void;
}

type ChipMethod = 'pane.handback' | 'pane.release';

export function DriverChip({ driver, onTakeOver, onRequest, onFocusAgent }: DriverChipProps) {
  const vendor = driverVendorLabel(driver.vendor);
  const terminalDenial = useScopeDenial('terminal');
  const agentDenial = useScopeDenial('agent');
  // Each method is in flight at most once; the other stays live meanwhile.
  const [inFlight, setInFlight] = useState<ReadonlySet<ChipMethod>>(() => new Set());
  const flying = useRef(new Set<ChipMethod>());
  const [error, setError] = useState<string | null>(null);

  const send = (method: ChipMethod) => {
    if (flying.current.has(method)) return;
    flying.current.add(method);
    setInFlight(new Set(flying.current));
    setError(null);
    const answer = onRequest ? onRequest(method) : Promise.reject(new Error(NO_DRIVER_CHANGE));
    answer
      .catch((reason: unknown) => setError(refusalText(reason)))
      .finally(() => {
        flying.current.delete(method);
        setInFlight(new Set(flying.current));
      });
  };

  const focusable = onFocusAgent !== undefined && driver.agentPane !== null;
  return (
    <span
      className="driver-chip"
      role="group"
      aria-label="Terminal driver"
      data-state={driver.state}
    >
      {driver.state === 'agent' ? (
        <>
          <button
            type="button"
            className="driver-chip-who"
            title={
              focusable
                ? `Go to the ${vendor} session driving this terminal`
                : `Driven by ${vendor}`
            }
            onClick={() => {
              if (focusable && driver.agentPane !== null) onFocusAgent?.(driver.agentPane);
            }}
          >
            <VendorGlyph vendor={driver.vendor} decorative />
            Driven by {vendor}
          </button>
          <button
            type="button"
            className="driver-chip-action"
            title={terminalDenial ?? `Take this terminal over from ${vendor}`}
            aria-disabled={terminalDenial !== null || undefined}
            onClick={terminalDenial === null ? onTakeOver : undefined}
          >
            Take over
          </button>
        </>
      ) : (
        <>
          <span
            className="driver-chip-who"
            title={`You took over from ${vendor}${driver.note !== null ? `: ${driver.note}` : ''}`}
          >
            You took over from {vendor}
          </span>
          {driver.note !== null && (
            <span className="driver-chip-note" title={driver.note}>
              {driver.note}
            </span>
          )}
          <button
            type="button"
            className="driver-chip-action"
            title={agentDenial ?? `Let ${vendor} continue in this terminal`}
            aria-disabled={agentDenial !== null || inFlight.has('pane.handback') || undefined}
            aria-busy={inFlight.has('pane.handback') || undefined}
            onClick={agentDenial === null ? () => send('pane.handback') : undefined}
          >
            Hand back
          </button>
          <button
            type="button"
            className="driver-chip-action"
            title={terminalDenial ?? 'Free this terminal from any agent'}
            aria-disabled={terminalDenial !== null || inFlight.has('pane.release') || undefined}
            aria-busy={inFlight.has('pane.release') || undefined}
            onClick={terminalDenial === null ? () => send('pane.release') : undefined}
          >
            Release
          </button>
        </>
      )}
      {error !== null && (
        <span className="driver-chip-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}

/** A split card's driver mark: who drives, and a press that only focuses the card. */
export function DriverMarker({ driver, onFocus }: { driver: PaneDriver; onFocus: () => void }) {
  const vendor = driverVendorLabel(driver.vendor);
  const human = driver.state === 'human';
  const label = human ? `You took over from ${vendor}` : `Driven by ${vendor}`;
  return (
    <span className="driver-marker" data-state={driver.state}>
      <button
        type="button"
        className="driver-marker-who"
        aria-label={label}
        title={label}
        onClick={(event) => {
          event.stopPropagation();
          onFocus();
        }}
      >
        <VendorGlyph vendor={driver.vendor} decorative />
        {human ? 'You' : vendor}
      </button>
      {human && driver.note !== null && (
        <span
          className="driver-marker-note"
          role="img"
          aria-label={`Note: ${driver.note}`}
          title={driver.note}
        >
          <NoteGlyph size={12} />
        </span>
      )}
    </span>
  );
}
