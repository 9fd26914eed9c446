// A workspace's settings: its name, its folder, its chat view and its options. Save sends one
// update of the fields that changed (the machine takes it or refuses it whole), then the rename,
// then the chat view when it was changed here; a refusal at any step keeps the sheet open with
// the machine's words. Delete asks first and closes the sheet only once the machine confirmed.

import { useId, useRef, useState, type FormEvent } from 'react';
import type { WorkspaceChatView } from '../../settings/chatView';
import {
  setWorkspaceChatView,
  useWorkspaceChatViewOverride,
} from '../../settings/useWorkspaceChatView';
import { absolutePathError } from '../../core/text';
import { Segmented, Switch } from '../kit/controls';
import { ConfirmDialog, DialogShell } from '../kit/DialogShell';
import { deleteWarning } from '../../workspaces/sharedMachines';
import { ProjectIconField } from './projectIcon';
import { QuilletProjectField, useQuilletProjects } from './quillet';
import { WorkspaceMachinesSection } from './WorkspaceMachines';
import { useInactiveMarks } from './useInactiveMarks';
import { WorkspaceToolApprovals } from './WorkspaceToolApprovals';
import {
  useSteadyRequester,
  WorkspaceClaudeTools,
  WorkspaceToolAccess,
  WorkspaceToolUsage,
} from './WorkspaceTools';
import { useWorkspaceToolUsage } from '../../hooks/useWorkspaceToolUsage';
import { WorkspaceSessionGrants } from '../sessionActions/SessionPermissionsDialog';
import { readQuilletProjects } from '../../workspaces/quillet';
import type { SharedWorkspace } from '../../workspaces/sharedMachines';
import type { ToolApprovalsSource } from '../../workspaces/toolApprovals';
import type { Tab } from '../../core/types/machineState';
import { SwitchField, TextField } from './workspaceFields';
import type { RequestType } from '../../core/protocol';
import { changedFields, type WorkspaceChanges, type WorkspaceFields } from './workspaceChanges';
import { FOLDER_HINT, NAME_REQUIRED } from './workspaceTexts';
import '../sessionActions/sessionDialogs.css';
import '../kit/controls.css';
import './workspaceDialog.css';

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

export const CHAT_VIEW_HINT = 'Applies to this workspace. Syncs across your devices.';
export const GPU_HINT =
  'New session and Continue on another machine suggest a machine that has one.';
export const CHROME_HINT =
  'Saved and shared with the workspace. Placing sessions by it comes in a later update.';
export const UPLOAD_BACK_NEEDS_MACHINE =
  'Turning uploads back on needs permission to administer this machine.';

const CHAT_VIEWS = [
  { value: 'inherit', label: 'Use global' },
  { value: 'quiet', label: 'Quiet' },
  { value: 'full', label: 'Full' },
] as const;

