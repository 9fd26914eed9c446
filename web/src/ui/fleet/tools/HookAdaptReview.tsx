// "Approve the adapted {item} on {machine}": the daemon prepares the staged copy or runs its tests
// itself, every file of both versions is shown, and Approve names exactly the staged copy that was
// run, for the record's version it adapts. A version that never blocks asks once more, and that
// confirm never carries over to another check.

import { useCallback, useEffect, useRef, useState } from 'react';
import { asObject } from '../../../core/shape';
import {
  adaptedApproval,
  neverBlocks,
  parseAdaptCheck,
  refusedFor,
  reviewFilesFit,
  shownText,
  type AdaptEntry,
  type FleetAdaptCheck,
} from '../../../fleet/capHooks';
import {
  filesBlocker,
  keepsRunningLine,
  movedReason,
  ranFor,
  reviewVerdict,
  STDERR_SHOWN,
} from '../../../fleet/hookRows';
import type { MachineRequests } from '../../../machines/pool';
import { DialogShell } from '../../kit/DialogShell';
import { refusalWhy } from './ApproveAllDialog';
import { filesKey, HookAdaptFiles, type FilesOutcome } from './HookAdaptFiles';

type CheckState =
  | { state: 'asking'; run: boolean }
  | { state: 'failed'; why: string }
  | { state: 'held'; check: FleetAdaptCheck };

export interface HookAdaptReviewProps {
  entry: AdaptEntry;
  item: string;
  machine: string;
  requests: MachineRequests;
  /** The field's content digest in the record now. */
  recordDigest: string | undefined;
  workspaceId: string | null;
  source: string | null;
  onClose: (said?: string) => void;
}

