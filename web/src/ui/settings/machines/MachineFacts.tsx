// The facts a machine's page shows under its head: what the machine has (its resources and GPUs,
// polled while the page is open) and whether agents there may reach this person's other machines.

import { useState } from 'react';
import { gpuLine, resourcesLine, useMachineResources } from '../../../machines/resources';
import type { ResourcesRequester } from '../../../machines/resources';
import { SettingsRow, SettingsSwitchRow } from '../SettingsRow';

export const CROSS_MACHINE_LABEL = 'Let agents on this machine reach my other machines';
export const CROSS_MACHINE_OFF = 'Off: agents there see only that machine.';
const CROSS_MACHINE_FAILED = 'Could not change whether agents there reach your other machines.';

export function MachineFacts(props: {
  machineId: string;
  request: ResourcesRequester;
  /** The machine's stored switch; absent counts as on. */
  crossMachine: unknown;
  denial: string | null;
  onCrossMachine: (on: boolean) => Promise<unknown>;
}) {
  const resources = useMachineResources([props.machineId], true, () => props.request);
  const [error, setError] = useState<string | null>(null);
  const shown = Object.hasOwn(resources, props.machineId) ? resources[props.machineId] : undefined;
  const gpus = shown === undefined ? null : gpuLine(shown);
  const on = props.crossMachine !== false;
  return (
    <>
      {shown !== undefined && (
        <SettingsRow label="Resources" description={gpus ?? undefined}>
          <span className="machine-note">{resourcesLine(shown)}</span>
        </SettingsRow>
      )}
      <SettingsSwitchRow
        label={CROSS_MACHINE_LABEL}
        description={error ?? (on ? undefined : CROSS_MACHINE_OFF)}
        checked={on}
        disabled={props.denial !== null}
        disabledReason={props.denial ?? undefined}
        onChange={(next) => {
          setError(null);
          props
            .onCrossMachine(next)
            .catch((e: unknown) =>
              setError(e instanceof Error && e.message !== '' ? e.message : CROSS_MACHINE_FAILED),
            );
        }}
      />
    </>
  );
}
