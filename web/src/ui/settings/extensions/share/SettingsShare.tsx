// The user scope of the Extensions page's Settings tab on a machine in a fleet: one block per
// permission list and the environment names, each saying how it stands against the fleet's copy
// and opening the share dialog, which ends on the done view.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { ControlRequester } from '../../../../core/controlRequester';
import type { DaemonInfo } from '../../../../core/hello';
import { asObject } from '../../../../core/shape';
import { scopeDenial } from '../../../../core/trust';
import { namesAnd } from '../../../../machines/fleetWords';
import { supportsFleetSettings } from '../../../../fleet/fleetVersions';
import type { ExtensionScope } from '../../../../settings/extensions';
import { nextSteps, type NextStep } from '../../../../settings/share/nextSteps';
import {
  chipCut,
  chipOrder,
  envSection,
  localRules,
  PERMISSION_LISTS,
  permissionBlock,
  readSettingsValue,
  settingsKey,
  type PermissionList,
  type SettingsList,
  type ShareMachinesValue,
} from '../../../../settings/share/settingsShare';
import {
  fetchShareFleet,
  machinesChangeFits,
  memberVersions,
  saveShareMachines,
  settingsShareFits,
  shareSettingsList,
  type ShareFleet,
} from '../../../../settings/share/shareFleet';
import { useShareFleet } from '../../../../settings/share/useShareFleet';
import * as W from '../../../../settings/share/shareWords';
import { SHARED_SETTINGS_SINCE } from '../../../../workspaces/fleetRecord';
import { DialogShell } from '../../../kit/DialogShell';
import {
  choiceOf,
  choiceValue,
  sharedTarget,
  ShareDialogEnd,
  ShareDoneView,
  ShareMachines,
  ShownItem,
  type MachineChoice,
} from './ShareParts';

/** What every share surface of the page needs beyond its item. */
export interface ShareHost {
  request: ControlRequester;
  fleet: ShareFleet;
  adopt: (fleet: ShareFleet | null) => void;
  /** The picked machine's daemon id (the sharing machine), when its hello names it. */
  sharingId: string | undefined;
  canOpen: (daemonId: string) => boolean;
  onOpen: (daemonId: string) => void;
}

export interface SettingsShareGateProps {
  scope: ExtensionScope | undefined;
  requester: ControlRequester | null;
  /** The picked machine's hello. */
  hello: DaemonInfo | null;
  /** Every hello the page knows, for the members' versions. */
  hellos: readonly (DaemonInfo | null)[];
  canOpen: (daemonId: string) => boolean;
  onOpen: (daemonId: string) => void;
  /** The read-only lists, drawn outside a fleet. */
  fallback: ReactNode;
  /** What follows the user scope (the other scopes' read-only lists). */
  rest: ReactNode;
}

export function SettingsShareGate(props: SettingsShareGateProps) {
  const { scope, hello } = props;
  const eligible =
    scope !== undefined &&
    scope.scope === 'user' &&
    scope.settings_error === undefined &&
    props.requester !== null &&
    scopeDenial(hello, 'machine') === null &&
    supportsFleetSettings(hello);
  const request = eligible ? props.requester : null;
  const { fleet, adopt } = useShareFleet(request, eligible);
  if (!eligible || request === null || fleet === undefined || fleet === null || scope === undefined)
    return <>{props.fallback}</>;
  const byId = new Map<string, DaemonInfo>();
  for (const h of props.hellos) if (h?.machineId !== undefined) byId.set(h.machineId, h);
  const versions = memberVersions(fleet.members, byId);
  if (versions.tooOld.length > 0 || versions.unknown.length > 0) {
    return (
      <>
        <div className="share-gate-note" role="note">
          <p className="ext-note">
            {W.needsVersion(W.SETTINGS_WHAT, fleet.name, SHARED_SETTINGS_SINCE)}
          </p>
          {versions.tooOld.length > 0 && (
            <p className="ext-note">{W.updateFirst(namesAnd(versions.tooOld))}</p>
          )}
          {versions.unknown.length > 0 && (
            <p className="ext-note">{W.cannotConfirm(namesAnd(versions.unknown))}</p>
          )}
        </div>
        {props.fallback}
      </>
    );
  }
  const host: ShareHost = {
    request,
    fleet,
    adopt,
    sharingId: hello?.machineId,
    canOpen: props.canOpen,
    onOpen: props.onOpen,
  };
  return (
    <>
      <SharedUserSettings scope={scope} host={host} />
      {props.rest}
    </>
  );
}