export interface WorkspaceEditProps {
  workspaceId: string;
  /** The key the chat view override is synced under; the workspace id unless given. */
  prefKey?: string;
  name: string;
  cwd: string;
  machineName: string;
  needsGpu: boolean;
  needsWindowsChrome: boolean;
  artifactsNoUpload: boolean;
  iconPath?: string;
  /** The workspace's machine, for the icon picker's browser; without a requester it types nothing. */
  machineId?: string;
  request?: Requester | null;
  sessionCount: number;
  knownWorkspaceIds?: readonly string[];
  /** Whether this device holds the "machine" scope there (turning uploads back on needs it). */
  canAdministerMachine: boolean;
  /** The linked board project's slug; absent or empty is no link. */
  quilletProject?: string;
  quilletSignedIn?: boolean;
  /** Loads the board projects; without it the board field is not drawn. */
  onLoadQuilletProjects?: () => Promise<unknown>;
  /** The workspace's members when it is shared. */
  shared?: SharedWorkspace;
  /** The machine's tool settings connection; without it the tool and grant sections are not drawn. */
  toolApprovals?: ToolApprovalsSource;
  /** The workspace's tabs, for the per-session grants. */
  sessions?: readonly Tab[];
  onSave: (changes: WorkspaceChanges) => Promise<unknown>;
  onRename: (name: string) => Promise<unknown>;
  onDelete: () => Promise<unknown>;
  /** Closes the sheet: after Cancel, a save or a delete. */
  onCancel: () => void;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function WorkspaceEditSheet(props: WorkspaceEditProps) {
  const ids = useId();
  const nameField = useRef<HTMLInputElement>(null);
  const prefKey = props.prefKey ?? props.workspaceId;
  const storedView = useWorkspaceChatViewOverride(prefKey);
  // What the sheet opened with; a step the machine took moves it, so a retry sends only the rest.
  const atOpen: WorkspaceFields = {
    cwd: props.cwd,
    needs_gpu: props.needsGpu,
    needs_windows_chrome: props.needsWindowsChrome,
    artifacts_no_upload: props.artifactsNoUpload,
    icon_path: props.iconPath ?? '',
    quillet_project: props.quilletProject ?? '',
  };
  const opened = useRef({ name: props.name, view: storedView, fields: atOpen });
  const [name, setName] = useState(props.name);
  const [fields, setFields] = useState<WorkspaceFields>(atOpen);
  const [view, setView] = useState<WorkspaceChatView>(storedView);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [uploadsOffAtOpen] = useState(props.artifactsNoUpload);
  const [linkedAtOpen] = useState(props.quilletProject ?? '');
  const toolRequest = useSteadyRequester(props.toolApprovals?.request ?? null);
  const usage = useWorkspaceToolUsage(toolRequest, props.workspaceId);
  const marks = useInactiveMarks(props.shared, props.toolApprovals?.pluginsChanged ?? null);
  const quilletFeed = useQuilletProjects(
    props.onLoadQuilletProjects !== undefined && props.quilletSignedIn === true,
    props.onLoadQuilletProjects,
    readQuilletProjects,
  );

  const set = <K extends keyof WorkspaceFields>(key: K, value: WorkspaceFields[K]) => {
    setFields((f) => ({ ...f, [key]: value }));
    setError(null);
  };

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    if (saving) return;
    const wantedName = name.trim();
    if (wantedName === '') {
      setError(NAME_REQUIRED);
      return;
    }
    const base = opened.current;
    const folder = fields.cwd.trim();
    // A folder nobody touched is not checked again, so a pure rename never hangs on it.
    if (folder !== base.fields.cwd) {
      const pathError = absolutePathError(folder);
      if (pathError !== null) {
        setError(pathError);
        return;
      }
    }
    const changes = changedFields(base.fields, fields);
    setSaving(true);
    setError(null);
    try {
      if (Object.keys(changes).length > 0) {
        await props.onSave(changes);
        base.fields = { ...fields, cwd: folder };
      }
      if (wantedName !== base.name) {
        await props.onRename(wantedName);
        base.name = wantedName;
      }
    } catch (reason) {
      setSaving(false);
      setError(messageOf(reason));
      return;
    }
    // Written only when changed here, so a rename never overwrites a choice synced meanwhile.
    if (view !== base.view) setWorkspaceChatView(prefKey, view, props.knownWorkspaceIds);
    props.onCancel();
  };

  const remove = async () => {
    setConfirming(false);
    setSaving(true);
    setError(null);
    try {
      await props.onDelete();
    } catch (reason) {
      setSaving(false);
      setError(messageOf(reason));
      return;
    }
    props.onCancel();
  };

  const uploadsLocked =
    uploadsOffAtOpen && fields.artifacts_no_upload && !props.canAdministerMachine;
  const title = `Workspace settings ${props.name}`;

