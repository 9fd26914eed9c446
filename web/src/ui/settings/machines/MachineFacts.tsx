// The facts a machine shows on its page and on its row of the Machines list: what the machine has
// (its resources and GPUs, polled while shown) and whether agents there may reach this person's
// other machines.

import { useState } from 'react';
import { gpuLine, resourcesLine, useMachineResources } from '../../../machines/resources';
import type { ResourcesRequester } from '../../../machines/resources';
import { Switch } from '../../kit/controls';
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
  /** "row": plain lines under a Machines list row; the page draws settings rows. */
  layout?: 'page' | 'row';
}) {
  const resources = useMachineResources([props.machineId], true, () => props.request);
  const [error, setError] = useState<string | null>(null);
  const shown = Object.hasOwn(resources, props.machineId) ? resources[props.machineId] : undefined;
  const gpus = shown === undefined ? null : gpuLine(shown);
  const on = props.crossMachine !== false;
  const line = error ?? (on ? null : CROSS_MACHINE_OFF);
  const change = (next: boolean) => {
    setError(null);
    props
      .onCrossMachine(next)
      .catch((e: unknown) =>
        setError(e instanceof Error && e.message !== '' ? e.message : CROSS_MACHINE_FAILED),
      );
  };
  if (props.layout === 'row')
    return (
      <>
        {shown !== undefined && <p className="machine-note">{resourcesLine(shown)}</p>}
        {gpus !== null && <p className="machine-note">{gpus}</p>}
        <Switch
          label={CROSS_MACHINE_LABEL}
          className="machine-cross-switch"
          checked={on}
          disabled={props.denial !== null}
          title={props.denial ?? undefined}
          onChange={change}
        />
        {line !== null && (
          <p className="machine-note" role={error !== null ? 'alert' : undefined}>
            {line}
          </p>
        )}
      </>
    );
  return (
    <>
      {shown !== undefined && (
        <SettingsRow label="Resources" description={gpus ?? undefined}>
          <span className="machine-note">{resourcesLine(shown)}</span>
        </SettingsRow>
      )}
      <SettingsSwitchRow
        label={CROSS_MACHINE_LABEL}
        description={line ?? undefined}
        checked={on}
        disabled={props.denial !== null}
        disabledReason={props.denial ?? undefined}
        onChange={change}
      />
    </>
  );
}
