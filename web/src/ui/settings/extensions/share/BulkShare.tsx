// Select mode over the user scope's skills or plugins: a "Select" toggle replaces the page's own
// rows by a filtered checklist and a selection bar; the dialog checks the whole selection first
// (a dry run in runs of 384), then shares what came back ready and ends on the done view.

import { useEffect, useState, type ReactNode } from 'react';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { scopeDenial } from '../../../../core/trust';
import { useCapMembersNow } from '../../../../fleet/machinesWaiting';
import { compareVersions } from '../../../../releases/versions';
import {
  batchParams,
  batchRuns,
  bulkKey,
  filterBulk,
  groupResults,
  isShared,
  offeredItems,
  itemField,
  readBatchResults,
  type BulkKind,
  selectAllNotShared,
  sharedOutcome,
  type BatchResult,
  type BulkItem,
} from '../../../../settings/share/bulkShare';
import { readContentCopy, type ContentKind } from '../../../../settings/share/contentShare';
import { manyAsks } from '../../../../settings/share/memberReports';
import * as B from '../../../../settings/share/bulkWords';
import { nextSteps } from '../../../../settings/share/nextSteps';
import {
  fetchShareFleet,
  hellosById,
  type ShareFleet,
} from '../../../../settings/share/shareFleet';
import {
  capBudgetFor,
  everyMemberCurrent,
  trimToBytes,
  type CapBudget,
} from '../../../../settings/share/capBudget';
import * as W from '../../../../settings/share/shareWords';
import { useShareFleet, type ShareFleetState } from '../../../../settings/share/useShareFleet';
import { DialogShell } from '../../../kit/DialogShell';
import {
  choiceOf,
  choiceValue,
  ShareDialogEnd,
  ShareDoneView,
  ShareMachines,
  type MachineChoice,
} from './ShareParts';

/** Daemons from this version take a batch of shares. */
export const BULK_SHARE_SINCE = '0.671.0';

/** The fields the fleet holds a live copy of, for the items of a kind. */
function sharedFields(fleet: ShareFleet): Set<string> {
  const out = new Set<string>();
  for (const field of Object.keys(fleet.fields))
    if (
      (field.startsWith('cap.skill.') || field.startsWith('cap.plugin.')) &&
      readContentCopy(fleet.fields, field) !== null
    )
      out.add(field);
  return out;
}

/**
 * A bulk share's done view, following what each machine's report says of the fields it wrote. It
 * alone reads the members' reports, so a report arriving never redraws the selection or its check.
 */
function BulkDoneView(props: {
  fleet: ShareFleet;
  kind: ContentKind;
  machines: 'all' | string[];
  fields: string[];
  sharingId: string | undefined;
  line: string;
  returnFocus: HTMLElement | null;
  canOpen: (daemonId: string) => boolean;
  onOpen: (daemonId: string) => void;
  onDone: () => void;
}) {
  const { fleet } = props;
  const members = useCapMembersNow(fleet.id);
  return (
    <ShareDoneView
      line={props.line}
      kept
      steps={nextSteps(
        props.kind,
        props.machines,
        fleet.members,
        props.sharingId,
        manyAsks(fleet.fields, props.fields, members),
      )}
      returnFocus={props.returnFocus}
      canOpen={props.canOpen}
      onOpen={props.onOpen}
      onDone={props.onDone}
    />
  );
}

