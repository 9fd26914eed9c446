// Settings > Machines: the install row, then one row per machine with its name, where it answers,
// its daemon build against the feed, the CA fingerprint it was pinned with, and what can be done
// to it: open its page, rename it, update its daemon, forget it on this device, and confirm an
// identity that changed since it was paired.

import { useEffect, useState } from 'react';
import type { DaemonInfo } from '../../../core/hello';
import { scopeDenial } from '../../../core/trust';
import type { MachineIds, UnconfirmedIdentity } from '../../../machines/identities';
import type { DaemonInstallApi } from '../../../machines/installDaemon';
import { isLocalMachineId } from '../../../machines/localIds';
import { checkMachineName, MAX_MACHINE_NAME_CHARS } from '../../../machines/names';
import type { MachineRefreshApi } from '../../../machines/refresh';
import { REMOVE_OFFLINE_NOTE, REMOVE_REVOKES_NOTE } from '../../../machines/registry';
import {
  CURRENT_ACTION_TEXT,
  machineActionReason,
  machineSeenNote,
  machineStatusText,
  machineUpdateNote,
  machineVersionCell,
} from '../../../machines/versionRows';
import { fingerprintWords } from '../../../pairing/fingerprintWords';
import { FleetApprovals } from '../../fleet/FleetApprovals';
import { AddToFleetSlot } from '../../fleet/FleetAddReview';
import { FleetOffer } from '../../fleet/FleetOffer';
import { MachinesFleetTabs } from '../../fleet/MachinesFleetTabs';
import { WaitingOnMachinesSlot } from '../../fleet/WaitingOnMachines';
import { FleetToolsSlot } from '../../fleet/tools/FleetToolsSection';
import { usePauseThenUpdate } from '../../../pause/PauseProvider';
import type { MachinePages, SettingsMachine } from '../../../settings/machinePages';
import { machinesBehind, updateAllSkips } from '../../../settings/machineList';
import { DaemonUpdateSheet } from '../../about/DaemonUpdateSheet';
import { InstallDaemonAction } from '../../machines/InstallDaemonAction';
import { ThisComputerMark } from '../../machines/marks';
import { SettingsGroup, SettingsPanelHead } from '../SettingsRow';
import { MachineFacts } from './MachineFacts';
import {
  MachinesFleetLayout,
  useMachinesFleet,
  type FleetRowsExtras,
  type MachineAsking,
} from './MachinesFleetLayout';
import { machineMenuItems, MachineMoreButton } from './machineMenu';
import { FleetCardLine } from '../../fleet/FleetCardLine';
import { FleetDevices } from '../../fleet/FleetDevices';
import { forgetBody } from '../../../machines/fleetWords';
import type { MachineRequests } from '../../../machines/pool';
import './machines.css';

export interface MachinesPanelProps {
  compact: boolean;
  rows: readonly SettingsMachine[];
  install: { api: DaemonInstallApi | null; blockedReason: string | null } | null;
  latest: string | null;
  refresh?: MachineRefreshApi;
  canRemove: (id: string) => boolean;
  onRemove: (id: string) => Promise<void>;
  onRename?: (id: string, name: string) => Promise<unknown>;
  unconfirmed: Readonly<Record<string, UnconfirmedIdentity>>;
  onTrust: (id: string, shown: UnconfirmedIdentity) => void;
  onForgetIdentity: (id: string) => void;
  hasPage: (id: string) => boolean;
  /** Each machine's page source, which the fleet's tabs read members from. */
  pages?: MachinePages;
  onOpenPage: (id: string) => void;
  /** The hello a row is judged by; none for a machine not connected. */
  scopeOf: (id: string) => DaemonInfo | null;
  now: number;
  /** The requests Settings sends a machine, for its resources and its cross-machine switch. */
  requestsFor?: (id: string) => MachineRequests;
  /** A machine's stored cross-machine switch from its tree. */
  crossMachineOf?: (id: string) => unknown;
  /** The name a machine may be offered, once; marked made by `onNameOffered`. */
  nameOffers?: Readonly<Record<string, string>>;
  onNameOffered?: (id: string) => void;
  /** Client machine id -> the daemon machine id its identity check confirmed. */
  trustedIds?: MachineIds;
}

type UpdateAsk = { ids: string[] } | null;

