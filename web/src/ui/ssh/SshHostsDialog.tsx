// The SSH hosts window: every host of one machine (personal vault, team vault, ssh config),
// grouped and filterable on the left, the selected host on the right (read-only, or the editor
// when the daemon says it is editable), the vault passphrase asked first when the vault is shut.
// Connect presses the ssh plugin's own "connect" command, so the argv stays the daemon's.
import {
  type ReactNode,
  type RefObject,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
} from 'react';
import { hasDaemonFeature } from '../../core/hello';
import { asObject } from '../../core/shape';
import { ScopesContext } from '../../hooks/scopes';
import { KEEPASS_REFS_FEATURE } from '../../ssh/keepassRefs';
import { relativeAge } from '../../core/text';
import { useNow } from '../../hooks/useNow';
import type { GroupRow, GroupVault, HostDetail, HostRow } from '../../ssh/hostRecords';
import { connectReason, dependentsLine, fetchedLine } from '../../ssh/hostWords';
import { routeValue } from '../../ssh/routes';
import type { UnlockOutcome } from '../../ssh/unlock';
import { type SshHostsState, hostsSurface, useSshHosts } from '../../ssh/useSshHosts';
import { ConfirmDialog, DialogShell, KEEP_EDITING } from '../kit/DialogShell';
import { ChevronDown, ChevronRight, KeyGlyph } from '../kit/glyphs';
import { CompactContext } from '../kit/layout';
import type { ClientDialogProps } from '../palette/clientDialogs';
import { HostPane, type HostPaneMode } from './HostPane';
import { ConnectButton, HostRoutesProvider, OfflineNote, RouteMark, useRoutes } from './HostRoutes';
import { GroupForm } from './GroupForm';
import { UnlockDialog } from './UnlockDialog';
import { isHostSeed } from '../../keepass/links';
import { type MachineStripProps, useDialogMachine } from '../../machines/dialogMachine';
import { MachineStrip } from '../machines/MachineStrip';
import '../kit/button.css';
import '../kit/controls.css';
import '../sessionActions/sessionDialogs.css';
import './sshHosts.css';

export const DIALOG_ID = 'ssh.hosts';
export const SSH_PLUGIN = 'ssh';
export const COLLAPSE_ABOVE = 12;
export const NOT_CONNECTED = 'There is no connection to this machine.';
export const CONNECT_FAILED =
  'The connection could not be opened. The reason is in the notification.';
export const CONNECT_ASKED = 'The ssh plugin asked for another value, so nothing was opened.';
export const DISCARD_TITLE = 'Discard your changes?';
export const DISCARD_BODY = 'What you typed for this host has not been saved.';

export interface HostSelectPayload {
  select_host: string;
}

export function isHostSelect(payload: unknown): payload is HostSelectPayload {
  const o = asObject(payload);
  return o !== null && typeof o.select_host === 'string';
}

export function SshHostsDialog(props: ClientDialogProps) {
  const machine = useDialogMachine(props, SSH_PLUGIN);
  // A pane or a draft of one machine never shows on another.
  return (
    <HostsBody
      key={props.machineId}
      {...props}
      request={machine.request}
      pluginsChanged={machine.pluginsChanged}
      strip={machine.strip}
    />
  );
}

/** Whether a group is open, by the filter, the person's own toggle, or the vault's size. */
export function groupOpen(input: {
  filtering: boolean;
  filterToggle: boolean | undefined;
  toggle: boolean | undefined;
  created: boolean;
  holdsSelection: boolean;
  vaultSize: number;
}): boolean {
  if (input.filtering) return input.filterToggle ?? true;
  if (input.toggle !== undefined) return input.toggle;
  if (input.created || input.holdsSelection) return true;
  return input.vaultSize <= COLLAPSE_ABOVE;
}

type HostsProps = ClientDialogProps & { strip: MachineStripProps | null };

