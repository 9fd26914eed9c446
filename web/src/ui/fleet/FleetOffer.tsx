// Making machines one fleet: the quiet offer under the machines summary, and the review that
// lists who joins, asks where settings differ, shows each device's access and runs the migration.
// The review lives in one host the sidebar mounts, so its result outlives the offer.

import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { supportsFleetName } from '../../fleet/fleetVersions';
import {
  defaultFleetName,
  defaultPicks,
  deviceDrift,
  deviceLine,
  devicePlan,
  joinReview,
  joinSplit,
  keepsOwnLines,
  migrationDone,
  migrationPlan,
  offerShown,
  reviewChanges,
  runMigration,
  settingsChanged,
  fleetName,
  type DevicePlan,
  type JoinReview,
  type ListedMachine,
  type MachineDeviceList,
  type MigrationMember,
  type MigrationPlan,
  type MigrationProgress,
  type ReviewCandidate,
} from '../../fleet/makeFleet';
import { setDeviceFlag, useDeviceFlag } from '../../hooks/useMachines';
import { namesAnd } from '../../machines/fleetWords';
import { isPlaceholderDeviceName, localDeviceName } from '../../pairing/deviceName';
import {
  fleetCandidatesNow,
  useFleetCandidates,
  type LiveCandidate,
} from '../../workspaces/fleetCarrier';
import { parseMemberDevices, useValueStore, ValueStore } from '../../workspaces/fleetApprovals';
import { DialogShell } from '../kit/DialogShell';
import '../kit/button.css';
import './fleetOffer.css';

/** "Not now" on the sidebar's offer: this device only. */
export const FLEET_OFFER_NOT_NOW = 'tarvo.fleetOffer.notNow';

export const OFFER_BUTTON = 'Make these machines one fleet';
export const MAKE_BUTTON = 'Make one fleet';
export const NOTHING_MOVES =
  'Nothing restarts and no session moves. Where the machines differ, each keeps its own value until you change it.';
export const TOO_FEW = 'At least two machines must be able to join now to make a fleet.';
export const NAME_PROBLEM =
  'A fleet name has 1 to 64 characters, with no control or invisible formatting characters.';

const names = (list: readonly { name: string }[]) => namesAnd(list.map((m) => m.name));

export function offerLine(joining: readonly { name: string }[]): string {
  return `You use ${names(joining)} from here. Settings, devices and rules could hold on all of them at once.`;
}

// ---- the review host -------------------------------------------------------------------------------

interface ReviewOpen {
  listed: readonly ListedMachine[];
  returnFocus: HTMLElement | null;
}

const reviewStore = new ValueStore<ReviewOpen | null>(null);

export function openFleetReview(
  listed: readonly ListedMachine[],
  returnFocus: HTMLElement | null = null,
): void {
  reviewStore.set({ listed: [...listed], returnFocus });
}

export function closeFleetReview(): void {
  reviewStore.set(null);
}

/** Mounted once by the sidebar. */
export function FleetReviewHost() {
  const open = useValueStore(reviewStore);
  if (open === null) return null;
  return (
    <FleetReviewDialog
      listed={open.listed}
      returnFocus={open.returnFocus}
      onClose={closeFleetReview}
    />
  );
}

// ---- the offer -----------------------------------------------------------------------------------

function useListedCandidates(machines: readonly ListedMachine[]) {
  const live = useFleetCandidates();
  return useMemo(() => {
    // The offer names who joins; the settings plan is the review's, read when it opens.
    const review = joinSplit(machines, live);
    const listedLive = live.filter((c) => machines.some((m) => m.id === c.machineId));
    return { shown: offerShown(listedLive), joining: review.joining };
  }, [machines, live]);
}

/**
 * The offer line with its button. In the sidebar "Not now" quiets it on this device; Settings >
 * Machines shows it while it applies, dismissed or not, so it stays reachable.
 */
export function FleetOffer({
  machines,
  place = 'sidebar',
}: {
  machines: readonly ListedMachine[];
  place?: 'sidebar' | 'settings';
}) {
  const { shown, joining } = useListedCandidates(machines);
  const notNow = useDeviceFlag(FLEET_OFFER_NOT_NOW, false);
  if (!shown || (place === 'sidebar' && notNow)) return null;
  return (
    <div className="fleet-offer" data-place={place} role="group" aria-label="Fleet offer">
      <p className="fleet-offer-line">{offerLine(joining)}</p>
      <div className="fleet-offer-actions">
        <button
          type="button"
          className={place === 'sidebar' ? 'pill-button' : 'button button-primary'}
          data-active={place === 'sidebar' ? '' : undefined}
          onClick={(e) => openFleetReview(machines, e.currentTarget)}
        >
          {OFFER_BUTTON}
        </button>
        {place === 'sidebar' && (
          <button
            type="button"
            className="pill-button"
            onClick={() => setDeviceFlag(FLEET_OFFER_NOT_NOW, true)}
          >
            Not now
          </button>
        )}
      </div>
    </div>
  );
}

