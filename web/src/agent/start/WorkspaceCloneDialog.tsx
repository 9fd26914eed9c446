// Cloning a project's repository onto a machine: the machine clones into a folder of its own and
// reports its progress in clone frames on its live connection. The dialog listens before it
// sends, since a frame may beat the answer that names the clone, and holds the early frames
// until that answer lands; a dialog closed meanwhile lands nothing.

import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { absolutePathError, errorText } from '../../core/text';
import type { WorkspaceCloneEvent } from '../../core/workspaceClone';
import { DialogShell } from '../../ui/kit/DialogShell';
import '../../ui/sessionActions/sessionDialogs.css';
import '../../ui/kit/controls.css';
import './startSheet.css';

export const CLONE_HINT = 'A new or empty folder on this machine. Only what git has is cloned.';
export const NO_REPOSITORY = 'Enter the repository to clone.';
export const NO_FOLDER = 'Enter the folder to clone into.';
export const CLONED_UNREPORTED = 'Cloned, but the machine did not report the workspace.';
export const CLONE_FAILED = 'The clone failed.';

export interface WorkspaceCloneDialogProps {
  /** The workspace name the clone gets. */
  name: string;
  url: string;
  folder: string;
  /** Absent reads "This computer". */
  machineName?: string;
  /** Sends the clone; resolves with its clone id or rejects with the refusal. */
  onClone(name: string, cwd: string, url: string): Promise<string>;
  /** Listens to the machine's clone frames; gives the function that stops listening. */
  subscribeClone(listener: (event: WorkspaceCloneEvent) => void): () => void;
  onCloned(workspaceId: string): void;
  onCancel(): void;
}

type Phase = 'idle' | 'starting' | 'running';

export function WorkspaceCloneDialog(props: WorkspaceCloneDialogProps) {
  const ids = useId();
  const urlField = useRef<HTMLInputElement | null>(null);
  const [url, setUrl] = useState(props.url);
  const [folder, setFolder] = useState(props.folder);
  const [phase, setPhase] = useState<Phase>('idle');
  const [sentTo, setSentTo] = useState('');
  const [error, setError] = useState<string | null>(null);
  // The one run that may still land: its stop function, cleared by a close or its end.
  const run = useRef<{ stop: () => void } | null>(null);
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });
  useEffect(
    () => () => {
      run.current?.stop();
      run.current = null;
    },
    [],
  );

  const clone = (event?: FormEvent) => {
    event?.preventDefault();
    if (phase !== 'idle') return;
    const repository = url.trim();
    const cwd = folder.trim();
    const problem =
      repository === '' ? NO_REPOSITORY : cwd === '' ? NO_FOLDER : absolutePathError(cwd);
    if (problem !== null) {
      setError(problem);
      return;
    }
    setError(null);
    setPhase('starting');
    setSentTo(cwd);
    let cloneId: string | null = null;
    const early: WorkspaceCloneEvent[] = [];
    const mine = { stop: () => {} };
    const end = (words: string | null) => {
      mine.stop();
      if (run.current !== mine) return;
      run.current = null;
      setPhase('idle');
      if (words !== null) setError(words);
    };
    const handle = (frame: WorkspaceCloneEvent) => {
      if (run.current !== mine || frame.clone_id !== cloneId) return;
      if (frame.state === 'running') setPhase('running');
      else if (frame.state === 'done') {
        if (frame.workspace_id !== undefined) {
          const id = frame.workspace_id;
          mine.stop();
          run.current = null;
          latest.current.onCloned(id);
        } else end(CLONED_UNREPORTED);
      } else end(frame.error !== undefined && frame.error !== '' ? frame.error : CLONE_FAILED);
    };
    run.current = mine;
    mine.stop = latest.current.subscribeClone((frame) => {
      if (cloneId === null) early.push(frame);
      else handle(frame);
    });
    latest.current.onClone(latest.current.name, cwd, repository).then(
      (id) => {
        if (run.current !== mine) return;
        cloneId = id;
        for (const frame of early.splice(0)) handle(frame);
      },
      (refused: unknown) => end(errorText(refused) || CLONE_FAILED),
    );
  };

  const busy = phase !== 'idle';
  const cancel = () => {
    run.current?.stop();
    run.current = null;
    props.onCancel();
  };
  return (
    <DialogShell
      title="Clone workspace"
      scrim="above"
      closable
      focusRef={urlField}
      onCancel={cancel}
    >
      <form className="dialog-form new-project" onSubmit={clone} noValidate>
        <div className="dialog-field">
          <span className="dialog-field-label">Machine</span>
          <span className="new-project-value">{props.machineName ?? 'This computer'}</span>
        </div>
        <div className="dialog-field">
          <label className="dialog-field-label" htmlFor={`${ids}-url`}>
            Repository
          </label>
          <input
            ref={urlField}
            id={`${ids}-url`}
            className="field dialog-input"
            value={url}
            placeholder="git@github.com:owner/project.git"
            autoComplete="off"
            spellCheck={false}
            readOnly={busy}
            onChange={(event) => {
              setUrl(event.target.value);
              setError(null);
            }}
          />
        </div>
        <div className="dialog-field">
          <label className="dialog-field-label" htmlFor={`${ids}-folder`}>
            Folder
          </label>
          <input
            id={`${ids}-folder`}
            className="field dialog-input"
            value={folder}
            placeholder="/home/you/projects/project"
            autoComplete="off"
            spellCheck={false}
            readOnly={busy}
            onChange={(event) => {
              setFolder(event.target.value);
              setError(null);
            }}
          />
          <span className="start-help">{CLONE_HINT}</span>
        </div>
        {busy && (
          <p className="start-help" role="status">
            Cloning into {sentTo}…
          </p>
        )}
        {error !== null && (
          <p className="dialog-field-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" onClick={cancel}>
            Cancel
          </button>
          <button
            type="submit"
            className="button button-primary"
            disabled={busy}
            aria-busy={busy || undefined}
          >
            Clone
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
