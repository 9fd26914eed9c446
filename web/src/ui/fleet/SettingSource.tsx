// The quiet line under a fleet-able setting on a machine's own page, saying whether the fleet's
// default or the machine's own value is in force, with the way back to the fleet default; and
// the small marks the fleet defaults views share.

import { useContext, useState } from 'react';
import { SettingSourceContext } from '../../fleet/fleetDefaultHooks';
import { PAGE_NOT_CONNECTED, USE_DEFAULT_FAILED } from '../../fleet/fleetDefaults';
import { fleetDefaultColumn, itsOwn, thisComputer } from '../../machines/fleetWords';
import './fleet.css';
import './fleetDefaults.css';

export const FLEET_DEFAULT_WORDS = 'Fleet default';
export const THIS_MACHINE_WORDS = 'This machine';
export const MACHINE_ONLY_WORDS = 'This machine only';
export const USE_FLEET_DEFAULT_WORDS = 'Use fleet default';

const failure = (e: unknown): string =>
  e instanceof Error && e.message !== '' ? e.message : USE_DEFAULT_FAILED;

/** "Use fleet default": greyed with its reason, or sent, showing a failure under it. */
export function UseDefaultLink(props: {
  /** The accessible name; the text stays "Use fleet default". */
  name: string;
  blocked: string | null;
  onUse?: () => Promise<unknown>;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reason = props.blocked ?? (props.onUse === undefined ? PAGE_NOT_CONNECTED : null);
  const use = () => {
    if (reason !== null || busy || props.onUse === undefined) return;
    setBusy(true);
    setError(null);
    props.onUse().then(
      () => setBusy(false),
      (e: unknown) => {
        setBusy(false);
        setError(failure(e));
      },
    );
  };
  return (
    <>
      <button
        type="button"
        className="fleet-link"
        aria-label={props.name}
        aria-disabled={reason !== null || busy ? true : undefined}
        title={reason ?? undefined}
        onClick={use}
      >
        {USE_FLEET_DEFAULT_WORDS}
      </button>
      {reason !== null && <span className="fleet-source-reason">{reason}</span>}
      {error !== null && (
        <span className="fleet-source-error" role="alert">
          {error}
        </span>
      )}
    </>
  );
}

/** Where a setting's value comes from on this page's machine; nothing outside a fleet. */
export function SettingSourceNote({ setting, label }: { setting: string; label: string }) {
  const context = useContext(SettingSourceContext);
  if (context === null || !context.inFleet) return null;
  const source = context.sources[setting];
  if (source === undefined) return null;
  if (source === 'fleet')
    return (
      <span className="fleet-source" data-source="fleet">
        {FLEET_DEFAULT_WORDS}
      </span>
    );
  const words = context.fleetDefault(setting);
  const onUse = context.onUseFleetDefault;
  return (
    <span className="fleet-source" data-source="machine">
      {THIS_MACHINE_WORDS} · {words !== null && <>fleet default is {words} · </>}
      <UseDefaultLink
        name={`${USE_FLEET_DEFAULT_WORDS} for ${label}`}
        blocked={context.blockedReason}
        onUse={onUse === undefined ? undefined : () => onUse(setting)}
      />
    </span>
  );
}

/** A setting that never takes a fleet value, while the machine is in a fleet. */
export function MachineOnlyNote() {
  const context = useContext(SettingSourceContext);
  if (context === null || !context.inFleet) return null;
  return (
    <span className="fleet-source" data-source="machine-only">
      {MACHINE_ONLY_WORDS}
    </span>
  );
}

export function ThisComputerChip() {
  return <span className="pill fleet-chip">{thisComputer()}</span>;
}

/** The mark beside a machine's own value in the sheet. */
export function ItsOwnLabel({ lastKnown }: { lastKnown?: string }) {
  return (
    <span className="fleet-own-label">
      {itsOwn()}
      {lastKnown !== undefined && <span className="fleet-card-muted"> · {lastKnown}</span>}
    </span>
  );
}

export const FLEET_DEFAULT_HEADING = fleetDefaultColumn();