function HostsBody(props: HostsProps) {
  const hosts = useSshHosts(props.request, props.machineId, props.pluginsChanged);
  const [entered, setEntered] = useState(false);
  // A round the person sent that was answered with the next question keeps the flow open.
  const [flowing, setFlowing] = useState(false);
  const flowingUnlock = useCallback(
    async (inputs: Record<string, string>): Promise<UnlockOutcome> => {
      const sent = Object.keys(inputs).length > 0;
      if (sent) setFlowing(true);
      const outcome = await hosts.unlock(inputs);
      if (outcome.kind === 'done') setFlowing(false);
      else if (outcome.kind === 'needs' && sent) setFlowing(true);
      return outcome;
    },
    [hosts.unlock], // eslint-disable-line react-hooks/exhaustive-deps
  );
  if (!entered && hosts.answered && !hosts.locked && !flowing) setEntered(true);
  const surface = hostsSurface({
    connected: hosts.connected,
    answered: hosts.answered,
    locked: hosts.locked || flowing,
    entered,
  });
  if (surface === 'nothing') return null;
  if (surface === 'unlock') {
    const config = hosts.hosts.some((h) => h.source === 'ssh_config');
    return (
      <UnlockDialog
        unlock={flowingUnlock}
        probe
        shared={false}
        onCancel={props.onClose}
        {...(config ? { onBrowse: () => setEntered(true) } : {})}
      />
    );
  }
  return (
    <HostRoutesProvider machineId={hosts.machineId ?? ''} machines={hosts.machines}>
      <HostsPopup {...props} hosts={hosts} />
    </HostRoutesProvider>
  );
}

interface OpenPane {
  mode: HostPaneMode;
}