export function HookAdaptReview(props: HookAdaptReviewProps) {
  const { entry, item, machine, requests } = props;
  const staged = entry.status?.staged;
  const held = entry.status?.check;
  // Reopening after a run of this very copy runs nothing; otherwise the daemon prepares it.
  const [checkState, setCheckState] = useState<CheckState>(() =>
    held !== undefined && ranFor(held, staged)
      ? { state: 'held', check: held }
      : { state: 'asking', run: false },
  );
  const [files, setFiles] = useState<FilesOutcome | null>(null);
  const [said, setSaid] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirmFor, setConfirmFor] = useState<string | null>(null);
  const [noting, setNoting] = useState(false);
  const [note, setNote] = useState('');
  const asked = useRef(0);

  const ask = useCallback(
    async (run: boolean) => {
      const n = ++asked.current;
      setCheckState({ state: 'asking', run });
      setConfirmFor(null);
      try {
        const reply = await requests.request(
          'fleet.capability.adapt.check',
          run ? { key: entry.key, run: true } : { key: entry.key },
        );
        if (n !== asked.current) return;
        const check = parseAdaptCheck(asObject(reply)?.check);
        setCheckState(
          check === null
            ? { state: 'failed', why: 'the reply could not be read' }
            : { state: 'held', check },
        );
      } catch (error) {
        if (n === asked.current) setCheckState({ state: 'failed', why: refusalWhy(error) });
      }
    },
    [requests, entry.key],
  );
  const first = useRef(checkState.state === 'asking');
  useEffect(() => {
    // Only opening and the person's actions ask for a check.
    if (!first.current) return;
    first.current = false;
    void ask(false);
  }, [ask]);

  const check = checkState.state === 'held' ? checkState.check : null;
  const checkKey = check === null ? null : filesKey(props.recordDigest, check);
  const approval = adaptedApproval({ entry, check, recordDigest: props.recordDigest });
  const filesReady = files !== null && checkKey !== null && files.key === checkKey;
  const tooMany =
    check !== null && !reviewFilesFit(check.files) ? (check.files?.length ?? 0) : null;
  const filesProblem =
    tooMany !== null
      ? filesBlocker({ tooMany, unreadable: [], tooLarge: [] })
      : filesReady
        ? filesBlocker(files)
        : null;
  const never = check !== null && check.ran && neverBlocks(check);
  const canApprove = approval !== null && filesReady && filesProblem === null;
  const moved =
    check !== null && check.ran && approval === null && check.problem === undefined
      ? movedReason({ entry, check, recordDigest: props.recordDigest, machine })
      : null;
  const offerAgain =
    checkState.state === 'failed' || moved !== null || (filesReady && files.unreadable.length > 0);

  const approve = async () => {
    if (approval === null) return;
    setBusy(true);
    setSaid(null);
    try {
      await requests.request('fleet.capability.approval', { ...approval });
      props.onClose(`Approved the adapted ${item} on ${machine}.`);
    } catch (error) {
      if (refusedFor(error, 'changed')) {
        setSaid(
          `What ${machine} holds changed since this review was checked; it is checked again before you can approve.`,
        );
        void ask(false);
      } else setSaid(refusalWhy(error));
    } finally {
      setBusy(false);
    }
  };
  const decline = async () => {
    setBusy(true);
    try {
      await requests.request('fleet.capability.approval', { key: entry.key, state: 'declined' });
      props.onClose(`Kept off ${machine}.`);
    } catch (error) {
      setSaid(refusalWhy(error));
    } finally {
      setBusy(false);
    }
  };
  const sendBack = async () => {
    if (props.workspaceId === null || note.trim() === '') return;
    setBusy(true);
    try {
      await requests.request('fleet.capability.adapt', {
        key: entry.key,
        workspace_id: props.workspaceId,
        note,
      });
      props.onClose(`Sent ${item} back to the agent.`);
    } catch (error) {
      setSaid(refusalWhy(error));
    } finally {
      setBusy(false);
    }
  };
  const onFiles = useCallback((outcome: FilesOutcome) => setFiles(outcome), []);

  return (
    <DialogShell
      title={`Approve the adapted ${item} on ${machine}`}
      width="wide"
      scrim="base"
      closable
      onCancel={() => props.onClose()}
    >
      <div className="dialog-body hook-adapt-review">
        {checkState.state === 'asking' && (
          <p className="fleet-tool-line" role="status">
            {checkState.run
              ? 'Tarvo is running the tests against the adapted version…'
              : 'Preparing the adapted version for review…'}
          </p>
        )}
        {checkState.state === 'failed' && (
          <p className="fleet-tool-state fleet-tool-warn" role="alert">
            The tests could not be run: {shownText(checkState.why)}
          </p>
        )}
        {check !== null && <Verdict check={check} machine={machine} onRun={() => void ask(true)} />}
        {check !== null && check.cases !== undefined && check.cases.length > 0 && (
          <CaseTable check={check} />
        )}
        {moved !== null && (
          <p className="fleet-tool-state fleet-tool-warn" role="alert">
            {moved}
          </p>
        )}
        {offerAgain && (
          <div className="fleet-card-actions">
            <button type="button" className="button" onClick={() => void ask(check?.ran === true)}>
              {check?.ran === true ? 'Check again' : 'Prepare again'}
            </button>
          </div>
        )}
        {check !== null && tooMany === null && (
          <HookAdaptFiles
            itemKey={entry.key}
            check={check}
            recordDigest={props.recordDigest}
            requests={requests}
            machine={machine}
            source={props.source}
            onFiles={onFiles}
          />
        )}
        {filesProblem !== null && (
          <p className="fleet-tool-state fleet-tool-warn" role="alert">
            {filesProblem}
          </p>
        )}
        {said !== null && (
          <p className="fleet-tool-state fleet-tool-warn" role="alert">
            {said}
          </p>
        )}
        {noting && (
          <div className="hook-adapt-note-box">
            <label className="fleet-tool-strong" htmlFor="adapt-note">
              What should the agent change?
            </label>
            <textarea
              id="adapt-note"
              className="input"
              rows={3}
              value={note}
              onChange={(e) => setNote(e.target.value)}
            />
            <div className="fleet-card-actions">
              <button
                type="button"
                className="button button-primary"
                disabled={busy || note.trim() === '' || props.workspaceId === null}
                onClick={() => void sendBack()}
              >
                Send to the agent
              </button>
            </div>
          </div>
        )}
        {confirmFor !== null && confirmFor === checkKey && (
          <div className="fleet-tool-banner" role="alertdialog" aria-label="Approve anyway">
            <p className="fleet-tool-line">
              This version never blocks. Approve it on {machine} anyway?
            </p>
            <div className="fleet-card-actions">
              <button type="button" className="button" onClick={() => setConfirmFor(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="button button-danger"
                disabled={busy || !canApprove}
                onClick={() => void approve()}
              >
                Yes, approve anyway
              </button>
            </div>
          </div>
        )}
        <p className="fleet-tool-line">{keepsRunningLine(props.source)}</p>
      </div>
      <div className="dialog-actions">
        {!noting && (
          <button
            type="button"
            className="button"
            disabled={busy || props.workspaceId === null}
            onClick={() => setNoting(true)}
          >
            Send back to the agent…
          </button>
        )}
        <button type="button" className="button" disabled={busy} onClick={() => void decline()}>
          Decline
        </button>
        {never ? (
          <button
            type="button"
            className="button button-danger"
            disabled={busy || !canApprove}
            onClick={() => setConfirmFor(checkKey)}
          >
            Approve anyway
          </button>
        ) : (
          <button
            type="button"
            className="button button-primary"
            disabled={busy || !canApprove}
            onClick={() => void approve()}
          >
            Approve on {machine}
          </button>
        )}
      </div>
    </DialogShell>
  );
}

function Verdict(props: { check: FleetAdaptCheck; machine: string; onRun: () => void }) {
  const verdict = reviewVerdict(props.check, props.machine);
  return (
    <div className={verdict.kind === 'never_blocks' ? 'fleet-tool-banner' : undefined}>
      {verdict.title !== undefined && (
        <p className="fleet-tool-state fleet-tool-warn fleet-tool-strong">{verdict.title}</p>
      )}
      <p
        className={
          verdict.kind === 'problem' || verdict.kind === 'never_blocks'
            ? 'fleet-tool-state fleet-tool-warn'
            : 'fleet-tool-line'
        }
      >
        {verdict.text}
      </p>
      {verdict.kind === 'not_run' && (
        <div className="fleet-card-actions">
          <button type="button" className="button button-primary" onClick={props.onRun}>
            Run the tests
          </button>
        </div>
      )}
    </div>
  );
}

function CaseTable({ check }: { check: FleetAdaptCheck }) {
  return (
    <table className="hook-adapt-cases">
      <thead>
        <tr>
          <th scope="col">Test event</th>
          <th scope="col">Original</th>
          <th scope="col">Adapted</th>
        </tr>
      </thead>
      <tbody>
        {(check.cases ?? []).map((c, i) => {
          const differs = c.original !== c.adapted;
          return (
            <tr key={i} data-mismatch={differs ? 'true' : undefined}>
              <td>
                <bdi>{shownText(c.name)}</bdi> · {shownText(c.event)}
                {differs && <span className="fleet-tool-warn"> · does not match</span>}
              </td>
              <td>{shownText(c.original)}</td>
              <td>
                {shownText(c.adapted)}
                {c.exit !== undefined ? ` · exit ${c.exit}` : ''}
                {c.stderr !== undefined && c.stderr !== '' && (
                  <pre className="hook-adapt-pre">{shownText(c.stderr.slice(0, STDERR_SHOWN))}</pre>
                )}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
