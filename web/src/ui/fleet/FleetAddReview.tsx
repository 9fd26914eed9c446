// Adding a machine to the fleet: the offer on the card of a machine outside the fleet, and the
// review drawn by one host the app shell mounts, so the run and its result outlive the card. The
// same review writes a machine's ask to join and finishes an allowed one.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { SCOPE_LABELS, type Scope } from '../../core/trust';
import {
  addDone,
  recordFleetName,
  runAdd,
  type AddPlan,
  type AddProgress,
} from '../../fleet/fleetAdd';
import {
  fleetSide,
  freshLink,
  gatherOrError,
  isReview,
  memberIdsOf,
  reviewedPart,
  type AddMode,
  type GatherResult,
  type Review,
} from '../../fleet/fleetAddRead';
import { storedAsk, useStoredAsks } from '../../fleet/fleetAsks';
import {
  askConfirm,
  askToAdd,
  askToJoinLabel,
  asSentence,
  cancelAskLabel,
  deviceAccessFull,
  devicesSetUpOnJoin,
  keepsFirstUnreadSettings,
  keepsUnreadSettings,
  namesAnd,
  notConnected,
  notTaken,
  reviewAgainLabel,
} from '../../machines/fleetWords';
import { fingerprintWords } from '../../pairing/fingerprintWords';
import {
  useFleetCandidates,
  useFleetMemberStates,
  useFleetRecord,
} from '../../workspaces/fleetCarrier';
import { DialogShell } from '../kit/DialogShell';
import {
  appAddSource,
  askOffer,
  cancelAsk,
  clearAskNote,
  FleetAskCompleter,
  finishedAsk,
  statusOf,
  useAskRun,
  useAskSession,
  useOnlyFleetId,
  type AddToFleetOffer,
} from './FleetAsk';
import './fleet.css';
import './fleetAdd.css';

// ---- which review is open ---------------------------------------------------------------------------

interface OpenAdd {
  clientId: string;
  returnFocus: HTMLElement | null;
  mode: AddMode;
  serial: number;
}

let opened: OpenAdd | null = null;
let serial = 0;
const openListeners = new Set<() => void>();
const notifyOpen = () => openListeners.forEach((l) => l());

export function openFleetAdd(
  clientId: string,
  returnFocus: HTMLElement | null = null,
  mode: AddMode = 'add',
): void {
  // Asking again clears what an earlier denial said.
  if (mode === 'ask') clearAskNote(clientId);
  serial += 1;
  opened = { clientId, returnFocus, mode, serial };
  notifyOpen();
}

export function closeFleetAdd(): void {
  if (opened === null) return;
  opened = null;
  notifyOpen();
}

const subscribeOpen = (l: () => void) => {
  openListeners.add(l);
  return () => {
    openListeners.delete(l);
  };
};
const openedNow = () => opened;

/** Mounted once by each shell: the open review and the finisher of allowed asks. */
export function FleetAddHost() {
  const open = useSyncExternalStore(subscribeOpen, openedNow, openedNow);
  return (
    <>
      {open !== null && (
        <FleetAddReview
          key={open.serial}
          clientId={open.clientId}
          mode={open.mode}
          returnFocus={open.returnFocus}
        />
      )}
      <FleetAskCompleter />
    </>
  );
}

// ---- the offer ----------------------------------------------------------------------------------

/** Per machine outside the one visible fleet: what its card offers (absent: nothing). */
export function useFleetAddOffer(): Readonly<Record<string, AddToFleetOffer>> {
  const fleetId = useOnlyFleetId();
  const record = useFleetRecord(fleetId);
  const states = useFleetMemberStates(fleetId);
  const candidates = useFleetCandidates();
  const session = useAskSession();
  useStoredAsks();
  // The ask's "asked … ago" moves on while the card is shown.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  const out: Record<string, AddToFleetOffer> = {};
  if (fleetId === undefined) return out;
  const memberIds = memberIdsOf(states);
  for (const c of candidates) {
    if (fleetSide(c.machineId, candidates, memberIds) === null) continue;
    const daemonId = c.hello?.machineId;
    const status = statusOf(c, fleetId, candidates);
    const name = c.name;
    const offer = askOffer({
      clientId: c.machineId,
      fleetId,
      record,
      daemonId,
      stored: daemonId === undefined ? undefined : storedAsk(fleetId, daemonId),
      status,
      session,
      now,
      onCancel: () => {
        if (daemonId !== undefined && record !== null)
          void cancelAsk(c.machineId, fleetId, daemonId, recordFleetName(record.fields), name);
      },
      onReview: () => openFleetAdd(c.machineId, null, 'finish'),
    });
    if (offer !== null) out[c.machineId] = offer;
    else if (status.joins) out[c.machineId] = { kind: 'add', enabled: true };
    else out[c.machineId] = { kind: 'add', enabled: false, reason: asSentence(status.line) };
  }
  return out;
}

