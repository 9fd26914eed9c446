// The KeePass window: it chooses a database, not a machine. The head holds the database picker,
// the file's update time and Refresh; under it the strip of the machines with a usable copy and
// the newer-copy warning; then the panes, keyed on the database and the requester.
import { type ReactNode, useCallback, useContext, useRef, useState } from 'react';
import { hasDaemonFeature } from '../../core/hello';
import { useNow } from '../../hooks/useNow';
import { ScopesContext } from '../../hooks/scopes';
import { SSH_FROM_KEEPASS_FEATURE, TOO_OLD_LINE, switchToLine } from '../../keepass/links';
import type { KeePassEntry, KeePassList } from '../../keepass/records';
import { useKeePassSource } from '../../keepass/source';
import {
  DISCOVERING_LINE,
  NONE_LOADED,
  NONE_LOADED_HINT,
  NO_DATABASE_HERE,
  newerLine,
  readFromLabel,
  readText,
  refreshLabel,
  servedNote,
  unaskedLine,
  unlockNote,
  unreadableLine,
  updatedTitle,
  usable,
} from '../../keepass/sources';
import { relativeAge } from '../../core/text';
import { KEEPASS_REFS_FEATURE } from '../../ssh/keepassRefs';
import { DialogShell } from '../kit/DialogShell';
import { CompactContext } from '../kit/layout';
import { MachineStrip } from '../machines/MachineStrip';
import { holdOnClipboard } from '../../platform/clipboardHold';
import type { ClipboardHoldFn } from '../palette/paletteTools';
import { useClientDialogs, type ClientDialogProps } from '../palette/clientDialogs';
import { CreateSshHost } from './CreateSshHost';
import { KeePassPanes, type PanesHandle } from './KeePassPanes';
import { DatabasePicker } from './DatabasePicker';
import '../kit/button.css';
import '../kit/controls.css';
import './keepass.css';

export const DIALOG_ID = 'keepass.browser';
export const WINDOW_TITLE = 'KeePass entries';
const SSH_DIALOG = 'ssh.hosts';

export function KeePassBrowserDialog(props: ClientDialogProps & { hold?: ClipboardHoldFn }) {
  const filterRef = useRef<HTMLInputElement>(null);
  const handleRef = useRef<PanesHandle | null>(null);
  const guard = useCallback((run: () => void) => {
    const handle = handleRef.current;
    if (handle === null) run();
    else handle.guard(run);
  }, []);
  return (
    <DialogShell
      title={WINDOW_TITLE}
      width="wide"
      scrim="base"
      panelClass="kp-dialog"
      closable
      focusRef={filterRef}
      onCancel={() => guard(props.onClose)}
    >
      {props.machineAccess === null ? (
        <SingleMachine {...props} filterRef={filterRef} handleRef={handleRef} />
      ) : (
        <ManyMachines {...props} filterRef={filterRef} handleRef={handleRef} guard={guard} />
      )}
    </DialogShell>
  );
}

interface Inner {
  filterRef: React.RefObject<HTMLInputElement | null>;
  handleRef: React.RefObject<PanesHandle | null>;
}

function ReadLine(props: {
  list: KeePassList | null;
  readAt: number | null;
  file: string;
  machine: string;
  modified?: number;
  onRefresh: () => void;
}) {
  const now = useNow(true, undefined, 60_000);
  const modified = props.list?.database?.modified ?? props.modified;
  return (
    <span className="kp-readline">
      {modified !== undefined && (
        <span title={updatedTitle(props.file, props.machine, modified)}>
          File updated {relativeAge(modified, now)}
        </span>
      )}
      {props.readAt !== null && <span className="kp-muted">{readText(props.readAt, now)}</span>}
      <button
        type="button"
        className="button"
        aria-label={refreshLabel(props.file, props.machine)}
        title={refreshLabel(props.file, props.machine)}
        onClick={props.onRefresh}
      >
        Refresh
      </button>
    </span>
  );
}

function stateChip(list: KeePassList | null): ReactNode {
  if (list === null || list.missing) return null;
  const state = list.locked ? 'locked' : 'unlocked';
  return (
    <span className="kp-chip" data-state={state}>
      {state}
    </span>
  );
}

/** The older wiring: the dialog's own machine connection, no discovery. */
function SingleMachine(props: ClientDialogProps & Inner & { hold?: ClipboardHoldFn }) {
  const [list, setList] = useState<{ list: KeePassList; at: number } | null>(null);
  const compact = useContext(CompactContext);
  const file = list?.list.database?.file ?? 'KeePass';
  return (
    <>
      <div className="kp-head">
        {stateChip(list?.list ?? null)}
        {!compact && (
          <ReadLine
            list={list?.list ?? null}
            readAt={list?.at ?? null}
            file={file}
            machine="this machine"
            onRefresh={() =>
              props.handleRef.current?.guard(() => props.handleRef.current?.reload())
            }
          />
        )}
      </div>
      <KeePassPanes
        key="own"
        request={props.request}
        changed={props.pluginsChanged}
        hold={props.hold ?? holdOnClipboard}
        remote={null}
        unlockTitle="KeePass"
        unlockNote={null}
        entryNote={null}
        filterRef={props.filterRef}
        handleRef={props.handleRef}
        onList={(l) => setList({ list: l, at: Date.now() })}
      />
    </>
  );
}