function HostsPopup(props: HostsProps & { hosts: SshHostsState }) {
  const { hosts } = props;
  const compact = useContext(CompactContext);
  const filterBox = useRef<HTMLInputElement>(null);
  const [pane, setPane] = useState<OpenPane | null>(null);
  const [dirty, setDirty] = useState(false);
  const [pending, setPending] = useState<(() => void) | null>(null);
  const [unlockSheet, setUnlockSheet] = useState(false);
  const [connect, setConnect] = useState<{ busy: boolean; error: string | null }>({
    busy: false,
    error: null,
  });
  const payloadDone = useRef(false);

  // A payload naming a host selects it once, and a KeePass seed opens its Add once, as soon as
  // the machine's requester is here.
  useEffect(() => {
    if (payloadDone.current || !hosts.connected) return;
    const payload = props.payload;
    if (isHostSelect(payload)) {
      payloadDone.current = true;
      hosts.select(payload.select_host);
    } else if (isHostSeed(payload)) {
      payloadDone.current = true;
      hosts.select(null);
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the payload arrives once
      setPane({ mode: { kind: 'add', seed: payload } });
    }
  }, [hosts.connected, props.payload]); // eslint-disable-line react-hooks/exhaustive-deps

  // The pinned edit pane: decided here, so no background refetch can unmount a draft.
  const { detail, selected, gone } = hosts;
  let next = pane;
  if (pane === null) {
    if (detail !== null && detail.name === selected && detail.editable && gone !== selected)
      next = { mode: { kind: 'edit', detail } };
  } else if (detail !== null) {
    const open = pane.mode.kind === 'edit' ? pane.mode.detail.name : null;
    if (
      open !== null &&
      detail.name === open &&
      pane.mode.kind === 'edit' &&
      detail !== pane.mode.detail
    )
      next = { mode: { kind: 'edit', detail } };
    else if (detail.name === selected && detail.name !== open && detail.editable)
      next = { mode: { kind: 'edit', detail } };
  }
  const paneGone =
    next !== null && next.mode.kind === 'edit' && gone !== null && gone === next.mode.detail.name;
  if (paneGone && !dirty) next = null;
  if (next !== pane) setPane(next);

  /** Anything that would take an unsaved draft off the screen comes through here. */
  const guard = (action: () => void) => {
    if (hosts.writing) return;
    if (dirty) setPending(() => action);
    else action();
  };

  const pick = (name: string) =>
    guard(() => {
      setPane(null);
      setConnect({ busy: false, error: null });
      hosts.select(name);
    });

  const runConnect = async (name: string, direct: boolean) => {
    const run = props.runCommand;
    if (run === null) return;
    setConnect({ busy: true, error: null });
    try {
      const answer = await run(
        'ssh',
        'connect',
        name,
        true,
        direct ? { direct: 'true' } : undefined,
      );
      if (answer === 'done') {
        props.onClose();
        props.closeSettings();
        return;
      }
      setConnect({ busy: false, error: answer === 'failed' ? CONNECT_FAILED : CONNECT_ASKED });
    } catch (error) {
      setConnect({ busy: false, error: error instanceof Error ? error.message : String(error) });
    }
  };
  const reason = connectReason(props.runCommand !== null, props.runnerMachine);
  // Links are offered only where the active daemon takes them and the window is on that machine.
  const hello = useContext(ScopesContext);
  const onActive = props.machineAccess === null || props.machineAccess.activeId === props.machineId;
  const keepassRefs = onActive && hasDaemonFeature(hello, KEEPASS_REFS_FEATURE);
  const route = useRoutes();
  const connectControl = (host: HostRow, off: boolean): ReactNode => (
    <div className="host-connect">
      <ConnectButton
        host={host.name}
        route={route(host)}
        disabled={off || connect.busy || reason !== null}
        onConnect={(direct) => void runConnect(host.name, direct)}
      />
      {reason !== null && <span className="host-hint">{reason}</span>}
      <span className="host-action-error" role="alert">
        {connect.error ?? ''}
      </span>
    </div>
  );

  const showList = !compact || (pane === null && selected === null);
  const configOnly =
    detail !== null && detail.name === selected && !detail.editable ? detail : null;
  const right =
    pane !== null ? (
      <HostPane
        key={
          pane.mode.kind === 'edit'
            ? `edit:${pane.mode.detail.source}:${pane.mode.detail.name}`
            : 'add'
        }
        hosts={hosts}
        mode={pane.mode}
        onDirtyChange={setDirty}
        onDone={() => {
          setPane(null);
          setDirty(false);
        }}
        gone={paneGone}
        request={props.request}
        keepassRefs={keepassRefs}
        connectError={connect.error}
        connectFailedLine={CONNECT_FAILED}
        connect={
          pane.mode.kind === 'edit' ? connectControl(pane.mode.detail, dirty || paneGone) : null
        }
        {...(compact
          ? {
              onBack: () =>
                guard(() => {
                  setPane(null);
                  hosts.select(null);
                }),
            }
          : {})}
      />
    ) : configOnly !== null ? (
      <HostForm
        detail={configOnly}
        connect={connectControl(configOnly, false)}
        {...(compact ? { onBack: () => hosts.select(null) } : {})}
      />
    ) : (
      <p className="hosts-empty">
        {hosts.detailError?.message ??
          (hosts.detailLoading ? 'Reading the host.' : 'Pick a host to see it.')}
      </p>
    );

  const body = !hosts.connected ? (
    <p className="hosts-empty">{NOT_CONNECTED}</p>
  ) : (
    <>
      {hosts.error !== null && <p className="host-note">{hosts.error.message}</p>}
      {hosts.detailError !== null && pane !== null && (
        <p className="host-note" role="alert">
          {hosts.detailError.message}
        </p>
      )}
      {hosts.loading ? (
        <p className="hosts-empty">Reading the hosts.</p>
      ) : (
        <div
          className="hosts-panes"
          data-compact={compact || undefined}
          aria-busy={hosts.writing || undefined}
        >
          {showList && (
            <HostList
              hosts={hosts}
              filterBox={filterBox}
              dirty={dirty}
              onPick={pick}
              onAdd={() =>
                guard(() => {
                  hosts.select(null);
                  setPane({ mode: { kind: 'add' } });
                })
              }
              onUnlock={() => setUnlockSheet(true)}
            />
          )}
          {(!compact || !showList) && <div className="hosts-detail">{right}</div>}
        </div>
      )}
    </>
  );

  const needsUnlock = hosts.locked || hosts.sharedLocked || hosts.sharedAbsent;
  return (
    <DialogShell
      title="SSH hosts"
      titleContent={
        <span className="hosts-title">
          SSH hosts
          {hosts.connected && hosts.answered && (
            <span className="hosts-chip" data-state={hosts.locked ? 'locked' : 'unlocked'}>
              {hosts.locked ? 'locked' : 'unlocked'}
            </span>
          )}
        </span>
      }
      width="wide"
      scrim="base"
      panelClass="hosts-dialog"
      closable
      closeDisabled={hosts.writing}
      focusRef={filterBox}
      onCancel={() => guard(props.onClose)}
    >
      {props.strip !== null && <MachineStrip {...props.strip} />}
      {body}
      {unlockSheet && needsUnlock && (
        <UnlockDialog
          unlock={hosts.unlock}
          probe={!hosts.locked}
          shared={!hosts.locked}
          stacked
          onCancel={() => setUnlockSheet(false)}
        />
      )}
      {pending !== null && (
        <ConfirmDialog
          title={DISCARD_TITLE}
          body={DISCARD_BODY}
          confirmLabel="Discard"
          cancelLabel={KEEP_EDITING}
          onCancel={() => setPending(null)}
          onConfirm={() => {
            const run = pending;
            setPending(null);
            setDirty(false);
            run();
          }}
        />
      )}
    </DialogShell>
  );
}

