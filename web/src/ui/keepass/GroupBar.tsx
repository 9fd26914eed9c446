// The bar under the tree for the current group: where a New entry lands, and the group's own
// writes. Group writes wait while a draft is open, since they move the revision it was opened on.
import { useState } from 'react';
import type { WriteOutcome } from '../../ssh/useSshHosts';
import { GroupForm } from '../ssh/GroupForm';

export const SAVE_ENTRY_FIRST = 'Save or cancel the entry first to change groups.';

/** The daemon's refusal, or none, as the name form reads it. */
const outcome = (refusal: string | null): WriteOutcome =>
  refusal === null ? { ok: true } : { ok: false, kind: 'error', message: refusal };

export interface GroupBarProps {
  group: readonly string[];
  writing: boolean;
  editing: boolean;
  onNewEntry: () => void;
  onCreate: (name: string) => Promise<string | null>;
  onRename: (name: string) => Promise<string | null>;
  onDelete: () => void;
}

export function GroupBar(props: GroupBarProps) {
  const [form, setForm] = useState<'create' | 'rename' | null>(null);
  const off = props.writing || props.editing;
  const name = props.group[props.group.length - 1] ?? '';
  if (form !== null)
    return (
      <div className="kp-group-bar">
        <GroupForm
          label={form === 'create' ? 'New group name' : 'Group name'}
          initial={form === 'create' ? '' : name}
          submitLabel={form === 'create' ? 'Create' : 'Rename'}
          disabled={props.writing}
          onSubmit={(text) =>
            (form === 'create' ? props.onCreate : props.onRename)(text).then(outcome)
          }
          onClose={() => setForm(null)}
          onDone={() => setForm(null)}
        />
      </div>
    );
  return (
    <div className="kp-group-bar">
      <p className="kp-muted">In {props.group.join(' / ')}</p>
      <div className="kp-group-buttons">
        <button
          type="button"
          className="button"
          disabled={props.writing}
          onClick={props.onNewEntry}
        >
          New entry
        </button>
        <button type="button" className="button" disabled={off} onClick={() => setForm('create')}>
          New group
        </button>
        <button type="button" className="button" disabled={off} onClick={() => setForm('rename')}>
          Rename group
        </button>
        {props.group.length > 1 && (
          <button
            type="button"
            className="button button-danger"
            disabled={off}
            onClick={props.onDelete}
          >
            Delete group
          </button>
        )}
      </div>
      {props.editing && <p className="kp-muted">{SAVE_ENTRY_FIRST}</p>}
    </div>
  );
}
