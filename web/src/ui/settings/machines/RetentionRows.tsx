// "Clean up settled sessions": archive agent sessions that stay settled, or archive them and
// delete the saved conversation for good. Every step toward deleting more asks first.

import { useState } from 'react';
import { asObject } from '../../../core/shape';
import { vendorLabel } from '../../queues/spawn';
import { ConfirmDialog } from '../../kit/DialogShell';
import { SettingsRow, SettingsSelectRow, SettingsSwitchRow } from '../SettingsRow';
import { CommitField, rowError } from './CommitField';

export type RetentionAction = 'off' | 'archive' | 'delete';

export interface Retention {
  action: RetentionAction;
  days: number;
  archiveUnsupported: boolean;
}

export function retentionOf(value: unknown): Retention {
  const o = asObject(value);
  const action = o?.action === 'archive' || o?.action === 'delete' ? o.action : 'off';
  const days = Number.isSafeInteger(o?.days) ? (o?.days as number) : 30;
  return { action, days, archiveUnsupported: o?.delete_unsupported === 'archive' };
}

/** The patch a retention choice is sent as. */
export function retentionPatch(r: Retention): Record<string, unknown> {
  if (r.action === 'off') return { action: 'off' };
  if (r.action === 'archive') return { action: 'archive', days: r.days };
  return {
    action: 'delete',
    days: r.days,
    delete_unsupported: r.archiveUnsupported ? 'archive' : 'keep',
  };
}

/** Whether a change deletes more than before: turning delete on, or a shorter period with it on. */
export function deletesMore(from: Retention, to: Retention): boolean {
  if (to.action !== 'delete') return false;
  return from.action !== 'delete' || to.days < from.days;
}

const joinAnd = (names: readonly string[]) =>
  names.length <= 1 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;

export interface RetentionFailure {
  vendor: string;
  sessionId: string;
  title: string;
  /** Milliseconds since the epoch; null when the machine sent no usable time. */
  at: number | null;
}

/** The deletions the machine still owes, read entry by entry; a malformed entry is skipped. */
export function retentionFailuresOf(value: unknown): RetentionFailure[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item): RetentionFailure[] => {
    const o = asObject(item);
    if (o === null || typeof o.session_id !== 'string' || typeof o.vendor !== 'string') return [];
    const at = typeof o.at === 'number' && Number.isFinite(o.at) && o.at > 0 ? o.at : null;
    return [
      {
        vendor: o.vendor,
        sessionId: o.session_id,
        title: typeof o.title === 'string' ? o.title : '',
        // A time in seconds is read as such; the tree's later stamps are milliseconds.
        at: at === null ? null : at < 1e11 ? at * 1000 : at,
      },
    ];
  });
}

export function RetentionRows(props: {
  value: Retention;
  deleteVendors: readonly string[];
  disabledReason: string | null;
  onSave: (patch: Record<string, unknown>) => Promise<unknown>;
  /** The tree's owed deletions. */
  failures?: readonly RetentionFailure[];
}) {
  const { value } = props;
  const [asking, setAsking] = useState<Retention | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [daysError, setDaysError] = useState<string | null>(null);
  const vendors = joinAnd(props.deleteVendors.map(vendorLabel));
  const disabled = props.disabledReason !== null;
  const send = (next: Retention) => {
    setError(null);
    props
      .onSave({ settled_retention: retentionPatch(next) })
      .catch((e: unknown) =>
        setError(
          e instanceof Error && e.message !== ''
            ? e.message
            : 'Could not save the cleanup setting.',
        ),
      );
  };
  const change = (next: Retention) => {
    if (deletesMore(value, next)) setAsking(next);
    else send(next);
  };
  const options = [
    { value: 'off' as const, label: 'Off' },
    { value: 'archive' as const, label: 'Archive' },
    ...(props.deleteVendors.length > 0
      ? [{ value: 'delete' as const, label: 'Permanently delete' }]
      : []),
  ];
  return (
    <>
      <SettingsSelectRow<RetentionAction>
        label="Clean up settled sessions"
        description={
          props.disabledReason ??
          `Archive agent sessions that stay settled, or archive them and permanently delete the saved conversation${vendors === '' ? '' : ` (${vendors} only)`}. Archived sessions stay in the Resume picker; snoozed sessions are never cleaned up.`
        }
        value={value.action}
        options={options}
        disabled={disabled}
        onChange={(action) => {
          if (action !== value.action) change({ ...value, action });
        }}
      />
      <SettingsRow
        label="Days settled before cleanup"
        htmlFor="retention-days"
        description="Counted from when the session was settled. Unsettling it, a new result or a wait starts the count again."
        note={rowError(daysError ?? error)}
      >
        <CommitField
          id="retention-days"
          inputMode="numeric"
          value={String(value.action === 'off' ? 30 : value.days)}
          disabled={disabled || value.action === 'off'}
          onEdit={() => setDaysError(null)}
          onCommit={(draft) => {
            const text = draft.trim();
            const days = /^\d+$/.test(text) ? Number(text) : NaN;
            if (!(days >= 1 && days <= 3650)) {
              setDaysError('Enter a whole number of days from 1 to 3650.');
              return;
            }
            if (days !== value.days) change({ ...value, days });
          }}
        />
      </SettingsRow>
      {value.action === 'delete' && (
        <SettingsSwitchRow
          label="Archive sessions that cannot be deleted"
          description={`Permanent delete works for ${vendors} sessions. On: archive the others instead. Off: leave them as they are.`}
          checked={value.archiveUnsupported}
          disabled={disabled}
          onChange={(on) => send({ ...value, archiveUnsupported: on })}
        />
      )}
      {(props.failures ?? []).length > 0 && (
        <SettingsRow
          label="Not yet deleted"
          stacked
          description="Archived, but the saved conversation was not removed. Tarvo tries again every minute; the reason is in the daemon log."
        >
          <ul className="retention-failures">
            {(props.failures ?? []).map((f) => (
              <li key={`${f.vendor}:${f.sessionId}`}>
                {[
                  f.title !== '' ? f.title : f.sessionId,
                  vendorLabel(f.vendor),
                  f.at === null ? null : new Date(f.at).toLocaleString(),
                ]
                  .filter((part) => part !== null)
                  .join(' · ')}
              </li>
            ))}
          </ul>
        </SettingsRow>
      )}
      {asking !== null && (
        <ConfirmDialog
          title="Permanently delete settled sessions?"
          body={`Every agent session on this machine that stays settled for ${asking.days} days is archived and its saved ${vendors} conversation deleted for good. Sessions already settled that long go at the next check, within a minute. This cannot be undone.`}
          confirmLabel={`Delete after ${asking.days} days`}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            send(asking);
          }}
        />
      )}
    </>
  );
}
