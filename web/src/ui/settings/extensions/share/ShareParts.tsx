// The pieces every share dialog uses: the machine picker, an item from another machine drawn
// safely, and the done view with its next steps, which hands the focus back to what opened the
// share.

import { useId, useLayoutEffect, useRef } from 'react';
import { visibleControls } from '../../../../core/text';
import { KEPT_WAITING_NOTE, namesAnd } from '../../../../machines/fleetWords';
import type { ShareMachinesValue } from '../../../../settings/share/settingsShare';
import type { NextStep } from '../../../../settings/share/nextSteps';
import type { FleetMemberEntry } from '../../../../workspaces/fleetRecord';
import {
  ALL_MACHINES,
  ALL_MACHINES_NOTE,
  DONE,
  NEXT_HEADING,
  NEXT_NOTE,
  ONLY_THESE,
  CANCEL,
  OPEN,
  openMachine,
  sharedWith,
  SHARING,
} from '../../../../settings/share/shareWords';
import { DialogShell } from '../../../kit/DialogShell';
import { restoreFocus } from '../../../kit/focus';
import './share.css';

/** A rule or name as text: hidden and format characters written out, in its own direction. */
export function ShownItem({ text }: { text: string }) {
  return (
    <bdi className="share-item" dir="ltr">
      {visibleControls(text)}
    </bdi>
  );
}

/** "Shared with <fleet>" or with the machines named. */
export function sharedTarget(
  machines: ShareMachinesValue,
  members: readonly FleetMemberEntry[],
  fleetName: string,
): string {
  if (machines === 'all') return sharedWith(fleetName);
  const named = members.filter((m) => machines.includes(m.machineId)).map((m) => m.name);
  return sharedWith(named.length > 0 ? namesAnd(named) : fleetName);
}

/** The picker's value: every machine, or the ids ticked. */
export type MachineChoice = { all: true } | { all: false; ids: string[] };

export const choiceOf = (machines: ShareMachinesValue | undefined): MachineChoice =>
  machines === undefined || machines === 'all' ? { all: true } : { all: false, ids: [...machines] };

/** The value a choice writes, members in the record's order; null when nothing is ticked. */
export function choiceValue(
  choice: MachineChoice,
  members: readonly FleetMemberEntry[],
): ShareMachinesValue | null {
  if (choice.all) return 'all';
  const ids = members.filter((m) => choice.ids.includes(m.machineId)).map((m) => m.machineId);
  return ids.length === 0 ? null : ids;
}

export function ShareMachines(props: {
  legend: string;
  members: readonly FleetMemberEntry[];
  value: MachineChoice;
  disabled?: boolean;
  onChange: (choice: MachineChoice) => void;
}) {
  const name = useId();
  const { value, members } = props;
  const ticked = (id: string) => value.all || value.ids.includes(id);
  return (
    <fieldset className="share-machines" disabled={props.disabled}>
      <legend className="share-legend">{props.legend}</legend>
      <label className="share-choice">
        <input
          type="radio"
          name={name}
          checked={value.all}
          onChange={() => props.onChange({ all: true })}
        />
        <span>{ALL_MACHINES}</span>
        <span className="share-quiet">{ALL_MACHINES_NOTE}</span>
      </label>
      <label className="share-choice">
        <input
          type="radio"
          name={name}
          checked={!value.all}
          onChange={() =>
            props.onChange({
              all: false,
              ids: value.all ? members.map((m) => m.machineId) : value.ids,
            })
          }
        />
        <span>{ONLY_THESE}</span>
      </label>
      <ul className="share-member-list">
        {members.map((m) => (
          <li key={m.machineId}>
            <label className="share-choice">
              <input
                type="checkbox"
                checked={ticked(m.machineId)}
                disabled={value.all}
                onChange={(event) => {
                  if (value.all) return;
                  const ids = event.target.checked
                    ? [...value.ids, m.machineId]
                    : value.ids.filter((id) => id !== m.machineId);
                  props.onChange({ all: false, ids });
                }}
              />
              <span>{m.name}</span>
            </label>
          </li>
        ))}
      </ul>
    </fieldset>
  );
}

