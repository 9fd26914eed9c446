// Naming a brand-new project on one machine: the folder it will get in that machine's projects
// folder is shown as the name is typed, the name is checked by the daemon's own folder-name
// rules before anything is sent, and the create itself goes through the caller, whose refusal is
// shown in place so another name can be tried.

import { useEffect, useId, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { DialogShell } from '../../ui/kit/DialogShell';
import { newProjectFolder, projectNameProblem } from './projectCarry';
import '../../ui/sessionActions/sessionDialogs.css';
import '../../ui/kit/controls.css';
import './startSheet.css';

export const NEW_PROJECT_HINT =
  "A new folder in this machine's projects folder, with an empty git repository.";

export function noProjectsFolder(machine: string | undefined): string {
  return `${machine ?? 'This machine'} has not said where its projects folder is.`;
}

export interface NewProjectDialogProps {
  machineName?: string;
  /** The machine's projects folder in force; absent, nothing can be made. */
  projectsRoot?: string;
  /** Makes the project; answers the new workspace id or rejects with the refusal. */
  onCreate(name: string, folder: string): Promise<string>;
  onCreated(workspaceId: string): void;
  onCancel(): void;
}

function refusalText(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : String(error);
}

export function NewProjectDialog(props: NewProjectDialogProps) {
  const ids = useId();
  const nameField = useRef<HTMLInputElement | null>(null);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const root = props.projectsRoot ?? '';
  const folder = newProjectFolder(root, name);
  const shown = folder !== '' ? folder : root !== '' ? root : 'No projects folder';

  const create = (event?: FormEvent) => {
    event?.preventDefault();
    if (creating !== null) return;
    const trimmed = name.trim();
    const problem = projectNameProblem(trimmed);
    if (problem !== null) {
      setError(problem);
      return;
    }
    if (folder === '') {
      setError(noProjectsFolder(props.machineName));
      return;
    }
    setError(null);
    setCreating(folder);
    props.onCreate(trimmed, folder).then(
      (id) => {
        if (!alive.current) return;
        setCreating(null);
        props.onCreated(id);
      },
      (refused: unknown) => {
        if (!alive.current) return;
        setCreating(null);
        setError(refusalText(refused));
      },
    );
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    create();
    event.preventDefault();
  };

  return (
    <DialogShell
      title="New project"
      scrim="above"
      closable
      closeDisabled={creating !== null}
      focusRef={nameField}
      onCancel={props.onCancel}
      onScrimPress={props.onCancel}
    >
      <form className="dialog-form new-project" onSubmit={create} noValidate>
        <div className="dialog-field">
          <span className="dialog-field-label">Machine</span>
          <span className="new-project-value">{props.machineName ?? 'This computer'}</span>
        </div>
        <div className="dialog-field">
          <label className="dialog-field-label" htmlFor={`${ids}-name`}>
            Name
          </label>
          <input
            ref={nameField}
            id={`${ids}-name`}
            className="field dialog-input"
            value={name}
            placeholder="my-project"
            autoComplete="off"
            spellCheck={false}
            readOnly={creating !== null}
            onChange={(event) => {
              setName(event.target.value);
              setError(null);
            }}
            onKeyDown={onKeyDown}
          />
        </div>
        <div className="dialog-field">
          <span className="dialog-field-label">Folder</span>
          <span className="new-project-value new-project-folder" data-testid="new-project-folder">
            {shown}
          </span>
          <span className="start-help">{NEW_PROJECT_HINT}</span>
        </div>
        {creating !== null && (
          <p className="start-help" role="status">
            Creating {creating}…
          </p>
        )}
        {error !== null && (
          <p className="dialog-field-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={props.onCancel}>
            Cancel
          </button>
          <button
            type="submit"
            className="button button-primary"
            disabled={creating !== null}
            aria-busy={creating !== null || undefined}
          >
            Create
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
