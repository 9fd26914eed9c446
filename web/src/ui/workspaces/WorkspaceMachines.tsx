// The "Machines" section of a shared workspace's settings: each member with its folder and how
// it stands against the shared record, Stop sharing and Delete acting on that machine alone
// (each asked first), the recovery of a member whose folder is gone, "Start sessions on", written
// to one member that the others follow, and "Add a machine…".

import { createContext, useContext, useId, useRef, useState } from 'react';
import { useProjectMemberStates } from '../../workspaces/projectCarrier';
import {
  deleteReason,
  deleteWarning,
  detachReason,
  folderGoneWords,
  memberStateWords,
  pickChangesNothing,
  refusalText,
  startOnMembers,
  startOnPlan,
  writeStartOn,
  type SharedMember,
  type SharedWorkspace,
} from '../../workspaces/sharedMachines';
import { useAlive } from '../kit/alive';
import { Select } from '../kit/controls';
import { ConfirmDialog } from '../kit/DialogShell';

type Asking = { kind: 'detach' | 'delete'; member: SharedMember };

/** What the Add a machine dialog offers the section; absent where it cannot be opened. */
export interface AddMachineEntry {
  /** Opens the dialog; absent while no machine can be added. */
  add?: () => void;
  /** Opens the dialog to put a member whose folder is gone back on its machine. */
  recover: (member: SharedMember, choice: 'clone' | 'folder') => void;
}

export const AddMachineEntryContext = createContext<AddMachineEntry | null>(null);

export const ADD_MACHINE_LABEL = 'Add a machine…';

/** The section, drawn when the workspace is shared or a machine can be added to it. */
export function WorkspaceMachinesSection({ shared }: { shared?: SharedWorkspace }) {
  const entry = useContext(AddMachineEntryContext);
  if (shared !== undefined) return <WorkspaceMachines shared={shared} />;
  if (entry?.add === undefined) return null;
  return (
    <section className="dialog-field workspace-dialog-group" aria-label="Machines">
      <h3 className="dialog-field-label">Machines</h3>
      <AddMachineButton add={entry.add} />
    </section>
  );
}

function AddMachineButton({ add }: { add: () => void }) {
  return (
    <div className="workspace-members-add">
      <button type="button" className="button" onClick={add}>
        {ADD_MACHINE_LABEL}
      </button>
    </div>
  );
}

export function WorkspaceMachines({ shared }: { shared: SharedWorkspace }) {
  const entry = useContext(AddMachineEntryContext);
  const ids = useId();
  const heading = useRef<HTMLHeadingElement>(null);
  const states = useProjectMemberStates(shared.projectId);
  const [asking, setAsking] = useState<Asking | null>(null);
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();

  const run = (step: () => Promise<unknown>) => {
    // One change at a time; a second press while one is out is ignored.
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    step()
      .catch((failure: unknown) => {
        if (alive.current) setError(refusalText(failure));
      })
      .finally(() => {
        inFlight.current = false;
        if (alive.current) setBusy(false);
      });
  };

  const confirm = () => {
    if (asking === null) return;
    const { kind, member } = asking;
    setAsking(null);
    // The row that asked may be gone or busy: the heading holds the focus.
    heading.current?.focus();
    if (kind === 'detach') {
      const request = member.request;
      if (request !== null)
        run(() => request('workspace.project.detach', { workspace_id: member.workspace.id }));
    } else if (member.onDelete !== undefined) run(member.onDelete);
  };

  return (
    <section className="dialog-field workspace-dialog-group" aria-labelledby={`${ids}-head`}>
      <h3 id={`${ids}-head`} ref={heading} tabIndex={-1} className="dialog-field-label">
        Machines
      </h3>
      <ul className="workspace-members" aria-label="Machines of this workspace">
        {shared.members.map((m) => {
          const name = m.machineName;
          const delWhy = deleteReason(m);
          const detachWhy = detachReason(m);
          const rowId = `${ids}-${m.machineId}`;
          const why = detachWhy ?? delWhy;
          return (
            <li key={m.machineId} className="workspace-member">
              <span className="workspace-member-text">
                <span className="workspace-member-name">{name}</span>
                {m.workspace.cwd !== '' && (
                  <span className="workspace-member-folder">{m.workspace.cwd}</span>
                )}
                <span className="workspace-member-state">
                  {memberStateWords(states[m.machineId], name, m.request !== null)}
                </span>
                {m.workspace.folder_missing === true && (
                  <span className="workspace-member-warning">
                    {folderGoneWords(m.workspace.cwd, name)}
                  </span>
                )}
                {why !== null && (
                  <span id={`${rowId}-why`} className="workspace-dialog-hint">
                    {why}
                  </span>
                )}
              </span>
              <span className="workspace-member-actions">
                <button
                  type="button"
                  className="button"
                  disabled={busy || detachWhy !== null || m.request === null}
                  title={detachWhy ?? undefined}
                  aria-describedby={detachWhy !== null ? `${rowId}-why` : undefined}
                  onClick={() => setAsking({ kind: 'detach', member: m })}
                >
                  Stop sharing on {name}
                </button>
                <button
                  type="button"
                  className="button button-danger"
                  aria-label={`Delete workspace on ${name}`}
                  disabled={busy || delWhy !== null || m.onDelete === undefined}
                  title={delWhy ?? undefined}
                  aria-describedby={delWhy !== null ? `${rowId}-why` : undefined}
                  onClick={() => setAsking({ kind: 'delete', member: m })}
                >
                  Delete
                </button>
              </span>
              {m.workspace.folder_missing === true && entry !== null && (
                <span className="workspace-member-recovery">
                  <Recovery member={m} why={why} rowId={rowId} busy={busy} entry={entry} />
                </span>
              )}
            </li>
          );
        })}
      </ul>
      {error !== null && (
        <p className="dialog-field-error" role="alert">
          {error}
        </p>
      )}
      <StartSessionsOn shared={shared} />
      {entry?.add !== undefined && <AddMachineButton add={entry.add} />}
      {asking !== null && asking.kind === 'detach' && (
        <ConfirmDialog
          title={`Stop sharing on ${asking.member.machineName}?`}
          body={`${asking.member.machineName} keeps the workspace, its sessions and its current rules, as its own workspace there. Changes made on the other machines stop reaching it.`}
          confirmLabel={`Stop sharing on ${asking.member.machineName}`}
          onCancel={() => setAsking(null)}
          onConfirm={confirm}
        />
      )}
      {asking !== null && asking.kind === 'delete' && (
        <ConfirmDialog
          title={`Delete workspace ${asking.member.workspace.name} on ${asking.member.machineName}?`}
          body={deleteWarning(asking.member.workspace.tabs.length)}
          confirmLabel={`Delete workspace ${asking.member.workspace.name} on ${asking.member.machineName}`}
          onCancel={() => setAsking(null)}
          onConfirm={confirm}
        />
      )}
    </section>
  );
}

