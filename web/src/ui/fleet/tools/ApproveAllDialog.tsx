// The confirm of Approve on all machines for a shared server: the exact command each machine will
// run, then one approval per eligible member, sent in parallel, each naming the digest shown here.

import { useRef, useState } from 'react';
import { ControlError } from '../../../core/controlError';
import { asObject } from '../../../core/shape';
import type { MachineRequests } from '../../../machines/pool';
import { namesAnd } from '../../../machines/nameLists';
import { approveAllPlan, commandLine, valuesLine, type CapRow } from '../../../fleet/capRows';
import { DialogShell } from '../../kit/DialogShell';

/** Why a member refused an approval, as the result line says it. */
export function refusalWhy(error: unknown): string {
  if (error instanceof ControlError) {
    if (error.code === 'invalid_state' && asObject(error.data)?.reason === 'changed')
      return 'holds another version';
    return error.message;
  }
  return error instanceof Error ? error.message : 'no answer';
}

export function ApproveAllDialog(props: {
  row: CapRow;
  /** The stdio digest computed here from the record; null until computed. */
  shown: string | null;
  requestsFor?: (clientId: string) => MachineRequests;
  onClose: () => void;
}) {
  const { row } = props;
  const cancel = useRef<HTMLButtonElement>(null);
  const plan = approveAllPlan(row, props.shown);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string[] | null>(null);
  const cap = row.cap;
  if (cap.kind !== 'mcp') return null;
  const values = valuesLine(cap, 'each machine');
  const approve = async () => {
    const digest = props.shown;
    const requestsFor = props.requestsFor;
    if (digest === null || requestsFor === undefined) return;
    setBusy(true);
    const answers = await Promise.all(
      plan.eligible.map(async (m) => {
        try {
          await requestsFor(m.clientId ?? '').request('fleet.capability.approval', {
            key: cap.key,
            state: 'approved',
            digest,
          });
          return { name: m.name, why: null };
        } catch (error) {
          return { name: m.name, why: refusalWhy(error) };
        }
      }),
    );
    const done = answers.filter((a) => a.why === null).map((a) => a.name);
    setResult([
      ...(done.length > 0 ? [`Approved on ${namesAnd(done)}.`] : []),
      ...answers.flatMap((a) => (a.why === null ? [] : [`Not approved on ${a.name}: ${a.why}.`])),
    ]);
    setBusy(false);
  };
  return (
    <DialogShell
      title={`Approve ${row.name} on every machine that waits?`}
      width="regular"
      scrim="above"
      focusRef={cancel}
      onCancel={props.onClose}
    >
      <p className="dialog-body">
        Each machine runs this command for the agent sessions Tarvo starts there:
      </p>
      <pre className="fleet-tool-command">{commandLine(cap)}</pre>
      {values !== null && <p className="dialog-body">{values}</p>}
      {plan.notes.map((note) => (
        <p key={note} className="dialog-body fleet-tool-warn">
          {note}
        </p>
      ))}
      {result?.map((line) => (
        <p key={line} className="dialog-body" role="status">
          {line}
        </p>
      ))}
      <div className="dialog-actions">
        <button ref={cancel} type="button" className="button" onClick={props.onClose}>
          {result === null ? 'Cancel' : 'Done'}
        </button>
        {result === null && (
          <button
            type="button"
            className="button button-primary"
            disabled={busy || plan.eligible.length === 0 || props.shown === null}
            onClick={() => void approve()}
          >
            Approve
          </button>
        )}
      </div>
    </DialogShell>
  );
}
