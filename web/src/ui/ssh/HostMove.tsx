// Share and Import between the vaults: the plan read first, then the conflict dialog for a name
// both vaults hold, the plain question (with the jump-host offer) otherwise, or a refusal said
// beside the pressed button. The daemon checks everything again on the write.
import { type ReactNode, type RefObject, useEffect, useId, useRef, useState } from 'react';
import {
  type MoveCommand,
  type MoveOption,
  type TransferPlan,
  compareCopies,
  conflictOptions,
  moveInputs,
} from '../../ssh/moves';
import type { SshHostsState, WriteOutcome } from '../../ssh/useSshHosts';
import { DialogShell } from '../kit/DialogShell';
import { Switch } from '../kit/controls';
import { useToasts } from '../kit/toast';

export const PLAN_FAILED = "Could not read the team vault's copy of this host.";

export type MoveDialog =
  | { kind: 'conflict'; name: string; plan: TransferPlan }
  | {
      kind: 'confirm';
      name: string;
      command: MoveCommand;
      plan: TransferPlan;
      missingJump?: string;
    };

const PANE_KINDS = new Set(['locked', 'gone', 'stale']);

export function useHostMove(
  hosts: SshHostsState,
  name: string | null,
  refuse: (at: MoveCommand, message: string) => void,
  routeMove: (at: MoveCommand, outcome: WriteOutcome) => void,
) {
  const toasts = useToasts();
  const [dialog, setDialog] = useState<MoveDialog | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const current = useRef(name);
  useEffect(() => {
    current.current = name;
  }, [name]);
  // A dialog raised for another host does not follow the pane to this one.
  const [shownFor, setShownFor] = useState(name);
  if (shownFor !== name) {
    setShownFor(name);
    if (dialog !== null && dialog.name !== name) setDialog(null);
    setError(null);
  }

  const apply = async (command: MoveCommand, inputs: Record<string, string>) => {
    if (name === null) return;
    setError(null);
    const outcome =
      command === 'share'
        ? await hosts.share(name, inputs)
        : await hosts.importToPersonal(name, inputs);
    if (outcome.ok) {
      setDialog(null);
      if (outcome.message !== undefined) toasts.push({ title: outcome.message, tone: 'info' });
      if (outcome.auditWarning !== undefined)
        toasts.push({ title: outcome.auditWarning, tone: 'warn' });
      return;
    }
    if (dialog !== null && !PANE_KINDS.has(outcome.kind)) {
      setError(outcome.message);
      return;
    }
    setDialog(null);
    routeMove(command, outcome);
  };

  const begin = async (command: MoveCommand) => {
    if (name === null || asking) return;
    setAsking(true);
    setError(null);
    try {
      let plan: TransferPlan;
      try {
        plan = await hosts.transferPlan(name);
      } catch (failure) {
        if (current.current === name)
          refuse(
            command,
            failure instanceof Error && failure.message !== '' ? failure.message : PLAN_FAILED,
          );
        return;
      }
      if (current.current !== name) return;
      if (plan.mine !== undefined && plan.team !== undefined) {
        setDialog({ kind: 'conflict', name, plan });
        return;
      }
      const check = plan[command];
      if (check?.refusal !== undefined) {
        refuse(command, check.refusal);
        return;
      }
      if (command === 'share' || check?.missing_jump !== undefined) {
        setDialog({
          kind: 'confirm',
          name,
          command,
          plan,
          ...(check?.missing_jump === undefined ? {} : { missingJump: check.missing_jump }),
        });
        return;
      }
      await apply(command, {});
    } finally {
      setAsking(false);
    }
  };

  return { dialog, error, asking, begin, apply, close: () => setDialog(null) };
}

function JumpOffer(props: {
  command: MoveCommand;
  name: string;
  jump: string;
  on: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <div className="host-move-jump">
      <Switch
        label={`Also ${props.command} ${props.jump}, its jump host, with any password it stores`}
        checked={props.on}
        onChange={props.onChange}
      />
      {!props.on && (
        <p className="host-hint">{`${props.name} cannot be moved without its jump host ${props.jump}.`}</p>
      )}
    </div>
  );
}