/** "Clone … again on …" (with an origin) and "Open a folder on …", each opening the dialog. */
function Recovery(props: {
  member: SharedMember;
  why: string | null;
  rowId: string;
  busy: boolean;
  entry: AddMachineEntry;
}) {
  const { member, why, rowId, busy, entry } = props;
  const name = member.machineName;
  const greyed = busy || why !== null || !member.canDetach || member.request === null;
  const origin = member.workspace.origin_url;
  const button = (choice: 'clone' | 'folder', label: string) => (
    <button
      type="button"
      className="button"
      disabled={greyed}
      title={why ?? undefined}
      aria-describedby={why !== null ? `${rowId}-why` : undefined}
      onClick={() => entry.recover(member, choice)}
    >
      {label}
    </button>
  );
  return (
    <>
      {origin !== undefined &&
        origin !== '' &&
        button('clone', `Clone ${member.workspace.name} again on ${name}`)}
      {button('folder', `Open a folder on ${name}`)}
    </>
  );
}

/** "Start sessions on": Tarvo picks, or one machine of the workspace always. */
export function StartSessionsOn({ shared, now }: { shared: SharedWorkspace; now?: () => number }) {
  const id = useId();
  const plan = startOnPlan(startOnMembers(shared));
  const [pending, setPending] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const writing = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();
  // A taken pick shows as pending until the recorded value equals it.
  if (pending !== null && pending === plan.value) setPending(null);

  const pick = (choice: string) => {
    if (writing.current || pickChangesNothing(plan, choice, pending)) return;
    writing.current = true;
    setSaving(true);
    setError(null);
    void writeStartOn(plan.targets, shared.projectId, choice, now ?? Date.now).then((words) => {
      writing.current = false;
      if (!alive.current) return;
      setSaving(false);
      if (words === null) setPending(choice);
      else setError(words);
    });
  };

  return (
    <div className="dialog-field">
      <label className="dialog-field-label" id={`${id}-label`} htmlFor={id}>
        Start sessions on
      </label>
      <Select
        id={id}
        label="Start sessions on"
        labelledBy={`${id}-label`}
        value={pending ?? plan.value}
        options={plan.options}
        disabled={saving || plan.blocked !== null}
        describedBy={`${id}-hint`}
        onChange={pick}
      />
      <span id={`${id}-hint`} className="workspace-dialog-hint">
        {plan.hint}
      </span>
      {error !== null && (
        <p className="dialog-field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