  return (
    <>
      <DialogShell
        title={title}
        width="regular"
        scrim="base"
        closable
        closeDisabled={saving}
        focusRef={nameField}
        onCancel={props.onCancel}
        onScrimPress={props.onCancel}
      >
        <form className="dialog-form" onSubmit={(event) => void save(event)} noValidate>
          <TextField
            id={`${ids}-name`}
            label="Workspace name"
            ref={nameField}
            value={name}
            placeholder="Workspace"
            readOnly={saving}
            onChange={(value) => {
              setName(value);
              setError(null);
            }}
          />
          <TextField
            id={`${ids}-cwd`}
            label="Project directory"
            value={fields.cwd}
            placeholder="/home/you/projects/thing"
            readOnly={saving}
            hint={FOLDER_HINT}
            onChange={(value) => set('cwd', value)}
          />
          <div className="dialog-field">
            <span className="dialog-field-label">Chat details</span>
            <Segmented
              label="Chat details"
              value={view}
              options={CHAT_VIEWS}
              disabled={saving}
              onChange={setView}
            />
            <span className="workspace-dialog-hint">{CHAT_VIEW_HINT}</span>
          </div>
          <SwitchField
            id={`${ids}-gpu`}
            label="Needs a GPU"
            hint={GPU_HINT}
            checked={fields.needs_gpu}
            disabled={saving}
            onChange={(on) => set('needs_gpu', on)}
          />
          <SwitchField
            id={`${ids}-chrome`}
            label="Needs Windows work Chrome"
            hint={CHROME_HINT}
            checked={fields.needs_windows_chrome}
            disabled={saving}
            onChange={(on) => set('needs_windows_chrome', on)}
          />
          <ProjectIconField
            id={`${ids}-icon`}
            value={fields.icon_path}
            onChange={(value) => set('icon_path', value)}
            folder={props.cwd}
            request={props.request ?? null}
            machineId={props.machineId ?? ''}
            disabled={saving}
          />
          <fieldset className="dialog-field workspace-dialog-group">
            <legend className="dialog-field-label">Artifacts</legend>
            <Switch
              label="Do not upload from here"
              checked={fields.artifacts_no_upload}
              disabled={saving || uploadsLocked}
              describedBy={`${ids}-uploads`}
              title={uploadsLocked ? UPLOAD_BACK_NEEDS_MACHINE : undefined}
              onChange={(on) => set('artifacts_no_upload', on)}
            />
            <span id={`${ids}-uploads`} className="workspace-dialog-hint">
              Artifacts made in {props.name} stay on {props.machineName} and are not uploaded, so
              their links do not open in a browser. Versions uploaded before stay uploaded.{' '}
              {props.machineName}&apos;s own switch is in Settings, Artifacts.
            </span>
            {uploadsLocked && (
              <span className="workspace-dialog-hint">{UPLOAD_BACK_NEEDS_MACHINE}</span>
            )}
          </fieldset>
          {props.onLoadQuilletProjects !== undefined && (
            <QuilletProjectField
              id={`${ids}-board`}
              signedIn={props.quilletSignedIn === true}
              linked={linkedAtOpen}
              value={fields.quillet_project}
              onChange={(slug) => set('quillet_project', slug)}
              feed={quilletFeed}
              disabled={saving}
            />
          )}
          <WorkspaceMachinesSection shared={props.shared} />
          {toolRequest !== null && props.toolApprovals !== undefined && (
            <>
              <WorkspaceToolAccess
                request={toolRequest}
                machineId={props.toolApprovals.machineId}
                workspaceId={props.workspaceId}
                pluginsChanged={props.toolApprovals.pluginsChanged ?? null}
                usage={usage}
                shared={props.shared !== undefined}
                marks={marks}
              />
              <WorkspaceClaudeTools
                request={toolRequest}
                machineId={props.toolApprovals.machineId}
                workspaceId={props.workspaceId}
                marks={marks}
              />
              <WorkspaceToolUsage usage={usage} />
              <WorkspaceToolApprovals
                request={toolRequest}
                machineId={props.toolApprovals.machineId}
                machineName={props.machineName}
                workspaceId={props.workspaceId}
                pluginsChanged={props.toolApprovals.pluginsChanged ?? null}
                marks={marks}
                shared={props.shared}
              />
            </>
          )}
          {props.toolApprovals !== undefined && props.sessions !== undefined && (
            <WorkspaceSessionGrants
              request={props.toolApprovals.request}
              sessions={props.sessions}
            />
          )}
          {error !== null && (
            <p className="dialog-field-error" role="alert">
              {error}
            </p>
          )}
          <div className="dialog-actions">
            {props.shared === undefined ? (
              <button
                type="button"
                className="button button-danger workspace-dialog-delete"
                disabled={saving}
                onClick={() => setConfirming(true)}
              >
                Delete workspace
              </button>
            ) : (
              <span className="workspace-dialog-delete" />
            )}
            <button type="button" className="button" disabled={saving} onClick={props.onCancel}>
              Cancel
            </button>
            <button
              type="submit"
              className="button button-primary"
              disabled={saving}
              aria-busy={saving || undefined}
            >
              {saving ? 'Saving…' : 'Save'}
            </button>
          </div>
        </form>
      </DialogShell>
      {confirming && (
        <ConfirmDialog
          title={`Delete workspace ${props.name}?`}
          body={deleteWarning(props.sessionCount)}
          confirmLabel={`Delete workspace ${props.name}`}
          onCancel={() => setConfirming(false)}
          onConfirm={() => void remove()}
        />
      )}
    </>
  );
}