/** The refusal of the last choice, then Cancel (which holds the focus) and the primary press. */
function MoveFoot({
  cancel,
  ...props
}: {
  error: string | null;
  cancel: RefObject<HTMLButtonElement | null>;
  onCancel: () => void;
  disabled: boolean;
  onPrimary: () => void;
  label: ReactNode;
}) {
  return (
    <>
      {props.error !== null && (
        <p className="host-field-error" role="alert">
          {props.error}
        </p>
      )}
      <div className="dialog-actions">
        <button ref={cancel} type="button" className="button" onClick={props.onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={props.disabled}
          onClick={props.onPrimary}
        >
          {props.label}
        </button>
      </div>
    </>
  );
}

/** The plain question before a Share, or an Import that needs its jump host. */
export function MoveConfirmDialog(props: {
  command: MoveCommand;
  name: string;
  missingJump?: string;
  writing: boolean;
  error: string | null;
  onCancel: () => void;
  onConfirm: (inputs: Record<string, string>) => void;
}) {
  const cancel = useRef<HTMLButtonElement>(null);
  const [jump, setJump] = useState(true);
  const share = props.command === 'share';
  const needs = props.missingJump !== undefined;
  return (
    <DialogShell
      title={share ? `Share host ${props.name}?` : `Import host ${props.name}?`}
      width="narrow"
      scrim="above"
      focusRef={cancel}
      onCancel={props.onCancel}
    >
      <p className="dialog-body">
        {share
          ? 'This puts your copy in the team vault, for everyone who syncs it.'
          : "This copies the team's host into your vault."}
      </p>
      {needs && (
        <JumpOffer
          command={props.command}
          name={props.name}
          jump={props.missingJump ?? ''}
          on={jump}
          onChange={setJump}
        />
      )}
      <MoveFoot
        error={props.error}
        cancel={cancel}
        onCancel={props.onCancel}
        disabled={props.writing || (needs && !jump)}
        onPrimary={() =>
          props.onConfirm(moveInputs(null, '', needs && jump ? (props.missingJump ?? null) : null))
        }
        label={share ? 'Share' : 'Import'}
      />
    </DialogShell>
  );
}

/** A name both vaults hold: the two copies side by side and the ways out. */
export function HostMoveDialog(props: {
  name: string;
  plan: TransferPlan;
  writing: boolean;
  error: string | null;
  onCancel: () => void;
  onApply: (command: MoveCommand, inputs: Record<string, string>) => void;
}) {
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  const [all, setAll] = useState(false);
  const [chosen, setChosen] = useState<MoveOption | null>(null);
  const [names, setNames] = useState<Record<string, string>>({});
  const [jump, setJump] = useState(true);
  const { plan, name } = props;
  const rows = plan.mine && plan.team ? compareCopies(plan.mine, plan.team) : [];
  const differs = rows.some((r) => r.differs);
  const options = conflictOptions(plan, name);
  const newName = chosen === null ? '' : (names[chosen.id] ?? chosen.defaultName ?? '');
  const needsName = chosen !== null && chosen.resolve !== 'replace';
  const ready =
    chosen !== null &&
    !props.writing &&
    (!needsName || newName.trim() !== '') &&
    (chosen.missingJump === undefined || jump);
  return (
    <DialogShell
      title={`${name} is in both vaults`}
      width="regular"
      scrim="above"
      focusRef={cancel}
      onCancel={props.onCancel}
    >
      <p className="dialog-body">
        {differs
          ? "Your copy and the team's differ in these fields."
          : "Your copy and the team's are the same."}
      </p>
      <table className="host-move-table">
        <thead>
          <tr>
            <th scope="col">Field</th>
            <th scope="col">Yours</th>
            <th scope="col">Team&apos;s</th>
          </tr>
        </thead>
        <tbody>
          {rows
            .filter((r) => all || r.differs)
            .map((r) => (
              <tr key={r.label} data-differs={r.differs || undefined}>
                <th scope="row" aria-label={r.differs ? `${r.label}, differs` : r.label}>
                  {r.label}
                </th>
                <td>{r.mine}</td>
                <td>{r.team}</td>
              </tr>
            ))}
        </tbody>
      </table>
      <button type="button" className="button host-move-toggle" onClick={() => setAll(!all)}>
        {all ? 'Show only differences' : 'Show all fields'}
      </button>
      <fieldset className="host-move-options" disabled={props.writing}>
        <legend>What to do</legend>
        {options.map((o) => (
          <div key={o.id} className="host-move-option">
            <label>
              <input
                type="radio"
                name={`${id}-move`}
                checked={chosen?.id === o.id}
                disabled={o.disabledReason !== undefined}
                onChange={() => {
                  setChosen(o);
                  setJump(true);
                }}
              />
              {o.title}
            </label>
            <p className="host-hint">{o.disabledReason ?? o.hint}</p>
          </div>
        ))}
      </fieldset>
      {chosen !== null && needsName && (
        <label className="dialog-field">
          <span className="dialog-field-label">New name</span>
          <input
            className="field dialog-input"
            value={newName}
            onChange={(e) => setNames({ ...names, [chosen.id]: e.target.value })}
          />
        </label>
      )}
      {chosen?.missingJump !== undefined && (
        <JumpOffer
          command={chosen.command}
          name={name}
          jump={chosen.missingJump}
          on={jump}
          onChange={setJump}
        />
      )}
      <MoveFoot
        error={props.error}
        cancel={cancel}
        onCancel={props.onCancel}
        disabled={!ready}
        onPrimary={() => {
          if (chosen === null) return;
          props.onApply(
            chosen.command,
            moveInputs(
              chosen,
              newName,
              chosen.missingJump !== undefined && jump ? chosen.missingJump : null,
            ),
          );
        }}
        label={chosen?.action ?? 'Apply'}
      />
    </DialogShell>
  );
}