/** The daemon update sheet for one or several machines, started through the pause service. */
export function MachineUpdateSheet(props: {
  ids: readonly string[];
  rows: readonly SettingsMachine[];
  latest: string | null;
  refresh: MachineRefreshApi;
  onClose: () => void;
  /** "restart" asks to restart one machine's daemon from the same build. */
  action?: 'update' | 'restart';
}) {
  const pauseThenUpdate = usePauseThenUpdate();
  const picked = props.rows.filter((r) => props.ids.includes(r.id));
  const one = picked.length === 1 ? picked[0] : undefined;
  const versions = picked.map((r) => r.version).filter((v): v is string => v !== null);
  const since = [...versions].sort((a, b) => a.localeCompare(b, 'en', { numeric: true }))[0];
  const run = () => {
    if (props.action === 'restart') picked.forEach((r) => props.refresh.restartMachine(r.id));
    else if (picked.length === 1) props.refresh.updateMachine(picked[0]!.id);
    else props.refresh.updateAll(picked.map((r) => r.id));
  };
  return (
    <DaemonUpdateSheet
      target={
        one !== undefined
          ? { kind: 'single', name: one.name, installed: one.version }
          : { kind: 'several', names: picked.map((r) => r.name) }
      }
      machineIds={picked.map((r) => r.id)}
      action={props.action}
      latest={props.latest}
      since={since ?? null}
      onConfirm={(choice) => {
        props.onClose();
        if (choice.pauseFirst)
          pauseThenUpdate(
            picked.map((r) => r.id),
            run,
          );
        else run();
      }}
      onClose={props.onClose}
    />
  );
}

/** The CA fingerprint as six words, the whole digest as its title. */
export function FingerprintChip({ fingerprint }: { fingerprint: string }) {
  if (fingerprint === '') return null;
  const words = fingerprintWords(fingerprint);
  return (
    <span className="pill machine-fingerprint" title={fingerprint}>
      {words.length > 0 ? words.join(' ') : fingerprint}
    </span>
  );
}

export function MachinesPanel(props: MachinesPanelProps) {
  const { rows, refresh } = props;
  const [ask, setAsk] = useState<UpdateAsk>(null);
  const count = rows.length;
  const check = refresh?.refresh;
  // Every machine is checked when the list opens, and again when the count changes.
  useEffect(() => {
    if (count > 0) check?.();
  }, [count, check]);
  const behind = refresh === undefined ? [] : machinesBehind(rows, refresh.canUpdate);
  const skips = refresh === undefined ? null : updateAllSkips(rows, refresh.updateBlock);
  const fleet = useMachinesFleet({
    rows,
    scopeOf: props.scopeOf,
    trustedIds: props.trustedIds,
    now: props.now,
  });
  const [asking, setAsking] = useState<MachineAsking>(null);
  const install =
    props.install === null ? null : (
      <div className="machine-install-row">
        <InstallDaemonAction
          api={props.install.api}
          variant="row"
          blockedReason={props.install.blockedReason}
        />
      </div>
    );
  const fleetRows: FleetRowsExtras | undefined =
    fleet === null
      ? undefined
      : {
          ...fleet,
          nameOf: (id) => rows.find((r) => r.id === id)?.name ?? id,
          asking,
          onAsking: setAsking,
        };
  return (
    <div className="settings-panel machines-panel">
      <SettingsPanelHead
        title="Machines"
        description={fleet?.view.description ?? 'every machine this account is paired with'}
      >
        {behind.length > 1 && refresh !== undefined && (
          <button
            type="button"
            className="button button-primary"
            aria-label="Update all daemons"
            disabled={refresh.updateBusy}
            onClick={() => setAsk({ ids: behind })}
          >
            Update all
          </button>
        )}
        {behind.length > 1 && skips !== null && <span className="machine-note">{skips}</span>}
        {refresh !== undefined && (
          <button
            type="button"
            className="button"
            aria-label="Refresh machine versions"
            disabled={refresh.busy || refresh.updateBusy}
            onClick={refresh.refresh}
          >
            {refresh.busy ? 'Checking' : 'Refresh'}
          </button>
        )}
      </SettingsPanelHead>
      {fleet !== null && fleetRows !== undefined ? (
        <MachinesFleetLayout
          view={fleet.view}
          rows={rows}
          install={install}
          waiting={
            <WaitingOnMachinesSlot
              canOpenMachine={props.hasPage}
              onOpenMachine={props.onOpenPage}
            />
          }
          tools={
            <FleetToolsSlot
              scopeOf={props.scopeOf}
              trustedIds={props.trustedIds}
              requestsFor={props.requestsFor}
            />
          }
          renderRows={(some) => (
            <MachineRows
              {...props}
              rows={some}
              fleetRows={fleetRows}
              onUpdate={(id) => setAsk({ ids: [id] })}
            />
          )}
          tabs={
            <MachinesFleetTabs
              rows={rows}
              trustedIds={props.trustedIds}
              now={props.now}
              compact={props.compact}
              pages={props.pages}
              devices={
                <FleetDevices
                  fleet={fleet.view.name}
                  rows={rows}
                  scopeOf={props.scopeOf}
                  trustedIds={props.trustedIds ?? {}}
                  requestsFor={props.requestsFor}
                  write={fleet.write}
                />
              }
            />
          }
        />
      ) : (
        <>
          <WaitingOnMachinesSlot canOpenMachine={props.hasPage} onOpenMachine={props.onOpenPage} />
          <FleetApprovals />
          <FleetOffer machines={rows} place="settings" />
          <SettingsGroup>
            {install}
            {rows.length === 0 ? (
              <p className="machine-note">No machines paired yet.</p>
            ) : (
              <MachineRows {...props} onUpdate={(id) => setAsk({ ids: [id] })} />
            )}
          </SettingsGroup>
        </>
      )}
      {ask !== null && refresh !== undefined && (
        <MachineUpdateSheet
          ids={ask.ids}
          rows={rows}
          latest={props.latest}
          refresh={refresh}
          onClose={() => setAsk(null)}
        />
      )}
    </div>
  );
}

