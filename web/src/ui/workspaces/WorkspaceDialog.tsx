// Adding a workspace to a machine: the folder it opens in (typed, or walked to in the folder
// browser; the name follows the folder until the person types one), what the machine finds in
// that folder, and the machine it goes on. The dialog asks the machine only what its folders are
// ("fs.list", through the browser) and what a folder carries ("workspace.inspect"); the create
// itself goes through its caller, which says when the machine answered.

import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import {
  detectedRows,
  folderNameFromPath,
  parseWorkspaceInspect,
  rememberFolder,
  type DetectedRow,
} from '../../core/controlRequester';
import type { RequestType } from '../../core/protocol';
import { FolderBrowser } from '../folderBrowser/FolderBrowser';
import { WorkspaceEditSheet, type WorkspaceEditProps } from './WorkspaceEditSheet';
import { FOLDER_HINT, NAME_REQUIRED } from './workspaceTexts';
import { SwitchField, TextField } from './workspaceFields';
import { addedWorkspaceName } from '../folderBrowser/folderTexts';
import { Select } from '../kit/controls';
import { DialogShell } from '../kit/DialogShell';
import { Check, WarningGlyph } from '../kit/glyphs';
import { absolutePathError } from '../../core/text';
import type { MirrorTarget } from '../../machines/mirrorTargets';
import { useMirrorOffer, type CreateOn } from '../../workspaces/mirrorOffer';
import '../sessionActions/sessionDialogs.css';
import '../kit/controls.css';
import './workspaceDialog.css';

export { FOLDER_HINT, NAME_REQUIRED };

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

export const NO_FOLDER_QUESTION =
  'No folder chosen: sessions in this workspace run in the home directory';
export const NOTHING_RECOGNISED = 'Nothing the machine recognises in this folder.';
export const PICK_A_FOLDER = 'Pick a folder to see what is in it.';
export const INSPECT_DEBOUNCE_MS = 300;

/** One machine the picker offers. */
export interface MachineOption {
  id: string;
  name: string;
  connected: boolean;
}

