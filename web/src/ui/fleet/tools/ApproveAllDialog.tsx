// The confirm of Approve on all machines: for a shared server the exact command each machine will
// run, for a skill or plugin its verified file list (and a hook's commands); then one approval per
// eligible member, sent in parallel, each naming the digest shown here.

import { useRef, useState } from 'react';
import type { MachineRequests } from '../../../machines/pool';
import { namesAnd } from '../../../machines/nameLists';
import { approveAllPlan, commandLine, valuesLine, type CapRow } from '../../../fleet/capRows';
import { DialogShell } from '../../kit/DialogShell';
import { ContentConfirmBody, useContentConfirm } from './ContentApproval';
import { refusalWhy } from './refusalWhy';

export { refusalWhy };

export function ApproveAllDialog(props: {
  row: CapRow;
  /** A server's stdio digest computed here from the record; null until computed. */
  shown: string | null;
  requestsFor?: (clientId: string) => MachineRequests;
  onClose: () => void;
}) {
  const { row } = props;
  const cancel = useRef<HTMLButtonElement>(null);
  const cap = row.cap;
  // A skill or plugin is approved by the field's own digest.
  const shown = cap.kind === 'mcp' ? props.shown : cap.digest;
  const plan = approveAllPlan(row, shown);
  const content = useContentConfirm(
    cap.kind === 'mcp' ? null : cap,
    plan.eligible[0],
    props.requestsFor,
  );
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string[] | null>(null);
  const values = cap.kind === 'mcp' ? valuesLine(cap, 'each machine') : null;
  const ready = shown !== null && plan.eligible.length > 0 && (cap.kind === 'mcp' || content.ready);
  const approve = async () => {
    const digest = shown;
    const requestsFor = props.requestsFor;
    if (!ready || digest === null || requestsFor === undefined) return;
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
      {cap.kind === 'mcp' ? (
        <>
          <p className="dialog-body">
            Each machine runs this command for the agent sessions Tarvo starts there:
          </p>
          <pre className="fleet-tool-command">{commandLine(cap)}</pre>
        </>
      ) : (
        <ContentConfirmBody confirm={content} from={plan.eligible[0]} />
      )}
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
            disabled={busy || !ready}
            onClick={() => void approve()}
          >
            Approve
          </button>
        )}
      </div>
    </DialogShell>
  );
}
