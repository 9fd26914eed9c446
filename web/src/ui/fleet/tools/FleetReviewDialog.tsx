// The review of every skill and plugin that waits on one machine: each row's file list is read
// from that machine and verified before it can be ticked for approval; the ticked rows are
// approved there (and on other machines when asked), the ones the person unticked can be declined,
// and the footer holds that machine's take-new-versions switch.

import { useMemo, useRef, useState } from 'react';
import {
  declinableRows,
  decisionItems,
  filterReviewRows,
  isTicked,
  readyToApprove,
  rowBlocked,
  rowCodeFiles,
  rowIsHook,
  rowWarned,
  sendDecisions,
  type Choices,
  type ReadStates,
  type ReviewRow,
  type ReviewSource,
  type ReviewTarget,
} from '../../../fleet/capReview';
import { useReviewReads } from '../../../fleet/capReviewReads';
import {
  failLine,
  filesLine,
  plural,
  reviewTitle,
  runLines,
  sharedIntro,
  updateReasonLine,
} from '../../../fleet/capReviewWords';
import { DialogShell } from '../../kit/DialogShell';
import { FLEET_HOOK_WORDS } from './hookCommandWords';
import { HookCommandsView } from '../../settings/extensions/HookCommandsView';
import { ManifestList } from './ManifestList';
import { TakeUpdatesSwitch } from './TakeUpdatesSwitch';
import './capReview.css';

export interface FleetReviewDialogProps {
  source: ReviewSource;
  /** The machine's waiting rows as it reports them now. */
  rows: readonly ReviewRow[];
  /** Other machines this device can approve on. */
  also: readonly ReviewTarget[];
  /** The machine's `fleet_capability_updates.take` as reported. */
  takeUpdates: boolean | undefined;
  nameOf: (machineId: string) => string | null;
  onClose: () => void;
}

export function FleetReviewDialog(props: FleetReviewDialogProps) {
  const { source, rows } = props;
  const machine = source.target.name;
  const { states, readAgain } = useReviewReads(rows, source);
  // The title keeps the count the review opened with while approved rows leave the report.
  const [title] = useState(() => reviewTitle(rows, machine));
  const [intro] = useState(() => sharedIntro(rows, props.nameOf));
  const [query, setQuery] = useState('');
  const [onlyCode, setOnlyCode] = useState(false);
  const [choice, setChoice] = useState<Choices>(new Map());
  const [alsoOn, setAlsoOn] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [lines, setLines] = useState<string[]>([]);
  const [changed, setChanged] = useState<ReadonlySet<string>>(new Set());
  const close = useRef<HTMLButtonElement>(null);

  const codeOf = (row: ReviewRow) => rowCodeFiles(row, states.get(row.id));
  const withCode = rows.filter((r) => codeOf(r) > 0).length;
  const shown = filterReviewRows(rows, query, onlyCode, codeOf);
  const tickable = shown.filter((r) => !rowBlocked(r, states));
  const ticked = shown.filter((r) => isTicked(r, choice, states));
  const declinable = declinableRows(shown, choice, states);
  const allTicked = tickable.length > 0 && tickable.every((r) => isTicked(r, choice, states));
  const totals = shown.reduce((t, r) => ({ files: t.files + r.files, size: t.size + r.size }), {
    files: 0,
    size: 0,
  });
  const nameOfKey = useMemo(() => {
    const names = new Map(rows.map((r) => [r.key, r.name]));
    return (key: string) => names.get(key) ?? key;
  }, [rows]);

  const pick = (picked: readonly ReviewRow[], on: boolean) => {
    const next = new Map(choice);
    for (const r of picked) next.set(r.id, on);
    setChoice(next);
  };

  const run = async (approve: boolean, picked: readonly ReviewRow[]) => {
    const ids = new Set(picked.map((r) => r.id));
    const items = approve
      ? decisionItems(picked, ids, new Set())
      : decisionItems(picked, new Set(), ids);
    if (items.length === 0) return;
    setBusy(true);
    const verb = approve ? 'Approved' : 'Declined';
    const here = runLines(
      await sendDecisions(source.target, items),
      verb,
      machine,
      nameOfKey,
      true,
    );
    const out = [...here.lines];
    if (approve)
      for (const target of props.also.filter((t) => alsoOn.has(t.machineId)))
        out.push(
          ...runLines(await sendDecisions(target, items), verb, target.name, nameOfKey, false)
            .lines,
        );
    setLines(out);
    setChanged(new Set(here.changed));
    setBusy(false);
  };

  return (
    <DialogShell
      title={title}
      width="wide"
      scrim="above"
      focusRef={close}
      onCancel={props.onClose}
      panelClass="cap-review"
    >
      <p className="dialog-body">
        {intro}Each file list below is checked against what was shared before it can be approved.
      </p>
      {rows.length > 0 && (
        <>
          <div className="cap-review-tools">
            <input
              type="search"
              className="field"
              aria-label="Filter"
              placeholder="Filter"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <label className="cap-review-check">
              <input
                type="checkbox"
                checked={onlyCode}
                onChange={(e) => setOnlyCode(e.target.checked)}
              />
              Only with code files ({withCode})
            </label>
          </div>
          <div className="cap-review-head">
            <label className="cap-review-check">
              <input
                type="checkbox"
                checked={allTicked}
                disabled={tickable.length === 0 || busy}
                onChange={(e) => pick(tickable, e.target.checked)}
              />
              All {shown.length}
            </label>
            <span className="fleet-tool-line">{filesLine(totals.files, totals.size)}</span>
          </div>
          <ul className="cap-review-rows">
            {shown.map((row) => (
              <ReviewRowView
                key={row.id}
                row={row}
                machine={machine}
                states={states}
                choice={choice}
                busy={busy}
                changed={changed.has(row.key)}
                onTick={(on) => pick([row], on)}
                onReadAgain={() => readAgain(row.id)}
                onDecline={() => void run(false, [row])}
              />
            ))}
          </ul>
        </>
      )}
      {lines.length > 0 && (
        <div role="status" className="cap-review-results">
          {lines.map((line) => (
            <p key={line} className="dialog-body">
              {line}
            </p>
          ))}
        </div>
      )}
      <TakeUpdatesSwitch reported={props.takeUpdates} send={source.takeUpdates} machine={machine} />
      {props.also.length > 0 && rows.length > 0 && (
        <div className="cap-review-also">
          {props.also.map((t) => (
            <label key={t.machineId} className="cap-review-check">
              <input
                type="checkbox"
                checked={alsoOn.has(t.machineId)}
                onChange={(e) => {
                  const next = new Set(alsoOn);
                  if (e.target.checked) next.add(t.machineId);
                  else next.delete(t.machineId);
                  setAlsoOn(next);
                }}
              />
              Also approve on {t.name}
            </label>
          ))}
        </div>
      )}
      <div className="dialog-actions">
        <button ref={close} type="button" className="button" onClick={props.onClose}>
          Close
        </button>
        {rows.length > 0 && (
          <>
            <button
              type="button"
              className="button"
              disabled={busy || declinable.length === 0}
              onClick={() => void run(false, declinable)}
            >
              Decline unticked ({declinable.length})
            </button>
            <button
              type="button"
              className="button button-primary"
              disabled={busy || !readyToApprove(ticked, states)}
              onClick={() => void run(true, ticked)}
            >
              Approve {ticked.length} on {machine}
            </button>
          </>
        )}
      </div>
    </DialogShell>
  );
}