// ---- The list ------------------------------------------------------------------------------

function HostList({
  filterBox,
  ...props
}: {
  hosts: SshHostsState;
  filterBox: RefObject<HTMLInputElement | null>;
  dirty: boolean;
  onPick: (name: string) => void;
  onAdd: () => void;
  onUnlock: () => void;
}) {
  const { hosts, onUnlock } = props;
  const [toggles, setToggles] = useState<Record<string, boolean>>({});
  const [filterToggles, setFilterToggles] = useState<{
    filter: string;
    open: Record<string, boolean>;
  }>({
    filter: '',
    open: {},
  });
  // Group writes: which vault's new-group form is open, the group being renamed or asked about,
  // the names created in this window (they open), and one refusal per group.
  const [newGroup, setNewGroup] = useState<GroupVault | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [removing, setRemoving] = useState<GroupRow | null>(null);
  const [created, setCreated] = useState<string[]>([]);
  const [groupErrors, setGroupErrors] = useState<Record<string, string>>({});
  const groupsOff = hosts.writing || props.dirty;
  const newGroupButton = useRef<HTMLButtonElement>(null);
  const vaultHead = useRef<HTMLHeadingElement>(null);
  const vaultOf = (source: 'vault' | 'shared'): GroupVault =>
    source === 'vault' ? 'personal' : 'shared';
  const newGroupForm = (vault: GroupVault) =>
    newGroup === vault && (
      <GroupForm
        label="Name of the new group"
        initial=""
        submitLabel="Create"
        disabled={hosts.writing}
        onSubmit={(name) => hosts.createGroup(vault, name)}
        onClose={() => setNewGroup(null)}
        onDone={(name) => {
          setCreated((c) => [...c, `${vault === 'personal' ? 'vault' : 'shared'}:name:${name}`]);
          setNewGroup(null);
        }}
      />
    );
  const filtering = hosts.filter.trim() !== '';
  const liveFilterToggles = filterToggles.filter === hosts.filter ? filterToggles.open : {};
  const part = (source: HostRow['source']) =>
    hosts.groups.find((p) => p.source === source)?.hosts ?? [];
  const vaultRows = part('vault');
  const sharedRows = part('shared');
  const configRows = part('ssh_config');
  const groupsOf = (source: 'vault' | 'shared') =>
    hosts.groupRows.filter((g) => g.source === source);
  const selectedRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    selectedRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [hosts.selected]);

  const route = useRoutes();
  const rowButton = (h: HostRow) => {
    const where = route(h);
    const current =
      h.name === hosts.selected && (hosts.detail === null || hosts.detail.source === h.source);
    return (
      <li key={`${h.source}:${h.name}`}>
        <button
          ref={current ? selectedRef : undefined}
          type="button"
          className="host-row"
          aria-current={current || undefined}
          data-offline={where.state === 'offline' || undefined}
          onClick={() => props.onPick(h.name)}
        >
          <span className="host-row-name">{h.name}</span>
          <RouteMark route={where} />
          {h.confirm && <span className="hosts-chip">confirm</span>}
          {h.auth === 'password' && (
            <span className="host-row-mark" role="img" aria-label="password login">
              <KeyGlyph size={12} />
            </span>
          )}
          {h.source === 'shared' && (
            <span
              className="host-row-mark host-shared"
              role="img"
              aria-label="Only in the shared vault"
              data-kind="only"
            >
              ●●
            </span>
          )}
          {h.source === 'vault' && h.also_shared === true && (
            <span
              className="host-row-mark host-shared"
              role="img"
              data-kind={h.shared_differs === true ? 'differs' : 'also'}
              aria-label={
                h.shared_differs === true
                  ? 'Also in the shared vault, and the copies differ'
                  : 'Also in the shared vault'
              }
            >
              {h.shared_differs === true ? '◐◑' : '○○'}
            </span>
          )}
        </button>
      </li>
    );
  };

  const tree = (source: 'vault' | 'shared', rows: HostRow[]) => {
    const groups = groupsOf(source);
    const all = hosts.hosts.filter((h) => h.source === source);
    const known = new Set(groups.map((g) => g.id));
    const loose = rows.filter((h) => !known.has(h.group));
    return (
      <>
        {groups.map((g: GroupRow) => {
          const key = `${g.source}:${g.id}`;
          const inGroup = rows.filter((h) => h.group === g.id);
          if (filtering && inGroup.length === 0) return null;
          const open = groupOpen({
            filtering,
            filterToggle: liveFilterToggles[key],
            toggle: toggles[key],
            created: created.includes(`${g.source}:name:${g.name}`),
            holdsSelection: inGroup.some((h) => h.name === hosts.selected),
            vaultSize: all.length,
          });
          const count = all.filter((h) => h.group === g.id).length;
          return (
            <li key={key} className="host-group">
              <button
                type="button"
                className="host-group-toggle"
                aria-expanded={open}
                aria-label={`${open ? 'Collapse' : 'Expand'} group ${g.name}`}
                onClick={() =>
                  filtering
                    ? setFilterToggles({
                        filter: hosts.filter,
                        open: { ...liveFilterToggles, [key]: !open },
                      })
                    : setToggles({ ...toggles, [key]: !open })
                }
              >
                {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                <span>{g.name}</span>
                <span className="hosts-chip">{count}</span>
              </button>
              <span className="host-group-actions">
                <button
                  type="button"
                  className="button"
                  aria-label={`Rename group ${g.name}`}
                  disabled={groupsOff}
                  onClick={() => setRenaming(key)}
                >
                  Rename
                </button>
                <button
                  type="button"
                  className="button"
                  aria-label={`Remove group ${g.name}`}
                  disabled={groupsOff}
                  onClick={() => setRemoving(g)}
                >
                  Remove
                </button>
              </span>
              {renaming === key && (
                <GroupForm
                  label={`New name for group ${g.name}`}
                  initial={g.name}
                  submitLabel="Save"
                  disabled={hosts.writing}
                  onSubmit={(name) => hosts.renameGroup(vaultOf(source), g.id, name)}
                  onClose={() => setRenaming(null)}
                  onDone={() => setRenaming(null)}
                />
              )}
              {groupErrors[key] !== undefined && (
                <p className="host-field-error">{groupErrors[key]}</p>
              )}
              {open && <ul className="host-rows">{inGroup.map(rowButton)}</ul>}
            </li>
          );
        })}
        {loose.map(rowButton)}
      </>
    );
  };

  const showVault =
    hosts.locked || vaultRows.length > 0 || (!filtering && groupsOf('vault').length > 0);
  const showShared =
    hosts.sharedLocked ||
    hosts.sharedUnavailable !== null ||
    sharedRows.length > 0 ||
    (!filtering && groupsOf('shared').length > 0);
  const nothing = !showVault && !showShared && configRows.length === 0;
  return (
    <div className="hosts-list">
      {!hosts.locked && (
        <div className="hosts-list-head">
          <button type="button" className="button" disabled={hosts.writing} onClick={props.onAdd}>
            Add host
          </button>
          <button
            ref={newGroupButton}
            type="button"
            className="button"
            disabled={groupsOff}
            onClick={() => setNewGroup('personal')}
          >
            New group
          </button>
          {props.dirty && <span className="host-hint">Save or discard your changes first.</span>}
        </div>
      )}
      {!hosts.locked && newGroupForm('personal')}
      <label className="hosts-filter">
        <span className="visually-hidden">Filter by name or tag</span>
        <input
          ref={filterBox}
          className="field"
          type="search"
          placeholder="Filter by name or tag"
          aria-label="Filter by name or tag"
          value={hosts.filter}
          onChange={(e) => hosts.setFilter(e.target.value)}
        />
      </label>
      <div className="hosts-scroll">
        {showVault && (
          <section className="hosts-section" aria-label="Vault">
            <h4 ref={vaultHead} tabIndex={-1} className="hosts-section-head">
              Vault{!hosts.locked && <span className="hosts-count">{vaultRows.length}</span>}
            </h4>
            {hosts.locked ? (
              <div className="hosts-locked">
                <p>The vault is locked.</p>
                <button type="button" className="button" onClick={onUnlock}>
                  Unlock vault
                </button>
              </div>
            ) : (
              <ul className="host-rows">{tree('vault', vaultRows)}</ul>
            )}
          </section>
        )}
        {showShared && (
          <section className="hosts-section" aria-label="Shared vault">
            <h4 className="hosts-section-head">
              Shared vault
              {!hosts.sharedLocked && hosts.sharedUnavailable === null && (
                <>
                  <span className="hosts-count">{sharedRows.length}</span>
                  <button
                    type="button"
                    className="button hosts-head-button"
                    aria-label="New group in the shared vault"
                    disabled={groupsOff}
                    onClick={() => setNewGroup('shared')}
                  >
                    New group
                  </button>
                </>
              )}
            </h4>
            {hosts.sharedUnavailable !== null ? (
              <div className="hosts-locked">
                <p>Team vault unavailable</p>
                <p className="host-hint">{hosts.sharedUnavailable}</p>
                {hosts.sharedAbsent && (
                  <button type="button" className="button" onClick={onUnlock}>
                    Create team vault
                  </button>
                )}
              </div>
            ) : hosts.sharedLocked ? (
              <div className="hosts-locked">
                <p>The shared vault needs the team passphrase.</p>
                <button type="button" className="button" onClick={onUnlock}>
                  Unlock shared vault
                </button>
              </div>
            ) : (
              <>
                <SharedSync at={hosts.sharedFetchedAt} refresh={hosts.refresh} />
                {newGroupForm('shared')}
                <ul className="host-rows">{tree('shared', sharedRows)}</ul>
              </>
            )}
          </section>
        )}
        {configRows.length > 0 && (
          <section className="hosts-section" aria-label="~/.ssh/config">
            <h4 className="hosts-section-head">
              ~/.ssh/config<span className="hosts-count">{configRows.length}</span>
            </h4>
            <ul className="host-rows">{configRows.map(rowButton)}</ul>
          </section>
        )}
        {nothing && <p className="hosts-empty">No host matches.</p>}
      </div>
      {removing !== null && (
        <ConfirmDialog
          title={`Remove group ${removing.name}?`}
          body={removeGroupBody(
            hosts.hosts.filter((h) => h.source === removing.source && h.group === removing.id)
              .length,
          )}
          confirmLabel="Remove group"
          onCancel={() => setRemoving(null)}
          onConfirm={() => {
            const group = removing;
            setRemoving(null);
            if (groupsOff) return;
            const key = `${group.source}:${group.id}`;
            void hosts.removeGroup(vaultOf(group.source), group.id).then((outcome) => {
              if (outcome.ok) {
                setGroupErrors((e) =>
                  Object.fromEntries(Object.entries(e).filter(([k]) => k !== key)),
                );
                (newGroupButton.current ?? vaultHead.current)?.focus();
              } else setGroupErrors((e) => ({ ...e, [key]: outcome.message }));
            });
          }}
        />
      )}
    </div>
  );
}

