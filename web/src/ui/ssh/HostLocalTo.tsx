// The editor's "Local to" block: whether the host is reachable only from one machine's network,
// which machine, and that machine's route (its own vault write, which never touches the draft).
import { useContext, useId, useState } from 'react';
import type { HostDraft, HostRow, MachineRow } from '../../ssh/hostRecords';
import { MachineReachContext } from '../../ssh/reach';
import {
  type LocalToNames,
  machineNameFor,
  machineOptions,
  routeChoices,
  routeHint,
} from '../../ssh/routes';
import type { WriteOutcome } from '../../ssh/useSshHosts';
import { Select } from '../kit/controls';

export const LOCAL_CHECKBOX = "Only reachable from one machine's network";

export interface LocalToContext {
  thisMachineId: string;
  routes: readonly MachineRow[];
  routeHosts: readonly HostRow[];
  saveMachine: (machineId: string, name: string, sshHost: string) => Promise<WriteOutcome>;
}

export function HostLocalTo(props: {
  draft: HostDraft;
  local: LocalToContext;
  disabled: boolean;
  error: string | null;
  onChange: (pair: { local_to: string; local_to_name: string }) => void;
}) {
  const id = useId();
  const { draft, local } = props;
  const reach = useContext(MachineReachContext);
  const names: LocalToNames = {
    thisMachineId: local.thisMachineId,
    known: reach.known,
    routes: local.routes,
  };
  const stored = { local_to: draft.local_to, local_to_name: draft.local_to_name };
  const checked = draft.local_to !== '';
  const pick = (machineId: string) =>
    props.onChange({
      local_to: machineId,
      local_to_name: machineNameFor(names, machineId, stored),
    });
  return (
    <div className="host-local">
      <label className="host-local-check">
        <input
          type="checkbox"
          checked={checked}
          disabled={props.disabled}
          onChange={(e) =>
            e.target.checked
              ? pick(local.thisMachineId)
              : props.onChange({ local_to: '', local_to_name: '' })
          }
        />
        {LOCAL_CHECKBOX}
      </label>
      {checked && (
        <>
          <Select
            id={`${id}-machine`}
            label="Machine"
            value={draft.local_to}
            disabled={props.disabled}
            options={machineOptions(names, stored).map((o) => ({ value: o.id, label: o.label }))}
            onChange={pick}
          />
          <RouteLine
            key={draft.local_to}
            machineId={draft.local_to}
            name={machineNameFor(names, draft.local_to, stored)}
            local={local}
            disabled={props.disabled}
          />
        </>
      )}
      {props.error !== null && <p className="host-field-error">{props.error}</p>}
    </div>
  );
}

function RouteLine(props: {
  machineId: string;
  name: string;
  local: LocalToContext;
  disabled: boolean;
}) {
  const id = useId();
  const route = props.local.routes.find((m) => m.machine_id === props.machineId) ?? null;
  const [form, setForm] = useState<{ host: string; saving: boolean; error: string | null } | null>(
    null,
  );
  const choices = routeChoices({ routeHosts: props.local.routeHosts }, props.machineId);
  return (
    <div className="host-route-line">
      <p className="host-hint">
        {routeHint(props.name, route)}{' '}
        <button
          type="button"
          className="button"
          disabled={props.disabled || form !== null}
          onClick={() => setForm({ host: route?.ssh_host ?? '', saving: false, error: null })}
        >
          {route ? 'Change' : 'Set...'}
        </button>
      </p>
      {form !== null && (
        <div className="host-route-form" role="group" aria-label={`SSH host for ${props.name}`}>
          <p className="host-route-title">{`SSH host for ${props.name}`}</p>
          <Select
            id={`${id}-route`}
            label="SSH host"
            placeholder="Choose a host"
            value={form.host}
            options={choices.map((h) => ({ value: h.name, label: h.name }))}
            onChange={(host) => setForm({ ...form, host })}
          />
          <button
            type="button"
            className="button button-primary"
            disabled={form.saving || props.disabled || form.host === ''}
            onClick={() => {
              setForm({ ...form, saving: true, error: null });
              void props.local
                .saveMachine(props.machineId, props.name, form.host)
                .then((outcome) =>
                  setForm(outcome.ok ? null : { ...form, saving: false, error: outcome.message }),
                );
            }}
          >
            Save
          </button>
          <button type="button" className="button" onClick={() => setForm(null)}>
            Cancel
          </button>
          {form.error !== null && <p className="host-field-error">{form.error}</p>}
        </div>
      )}
    </div>
  );
}