export function BulkSelectGroup(props: {
  kind: BulkKind;
  requester: ControlRequester | null;
  hello: DaemonInfo | null;
  /** Every hello the page knows, for the members' versions and so the budget. */
  hellos: readonly (DaemonInfo | null)[];
  items: readonly BulkItem[];
  canOpen: (daemonId: string) => boolean;
  onOpen: (daemonId: string) => void;
  /** Replaces the mode by its note when the fleet cannot take this kind yet. */
  blocker?: (fleet: ShareFleet) => ReactNode;
  /** Shown while selecting. */
  note?: string;
  /** The selection bar's second line. */
  barLine?: (chosen: readonly BulkItem[]) => string | null;
  /** What the dialog lists of the items its check found ready. */
  checked?: (ready: readonly BatchResult[]) => ReactNode;
  /** A fleet read the caller shares with the rest of its tab, instead of this group's own. */
  fleetState?: ShareFleetState;
  children: ReactNode;
}) {
  const { kind, hello } = props;
  const order = compareVersions(hello?.build?.version, BULK_SHARE_SINCE);
  const items = offeredItems(props.items);
  const eligible =
    props.requester !== null &&
    scopeDenial(hello, 'machine') === null &&
    order !== null &&
    order >= 0 &&
    items.length > 0;
  const request = eligible ? props.requester : null;
  const own = useShareFleet(props.fleetState === undefined ? request : null, eligible);
  const { fleet, adopt } = props.fleetState ?? own;
  const [selecting, setSelecting] = useState(false);
  const [filter, setFilter] = useState('');
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const [dialog, setDialog] = useState<HTMLElement | null>(null);
  const [done, setDone] = useState<{
    line: string;
    opener: HTMLElement | null;
    machines: 'all' | string[];
    /** The fields this share wrote. */
    fields: string[];
  } | null>(null);
  if (request === null || fleet === undefined || fleet === null) return <>{props.children}</>;
  const shared = sharedFields(fleet);
  const filtered = filterBulk(items, filter);
  const chosen = items.filter((i) => picked.has(bulkKey(i)) && !isShared(i, shared));
  const sharedCount = items.filter((i) => isShared(i, shared)).length;
  const notShared = selectAllNotShared(filtered, shared);
  const blocked = props.blocker?.(fleet) ?? null;
  if (blocked !== null)
    return (
      <>
        <div className="share-select-head">{blocked}</div>
        {props.children}
      </>
    );
  const barLine = props.barLine?.(chosen) ?? null;
  const toggle = (
    <button
      type="button"
      className="button share-select-toggle"
      aria-pressed={selecting}
      onClick={() => {
        setSelecting(!selecting);
        setPicked(new Set());
      }}
    >
      {selecting ? B.DONE_SELECTING : B.SELECT}
    </button>
  );
  if (!selecting)
    return (
      <>
        <div className="share-select-head">{toggle}</div>
        {props.children}
        {done !== null && (
          <BulkDoneView
            fleet={fleet}
            // A shared hook travels as a plugin and is taken up as one.
            kind={kind === 'hook' ? 'plugin' : kind}
            machines={done.machines}
            fields={done.fields}
            sharingId={hello?.machineId}
            line={done.line}
            returnFocus={done.opener}
            canOpen={props.canOpen}
            onOpen={props.onOpen}
            onDone={() => setDone(null)}
          />
        )}
      </>
    );
  return (
    <div className="share-select" data-testid="bulk-select" data-kind={kind}>
      <div className="share-select-head">{toggle}</div>
      {props.note !== undefined && <p className="ext-note">{props.note}</p>}
      <input
        type="search"
        className="ext-search"
        aria-label={B.filterLabel(kind)}
        placeholder={B.filterLabel(kind)}
        value={filter}
        onChange={(e) => setFilter(e.currentTarget.value)}
      />
      <div className="share-actions share-select-tools">
        <button
          type="button"
          className="button"
          disabled={notShared.length === 0}
          onClick={() => setPicked(new Set([...picked, ...notShared]))}
        >
          {B.selectAllNotShared(notShared.length)}
        </button>
        <button type="button" className="button" onClick={() => setPicked(new Set())}>
          {B.CLEAR}
        </button>
      </div>
      <ul className="share-env-rows">
        {filtered.map((item) => {
          const key = bulkKey(item);
          const held = isShared(item, shared);
          return (
            <li key={key} className="share-env-row">
              <label className="share-choice">
                <input
                  type="checkbox"
                  aria-label={B.selectLabel(item.name)}
                  checked={held || picked.has(key)}
                  disabled={held}
                  onChange={(e) => {
                    const next = new Set(picked);
                    if (e.target.checked) next.add(key);
                    else next.delete(key);
                    setPicked(next);
                  }}
                />
                <span>{item.name}</span>
              </label>
              <span className="share-quiet">
                {held ? W.sharedWith(fleet.name) : (item.description ?? '')}
              </span>
            </li>
          );
        })}
      </ul>
      <div className="share-select-bar" role="group" aria-label={B.barLabel(kind)}>
        <span>{B.selectedCount(kind, chosen.length)}</span>
        {barLine !== null && <span className="share-quiet">{barLine}</span>}
        {sharedCount > 0 && <span className="share-quiet">{B.alreadyShared(sharedCount)}</span>}
        <button
          type="button"
          className="button button-primary"
          disabled={chosen.length === 0}
          onClick={(e) => setDialog(e.currentTarget)}
        >
          {B.shareSelected(kind, chosen.length)}
        </button>
      </div>
      {dialog !== null && (
        <BulkShareDialog
          kind={kind}
          request={request}
          fleet={fleet}
          items={chosen}
          sharingId={hello?.machineId ?? ''}
          budget={capBudgetFor(everyMemberCurrent(fleet.members, hellosById(props.hellos)))}
          returnFocus={dialog}
          {...(props.checked !== undefined ? { checked: props.checked } : {})}
          onClose={() => setDialog(null)}
          onShared={(line, machines, fresh) => {
            const opener = dialog;
            setDialog(null);
            setPicked(new Set());
            setSelecting(false);
            if (fresh !== null) adopt(fresh);
            // The chosen items had no copy in the fleet, so a live copy now is this share's.
            const fields = chosen.flatMap((i) => {
              const field = itemField(kind, i.name);
              return field !== null &&
                fresh !== null &&
                readContentCopy(fresh.fields, field) !== null
                ? [field]
                : [];
            });
            setDone({ line, opener, machines, fields });
          }}
        />
      )}
    </div>
  );
}