function SharedUserSettings({ scope, host }: { scope: ExtensionScope; host: ShareHost }) {
  const truncated = scope.permissions?.truncated === true;
  const lists = PERMISSION_LISTS.filter((l) => localRules(scope.permissions, l).length > 0);
  const env = scope.env_names ?? [];
  return (
    <section className="ext-scope share-scope" data-testid="settings-share">
      <h3 className="ext-scope-heading">{W.RULES_HEADING}</h3>
      {truncated && <p className="ext-note">{W.RULES_CUT}</p>}
      {lists.map((list) => (
        <PermissionBlock
          key={list}
          list={list}
          local={localRules(scope.permissions, list)}
          truncated={truncated}
          host={host}
        />
      ))}
      {env.length > 0 && <EnvShareSection names={env} host={host} />}
      <footer className="share-footer">
        <p className="ext-note">{W.FOOTER_LINE}</p>
        <p className="ext-quiet">{W.FOOTER_NOTE}</p>
      </footer>
    </section>
  );
}

type DialogMode = 'share' | 'machines';

interface DoneState {
  line: string;
  steps: NextStep[];
}

/** The opener, the dialog and the done view of one list, with the focus handed back. */
function useShareFlow() {
  const [mode, setMode] = useState<DialogMode | null>(null);
  const [done, setDone] = useState<DoneState | null>(null);
  const [opener, setOpener] = useState<HTMLElement | null>(null);
  const open = (next: DialogMode, from: HTMLElement) => {
    setOpener(from);
    setMode(next);
  };
  return { mode, setMode, done, setDone, opener, open };
}

export function PermissionBlock(props: {
  list: PermissionList;
  local: string[];
  truncated: boolean;
  host: ShareHost;
}) {
  const { list, host } = props;
  const [leaveOut, setLeaveOut] = useState(true);
  const flow = useShareFlow();
  const shared = readSettingsValue(host.fleet.fields, list);
  const state = permissionBlock(list, props.local, shared, leaveOut, props.truncated);
  const chips = chipCut(chipOrder(props.local, shared?.items ?? []));
  const status =
    shared === null
      ? W.NOT_SHARED
      : sharedTarget(shared.machines, host.fleet.members, host.fleet.name);
  const actionText =
    shared !== null
      ? state.differs
        ? W.notSharedHere(props.local.filter((r) => !shared.items.includes(r)).length)
        : null
      : list === 'allow'
        ? W.ALLOW_NOTE
        : null;
  const headingId = `share-${list}-title`;
  return (
    <div className="share-block" data-list={list} aria-labelledby={headingId} role="group">
      <h4 id={headingId} className="share-title">
        {W.blockTitle(list, props.local.length)}
      </h4>
      <p className="share-status" data-shared={shared !== null || undefined}>
        {status}
        <span className="share-quiet">{W.reachNote(list)}</span>
      </p>
      <ul className="share-chips" aria-label={W.blockTitle(list, props.local.length)}>
        {chips.shown.map((rule) => (
          <li key={rule} className="share-chip">
            <ShownItem text={rule} />
          </li>
        ))}
        {chips.more > 0 && <li className="share-chip share-more">{W.andMore(chips.more)}</li>}
      </ul>
      {state.differs && state.oneOffs.length > 0 && (
        <label className="share-choice share-leave-out">
          <input
            type="checkbox"
            checked={leaveOut}
            onChange={(e) => setLeaveOut(e.target.checked)}
          />
          <span>
            {W.leaveOutLabel(state.oneOffs.length)}
            <span className="share-quiet share-block-note">
              {W.leaveOutNote(state.oneOffs[0] ?? '')}
            </span>
          </span>
        </label>
      )}
      {state.differs && actionText !== null && <p className="ext-note">{actionText}</p>}
      {state.differs && state.removed > 0 && (
        <p className="share-warn">{W.replacesRules(state.removed)}</p>
      )}
      {state.overCap && <p className="share-warn">{W.tooManyRules(state.toShare.length)}</p>}
      {state.unsharable > 0 && <p className="share-warn">{W.unsharable(state.unsharable)}</p>}
      {state.truncated && <p className="share-warn">{W.TRUNCATED}</p>}
      <div className="share-actions">
        {shared !== null && (
          <button
            type="button"
            className="button"
            onClick={(e) => flow.open('machines', e.currentTarget)}
          >
            {W.MACHINES_LABEL}
          </button>
        )}
        <button
          type="button"
          className="button button-primary"
          disabled={!state.canShare}
          onClick={(e) => flow.open('share', e.currentTarget)}
        >
          {shared !== null ? W.SHARE_AGAIN : W.shareRulesLabel(state.toShare.length)}
        </button>
      </div>
      <ListDialogs
        list={list}
        flow={flow}
        host={host}
        items={flow.mode === 'machines' ? (shared?.items ?? []) : state.toShare}
        removed={flow.mode === 'machines' ? 0 : state.removed}
        held={shared?.machines}
      />
    </div>
  );
}