export function ShareNextSteps(props: {
  steps: readonly NextStep[];
  canOpen: (machineId: string) => boolean;
  onOpen: (machineId: string) => void;
  /** What was shared stays on Settings › Machines' "Waiting on machines" until decided. */
  kept?: boolean;
}) {
  const heading = useId();
  if (props.steps.length === 0) return null;
  return (
    <section className="share-next" aria-labelledby={heading}>
      <h3 id={heading} className="share-heading">
        {NEXT_HEADING}
      </h3>
      <p className="share-quiet">{NEXT_NOTE}</p>
      <ul className="share-next-list">
        {props.steps.map((step) => (
          <li key={step.machineId} className="share-next-row" data-muted={step.muted || undefined}>
            <span className="share-next-name">{step.name}</span>
            <span className="share-next-text">{step.text}</span>
            {!step.muted && props.canOpen(step.machineId) && (
              <button
                type="button"
                className="button"
                aria-label={openMachine(step.name)}
                onClick={() => props.onOpen(step.machineId)}
              >
                {OPEN}
              </button>
            )}
          </li>
        ))}
      </ul>
      {props.kept === true && <p className="share-quiet">{KEPT_WAITING_NOTE}</p>}
    </section>
  );
}

/**
 * Where the focus goes back to: the control that opened the share, or, when a share left it
 * disabled (a list now equal to the fleet's copy), the first enabled control of its group.
 */
export function focusBackTarget(opener: HTMLElement | null): HTMLElement | null {
  if (opener === null || !opener.isConnected) return null;
  if (!(opener instanceof HTMLButtonElement) || !opener.disabled) return opener;
  const group = opener.closest<HTMLElement>('[role="group"]');
  return group?.querySelector<HTMLElement>('button:not(:disabled)') ?? null;
}

/** The end of every share: the result, then what waits on each machine, and Done. */
export function ShareDoneView(props: {
  line: string;
  steps: readonly NextStep[];
  /** The shared items are ones "Waiting on machines" keeps. */
  kept?: boolean;
  returnFocus: HTMLElement | null;
  canOpen: (machineId: string) => boolean;
  onOpen: (machineId: string) => void;
  onDone: () => void;
}) {
  const done = useRef<HTMLButtonElement>(null);
  const { returnFocus } = props;
  useLayoutEffect(
    () => () => {
      const target = focusBackTarget(returnFocus);
      if (target !== null) restoreFocus(target);
    },
    [returnFocus],
  );
  return (
    <DialogShell
      title={props.line}
      scrim="base"
      focusRef={done}
      returnFocus={null}
      onCancel={props.onDone}
    >
      <div className="dialog-body share-body">
        <ShareNextSteps
          steps={props.steps}
          kept={props.kept}
          canOpen={props.canOpen}
          onOpen={(id) => {
            props.onDone();
            props.onOpen(id);
          }}
        />
      </div>
      <div className="dialog-actions">
        <button ref={done} type="button" className="button button-primary" onClick={props.onDone}>
          {DONE}
        </button>
      </div>
    </DialogShell>
  );
}

/** A share dialog's end: its message line, then Cancel and the submit, both off while busy. */
export function ShareDialogEnd(props: {
  message: string | null;
  busy: boolean;
  label: string;
  disabled: boolean;
  onCancel: () => void;
  onSubmit: () => void;
}) {
  return (
    <>
      {props.message !== null && (
        <p className="share-warn share-message" role="alert">
          {props.message}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" disabled={props.busy} onClick={props.onCancel}>
          {CANCEL}
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={props.busy || props.disabled}
          onClick={props.onSubmit}
        >
          {props.busy ? SHARING : props.label}
        </button>
      </div>
    </>
  );
}