function ManyMachines(
  props: ClientDialogProps & Inner & { hold?: ClipboardHoldFn; guard: (run: () => void) => void },
) {
  const access = props.machineAccess;
  const source = useKeePassSource(access, props.pluginsChanged, props.machineId);
  const hello = useContext(ScopesContext);
  const dialogs = useClientDialogs();
  const compact = useContext(CompactContext);
  const now = useNow(true, undefined, 60_000);
  const [reported, setReported] = useState<{ key: string; list: KeePassList; at: number } | null>(
    null,
  );
  const { shown } = source;
  const serving = shown?.serving ?? null;
  const key = shown === null ? 'none' : `${shown.key}|${source.holdKey ?? ''}`;
  const list = reported !== null && reported.key === key ? reported.list : null;
  const onList = useCallback(
    (l: KeePassList) => setReported({ key, list: l, at: Date.now() }),
    [key],
  );
  const machines = access?.machines ?? [];
  const onlyThis = machines.length <= 1;

  if (source.discovering) return <p className="kp-empty">{DISCOVERING_LINE}</p>;
  if (shown === null) {
    const unasked = source.unasked.map((m) => (
      <p key={m.machineId} className="kp-muted">
        {unaskedLine(m)}
      </p>
    ));
    return onlyThis ? (
      <div className="kp-empty-state">
        <p>{NO_DATABASE_HERE}</p>
        {unasked}
      </div>
    ) : (
      <div className="kp-empty-state">
        <p>{NONE_LOADED}</p>
        <p className="kp-muted">{NONE_LOADED_HINT}</p>
        {unasked}
      </div>
    );
  }
  if (serving === null)
    return (
      <p className="kp-empty">
        {unreadableLine(shown.file, shown.copies[0]?.name ?? 'this machine')}
      </p>
    );

  const remote =
    serving.machineId === source.ownId ? null : { file: shown.file, name: serving.name };
  const activeServes = access !== null && serving.machineId === access.activeId;
  const canCreate = activeServes && hasDaemonFeature(hello, SSH_FROM_KEEPASS_FEATURE);
  const refs = canCreate && hasDaemonFeature(hello, KEEPASS_REFS_FEATURE);
  const sshTarget = (entry: KeePassEntry) => (
    <CreateSshHost
      entry={entry}
      target={
        canCreate
          ? { machineId: serving.machineId, ...(refs ? { refs: true as const } : {}) }
          : { reason: activeServes ? TOO_OLD_LINE : switchToLine(serving.name) }
      }
      onCreate={(seed, machineId) =>
        props.guard(() => dialogs.open(SSH_DIALOG, { machineId, payload: seed }))
      }
    />
  );
  const stripOptions = shown.copies.filter(usable).map((c) => ({ id: c.machineId, name: c.name }));
  const newer = newerLine(shown, now);
  const rediscover = () =>
    props.guard(() => {
      source.rediscover();
      props.handleRef.current?.reload();
    });
  const readLine = (
    <ReadLine
      list={list}
      readAt={reported !== null && reported.key === key ? reported.at : null}
      file={shown.file}
      machine={serving.name}
      {...(serving.modified === undefined ? {} : { modified: serving.modified })}
      onRefresh={rediscover}
    />
  );
  return (
    <>
      <div className="kp-head">
        <DatabasePicker
          groups={source.groups}
          shown={shown}
          ownId={source.ownId}
          locked={list === null ? null : list.locked ? 'locked' : 'unlocked'}
          unasked={source.unasked}
          without={source.without}
          pending={source.pending}
          now={now}
          onPick={(group) => props.guard(() => source.pick(group))}
        />
        {stateChip(list)}
        {!compact && readLine}
      </div>
      {compact && <div className="kp-head kp-muted">{readLine}</div>}
      <MachineStrip
        options={stripOptions}
        value={serving.machineId}
        onChange={(id) => props.guard(() => source.readFrom(id))}
      />
      {newer !== null && shown.newer !== null && (
        <div className="kp-note kp-newer" role="status">
          <span>{newer}</span>
          <button
            type="button"
            className="button"
            onClick={() => {
              const id = shown.newer?.machineId;
              if (id !== undefined) props.guard(() => source.readFrom(id));
            }}
          >
            {readFromLabel(shown.newer.name)}
          </button>
        </div>
      )}
      {source.request === null ? (
        <p className="kp-empty">Reading the database.</p>
      ) : (
        <KeePassPanes
          key={key}
          request={source.request}
          changed={source.changed}
          hold={props.hold ?? holdOnClipboard}
          remote={remote}
          unlockTitle={shown.file}
          unlockNote={remote === null ? null : unlockNote(remote.name)}
          entryNote={remote === null ? null : servedNote(remote.name)}
          filterRef={props.filterRef}
          handleRef={props.handleRef}
          onList={onList}
          sshTarget={sshTarget}
        />
      )}
    </>
  );
}