export function EnvShareSection({ names, host }: { names: string[]; host: ShareHost }) {
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const flow = useShareFlow();
  const shared = readSettingsValue(host.fleet.fields, 'env');
  const state = envSection(names, shared, picked);
  const status =
    shared === null ? null : sharedTarget(shared.machines, host.fleet.members, host.fleet.name);
  return (
    <div className="share-block" data-list="env" role="group" aria-labelledby="share-env-title">
      <h4 id="share-env-title" className="share-title">
        {W.envHeading(names.length)}
      </h4>
      <p className="ext-note">{W.ENV_NOTE}</p>
      {status !== null && (
        <p className="share-status" data-shared>
          {status}
        </p>
      )}
      <ul className="share-env-rows">
        {state.rows.map((row) => (
          <li key={row.name} className="share-env-row">
            <label className="share-choice">
              <input
                type="checkbox"
                aria-label={W.shareNameLabel(row.name)}
                checked={row.shared || picked.has(row.name)}
                disabled={row.shared || row.reserved}
                onChange={(e) => {
                  const next = new Set(picked);
                  if (e.target.checked) next.add(row.name);
                  else next.delete(row.name);
                  setPicked(next);
                }}
              />
              <code className="share-env-name">
                <ShownItem text={row.name} />
              </code>
            </label>
            <span className="share-quiet" data-tone={row.reserved ? 'muted' : undefined}>
              {row.reserved ? W.RESERVED_NOTE : row.shared ? W.SHARED : W.NOT_SHARED}
            </span>
          </li>
        ))}
      </ul>
      {state.overCap && <p className="share-warn">{W.tooManyNames(state.toShare.length)}</p>}
      {state.removed > 0 && <p className="share-warn">{W.replacesNames(state.removed)}</p>}
      <div className="share-actions">
        {shared !== null && (
          <button
            type="button"
            className="button"
            onClick={(e) => flow.open('machines', e.currentTarget)}
          >
            {W.MACHINES_LABEL}
          </button>
        )}
        <button
          type="button"
          className="button button-primary"
          disabled={!state.canShare}
          onClick={(e) => flow.open('share', e.currentTarget)}
        >
          {state.shrink ? W.SHARE_AGAIN : W.shareNamesLabel(state.toShare.length)}
        </button>
      </div>
      <ListDialogs
        list="env"
        flow={flow}
        host={host}
        items={flow.mode === 'machines' ? (shared?.items ?? []) : state.toShare}
        removed={flow.mode === 'machines' ? 0 : state.removed}
        held={shared?.machines}
        onShared={() => setPicked(new Set())}
      />
    </div>
  );
}

function ListDialogs(props: {
  list: SettingsList;
  flow: ReturnType<typeof useShareFlow>;
  host: ShareHost;
  items: string[];
  removed: number;
  held: ShareMachinesValue | undefined;
  onShared?: () => void;
}) {
  const { flow, host } = props;
  return (
    <>
      {flow.mode !== null && (
        <SettingsShareDialog
          list={props.list}
          mode={flow.mode}
          host={host}
          items={props.items}
          removed={props.removed}
          held={props.held}
          returnFocus={flow.opener}
          onClose={() => flow.setMode(null)}
          onShared={(machines) => {
            const line =
              flow.mode === 'machines'
                ? sharedTarget(machines, host.fleet.members, host.fleet.name)
                : W.sharedListLine(props.list, props.items.length, host.fleet.name);
            flow.setMode(null);
            flow.setDone({
              line,
              steps: nextSteps(props.list, machines, host.fleet.members, host.sharingId),
            });
            props.onShared?.();
          }}
        />
      )}
      {flow.done !== null && (
        <ShareDoneView
          line={flow.done.line}
          steps={flow.done.steps}
          returnFocus={flow.opener}
          canOpen={host.canOpen}
          onOpen={host.onOpen}
          onDone={() => flow.setDone(null)}
        />
      )}
    </>
  );
}