/** The add-to-fleet offer on a machine's card: the button, or the line of its ask. */
export function AddToFleetSlot(props: { machineId: string; name: string }) {
  const offers = useFleetAddOffer();
  const offer = Object.hasOwn(offers, props.machineId) ? offers[props.machineId] : undefined;
  if (offer === undefined) return null;
  const open = (mode: AddMode) => (event: { currentTarget: HTMLElement }) =>
    openFleetAdd(props.machineId, event.currentTarget, mode);
  switch (offer.kind) {
    case 'add':
      return (
        <span className="fleet-add-offer">
          <button
            type="button"
            className="button"
            aria-label={`Add ${props.name} to fleet`}
            disabled={!offer.enabled}
            onClick={open('add')}
          >
            Add to fleet…
          </button>
          {!offer.enabled && <span className="machine-note">{offer.reason}</span>}
        </span>
      );
    case 'ask':
      return (
        <span className="fleet-add-offer">
          <button type="button" className="button" onClick={open('ask')}>
            {askToJoinLabel(offer.fleetName)}
          </button>
          {offer.note !== undefined && <span className="machine-note">{offer.note}</span>}
        </span>
      );
    case 'waiting':
      return (
        <span className="fleet-add-offer">
          <span className="machine-note">{offer.line}</span>
          <button type="button" className="button" disabled={offer.busy} onClick={offer.cancel}>
            {cancelAskLabel()}
          </button>
          {offer.error !== undefined && (
            <span className="settings-field-error" role="alert">
              {offer.error}
            </span>
          )}
        </span>
      );
    case 'allowed':
      return (
        <span className="fleet-add-offer">
          <span className="machine-note">{offer.line}</span>
          {offer.review !== undefined && (
            <button type="button" className="button" onClick={offer.review}>
              {reviewAgainLabel()}
            </button>
          )}
        </span>
      );
    case 'asked':
      return <span className="machine-note fleet-add-offer">{offer.line}</span>;
  }
}

// ---- the review's words -----------------------------------------------------------------------------

const scopeLabels = (scopes: readonly Scope[]): string =>
  scopes.map((s) => SCOPE_LABELS[s]).join(', ');

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export const changedSince = (machine: string): string =>
  `Something changed on ${machine} since you opened this review. Review it again.`;
export const readingLine = (machine: string): string => `Reading ${machine} and the fleet…`;

/** How a field is named in a line. */
function fieldName(
  field: string,
  plan: AddPlan,
  machine: string,
  labels: ReadonlyMap<string, string>,
) {
  if (field === `member.${plan.daemonId}`) return `${machine}'s entry`;
  if (field.startsWith('device.')) {
    const name =
      plan.deviceUpdates.find((u) => u.field === field)?.name ??
      (() => {
        const v = plan.joinFields[field]?.value;
        return typeof v === 'object' &&
          v !== null &&
          typeof (v as { name?: unknown }).name === 'string'
          ? (v as { name: string }).name
          : undefined;
      })();
    return name === undefined ? field : `${name}'s entry`;
  }
  if (field.startsWith('default.')) {
    const key = field.slice('default.'.length);
    return `the default ${labels.get(key) ?? key}`;
  }
  return field;
}

