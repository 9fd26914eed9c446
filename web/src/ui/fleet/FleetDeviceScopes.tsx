// The scopes editor of a fleet device: the template on every machine ("view" always on) and, per
// member, the four other scopes: a template scope is on unless taken away there, any other scope
// is on when added there. Adding is greyed on a member that does not apply extras, though a stored
// extra can still be cleared. Saving writes the whole entry; editing this device's own entry so it
// would lose the machine scope anywhere asks first.

import { useState } from 'react';
import type { Scope } from '../../core/trust';
import {
  deviceTemplateValue,
  losesMachineScope,
  scopeLabels,
  type DeviceTabMember,
  type FleetDeviceRow,
  type FleetWrite,
} from '../../fleet/fleetView';
import { removeStale } from '../../machines/fleetWords';
import { NO_FLEET_REACH } from '../../workspaces/fleetCarrier';

const EVERY: readonly Scope[] = ['view', 'terminal', 'agent', 'workspace', 'machine'];
const PER_MEMBER: readonly Scope[] = ['terminal', 'agent', 'workspace', 'machine'];

export const SCOPES_CEILING_NOTE =
  'A machine never gives a device more than its own administrators granted it there.';
export const LOSES_MACHINE_NOTE = 'This device would no longer be able to change devices';

type Lists = Record<string, Scope[]>;

const toggled = (list: readonly Scope[], scope: Scope, on: boolean): Scope[] =>
  on ? [...new Set([...list, scope])] : list.filter((s) => s !== scope);

/** What a scopes save's answers say: only "saved" counts. */
export function scopesSaveError(
  results: readonly { machineId: string; result: string; message?: string }[],
  name: string,
): string | null {
  if (results.some((r) => r.result === 'saved')) return null;
  if (results.some((r) => r.result === 'stale')) return removeStale(name);
  const refused = results.find((r) => r.result === 'refused');
  return refused?.message ?? NO_FLEET_REACH;
}

export function FleetDeviceScopes(props: {
  row: FleetDeviceRow;
  members: readonly DeviceTabMember[];
  write: FleetWrite;
  onClose: () => void;
}) {
  const { row, members } = props;
  const entry = row.entry;
  const [template, setTemplate] = useState<Scope[]>(
    () => [...new Set(['view', ...entry.scopes])] as Scope[],
  );
  const [except, setExcept] = useState<Lists>(() => structuredClone(entry.except));
  const [extra, setExtra] = useState<Lists>(() => structuredClone(entry.extra));
  const [warn, setWarn] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const memberIds = members.map((m) => m.machineId);
  const listOf = (lists: Lists, id: string): Scope[] =>
    Object.hasOwn(lists, id) ? (lists[id] ?? []) : [];
  const save = (anyway: boolean) => {
    const value = deviceTemplateValue(entry, template, except, memberIds, extra);
    if (row.own && !anyway && losesMachineScope(entry, value, memberIds)) {
      setWarn(true);
      return;
    }
    setWarn(false);
    setBusy(true);
    setError(null);
    props.write({ [row.field]: value }).then(
      (results) => {
        setBusy(false);
        const failed = scopesSaveError(results, row.name);
        if (failed === null) props.onClose();
        else setError(failed);
      },
      (e: unknown) => {
        setBusy(false);
        setError(e instanceof Error ? e.message : String(e));
      },
    );
  };
  return (
    <div className="fleet-scopes" role="group" aria-label={`Scopes of ${row.name}`}>
      <p className="machine-note">{SCOPES_CEILING_NOTE}</p>
      <div className="fleet-scopes-row">
        <span className="fleet-scopes-where">On every machine</span>
        {EVERY.map((scope) => {
          const label = scopeLabels([scope])[0] ?? scope;
          return (
            <label key={scope} className="fleet-scope">
              <input
                type="checkbox"
                aria-label={`${label} on every machine`}
                checked={scope === 'view' || template.includes(scope)}
                disabled={scope === 'view'}
                onChange={(event) =>
                  setTemplate((t) => toggled(t, scope, event.currentTarget.checked))
                }
              />
              {label}
            </label>
          );
        })}
      </div>
      {members.map((m) => (
        <div key={m.machineId} className="fleet-scopes-row">
          <span className="fleet-scopes-where">{m.name}</span>
          {PER_MEMBER.map((scope) => {
            const label = scopeLabels([scope])[0] ?? scope;
            const inTemplate = template.includes(scope);
            const checked = inTemplate
              ? !listOf(except, m.machineId).includes(scope)
              : listOf(extra, m.machineId).includes(scope);
            const greyed = !inTemplate && !checked && !m.addsScopes;
            return (
              <label key={scope} className="fleet-scope" title={greyed ? m.addReason : undefined}>
                <input
                  type="checkbox"
                  aria-label={`${label} on ${m.name}`}
                  checked={checked}
                  disabled={greyed}
                  onChange={(event) => {
                    const on = event.currentTarget.checked;
                    if (inTemplate)
                      setExcept((l) => ({
                        ...l,
                        [m.machineId]: toggled(listOf(l, m.machineId), scope, !on),
                      }));
                    else
                      setExtra((l) => ({
                        ...l,
                        [m.machineId]: toggled(listOf(l, m.machineId), scope, on),
                      }));
                  }}
                />
                {label}
              </label>
            );
          })}
        </div>
      ))}
      {warn && (
        <p className="fleet-card-warning" role="alert">
          {LOSES_MACHINE_NOTE}
        </p>
      )}
      {error !== null && (
        <p className="settings-field-error" role="alert">
          {error}
        </p>
      )}
      <div className="machine-forget-actions">
        <button type="button" className="button" onClick={props.onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={warn ? 'button button-danger' : 'button button-primary'}
          disabled={busy}
          onClick={() => save(warn)}
        >
          {warn ? 'Save anyway' : 'Save'}
        </button>
      </div>
    </div>
  );
}