export function SettingsShareDialog(props: {
  list: SettingsList;
  mode: DialogMode;
  host: ShareHost;
  items: string[];
  removed: number;
  held: ShareMachinesValue | undefined;
  returnFocus: HTMLElement | null;
  onClose: () => void;
  onShared: (machines: ShareMachinesValue) => void;
}) {
  const { list, mode, host } = props;
  const field = settingsKey(list);
  const [seen, setSeen] = useState(() => host.fleet.fields[field]);
  const [choice, setChoice] = useState<MachineChoice>(() => choiceOf(props.held));
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const live = useRef(true);
  const { request, adopt } = host;
  // One read on open: the tab redraws from the daemon's record and the preview follows it.
  useEffect(() => {
    live.current = true;
    fetchShareFleet(request)
      .then((fresh) => {
        if (!live.current) return;
        adopt(fresh);
        if (fresh !== null) setSeen(fresh.fields[field]);
      })
      .catch(() => undefined);
    return () => {
      live.current = false;
    };
  }, [request, adopt, field]);
  const machines = choiceValue(choice, host.fleet.members);
  const heldValue = asObject(seen?.value);
  // Refused here, before sending: a field past the record's value cap fails every holder's record.
  const tooLarge =
    machines !== null &&
    (mode === 'machines'
      ? heldValue !== null && !machinesChangeFits(list, heldValue, machines)
      : !settingsShareFits(list, props.items, machines, host.sharingId));
  const submit = async () => {
    if (machines === null || tooLarge) return;
    setBusy(true);
    setMessage(null);
    const outcome =
      mode === 'machines'
        ? await saveShareMachines(request, host.fleet.id, list, machines, seen)
        : await shareSettingsList(
            request,
            host.fleet.id,
            list,
            props.items,
            machines,
            seen,
            host.sharingId,
          );
    if (!live.current) return;
    setBusy(false);
    if (outcome.kind === 'shared') {
      if (outcome.fleet !== null) adopt(outcome.fleet);
      props.onShared(machines);
      return;
    }
    if (outcome.fleet !== null) adopt(outcome.fleet);
    if (outcome.kind === 'moved') setSeen(outcome.fleet.fields[field]);
    setMessage(outcome.text);
  };
  const title = W.dialogTitle(list, host.fleet.name);
  return (
    <DialogShell
      title={title}
      scrim="base"
      returnFocus={props.returnFocus}
      closeDisabled={busy}
      onCancel={props.onClose}
    >
      <div className="dialog-body share-body">
        <p className="ext-note">{W.INTRO[list]}</p>
        {mode === 'machines' && <p className="ext-note">{W.MACHINES_ONLY}</p>}
        {props.removed > 0 && (
          <p className="share-warn">
            {list === 'env' ? W.replacesNames(props.removed) : W.replacesRules(props.removed)}
          </p>
        )}
        <h3 className="share-heading">{W.itemCount(list, props.items.length)}</h3>
        <ul className="share-chips">
          {props.items.map((item) => (
            <li key={item} className="share-chip">
              <ShownItem text={item} />
            </li>
          ))}
        </ul>
        <ShareMachines
          legend={W.PICKER_LEGEND}
          members={host.fleet.members}
          value={choice}
          disabled={busy}
          onChange={setChoice}
        />
      </div>
      <ShareDialogEnd
        message={tooLarge ? W.LIST_TOO_LARGE : message}
        busy={busy}
        label={mode === 'machines' ? W.SAVE_MACHINES : W.SHARE}
        disabled={machines === null || props.items.length === 0 || tooLarge}
        onCancel={props.onClose}
        onSubmit={() => void submit()}
      />
    </DialogShell>
  );
}