/** The lines a run's progress says, in order. */
export function progressLines(review: Review, progress: AddProgress): string[] {
  const { plan } = review;
  const m = review.machine.name;
  const f = review.fleet.name;
  const labels = new Map<string, string>();
  for (const l of [...plan.overrideLines, ...plan.sameDefaults, ...plan.unkeptDefaults])
    labels.set(l.key, l.label);
  const what = (field: string) => fieldName(field, plan, m, labels);
  const lines: string[] = [];
  if (addDone(plan, progress)) lines.push(`${m} is in ${f}.`);
  if (progress.gone !== undefined) lines.push(asSentence(progress.gone));
  if (
    progress.joined &&
    progress.gone === undefined &&
    progress.carriedTo.length === 0 &&
    Object.keys(progress.carryWithheld).length === 0 &&
    !progress.wholeFailure
  )
    lines.push(`${m} joined, but the other machines do not list it yet. Retry to bring it there.`);
  for (const [field, message] of Object.entries(progress.joinRefused))
    lines.push(`${m} did not take ${what(field)}: ${message}`);
  const nameOf = (id: string) =>
    [review.target, ...review.readers].find((l) => l.machineId === id)?.name ?? id;
  for (const [member, fields] of Object.entries(progress.carryRefused))
    for (const [field, message] of Object.entries(fields))
      lines.push(asSentence(notTaken(nameOf(member), what(field), message)));
  for (const [field, why] of Object.entries(progress.carryWithheld))
    for (const admin of review.admins)
      lines.push(asSentence(notTaken(admin.name, what(field), why)));
  for (const [id, message] of Object.entries(progress.failed)) {
    if (id === review.target.machineId) {
      if (progress.wholeFailure) lines.push(message);
      else if (!progress.joined) lines.push(`${m} did not join: ${message}`);
      else lines.push(`${m} joined, but not every step finished: ${message}`);
    } else lines.push(`${nameOf(id)} does not list ${m} yet: ${message}`);
  }
  return lines;
}