// ---- reading devices -----------------------------------------------------------------------------------

async function readDevices(c: ReviewCandidate): Promise<MachineDeviceList | null> {
  if (c.request === null || c.hello?.machineId === undefined) return null;
  try {
    const parsed = parseMemberDevices(await c.request('devices.list'));
    return parsed === null ? null : { machineId: c.hello.machineId, ...parsed };
  } catch {
    return null;
  }
}

type DeviceRead =
  | { state: 'reading' }
  | { state: 'error'; line: string }
  | { state: 'read'; lists: MachineDeviceList[]; plan: DevicePlan };

async function readAll(joining: readonly ReviewCandidate[]): Promise<DeviceRead> {
  const lists = await Promise.all(joining.map(readDevices));
  const failed = joining.find((_, i) => lists[i] === null);
  if (failed !== undefined)
    return {
      state: 'error',
      line: `Could not read the devices paired with ${failed.name}, so nothing was changed.`,
    };
  const read = lists as MachineDeviceList[];
  return { state: 'read', lists: read, plan: devicePlan(read) };
}

function freshReview(listed: readonly ListedMachine[]): JoinReview {
  return joinReview(listed, fleetCandidatesNow() as readonly LiveCandidate[]);
}

function useDeviceName(): string | null {
  const [name, setName] = useState<string | null>(() => {
    const now = localDeviceName();
    return typeof now === 'string' ? now : null;
  });
  useEffect(() => {
    const now = localDeviceName();
    if (typeof now === 'string') return undefined;
    let live = true;
    void now.then((n) => {
      if (live) setName(n);
    });
    return () => {
      live = false;
    };
  }, []);
  return name === null || isPlaceholderDeviceName(name) ? null : name;
}

// ---- the review ------------------------------------------------------------------------------------------