type Check =
  | { state: 'checking' }
  | { state: 'failed'; text: string }
  | { state: 'checked'; results: BatchResult[] };

export function BulkShareDialog(props: {
  kind: BulkKind;
  request: ControlRequester;
  fleet: ShareFleet;
  items: BulkItem[];
  sharingId: string;
  budget: CapBudget;
  returnFocus: HTMLElement | null;
  checked?: (ready: readonly BatchResult[]) => ReactNode;
  onClose: () => void;
  onShared: (line: string, machines: 'all' | string[], fleet: ShareFleet | null) => void;
}) {
  const { kind, request, fleet, items } = props;
  const [choice, setChoice] = useState<MachineChoice>(() => choiceOf(undefined));
  const [check, setCheck] = useState<Check>({ state: 'checking' });
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // The selection as the dialog opened on it: a redraw of the page below hands a fresh array of
  // the same items, which must not check them again.
  const [checked] = useState(items);
  // The whole selection is checked once, as the dry run of the share.
  useEffect(() => {
    let live = true;
    (async () => {
      const results: BatchResult[] = [];
      for (const run of batchRuns(checked)) {
        const read = readBatchResults(
          await request('fleet.capability.share', batchParams(run, 'all', true)),
        );
        if (read === null) throw new Error('unreadable');
        results.push(...read);
      }
      return results;
    })().then(
      (results) => live && setCheck({ state: 'checked', results }),
      () => live && setCheck({ state: 'failed', text: W.ITEM_NOT_SHARED }),
    );
    return () => {
      live = false;
    };
  }, [request, checked]);
  const machines = choiceValue(choice, fleet.members);
  const grouped = check.state === 'checked' ? groupResults(check.results) : null;
  const readyResults =
    grouped === null
      ? []
      : items.flatMap((item) => {
          const r = grouped.ready.find((g) => bulkKey(g) === bulkKey(item));
          return r === undefined ? [] : [{ item, facts: r.facts }];
        });
  // What came back ready, fitted into the fleet's budget with the machines picked.
  const trimmed = trimToBytes(
    readyResults,
    fleet.fields,
    machines ?? 'all',
    props.sharingId,
    props.budget,
  );
  const ready = trimmed.fit;
  const submit = async () => {
    if (machines === null || ready.length === 0) return;
    setBusy(true);
    setMessage(null);
    try {
      const replies: unknown[] = [];
      for (const run of batchRuns(ready))
        replies.push(await request('fleet.capability.share', batchParams(run, machines, false)));
      const outcome = sharedOutcome(ready, replies);
      const fresh = await fetchShareFleet(request).catch(() => null);
      props.onShared(B.bulkResultLine(kind, outcome, fleet.name), machines, fresh);
    } catch {
      setBusy(false);
      setMessage(W.ITEM_NOT_SHARED);
    }
  };
  return (
    <DialogShell
      title={B.bulkTitle(kind, items.length, fleet.name)}
      scrim="base"
      returnFocus={props.returnFocus}
      closeDisabled={busy}
      onCancel={props.onClose}
    >
      <div className="dialog-body share-body">
        <p className="ext-note">{W.CONTENT_INTRO[kind]}</p>
        <ShareMachines
          legend={B.pickerLegend(kind, items.length)}
          members={fleet.members}
          value={choice}
          disabled={busy}
          onChange={setChoice}
        />
        {check.state === 'checking' && (
          <p className="ext-quiet" role="status">
            {B.CHECKING}
          </p>
        )}
        {check.state === 'failed' && <p className="share-warn">{check.text}</p>}
        {grouped !== null && (
          <>
            <p className="ext-quiet">{B.CHECKED_HERE}</p>
            <p className="share-result">
              {grouped.ready.length === 0
                ? B.NOTHING_TO_SHARE
                : B.readyLine(
                    kind,
                    grouped.ready.length,
                    grouped.files,
                    B.formatBytes(grouped.bytes),
                    grouped.withExec,
                  )}
            </p>
            {grouped.ready.length > 0 && props.checked?.(grouped.ready)}
            {grouped.ready.length > 0 && ready.length < grouped.ready.length && (
              <p className="share-warn">
                {B.budgetNote(ready.length, trimmed.byCount.length, trimmed.bySize.length)}
              </p>
            )}
            {grouped.refused.length > 0 && (
              <ul className="share-env-rows">
                {grouped.refused.map((r) => (
                  <li key={bulkKey(r)} className="share-env-row">
                    <span>{r.name}</span>
                    <span className="share-warn">{r.message ?? r.code ?? W.ITEM_NOT_SHARED}</span>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
      </div>
      <ShareDialogEnd
        message={message}
        busy={busy}
        label={W.SHARE}
        disabled={machines === null || ready.length === 0}
        onCancel={props.onClose}
        onSubmit={() => void submit()}
      />
    </DialogShell>
  );
}
