// "Waiting on machines" at the top of Settings › Machines: every fleet member whose shared tools
// still wait on a person, what waits there, and "Open" to that machine's own page, where its
// fleet tools are decided. Offline members stay listed from their last report.

import type { MachineWaitingSummary } from '../../fleet/machinesWaiting';
import { useMachinesWaitingNow } from '../../fleet/machinesWaiting';
import { machineWaitingLine, OPEN, openMachine, WAITING_HEADING } from '../../machines/fleetWords';
import { SettingsGroup } from '../settings/SettingsRow';
import './waiting.css';

export interface WaitingOnMachinesProps {
  summaries: readonly MachineWaitingSummary[];
  /** Whether this device would draw the machine's page. */
  canOpenMachine: (clientId: string) => boolean;
  onOpenMachine: (clientId: string) => void;
}

export function WaitingOnMachines(props: WaitingOnMachinesProps) {
  if (props.summaries.length === 0) return null;
  return (
    <SettingsGroup title={WAITING_HEADING}>
      {props.summaries.map((s) => {
        const clientId = s.clientId;
        const open = clientId !== null && props.canOpenMachine(clientId);
        return (
          <div className="settings-row waiting-row" key={s.machineId} data-waiting={s.name}>
            <dt className="settings-row-words">
              <span className="settings-row-label">
                <span className="waiting-dot" aria-hidden="true" />
                {s.name}
              </span>
              <span className="settings-row-description">{machineWaitingLine(s, s.offline)}</span>
            </dt>
            <dd className="settings-row-control">
              {open && (
                <button
                  type="button"
                  className="button"
                  aria-label={openMachine(s.name)}
                  onClick={() => props.onOpenMachine(clientId)}
                >
                  {OPEN}
                </button>
              )}
            </dd>
          </div>
        );
      })}
    </SettingsGroup>
  );
}

/** The list as the app last worked it out, every fleet this device reads in turn. */
export function WaitingOnMachinesSlot(props: Omit<WaitingOnMachinesProps, 'summaries'>) {
  const views = useMachinesWaitingNow();
  const summaries = views.flatMap((v) => v.summaries);
  return <WaitingOnMachines summaries={summaries} {...props} />;
}
