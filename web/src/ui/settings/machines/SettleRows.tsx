// A machine's own settling rows: settling idle sessions by themselves after a number of days, and
// when the pull request a session opened merges. Each change is awaited; a refusal shows under
// its row and the stored value stays.

import { useState } from 'react';
import { SettingsRow, SettingsSwitchRow } from '../SettingsRow';
import { CommitField, rowError } from './CommitField';

export const SETTLE_DAYS_MIN = 1;
export const SETTLE_DAYS_MAX = 3650;
export const SETTLE_DAYS_DEFAULT = 7;
export const SETTLE_DAYS_INVALID = 'Enter a whole number of days from 1 to 3650.';
export const SETTLE_SAVE_FAILED = 'Could not save the sidebar setting.';
export const SETTLE_NEEDS_SUPPORT =
  'Open a session on a connected machine with Settle support to change this setting.';
export const NO_PR_CHECK =
  "This machine's Tarvo does not check pull requests yet. Update it to change this setting.";

const PR_REASON: Readonly<Record<string, string>> = {
  no_gh: ' gh is not installed on this machine.',
  signed_out: ' gh is signed out on this machine.',
};

const prReason = (check: string | undefined): string =>
  check !== undefined && Object.hasOwn(PR_REASON, check) ? PR_REASON[check]! : '';

/** A whole number of days in range, or null. */
export function settleDaysOf(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const days = Number(trimmed);
  return days >= SETTLE_DAYS_MIN && days <= SETTLE_DAYS_MAX ? days : null;
}

export interface SettleRowsProps {
  settings: Readonly<Record<string, unknown>>;
  /** The machine's pull-request check ("ready", "no_gh", "signed_out"); none from an older one. */
  prCheck: string | undefined;
  /** Why these rows cannot be changed here; null when they can. */
  disabledReason: string | null;
  onSave: (patch: Record<string, unknown>) => Promise<unknown>;
}

const failure = (e: unknown): string =>
  e instanceof Error && e.message !== '' ? e.message : SETTLE_SAVE_FAILED;

export function MachineSettleRows(props: SettleRowsProps) {
  const { settings, disabledReason } = props;
  const [error, setError] = useState<{ row: string; text: string } | null>(null);
  const autoSettle = settings.auto_settle === true;
  const days =
    typeof settings.auto_settle_days === 'number' ? settings.auto_settle_days : SETTLE_DAYS_DEFAULT;
  const onMerge = settings.settle_on_merge !== false;
  const save = (row: string, patch: Record<string, unknown>) => {
    setError(null);
    props.onSave(patch).catch((e: unknown) => setError({ row, text: failure(e) }));
  };
  const errorOf = (row: string) => rowError(error?.row === row ? error.text : null);
  const noCheck = props.prCheck === undefined;
  const mergeReason = noCheck ? NO_PR_CHECK : disabledReason;
  return (
    <>
      <SettingsSwitchRow
        label="Automatically settle sessions"
        description={
          disabledReason === SETTLE_NEEDS_SUPPORT
            ? SETTLE_NEEDS_SUPPORT
            : 'Hide idle agent sessions untouched for the chosen number of days. Running turns, waits and exits stay in your inbox.'
        }
        checked={autoSettle}
        disabled={disabledReason !== null}
        disabledReason={disabledReason ?? undefined}
        onChange={(on) => save('auto', { auto_settle: on })}
        note={errorOf('auto')}
      />
      <SettingsRow
        label="Days before settling"
        htmlFor="settle-days"
        description="Time since the most recent visit or agent activity. Automatic settling is off by default."
        note={errorOf('days')}
      >
        <CommitField
          id="settle-days"
          inputMode="numeric"
          value={String(days)}
          disabled={disabledReason !== null}
          title={disabledReason ?? undefined}
          onEdit={() => setError(null)}
          onCommit={(draft) => {
            const next = settleDaysOf(draft);
            if (next === null) {
              setError({ row: 'days', text: SETTLE_DAYS_INVALID });
              return;
            }
            if (next !== days) save('days', { auto_settle_days: next });
          }}
        />
      </SettingsRow>
      <SettingsSwitchRow
        label="Settle when the pull request merges"
        description={
          noCheck
            ? NO_PR_CHECK
            : `Settle a session by itself once the GitHub pull request it opened is merged. A session working on an Quillet card settles only once its cards are done and its worktree is released. Checked every few minutes with this machine's gh.${prReason(props.prCheck)}`
        }
        checked={onMerge}
        disabled={mergeReason !== null}
        disabledReason={mergeReason ?? undefined}
        onChange={(on) => save('merge', { settle_on_merge: on })}
        note={errorOf('merge')}
      />
    </>
  );
}