export function MachineRows(
  props: MachinesPanelProps & { onUpdate: (id: string) => void; fleetRows?: FleetRowsExtras },
) {
  // Only one card asks at a time; in a fleet the layout holds which one, across both groups.
  const [forgetting, setForgetting] = useState<string | null>(null);
  const fleet = props.fleetRows;
  const asking: MachineAsking =
    fleet !== undefined
      ? fleet.asking
      : forgetting === null
        ? null
        : { id: forgetting, what: 'forget' };
  const setAsking = (next: MachineAsking) => {
    if (fleet !== undefined) fleet.onAsking(next);
    else setForgetting(next?.what === 'forget' ? next.id : null);
  };
  return (
    <ul className="machine-rows">
      {props.rows.map((row) => (
        <MachineRow
          key={row.id}
          {...props}
          row={row}
          forgetting={asking?.id === row.id && asking.what === 'forget'}
          onForgetAsk={(on) => setAsking(on ? { id: row.id, what: 'forget' } : null)}
          removing={asking?.id === row.id && asking.what === 'remove'}
          onRemoveAsk={(on) => setAsking(on ? { id: row.id, what: 'remove' } : null)}
        />
      ))}
    </ul>
  );
}

/** Whether a row can be updated from here now, and otherwise the note shown in its place. */
export function updateOffer(
  row: SettingsMachine,
  refresh: MachineRefreshApi | undefined,
  hello: DaemonInfo | null,
): { offer: boolean; note: string | null } {
  const denial = hello === null ? null : scopeDenial(hello, 'machine');
  const updating = row.update?.kind === 'updating';
  const behind = row.verdict.kind === 'daemon-behind';
  const block = refresh?.updateBlock(row.id) ?? null;
  if (
    refresh !== undefined &&
    denial === null &&
    refresh.canUpdate(row.id) &&
    block === null &&
    (behind || updating)
  )
    return { offer: true, note: null };
  if (denial !== null) return { offer: false, note: denial };
  if (block !== null && behind) return { offer: false, note: block };
  if (row.connected) return { offer: false, note: behind ? null : CURRENT_ACTION_TEXT };
  return { offer: false, note: machineActionReason(row) };
}

/** "Update" while an update is offered, else the note that says why not. */
export function UpdateAction(props: {
  row: SettingsMachine;
  name: string;
  offer: { offer: boolean; note: string | null };
  onUpdate: () => void;
}) {
  if (!props.offer.offer)
    return props.offer.note === null ? null : (
      <span className="machine-note">{props.offer.note}</span>
    );
  return (
    <button
      type="button"
      className="button button-primary"
      aria-label={`Update daemon on ${props.name}`}
      disabled={props.row.update?.kind === 'updating'}
      onClick={props.onUpdate}
    >
      Update
    </button>
  );
}

const bareDigest = (fingerprint: string) =>
  fingerprint
    .trim()
    .toLowerCase()
    .replace(/^sha256:/, '');

function identityLine(shown: UnconfirmedIdentity, pinned: string): string | null {
  const parts: string[] = [];
  if (shown.machineId !== null && shown.machineId !== shown.boundMachineId)
    parts.push(`a new machine id ${shown.machineId}`);
  if (shown.fingerprint !== null && bareDigest(shown.fingerprint) !== bareDigest(pinned))
    parts.push('a new certificate');
  return parts.length === 0 ? null : `It now reports ${parts.join(' and ')}.`;
}

