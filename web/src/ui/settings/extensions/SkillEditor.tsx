// A skill's SKILL.md edited in place: a plain text buffer written back through the daemon with
// the size and time of the read it came from, so a file changed by someone else meanwhile comes
// back as a conflict, with both honest ways out (take the machine's copy, or keep mine).

import { useEffect, useRef, useState } from 'react';
import { keybinding, matchesChord } from '../../../core/keybindings';
import {
  extensionWriteError,
  type ExtensionRead,
  type ExtensionWriteError,
  type ExtensionWriter,
} from '../../../settings/extensionFiles';
import {
  byteCounter,
  byteLength,
  EDITOR_LIMIT,
  LEAVE_BODY,
  LEAVE_CONFIRM,
  LEAVE_TITLE,
  OVER_LIMIT,
  RELOAD_BODY,
  RELOAD_CONFIRM,
  RELOAD_FAILED,
  RELOAD_TITLE,
  writeFailureText,
} from '../../../settings/skillEditing';
import { ConfirmDialog, KEEP_EDITING } from '../../kit/DialogShell';

export interface SkillEditorState {
  dirty: boolean;
  busy: boolean;
}

export interface SkillEditorProps {
  /** The file as last read. */
  file: ExtensionRead;
  target: { scope: 'user' | 'workspace'; name: string };
  writer: ExtensionWriter;
  reread: () => Promise<ExtensionRead>;
  onSaved: (file: ExtensionRead) => void;
  onCancel: () => void;
  onState: (state: SkillEditorState) => void;
}

type Status =
  | { kind: 'editing' }
  | { kind: 'saving' }
  | { kind: 'conflict'; error: ExtensionWriteError }
  | { kind: 'failed'; text: string };

export function SkillEditor(props: SkillEditorProps) {
  const [buffer, setBuffer] = useState(props.file.content);
  const [saved, setSaved] = useState(props.file.content);
  const [guard, setGuard] = useState({
    size: props.file.size,
    modified_at: props.file.modified_at,
  });
  const [status, setStatus] = useState<Status>({ kind: 'editing' });
  const [asking, setAsking] = useState<'leave' | 'reload' | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    area.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);
  const dirty = buffer !== saved;
  const busy = status.kind === 'saving';
  const onState = props.onState;
  useEffect(() => {
    onState({ dirty, busy });
  }, [dirty, busy, onState]);
  const bytes = byteLength(buffer);
  const over = bytes > EDITOR_LIMIT;
  const counter = byteCounter(bytes);
  const conflict = status.kind === 'conflict';

  const save = (guarded: boolean) => {
    if (busy || over) return;
    setStatus({ kind: 'saving' });
    const content = buffer;
    props
      .writer({
        scope: props.target.scope,
        kind: 'skill',
        name: props.target.name,
        content,
        ...(guarded ? { expected_size: guard.size, expected_modified_at: guard.modified_at } : {}),
      })
      .then(
        (written) => {
          if (!mounted.current) return;
          props.onSaved({ path: props.file.path, content, ...written });
        },
        (error: unknown) => {
          if (!mounted.current) return;
          const failure = extensionWriteError(error);
          setStatus(
            failure.reason === 'conflict'
              ? { kind: 'conflict', error: failure }
              : { kind: 'failed', text: writeFailureText(failure) },
          );
        },
      );
  };

  const reload = () => {
    setAsking(null);
    props.reread().then(
      (file) => {
        if (!mounted.current) return;
        setBuffer(file.content);
        setSaved(file.content);
        setGuard({ size: file.size, modified_at: file.modified_at });
        setStatus({ kind: 'editing' });
      },
      () => {
        if (mounted.current) setStatus({ kind: 'failed', text: RELOAD_FAILED });
      },
    );
  };

  const saveKeys = keybinding('skill-save').keys;
  const message =
    status.kind === 'conflict'
      ? writeFailureText(status.error)
      : status.kind === 'failed'
        ? status.text
        : null;

  return (
    <div className="skill-editor">
      <textarea
        ref={area}
        className="skill-editor-area"
        aria-label={`The skill file ${props.file.path}`}
        spellCheck={false}
        readOnly={busy}
        value={buffer}
        onChange={(event) => setBuffer(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            // A stray Escape must not throw the buffer away, nor close anything above.
            event.preventDefault();
            event.stopPropagation();
            event.nativeEvent.stopImmediatePropagation();
            return;
          }
          if (matchesChord(event, saveKeys)) {
            event.preventDefault();
            if (!conflict) save(true);
          }
        }}
      />
      {message !== null && (
        <p className="skill-editor-message" role="alert">
          {message}
        </p>
      )}
      <div className="skill-editor-actions">
        {counter !== null && (
          <span className="skill-editor-counter" data-over={over || undefined}>
            {counter}
          </span>
        )}
        <span className="skill-editor-spacer" />
        {conflict && (
          <button
            type="button"
            className="button"
            onClick={() => (dirty ? setAsking('reload') : reload())}
          >
            Reload
          </button>
        )}
        <button
          type="button"
          className="button"
          disabled={busy}
          onClick={() => (dirty ? setAsking('leave') : props.onCancel())}
        >
          Cancel
        </button>
        <span className="skill-editor-save" title={over ? OVER_LIMIT : undefined}>
          <button
            type="button"
            className="button button-primary"
            disabled={busy || over}
            aria-keyshortcuts="Control+S Meta+S"
            onClick={() => save(!conflict)}
          >
            {busy ? 'Saving…' : conflict ? 'Save anyway' : 'Save'}
          </button>
        </span>
      </div>
      {asking === 'leave' && (
        <ConfirmDialog
          title={LEAVE_TITLE}
          body={LEAVE_BODY}
          confirmLabel={LEAVE_CONFIRM}
          cancelLabel={KEEP_EDITING}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            props.onCancel();
          }}
        />
      )}
      {asking === 'reload' && (
        <ConfirmDialog
          title={RELOAD_TITLE}
          body={RELOAD_BODY}
          confirmLabel={RELOAD_CONFIRM}
          cancelLabel={KEEP_EDITING}
          onCancel={() => setAsking(null)}
          onConfirm={reload}
        />
      )}
    </div>
  );
}
