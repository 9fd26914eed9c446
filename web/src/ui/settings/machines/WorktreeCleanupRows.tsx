// The Worktrees group of a machine's page: whether the machine removes finished worktrees by
// itself, and which ignored folders go with a removed worktree.

import { useRef, useState } from 'react';
import { disposableProblem } from '../../../settings/machineList';
import { AddField, ChipList, SettingsGroup, SettingsRow, SettingsSwitchRow } from '../SettingsRow';
import { rowError } from './CommitField';

export function WorktreeCleanupRows(props: {
  cleanup: boolean;
  /** The machine's own list; null while the built-in one is in force. */
  custom: readonly string[] | null;
  builtIn: readonly string[];
  supported: boolean;
  /** Absent without a connection this device may change settings on. */
  onSave?: (patch: Record<string, unknown>) => Promise<unknown>;
}) {
  const { onSave } = props;
  const [sent, setSent] = useState<{ base: readonly string[] | null; list: string[] } | null>(null);
  const [draft, setDraft] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // The last list sent wins until the tree's list changes.
  const list =
    sent !== null && sent.base === props.custom ? sent.list : [...(props.custom ?? props.builtIn)];
  const edit = onSave !== undefined && props.supported;
  const save = (patch: Record<string, unknown>, next: string[] | null) => {
    if (onSave === undefined) return;
    setError(null);
    onSave(patch).then(
      () => setSent(next === null ? null : { base: props.custom, list: next }),
      (e: unknown) =>
        setError(
          e instanceof Error && e.message !== ''
            ? e.message
            : 'Could not save the worktree setting.',
        ),
    );
  };
  return (
    <SettingsGroup title="Worktrees">
      <SettingsSwitchRow
        label="Remove finished worktrees automatically"
        description={
          !props.supported
            ? "This machine's Tarvo does not clean up worktrees yet. Update it to change this setting."
            : onSave === undefined
              ? 'Connect to a machine you can change settings on to edit this setting.'
              : 'When every session has released a worktree Tarvo made and its work is committed, Tarvo removes the folder and keeps the branch. A worktree with uncommitted or unknown files is never removed.'
        }
        checked={props.cleanup}
        disabled={!edit}
        onChange={(on) => save({ worktree_cleanup: on }, null)}
      />
      <SettingsRow
        label="Disposable folders"
        stacked
        description="Ignored files inside these folders are deleted with a removed worktree. Any other ignored file, such as .env, keeps the worktree until you look at it."
        note={rowError(error)}
      >
        {list.length === 0 ? (
          <p className="machine-note">No folders: any ignored file keeps a worktree</p>
        ) : (
          <ChipList
            chips={list.map((folder) => ({
              key: folder,
              label: folder,
              remove: {
                name: `Remove ${folder} from disposable folders`,
                disabled: !edit,
                onRemove: () => {
                  const next = list.filter((f) => f !== folder);
                  save({ worktree_disposable: next }, next);
                  field.current?.focus();
                },
              },
            }))}
          />
        )}
        {edit && (
          <AddField
            name="Add a disposable folder"
            placeholder="Add a disposable folder"
            buttonLabel="Add"
            draft={draft}
            fieldRef={field}
            problem={problem}
            onDraft={(text) => {
              setDraft(text);
              setProblem(null);
            }}
            onAdd={() => {
              const entry = draft.trim();
              const refusal = disposableProblem(entry, list);
              if (refusal !== null) {
                setProblem(refusal);
                return;
              }
              const next = [...list, entry];
              setDraft('');
              save({ worktree_disposable: next }, next);
            }}
          />
        )}
        {edit && props.custom !== null && (
          <button
            type="button"
            className="button"
            onClick={() => {
              save({ worktree_disposable: null }, null);
              field.current?.focus();
            }}
          >
            Reset to the built-in list
          </button>
        )}
      </SettingsRow>
    </SettingsGroup>
  );
}