function pluralLine(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

function ResultLines({ plan, progress }: { plan: MigrationPlan; progress: MigrationProgress }) {
  const nameOf = (id: string) => plan.names[id] ?? id;
  const done = migrationDone(plan, progress);
  return (
    <div className="fleet-review-result" role="status">
      {done && (
        <p className="fleet-review-done">{`${namesAnd(plan.joinOrder.map(nameOf))} are one fleet.`}</p>
      )}
      {Object.entries(progress.failed).map(([id, message]) => (
        <p key={id} className="fleet-review-error">
          {progress.joined.includes(id)
            ? `${nameOf(id)} joined but could not keep its own settings yet: ${message}`
            : `${nameOf(id)} did not join: ${message}`}
        </p>
      ))}
    </div>
  );
}

export interface FleetReviewDialogProps {
  listed: readonly ListedMachine[];
  returnFocus?: HTMLElement | null;
  onClose: () => void;
  /** The clock of the run; the tests pin it. */
  now?: () => number;
}

export function FleetReviewDialog(props: FleetReviewDialogProps) {
  const { listed, onClose } = props;
  const clock = props.now ?? Date.now;
  const [review, setReview] = useState<JoinReview>(() => freshReview(listed));
  const [devices, setDevices] = useState<DeviceRead>({ state: 'reading' });
  const [picks, setPicks] = useState<Record<string, number>>(() =>
    defaultPicks(review.settings, review.joining[0]?.machineId ?? ''),
  );
  const deviceName = useDeviceName();
  const [name, setName] = useState<string | null>(null);
  const [showSame, setShowSame] = useState(false);
  const [changed, setChanged] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [run, setRun] = useState<{
    plan: MigrationPlan;
    devices: DevicePlan;
    progress: MigrationProgress;
  } | null>(null);
  const [readRound, setReadRound] = useState(0);
  const alive = useRef(true);
  const nameId = useId();
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const joining = review.joining;
  useEffect(() => {
    let live = true;
    void readAll(joining).then((read) => {
      if (live) setDevices(read);
    });
    return () => {
      live = false;
    };
  }, [joining, readRound]);

  const naming = joining.some((c) => supportsFleetName(c.hello));
  const allName = joining.length > 0 && joining.every((c) => supportsFleetName(c.hello));
  const nameText = name ?? defaultFleetName(deviceName);
  const validName = fleetName(nameText);
  const nameBad = allName && validName === null;
  const done = run !== null && migrationDone(run.plan, run.progress);
  const started = run !== null && (run.progress.fleetId !== null || run.progress.createUnanswered);
  const canPress = !busy && joining.length >= 2 && devices.state === 'read' && !nameBad && !done;

  const rebuild = (next: JoinReview) => {
    setReview(next);
    setPicks(defaultPicks(next.settings, next.joining[0]?.machineId ?? ''));
    setDevices({ state: 'reading' });
    setReadRound((n) => n + 1);
  };

  const beforeJoin = (plan: DevicePlan, reviewed: JoinReview) => async (clientId: string) => {
    const now = fleetCandidatesNow().find((c) => c.machineId === clientId);
    const was = reviewed.joining.find((c) => c.machineId === clientId);
    const m = was?.name ?? clientId;
    if (now === undefined || was === undefined) return `${m} is not connected`;
    if (settingsChanged(was.settings, now.settings))
      return `Settings changed on ${m} since you opened this review.`;
    const list = await readDevices(now);
    if (list === null) return `Could not read the devices paired with ${m}.`;
    if (deviceDrift(plan, list)) return `Devices changed on ${m} since you opened this review.`;
    return null;
  };

  const membersNow = (plan: MigrationPlan): Record<string, MigrationMember> => {
    const members: Record<string, MigrationMember> = {};
    for (const c of fleetCandidatesNow()) {
      if (!plan.joinOrder.includes(c.machineId) || c.request === null) continue;
      const daemonId = c.hello?.machineId;
      if (daemonId !== undefined) members[c.machineId] = { request: c.request, daemonId };
    }
    return members;
  };

  const press = async () => {
    setBusy(true);
    setChanged(null);
    try {
      if (run !== null && started) {
        const progress = await runMigration(
          membersNow(run.plan),
          run.plan,
          run.progress,
          clock(),
          beforeJoin(run.devices, review),
        );
        if (alive.current) setRun({ ...run, progress });
        return;
      }
      const fresh = freshReview(listed);
      const moved = reviewChanges(review, fresh);
      if (moved.length > 0) {
        setChanged(
          `Something changed on ${namesAnd(moved)} since you opened this review. Review it again.`,
        );
        rebuild(fresh);
        return;
      }
      const read = await readAll(joining);
      if (!alive.current) return;
      setDevices(read);
      if (read.state !== 'read') return;
      const plan = migrationPlan(
        joining,
        review.settings,
        picks,
        read.plan,
        clock(),
        allName ? validName : null,
      );
      const progress = await runMigration(
        membersNow(plan),
        plan,
        null,
        clock(),
        beforeJoin(read.plan, review),
      );
      if (alive.current) setRun({ plan, devices: read.plan, progress });
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const daemonNames: Record<string, string> = {};
  for (const c of joining)
    if (c.hello?.machineId !== undefined) daemonNames[c.hello.machineId] = c.name;
  const oldNamers = joining.filter((c) => !supportsFleetName(c.hello));
  const same = review.settings.same;
  const differ = review.settings.differ;

  return (
    <DialogShell
      title="Make these machines one fleet"
      width="wide"
      scrim="base"
      returnFocus={props.returnFocus}
      closeDisabled={busy}
      onCancel={onClose}
    >
      <div className="fleet-review">
        <p className="dialog-body">{NOTHING_MOVES}</p>
        {changed !== null && (
          <p className="fleet-review-warning" role="alert">
            {changed}
          </p>
        )}
        <section className="fleet-review-section" aria-label="Machines">
          <h3 className="fleet-review-head">Machines</h3>
          <ul className="fleet-review-list">
            {joining.map((c) => (
              <li key={c.machineId}>{`${c.name} joins now`}</li>
            ))}
            {review.waiting.map((w) => (
              <li key={w.name} className="fleet-review-muted">{`${w.name} waits: ${w.line}`}</li>
            ))}
          </ul>
          {review.waiting.length > 0 && (
            <p className="fleet-review-muted">
              {review.waiting.length === 1
                ? `${names(review.waiting)} keeps its own settings and pairings until it joins.`
                : `${names(review.waiting)} keep their own settings and pairings until they join.`}
            </p>
          )}
          {joining.length < 2 && <p className="fleet-review-warning">{TOO_FEW}</p>}
        </section>
        {naming && (
          <section className="fleet-review-section" aria-label="Name">
            <label className="fleet-review-head" htmlFor={nameId}>
              Fleet name
            </label>
            <input
              id={nameId}
              className="fleet-review-input"
              value={nameText}
              disabled={!allName || busy || started}
              aria-invalid={nameBad}
              onChange={(e) => setName(e.target.value)}
            />
            {oldNamers.map((c) => (
              <p key={c.machineId} className="fleet-review-muted">
                {`The fleet gets no name for now: update ${c.name} to use this.`}
              </p>
            ))}
            {nameBad && <p className="fleet-review-error">{NAME_PROBLEM}</p>}
          </section>
        )}
        {joining.length >= 2 && (
          <section className="fleet-review-section" aria-label="Settings">
            <h3 className="fleet-review-head">Settings</h3>
            {same.length > 0 && (
              <div className="fleet-review-row">
                <p className="fleet-review-line">
                  {`${same.length} ${pluralLine(same.length, 'setting is', 'settings are')} the same on ${names(joining)} and become fleet defaults.`}
                </p>
                <button
                  type="button"
                  className="button fleet-review-toggle"
                  aria-expanded={showSame}
                  onClick={() => setShowSame((s) => !s)}
                >
                  {showSame ? 'Hide' : 'Show'}
                </button>
              </div>
            )}
            {showSame && (
              <ul className="fleet-review-list fleet-review-muted">
                {same.map((s) => (
                  <li key={s.key}>{`${s.label}: ${s.words}`}</li>
                ))}
              </ul>
            )}
            {differ.length > 0 && (
              <p className="fleet-review-line">
                {`${differ.length} ${pluralLine(differ.length, 'setting differs', 'settings differ')}. Pick the value the fleet starts from; the other machines keep their own.`}
              </p>
            )}
            {differ.map((q) => {
              const pick = picks[q.key] ?? 0;
              return (
                <fieldset key={q.key} className="fleet-review-question" disabled={busy || started}>
                  <legend className="fleet-review-legend">{q.label}</legend>
                  {q.options.map((o, i) => (
                    <label key={i} className="fleet-review-option">
                      <input
                        type="radio"
                        name={`${nameId}-${q.key}`}
                        checked={pick === i}
                        onChange={() => setPicks((p) => ({ ...p, [q.key]: i }))}
                      />
                      <span>{`${o.words}, from ${namesAnd(o.machines)}`}</span>
                    </label>
                  ))}
                  {keepsOwnLines(q, pick).map((line) => (
                    <p key={line} className="fleet-review-muted">
                      {line}
                    </p>
                  ))}
                </fieldset>
              );
            })}
          </section>
        )}
        {joining.length >= 2 && (
          <section className="fleet-review-section" aria-label="Devices">
            <h3 className="fleet-review-head">Devices</h3>
            {devices.state === 'reading' && (
              <p className="fleet-review-muted">Reading the paired devices…</p>
            )}
            {devices.state === 'error' && <p className="fleet-review-error">{devices.line}</p>}
            {devices.state === 'read' && <DeviceLines plan={devices.plan} names={daemonNames} />}
          </section>
        )}
      </div>
      {run !== null && <ResultLines plan={run.plan} progress={run.progress} />}
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} onClick={onClose}>
          {done ? 'Close' : 'Cancel'}
        </button>
        {!done && (
          <button
            type="button"
            className="button button-primary"
            disabled={!canPress}
            onClick={() => void press()}
          >
            {run === null ? MAKE_BUTTON : 'Retry'}
          </button>
        )}
      </div>
    </DialogShell>
  );
}

function DeviceLines({
  plan,
  names: byDaemon,
}: {
  plan: DevicePlan;
  names: Record<string, string>;
}) {
  const own = plan.ownPairings;
  const ownNames = [...new Set(own.map((p) => p.name))];
  const ownMachines = [...new Set(own.map((p) => byDaemon[p.machineId] ?? 'another machine'))];
  return (
    <>
      <ul className="fleet-review-list">
        {plan.entries.map((e) => (
          <li key={e.id}>{`${e.name}: ${deviceLine(e, byDaemon)}`}</li>
        ))}
      </ul>
      {ownNames.length > 0 && (
        <p className="fleet-review-muted">
          {`${namesAnd(ownNames)} ${ownNames.length === 1 ? 'stays a pairing' : 'stay pairings'} of ${namesAnd(ownMachines)} only, as today.`}
        </p>
      )}
      <p className="fleet-review-muted">No device gains or loses a scope.</p>
    </>
  );
}
