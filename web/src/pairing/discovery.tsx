// Which machines on this tailnet answer as a daemon. The native search only finds addresses: a
// machine that answers has proved that something listens there, nothing more, so choosing a row
// only fills the pairing fields and the code and the fingerprint check stay where they are.

import {
  type ComponentType,
  type ReactNode,
  useCallback,
  useEffect,
  useRef,
  useState,
} from 'react';
import type { DiscoveredMachine } from '../machines/records';
import { type GlyphProps, ShieldGlyph } from '../ui/kit/glyphs';
import { foreignText } from '../core/text';

// A found machine names itself; its name is shown cleaned and bounded.
const MAX_NAME_CHARS = 64;

export type DiscoveryState = 'idle' | 'searching' | 'done' | 'unavailable';

export interface TailnetDiscovery {
  machines: DiscoveredMachine[];
  state: DiscoveryState;
  refresh: () => void;
}

/** A row's second line: where it was found, its daemon's version, and whether it is paired. */
export function discoveredDetail(machine: DiscoveredMachine): string {
  const version =
    machine.daemonVersion !== undefined ? `tarvod ${machine.daemonVersion}` : 'version unknown';
  return `found on your tailnet · ${version} · ${machine.paired ? 'already paired' : 'not yet paired'}`;
}

/**
 * One search when the view mounts and one per `refresh`; a refresh while a search is out is
 * dropped, not queued. With `discover` null the build cannot look and nothing runs.
 */
export function useTailnetDiscovery(
  discover: (() => Promise<DiscoveredMachine[]>) | null,
): TailnetDiscovery {
  const [machines, setMachines] = useState<DiscoveredMachine[]>([]);
  const [state, setState] = useState<DiscoveryState>('idle');
  const searching = useRef(false);
  const mounted = useRef(false);
  const started = useRef(false);
  const latest = useRef(discover);
  useEffect(() => {
    latest.current = discover;
  });

  const refresh = useCallback(() => {
    const run = latest.current;
    if (run === null || searching.current) return;
    searching.current = true;
    setState('searching');
    run().then(
      (found) => {
        searching.current = false;
        if (!mounted.current) return;
        setMachines(Array.isArray(found) ? found : []);
        setState('done');
      },
      () => {
        searching.current = false;
        if (!mounted.current) return;
        setMachines([]);
        setState('unavailable');
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (!started.current && latest.current !== null) {
      started.current = true;
      refresh();
    }
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  return { machines, state, refresh };
}

export interface DiscoveredMachineRowProps {
  machine: Pick<DiscoveredMachine, 'name' | 'host' | 'port'> & Partial<DiscoveredMachine>;
  actionLabel: string;
  /** Null for a machine already paired: nothing is left to do with its row. */
  onChoose: (() => void) | null;
  variant?: 'card' | 'row';
  icon?: ComponentType<GlyphProps>;
  /** In place of the found-on-your-tailnet line, for a machine the search did not find. */
  detail?: ReactNode;
  disabled?: boolean;
}

/** A found machine: one button that fills the pairing fields, or a plain row once paired. */
export function DiscoveredMachineRow({
  machine,
  actionLabel,
  onChoose,
  variant = 'row',
  icon: Icon = ShieldGlyph,
  detail,
  disabled = false,
}: DiscoveredMachineRowProps) {
  const shownDetail =
    detail ??
    discoveredDetail({
      name: machine.name,
      host: machine.host,
      port: machine.port,
      paired: machine.paired === true,
      ...(machine.daemonVersion !== undefined ? { daemonVersion: machine.daemonVersion } : {}),
    });
  const name = foreignText(machine.name, MAX_NAME_CHARS);
  const body = (
    <>
      <span className="machine-choice-icon">
        <Icon size={16} />
      </span>
      <span className="machine-choice-text">
        <span className="machine-choice-name">{name}</span>
        <span className="machine-choice-detail">{shownDetail}</span>
      </span>
    </>
  );
  if (onChoose === null)
    return (
      <div className="machine-choice" data-variant={variant} data-host={machine.host}>
        {body}
      </div>
    );
  return (
    <button
      type="button"
      className="machine-choice"
      data-variant={variant}
      data-host={machine.host}
      aria-label={`${actionLabel} ${name}`}
      aria-disabled={disabled || undefined}
      onClick={() => {
        if (!disabled) onChoose();
      }}
    >
      {body}
      <span className="machine-choice-action">{actionLabel}</span>
    </button>
  );
}