export function removeGroupBody(count: number): string {
  return count === 1
    ? 'Its 1 host stays in the vault, ungrouped.'
    : `Its ${count} hosts stay in the vault, ungrouped.`;
}

/** When the team vault was last read, redrawn every 30 seconds, with a Refresh. */
export function SharedSync(props: { at: number | null; refresh: () => Promise<void> }) {
  const [now, setNow] = useState(() => Date.now());
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 30_000);
    return () => window.clearInterval(timer);
  }, []);
  return (
    <div className="hosts-sync">
      <span className="host-hint">{fetchedLine(props.at, Math.max(now, props.at ?? 0))}</span>
      <button
        type="button"
        className="button"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          void props.refresh().finally(() => setBusy(false));
        }}
      >
        {busy ? 'Refreshing' : 'Refresh'}
      </button>
    </div>
  );
}

// ---- The read-only pane --------------------------------------------------------------------

export function HostForm(props: { detail: HostDetail; connect: ReactNode; onBack?: () => void }) {
  const d = props.detail;
  const now = useNow(false);
  const where = useRoutes()(d);
  const localTo = routeValue(where);
  const word = (text: string) => (text === '' ? 'none' : text);
  const set = (flag: boolean) => (flag ? 'set' : 'not set');
  const rows: [string, ReactNode][] = [
    ...(localTo === null ? [] : ([['Local to', localTo]] as [string, ReactNode][])),
    ['Name', d.name],
    ['Host', `${word(d.host)}:${d.port === 0 ? 22 : d.port}`],
    ['User', word(d.user)],
    ['Auth', word(d.auth)],
    ...(d.auth === 'key' ? ([['Key path', word(d.key_path)]] as [string, ReactNode][]) : []),
    ['Directory', word(d.dir)],
    ['Tags', word(d.tags.join(', '))],
    [
      'Notes',
      <div key="notes" className="host-notes-view" tabIndex={0} role="region" aria-label="Notes">
        {word(d.notes)}
      </div>,
    ],
    ['Confirm', d.confirm ? 'asks before every agent run' : 'no'],
    ['Sudo mode', word(d.sudo_mode)],
    ['Run as', word(d.run_as)],
    ...(d.auth === 'key' || d.auth === 'password'
      ? ([['Password or passphrase', set(d.secret_set)]] as [string, ReactNode][])
      : []),
    ['Sudo password', set(d.sudo_secret_set)],
    ['Run as password', set(d.run_as_secret_set)],
    ['Updated', d.updated_at === 0 ? 'never' : relativeAge(d.updated_at, now)],
  ];
  const advanced: [string, ReactNode][] = [
    ['Jump host', word(d.jump_host)],
    ['Forwards', word(d.forwards.join(', '))],
    ['Linked credentials', word(d.credentials_from)],
    ['Shell integration', d.shell_integration ? 'on' : 'off'],
  ];
  const dependents = dependentsLine(d.dependents);
  return (
    <section className="host-pane" aria-label={d.name}>
      <header className="host-pane-head">
        {props.onBack !== undefined && (
          <button type="button" className="button" onClick={props.onBack}>
            Hosts
          </button>
        )}
        <h3 className="host-pane-title">{d.name}</h3>
        {props.connect}
      </header>
      <p className="host-note">
        {d.source === 'ssh_config'
          ? 'This host lives in your ssh config file.'
          : 'This host is shared from the team vault. Change your own copy and run Share host again; Unshare host removes it.'}
      </p>
      <OfflineNote route={where} />
      <dl className="host-grid">
        {rows.map(([term, value]) => (
          <Pair key={term} term={term} value={value} />
        ))}
      </dl>
      <h4 className="hosts-section-head">Advanced</h4>
      <dl className="host-grid">
        {advanced.map(([term, value]) => (
          <Pair key={term} term={term} value={value} />
        ))}
      </dl>
      {dependents !== '' && <p className="host-hint">{dependents}</p>}
    </section>
  );
}

function Pair(props: { term: string; value: ReactNode }) {
  return (
    <>
      <dt className="host-term">{props.term}</dt>
      <dd className="host-value">{props.value}</dd>
    </>
  );
}