function ReviewRowView(props: {
  row: ReviewRow;
  machine: string;
  states: ReadStates;
  choice: Choices;
  busy: boolean;
  changed: boolean;
  onTick: (on: boolean) => void;
  onReadAgain: () => void;
  onDecline: () => void;
}) {
  const { row, machine, states } = props;
  const [open, setOpen] = useState(false);
  const held = states.get(row.id);
  const state = held !== undefined && held.defKey === row.defKey ? held : undefined;
  const blocked = rowBlocked(row, states);
  const ticked = isTicked(row, props.choice, states);
  const code = rowCodeFiles(row, state);
  const detail = row.newVersion
    ? updateReasonLine(row.update)
    : `${filesLine(row.files, row.size)}${props.choice.get(row.id) === false ? ' · you unticked it' : ''}`;
  return (
    <li className="cap-review-row">
      <div className="fleet-tool-title">
        <input
          type="checkbox"
          aria-label={`Approve ${row.name}`}
          checked={ticked}
          disabled={blocked || props.busy}
          onChange={(e) => props.onTick(e.target.checked)}
        />
        <bdi className="fleet-tool-name">{row.name}</bdi>
        {row.newVersion && <span className="fleet-tool-badge">new version</span>}
        {code > 0 && <span className="fleet-tool-badge">{plural(code, 'code file')}</span>}
        {state?.state === 'verified' && (
          <button
            type="button"
            className="button button-quiet cap-review-files"
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            {open ? 'Hide files' : 'Files'}
          </button>
        )}
      </div>
      <p className="fleet-tool-line">{detail}</p>
      {(state === undefined || state.state === 'reading') && (
        <p className="fleet-tool-line">Reading the file list…</p>
      )}
      {state?.state === 'failed' && (
        <div className="fleet-tool-key">
          <p className="fleet-tool-state fleet-tool-warn">{failLine(state.why, machine)}</p>
          {(state.why === 'no_definition' || state.why === 'unreadable') && (
            <button type="button" className="button" onClick={props.onReadAgain}>
              Read again
            </button>
          )}
        </div>
      )}
      {props.changed && (
        <p className="fleet-tool-state fleet-tool-warn">{failLine('another_version', machine)}</p>
      )}
      {state?.state === 'verified' &&
        state.hook !== undefined &&
        (open || blocked || rowWarned(row, states)) && (
          <HookCommandsView
            read={state.hook}
            onRetry={props.onReadAgain}
            words={FLEET_HOOK_WORDS}
          />
        )}
      {state?.state === 'verified' && open && (
        <ManifestList read={{ state: 'ok', files: state.files }} onReadAgain={props.onReadAgain} />
      )}
      {blocked && rowIsHook(row) && (
        <div className="fleet-card-actions">
          <button type="button" className="button" disabled={props.busy} onClick={props.onDecline}>
            Decline {row.name}
          </button>
        </div>
      )}
    </li>
  );
}