function SettingsPart({ review }: { review: Review }) {
  const [showSame, setShowSame] = useState(false);
  const { plan } = review;
  const m = review.machine.name;
  const f = review.fleet.name;
  const same = plan.sameDefaults.length;
  const kept = plan.overrideLines.length;
  return (
    <section className="fleet-review-part" aria-label="Settings">
      <h3 className="fleet-card-title">Settings</h3>
      {same > 0 && (
        <p className="fleet-card-line">
          {same} {plural(same, 'setting already matches', 'settings already match')} {f}&apos;s
          defaults{' '}
          <button
            type="button"
            className="button"
            aria-expanded={showSame}
            onClick={() => setShowSame((on) => !on)}
          >
            {showSame ? 'Hide' : 'Show'}
          </button>
        </p>
      )}
      {showSame && (
        <ul className="fleet-review-list">
          {plan.sameDefaults.map((d) => (
            <li key={d.key}>
              {d.label} · {d.words}
            </li>
          ))}
        </ul>
      )}
      {kept > 0 && (
        <>
          <p className="fleet-card-line">
            {m} keeps its own value for {kept} {plural(kept, 'setting', 'settings')}. Use fleet
            default on its page drops one later.
          </p>
          <ul className="fleet-review-list">
            {plan.overrideLines.map((l) => (
              <li key={l.key}>
                <span className="fleet-card-strong">
                  {l.own === null
                    ? `${l.label} · keeps its own setting`
                    : `${l.label} · keeps ${l.own}`}
                </span>
                <span className="fleet-card-muted">
                  {f}&apos;s default is {l.fleet}
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      {plan.ownKept.length > 0 && (
        <p className="fleet-card-line">
          {plan.ownKeptCapped
            ? keepsFirstUnreadSettings(m, plan.ownKept.length, f)
            : keepsUnreadSettings(m, f)}
        </p>
      )}
      {plan.unkeptDefaults.length > 0 && (
        <ul className="fleet-review-list">
          {plan.unkeptDefaults.map((d) => (
            <li key={d.key}>
              <span className="fleet-card-strong">
                {d.label} · takes {f}&apos;s value
              </span>
              <span className="fleet-card-muted">
                {f}&apos;s default is {d.words}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function DevicesPart({ review, progress }: { review: Review; progress: AddProgress | null }) {
  const { plan } = review;
  const m = review.machine.name;
  const f = review.fleet.name;
  if (review.mode !== 'add')
    return (
      <section className="fleet-review-part" aria-label="Devices">
        <h3 className="fleet-card-title">Devices</h3>
        <p className="fleet-card-line">{devicesSetUpOnJoin(m)}</p>
      </section>
    );
  return (
    <section className="fleet-review-part" aria-label="Devices">
      <h3 className="fleet-card-title">Devices</h3>
      <ul className="fleet-review-list">
        {plan.preauths.map((p) => (
          <li key={p.key}>
            <span>
              {p.name}: May use {m} with {scopeLabels(p.scopes)}. It enrols on its next connection,
              within 7 days.
            </span>
            {p.scopes.includes('machine') && (
              <span className="fleet-card-warning">
                Including the machine scope: it can change {m}&apos;s settings and devices.
              </span>
            )}
            <span className="fleet-card-muted pair-words" title={p.key}>
              {fingerprintWords(p.key).join(' ')}
            </span>
            {progress?.preauthDropped.includes(p.key) === true && (
              <span className="fleet-card-muted">
                Changed since you opened this review, so it is not preauthorized on {m}.
              </span>
            )}
            {progress !== null && Object.hasOwn(progress.preauthNotes, p.key) && (
              <span className="fleet-card-muted">
                {asSentence(progress.preauthNotes[p.key] ?? '')}
              </span>
            )}
          </li>
        ))}
        {plan.deviceUpdates.map((u) => (
          <li key={u.field}>
            {u.name}: Already paired with {m}. Keeps exactly what it holds there:{' '}
            {scopeLabels(u.scopes)}.
          </li>
        ))}
        {plan.unkeepableDevices.map((name) => (
          <li key={`full-${name}`} className="fleet-card-error">
            {deviceAccessFull(name, m)}
          </li>
        ))}
        {plan.splitKeys.map((s) => (
          <li key={s.key}>
            {s.name}: paired twice with {m} with different access, so each pairing follows {f}
            &apos;s entry up to what {m} granted it.
          </li>
        ))}
        {plan.ownPairings.map((name, i) => (
          <li key={`own-${i}`}>
            {name}: Paired with a code alone, so it stays {m}&apos;s own pairing.
          </li>
        ))}
        {plan.revokedHere.map((name, i) => (
          <li key={`revoked-${i}`}>
            {name}: Removed from {f}, so it loses {m} too.
          </li>
        ))}
      </ul>
      <p className="fleet-card-line">
        No device gets more on {m} than {m} itself grants it.
      </p>
    </section>
  );
}

function MachinesPart({ review }: { review: Review }) {
  if (review.mode !== 'add') return null;
  const m = review.machine.name;
  const admins = review.admins.map((a) => a.name);
  const first = admins[0];
  return (
    <section className="fleet-review-part" aria-label="Machines">
      <h3 className="fleet-card-title">Machines</h3>
      <p className="fleet-card-line">
        {namesAnd(admins)} {plural(admins.length, 'lists', 'list')} {m} as soon as you add it.
      </p>
      {review.others.length > 0 && first !== undefined && (
        <p className="fleet-card-line">
          {namesAnd(review.others)} {plural(review.others.length, 'learns', 'learn')} it from{' '}
          {first}.
        </p>
      )}
    </section>
  );
}

// ---- the review -------------------------------------------------------------------------------------

function FleetAddReview(props: {
  clientId: string;
  mode: AddMode;
  returnFocus: HTMLElement | null;
}) {
  const { clientId, mode } = props;
  const candidates = useFleetCandidates();
  const [read, setRead] = useState<GatherResult | null>(null);
  const [shown, setShown] = useState<Review | null>(null);
  const [progress, setProgress] = useState<AddProgress | null>(null);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const alive = useRef(true);
  const ask = useAskRun(closeFleetAdd);
  const name = candidates.find((c) => c.machineId === clientId)?.name ?? clientId;
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const readNow = useCallback(async (): Promise<GatherResult> => {
    const result = await gatherOrError(clientId, mode, appAddSource);
    if (alive.current) {
      setRead(result);
      if (isReview(result)) setShown((before) => before ?? result);
    }
    return result;
  }, [clientId, mode]);
  // The first read, and again while it waits on the machine's tree.
  const waiting = read === null || 'waiting' in read;
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the read answers later, from the machines
    if (waiting && !busy) void readNow();
  }, [waiting, busy, readNow, candidates]);

  const review = shown;
  const fleet = review?.fleet.name;
  const title =
    review === null
      ? mode === 'ask'
        ? 'Ask to join'
        : 'Add to fleet'
      : mode === 'ask'
        ? askToAdd(name, fleet ?? '')
        : `Add ${name} to ${fleet ?? ''}`;
  const done = review !== null && progress !== null && addDone(review.plan, progress);
  const gone = progress?.gone !== undefined;
  const error = read !== null && 'error' in read ? read.error : null;
  const blocks =
    review !== null && review.plan.unkeepableDevices.length > 0 && progress?.joined !== true;

  const runFresh = async (previous: AddProgress | null): Promise<void> => {
    const fresh = await gatherOrError(clientId, mode, appAddSource);
    if (!alive.current) return;
    if ('waiting' in fresh) {
      setNotice(readingLine(name));
      return;
    }
    if (!isReview(fresh)) {
      setRead(fresh);
      return;
    }
    setRead(fresh);
    const before = shown;
    setShown(fresh);
    if (before !== null && reviewedPart(before) !== reviewedPart(fresh)) {
      setNotice(changedSince(name));
      return;
    }
    if (fresh.plan.unkeepableDevices.length > 0) return;
    const next = await runAdd(fresh.target, fresh.admins, fresh.plan, previous, Date.now());
    if (!alive.current) return;
    setProgress(next);
    if (mode === 'finish' && next.joined)
      finishedAsk(clientId, fresh.fleet.id, fresh.machine.daemonId);
  };

  const retry = async (review: Review, previous: AddProgress): Promise<void> => {
    const target = freshLink(review.target, candidates);
    if (target === null) {
      setProgress({
        ...previous,
        failed: { [review.target.machineId]: notConnected(review.machine.name) },
      });
      return;
    }
    const admins = review.admins.flatMap((l) => {
      const fresh = freshLink(l, candidates);
      return fresh === null ? [] : [fresh];
    });
    const next = await runAdd(target, admins, review.plan, previous, Date.now());
    if (!alive.current) return;
    if (next.needsReview) {
      // The lost join never landed: the machine may have changed since it was reviewed.
      await runFresh(null);
      return;
    }
    setProgress(next);
    if (mode === 'finish' && next.joined)
      finishedAsk(clientId, review.fleet.id, review.machine.daemonId);
  };

  const confirm = async () => {
    setNotice(null);
    if (mode === 'ask') {
      await ask.run(
        clientId,
        (fresh) =>
          shown !== null && reviewedPart(shown) !== reviewedPart(fresh) ? changedSince(name) : null,
        (fresh) => setShown(fresh),
      );
      return;
    }
    setBusy(true);
    try {
      if (review !== null && progress !== null && (progress.joined || progress.joinUnknown))
        await retry(review, progress);
      else await runFresh(progress);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const confirmLabel =
    progress !== null ? 'Retry' : mode === 'ask' ? askConfirm() : `Add to ${fleet ?? 'fleet'}`;
  const working = busy || ask.busy;
  const lines = review !== null && progress !== null ? progressLines(review, progress) : [];
  return (
    <DialogShell
      title={title}
      returnFocus={props.returnFocus}
      onCancel={closeFleetAdd}
      panelClass="fleet-add-review"
      scrim="base"
    >
      <div className="dialog-body">
        {review === null && error === null && (
          <p className="fleet-card-line fleet-card-muted">{readingLine(name)}</p>
        )}
        {review !== null && (
          <>
            <p className="fleet-card-line">
              Nothing restarts and no session moves. {name} follows {review.fleet.name}&apos;s
              defaults, except where it keeps its own value.
            </p>
            <SettingsPart review={review} />
            <DevicesPart review={review} progress={progress} />
            <MachinesPart review={review} />
          </>
        )}
        {notice !== null && (
          <p className="fleet-card-line fleet-card-warning" role="status">
            {notice}
          </p>
        )}
        {error !== null && (
          <p className="settings-field-error" role="alert">
            {error}
          </p>
        )}
        {[...lines, ...ask.problems].map((line, i) => (
          <p key={i} className="fleet-card-line" role="status">
            {line}
          </p>
        ))}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={closeFleetAdd}>
          {done || gone ? 'Close' : 'Cancel'}
        </button>
        {!done && !gone && (
          <button
            type="button"
            className="button button-primary"
            disabled={working || review === null || error !== null || blocks}
            onClick={() => void confirm()}
          >
            {confirmLabel}
          </button>
        )}
      </div>
    </DialogShell>
  );
}