/** The inline rename: the field named for the machine, Save, Cancel; Escape cancels. */
export function RenameForm(props: {
  name: string;
  draft: string;
  onDraft: (draft: string) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  return (
    <form
      className="machine-rename"
      onSubmit={(event) => {
        event.preventDefault();
        props.onSave();
      }}
    >
      <input
        className="settings-field"
        aria-label={`Name for ${props.name}`}
        maxLength={MAX_MACHINE_NAME_CHARS}
        value={props.draft}
        autoFocus
        onChange={(event) => props.onDraft(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Escape') return;
          event.preventDefault();
          event.stopPropagation();
          props.onCancel();
        }}
      />
      <button type="submit" className="button button-primary">
        Save
      </button>
      <button type="button" className="button" onClick={props.onCancel}>
        Cancel
      </button>
    </form>
  );
}

function MachineRow(
  props: MachinesPanelProps & {
    row: SettingsMachine;
    forgetting: boolean;
    onForgetAsk: (on: boolean) => void;
    onUpdate: (id: string) => void;
    fleetRows?: FleetRowsExtras;
    removing?: boolean;
    onRemoveAsk?: (on: boolean) => void;
  },
) {
  const { row } = props;
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState(row.name);
  const [error, setError] = useState<{ kind: 'rename' | 'remove'; text: string } | null>(null);
  const [forgetIdentity, setForgetIdentity] = useState(false);
  const hello = props.scopeOf(row.id);
  const denied = hello !== null && scopeDenial(hello, 'machine') !== null;
  const canRename = props.onRename !== undefined && hello !== null && !denied;
  const update = updateOffer(row, props.refresh, hello);
  const seen = machineSeenNote(row, props.now);
  const updateNote = machineUpdateNote(row.update);
  const removable = props.canRemove(row.id);
  const shown = Object.hasOwn(props.unconfirmed, row.id) ? props.unconfirmed[row.id] : undefined;
  const local = isLocalMachineId(row.id);
  const offers = props.nameOffers ?? {};
  const offered = Object.hasOwn(offers, row.id) ? offers[row.id] : undefined;
  const fleetCard = props.fleetRows?.view.cards[row.id];
  const who = local ? "This computer's own daemon" : row.name;
  const message = (e: unknown, fallback: string) =>
    e instanceof Error && e.message !== '' ? e.message : fallback;
  const saveName = () => {
    const checked = checkMachineName(draft);
    if (!checked.ok) {
      setError({ kind: 'rename', text: checked.reason });
      return;
    }
    setError(null);
    props.onRename?.(row.id, checked.name).then(
      () => setRenaming(false),
      (e: unknown) => setError({ kind: 'rename', text: message(e, 'The name was not accepted.') }),
    );
  };
  const forget = () => {
    props.onRemove(row.id).then(
      () => {
        if (forgetIdentity) props.onForgetIdentity(row.id);
      },
      (e: unknown) => setError({ kind: 'remove', text: message(e, 'Could not forget it.') }),
    );
  };
  return (
    <li
      className="machine-row"
      data-machine={row.id}
      data-reach={row.reach}
      data-update={
        row.update?.kind === 'updating' || row.update?.kind === 'update-failed'
          ? row.update.kind
          : undefined
      }
    >
      <div className="machine-row-head">
        <span className="machine-row-name">{row.name}</span>
        <ThisComputerMark machineId={row.id} />
        <span className="machine-row-actions">
          {props.hasPage(row.id) && (
            <button
              type="button"
              className="button"
              aria-label={`Settings for ${row.name}`}
              onClick={() => props.onOpenPage(row.id)}
            >
              Settings
            </button>
          )}
          {canRename && !renaming && (
            <button
              type="button"
              className="button"
              aria-label={`Rename ${row.name}`}
              onClick={() => {
                setDraft(row.name);
                setRenaming(true);
              }}
            >
              Rename
            </button>
          )}
          <MachineMoreButton
            name={row.name}
            items={machineMenuItems({
              name: row.name,
              removeFrom:
                fleetCard?.memberField === undefined || props.fleetRows === undefined
                  ? undefined
                  : { fleet: props.fleetRows.view.name, denied: fleetCard.removeDenied },
              canForget: removable,
              inFleet: fleetCard !== undefined,
              onRemove: () => props.onRemoveAsk?.(true),
              onForget: () => props.onForgetAsk(true),
            })}
          />
        </span>
      </div>
      <div className="machine-row-endpoint">{row.endpoint}</div>
      {renaming && (
        <RenameForm
          name={row.name}
          draft={draft}
          onDraft={setDraft}
          onSave={saveName}
          onCancel={() => {
            setRenaming(false);
            setError(null);
          }}
        />
      )}
      <div className="machine-row-value">
        <span className={row.connected ? 'machine-version' : 'machine-version machine-stale'}>
          tarvod {machineVersionCell(row)}
        </span>
        <span
          className={
            row.verdict.kind === 'daemon-behind' ? 'machine-status machine-warn' : 'machine-status'
          }
        >
          {machineStatusText(row)}
        </span>
        {fleetCard !== undefined && props.fleetRows !== undefined && (
          <FleetCardLine
            id={row.id}
            name={row.name}
            fleet={props.fleetRows.view.name}
            card={fleetCard}
            write={props.fleetRows.write}
            nameOf={props.fleetRows.nameOf}
            removing={props.removing === true}
            onRemoving={(on) => props.onRemoveAsk?.(on)}
          />
        )}
        <AddToFleetSlot machineId={row.id} name={row.name} />
        <UpdateAction
          row={row}
          name={row.name}
          offer={update}
          onUpdate={() => props.onUpdate(row.id)}
        />
        <FingerprintChip fingerprint={row.caFingerprint} />
      </div>
      {row.connected && hello !== null && props.requestsFor !== undefined && (
        <MachineFacts
          layout="row"
          machineId={row.id}
          request={props.requestsFor(row.id).probe}
          crossMachine={props.crossMachineOf?.(row.id)}
          denial={scopeDenial(hello, 'machine')}
          onCrossMachine={(on) =>
            props.requestsFor!(row.id).request('settings.update', { cross_machine_agents: on })
          }
        />
      )}
      {props.forgetting && (
        <div className="machine-forget" role="group" aria-label={`Forget ${row.name}`}>
          <p className="machine-forget-title">Forget {row.name} on this device?</p>
          <p className="machine-note">
            {fleetCard !== undefined ? (
              forgetBody(row.name, { inFleet: true, thisComputer: local })
            ) : (
              <>
                This device stops listing it and closes its connection. {who} keeps running its
                sessions and keeps its settings. Add it again any time.
              </>
            )}
          </p>
          {!local && (
            <p className="machine-note">
              {row.connected ? REMOVE_REVOKES_NOTE : REMOVE_OFFLINE_NOTE}
            </p>
          )}
          <div className="machine-forget-actions">
            <button
              type="button"
              className="button"
              aria-label={`Cancel forgetting ${row.name}`}
              onClick={() => {
                props.onForgetAsk(false);
                setForgetIdentity(false);
              }}
            >
              Cancel
            </button>
            <button
              type="button"
              className="button button-danger"
              aria-label={`Forget ${row.name} on this device`}
              onClick={forget}
            >
              Forget
            </button>
          </div>
        </div>
      )}
      {seen !== null && <p className="machine-note">{seen}</p>}
      {offered !== undefined && canRename && !renaming && (
        <div className="machine-name-offer" role="group" aria-label={`Name ${row.name}`}>
          <p className="machine-note">Name this machine {offered}?</p>
          <button
            type="button"
            className="button button-primary"
            onClick={() => {
              props.onNameOffered?.(row.id);
              props
                .onRename?.(row.id, offered)
                .catch((e: unknown) =>
                  setError({ kind: 'rename', text: message(e, 'The name was not accepted.') }),
                );
            }}
          >
            Yes
          </button>
          <button type="button" className="button" onClick={() => props.onNameOffered?.(row.id)}>
            No
          </button>
        </div>
      )}
      {updateNote !== null && (
        <p
          className="machine-note"
          role={row.update?.kind === 'update-failed' ? 'alert' : undefined}
        >
          {updateNote}
        </p>
      )}
      {error !== null && (
        <p className="settings-field-error" role="alert">
          {error.text}
        </p>
      )}
      {shown !== undefined && removable && (
        <div className="machine-identity" role="alert">
          <p>
            This machine&apos;s identity changed since it was paired, so agents on your other
            machines can&apos;t reach it.
          </p>
          {identityLine(shown, row.caFingerprint) !== null && (
            <p className="machine-note">{identityLine(shown, row.caFingerprint)}</p>
          )}
          <div className="machine-forget-actions">
            <button
              type="button"
              className="button button-primary"
              onClick={() => props.onTrust(row.id, shown)}
            >
              Trust
            </button>
            <button
              type="button"
              className="button"
              onClick={() => {
                setForgetIdentity(true);
                props.onForgetAsk(true);
              }}
            >
              Forget
            </button>
          </div>
        </div>
      )}
    </li>
  );
}