/** What the folder carries, read once the field has been still; a newer folder drops the rest. */
function useDetected(
  request: Requester | null,
  folder: string,
  ready: boolean,
  debounceMs: number,
): DetectedRow[] {
  const [reading, setReading] = useState<{ folder: string; rows: DetectedRow[] } | null>(null);
  useEffect(() => {
    if (request === null || !ready) return undefined;
    let current = true;
    const timer = setTimeout(() => {
      request('workspace.inspect', { cwd: folder }).then(
        (reply) => {
          const inspect = parseWorkspaceInspect(reply);
          if (current) setReading({ folder, rows: inspect === null ? [] : detectedRows(inspect) });
        },
        () => {
          if (current) setReading({ folder, rows: [] });
        },
      );
    }, debounceMs);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [request, folder, ready, debounceMs]);
  return reading !== null && reading.folder === folder && ready ? reading.rows : [];
}

export interface WorkspaceDialogProps {
  /** The machine the workspace goes on, and its name ("This computer" when absent). */
  machineId: string;
  machineName?: string;
  /** Every machine the picker offers; with `onMachineChange` the machine can be picked. */
  machines?: readonly MachineOption[];
  onMachineChange?: (machineId: string) => void;
  /** The machine's requester for what a folder carries; null types the path alone. */
  request: Requester | null;
  /** The machine's workspaces, so a folder is not added twice. */
  existing: readonly { name: string; cwd: string }[];
  /** The name the dialog opens with; a folder taken later keeps it. */
  name?: string;
  inspectDebounceMs?: number;
  /** Adds the workspace; a rejection's message is shown and the dialog stays. */
  onCreate: (name: string, folder: string) => Promise<unknown>;
  /**
   * The other machines asked whether the folder is there too, and how a workspace is added on one.
   * With them the sheet closes itself once everything it was asked to add exists.
   */
  mirrors?: readonly MirrorTarget[];
  onCreateOn?: CreateOn;
  onCancel: () => void;
}

const NO_MIRRORS: readonly MirrorTarget[] = [];
const createNowhere: CreateOn = () => Promise.reject(new Error('no other machine'));

/** The one workspace sheet: Add workspace, or (mode "edit") a workspace's settings. */
export function WorkspaceDialog(
  props: (WorkspaceDialogProps & { mode?: 'create' }) | (WorkspaceEditProps & { mode: 'edit' }),
) {
  return props.mode === 'edit' ? <WorkspaceEditSheet {...props} /> : <CreateSheet {...props} />;
}

function CreateSheet(props: WorkspaceDialogProps) {
  const { machineId, request, existing } = props;
  const machineName = props.machineName ?? 'This computer';
  const ids = useId();
  const folderField = useRef<HTMLInputElement>(null);
  const [folder, setFolder] = useState('');
  const [name, setName] = useState(props.name ?? '');
  const [derived, setDerived] = useState<string | null>(null);
  const [asked, setAsked] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);

  const trimmed = folder.trim();
  const ready = trimmed !== '' && absolutePathError(trimmed) === null;
  const rows = useDetected(request, trimmed, ready, props.inspectDebounceMs ?? INSPECT_DEBOUNCE_MS);
  const mirror = useMirrorOffer(
    props.mirrors ?? NO_MIRRORS,
    trimmed,
    ready,
    props.onCreateOn ?? createNowhere,
    props.inspectDebounceMs ?? INSPECT_DEBOUNCE_MS,
  );
  // Added here, but the second machine refused: the sheet only retries that machine or closes.
  const failed = mirror.failure;
  const addedHere = failed !== null;
  const locked = saving || addedHere;
  const primary = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (addedHere && !saving) primary.current?.focus();
  }, [addedHere, saving, failed]);

  const takeFolder = (next: string) => {
    setFolder(next);
    setAsked(false);
    setError(null);
    // The name follows the folder until the person types one of their own.
    if (name.trim() === '' || name === derived) {
      const fromFolder = folderNameFromPath(next);
      setName(fromFolder);
      setDerived(fromFolder);
    }
  };

  const add = (event?: FormEvent) => {
    event?.preventDefault();
    if (inFlight.current) return;
    if (addedHere) {
      inFlight.current = true;
      setSaving(true);
      void mirror.retry().then((ok) => {
        inFlight.current = false;
        setSaving(false);
        if (ok) props.onCancel();
      });
      return;
    }
    const wantedName = name.trim();
    if (wantedName === '') {
      setError(NAME_REQUIRED);
      return;
    }
    const pathError = absolutePathError(trimmed);
    if (pathError !== null) {
      setError(pathError);
      return;
    }
    const holder = addedWorkspaceName(existing, trimmed);
    if (holder !== null) {
      setError(`Already added as ${holder}`);
      return;
    }
    if (trimmed === '' && !asked) {
      setAsked(true);
      setError(null);
      return;
    }
    if (trimmed !== '') rememberFolder(machineId, trimmed);
    inFlight.current = true;
    setSaving(true);
    setError(null);
    props.onCreate(wantedName, trimmed).then(
      async () => {
        // Without mirrors the caller closes the sheet once the machine answered.
        if (props.mirrors === undefined) {
          inFlight.current = false;
          return;
        }
        // Only after the add here, so the pair is added together or not at all.
        const ok = await mirror.run(wantedName, trimmed);
        inFlight.current = false;
        setSaving(false);
        if (ok) props.onCancel();
      },
      (reason: unknown) => {
        inFlight.current = false;
        setSaving(false);
        setError(reason instanceof Error ? reason.message : String(reason));
      },
    );
  };

  const picker =
    props.onMachineChange !== undefined && (props.machines?.length ?? 0) > 0 && !addedHere
      ? props.machines
      : undefined;
  const onMachineChange = props.onMachineChange;
  const chip = (
    <span className="workspace-dialog-machine">
      on{' '}
      {picker !== undefined && onMachineChange !== undefined ? (
        <Select
          id={`${ids}-machine`}
          label="Machine"
          value={machineId}
          disabled={saving}
          options={picker.map((m) => ({
            value: m.id,
            label: m.connected ? m.name : `${m.name} · not connected`,
          }))}
          onChange={onMachineChange}
        />
      ) : (
        machineName
      )}
    </span>
  );

  return (
    <DialogShell
      title="Add workspace"
      width="wide"
      scrim="base"
      closable
      closeDisabled={saving}
      hint={chip}
      focusRef={folderField}
      onCancel={props.onCancel}
      onScrimPress={props.onCancel}
    >
      <form className="dialog-form" onSubmit={add} noValidate>
        <TextField
          id={`${ids}-folder`}
          label="Folder"
          ref={folderField}
          value={folder}
          placeholder="/home/you/projects/thing"
          readOnly={locked}
          hint={FOLDER_HINT}
          onChange={takeFolder}
        />
        {request === null ? (
          <p className="workspace-dialog-hint">
            Not connected to {machineName}, so its folders cannot be listed. Type the path.
          </p>
        ) : (
          <FolderBrowser
            request={request}
            machineId={machineId}
            value={trimmed}
            existing={existing}
            onPick={(path) => {
              if (!locked) takeFolder(path);
            }}
          />
        )}
        <TextField
          id={`${ids}-name`}
          label="Name"
          value={name}
          placeholder="Workspace"
          readOnly={locked}
          onChange={(value) => {
            setName(value);
            setError(null);
          }}
        />
        <section className="workspace-dialog-detected" aria-label="Detected">
          <span className="dialog-field-label">Detected</span>
          {rows.length === 0 ? (
            <p className="workspace-dialog-hint">{ready ? NOTHING_RECOGNISED : PICK_A_FOLDER}</p>
          ) : (
            <ul className="workspace-dialog-rows">
              {rows.map((row) => (
                <li key={row.name} data-kind={row.kind}>
                  {row.kind === 'ok' ? <Check size={13} /> : <WarningGlyph size={13} />}
                  <span className="workspace-dialog-row-name">{row.name}</span>
                  <span className="workspace-dialog-hint">{row.detail}</span>
                </li>
              ))}
            </ul>
          )}
        </section>
        {mirror.machine !== null && !addedHere && (
          <SwitchField
            id={`${ids}-mirror`}
            label={`Also add on ${mirror.machine.name}`}
            hint={`Same path found on ${mirror.machine.name}.`}
            checked={mirror.on}
            disabled={saving}
            onChange={mirror.setOn}
          />
        )}
        {asked && <p className="workspace-dialog-hint">{NO_FOLDER_QUESTION}</p>}
        {failed !== null && (
          <div className="workspace-dialog-failed" role="alert">
            <p>{`Added here. Could not add on ${failed.machineName}.`}</p>
            <p className="workspace-dialog-hint">{failed.reason}</p>
          </div>
        )}
        {error !== null && (
          <p className="dialog-field-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" disabled={saving} onClick={props.onCancel}>
            {addedHere ? 'Done' : 'Cancel'}
          </button>
          <button
            type="submit"
            ref={primary}
            className="button button-primary"
            disabled={saving}
            aria-busy={saving || undefined}
          >
            {saving
              ? 'Saving…'
              : addedHere
                ? `Try again on ${failed.machineName}`
                : asked
                  ? 'Add without a folder'
                  : 'Add workspace'}
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
