// The Machines chip of a shared tool (and of a selection): "All machines" or "Only these" with a
// checkbox per member. On a row each change is written at once; for a selection it waits for
// "Apply to {n}". The last ticked machine cannot be unticked, so a tool is always for someone.

import { useState } from 'react';
import type { CapMachines, CapMember } from '../../../fleet/fleetCaps';

export function MachinesChip(props: {
  label: string;
  title: string;
  machines: CapMachines;
  members: readonly CapMember[];
  /** Present for a selection: changes wait for it. */
  applyLabel?: string;
  onApply: (machines: CapMachines) => Promise<boolean>;
}) {
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<CapMachines>(props.machines);
  const [busy, setBusy] = useState(false);
  const batch = props.applyLabel !== undefined;
  const change = async (next: CapMachines) => {
    setDraft(next);
    if (batch) return;
    setBusy(true);
    await props.onApply(next);
    setBusy(false);
  };
  const ids = draft === 'all' ? props.members.map((m) => m.machineId) : draft;
  return (
    <span className="fleet-tool-chip-wrap">
      <button
        type="button"
        className="fleet-tool-chip"
        aria-expanded={open}
        aria-label={`${props.title}: ${props.label}`}
        onClick={() => {
          setDraft(props.machines);
          setOpen(!open);
        }}
      >
        {props.label}
      </button>
      {open && (
        <fieldset className="fleet-tool-chip-panel" disabled={busy}>
          <legend>{props.title}</legend>
          <label>
            <input type="radio" checked={draft === 'all'} onChange={() => void change('all')} />
            All machines, also ones that join later
          </label>
          <label>
            <input
              type="radio"
              checked={draft !== 'all'}
              onChange={() => void change(props.members.map((m) => m.machineId))}
            />
            Only these
          </label>
          {draft !== 'all' &&
            props.members.map((m) => {
              const on = ids.includes(m.machineId);
              return (
                <label key={m.machineId} className="fleet-tool-chip-member">
                  <input
                    type="checkbox"
                    checked={on}
                    disabled={on && ids.length === 1}
                    onChange={() =>
                      void change(
                        on ? ids.filter((id) => id !== m.machineId) : [...ids, m.machineId],
                      )
                    }
                  />
                  {m.name}
                </label>
              );
            })}
          <div className="dialog-actions">
            <button type="button" className="button" onClick={() => setOpen(false)}>
              {batch ? 'Cancel' : 'Done'}
            </button>
            {batch && (
              <button
                type="button"
                className="button button-primary"
                onClick={() => {
                  setOpen(false);
                  void props.onApply(draft);
                }}
              >
                {props.applyLabel}
              </button>
            )}
          </div>
        </fieldset>
      )}
    </span>
  );
}
