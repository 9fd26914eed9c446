// The rows of a CLI's details: the command the machine starts, sign in, the CLI's own update,
// the defaults a new session starts with on this device, and the limits and cost rows.

import { useEffect, useId, useState } from 'react';
import type { JsonObject } from '../../../core/shape';
import {
  clearExtraFlagsDraft,
  extraFlagsDraft,
  joinFlags,
  preferences,
  refusedFlagReason,
  setExtraFlagsDraft,
  setPreference,
  splitFlags,
  usePreferences,
  vendorDefaultsFor,
  withVendorDefaults,
} from '../../../settings/preferences';
import {
  COMMAND_HELP,
  COMMAND_LABEL,
  COMMAND_NO_CONNECTION,
  COMMAND_REFUSED,
  effortHelp,
  effortLabel,
  effortLevels,
  effortOptionLabel,
  limitsSourceText,
  loginStatusText,
  refreshWaitMs,
  validProviderCommand,
  type LoginCheck,
} from '../../../settings/cliDetails';
import {
  UPDATE_CLI_BUSY,
  UPDATE_CLI_STOP_AND_UPDATE,
  updateCliFailed,
  updateCliFinished,
  useProviderUpdateState,
  type ProviderUpdateApi,
} from '../../../settings/providerUpdate';
import type { VendorCatalog } from '../../../agent/catalog';
import { Segmented, Select } from '../../kit/controls';
import { SettingsRow, SettingsSwitchRow } from '../SettingsRow';

export const UPDATE_CLI_IDLE_NOTE =
  "Runs this CLI's own updater on the machine. Tarvo downloads nothing itself.";
export const SIGN_IN_HELP =
  "Opens the CLI's own sign in, in a terminal shown in a dialog. This card updates once it ends.";
export const TERMINAL_FAILED = 'Could not open a terminal: ';
export const EXTRA_FLAGS_HELP =
  "Every session of this CLI starts with these, after the daemon's own arguments.";
export const NOT_SAVED = 'Not saved';
export const LOGIN_USAGE_LABEL = "Read limits with the Claude CLI's /usage";
export const LOGIN_USAGE_HELP =
  "Tarvo runs the Claude CLI's /usage command about every 15 minutes to show your 5-hour and weekly limits. It spends no tokens.";
export const LOGIN_USAGE_OFFLINE = 'Not connected to the machine, so this cannot be changed.';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The machine's command for the CLI; commits on Enter or leaving, only a changed valid value. */
export function CommandRow(props: {
  vendor: string;
  value: string;
  onCommit?: (command: string) => void;
}) {
  const { value, onCommit } = props;
  const id = useId();
  const [text, setText] = useState(value);
  const [shown, setShown] = useState(value);
  const [refused, setRefused] = useState(false);
  // A value written elsewhere replaces what the field shows.
  if (shown !== value) {
    setShown(value);
    setText(value);
    setRefused(false);
  }
  const commit = () => {
    const trimmed = text.trim();
    if (trimmed === value) {
      setRefused(false);
      return;
    }
    if (trimmed !== '' && !validProviderCommand(trimmed)) {
      setRefused(true);
      return;
    }
    setRefused(false);
    onCommit?.(trimmed);
  };
  return (
    <SettingsRow
      label={COMMAND_LABEL}
      htmlFor={id}
      description={COMMAND_HELP}
      stacked
      note={
        refused ? (
          <span className="provider-refusal" role="alert">
            {COMMAND_REFUSED}
          </span>
        ) : undefined
      }
    >
      <input
        id={id}
        className="settings-field"
        name="command"
        value={text}
        placeholder={props.vendor}
        disabled={onCommit === undefined}
        title={onCommit === undefined ? COMMAND_NO_CONNECTION : undefined}
        aria-invalid={refused || undefined}
        spellCheck={false}
        onChange={(event) => setText(event.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            commit();
          }
        }}
      />
    </SettingsRow>
  );
}

/** Sign in for Claude and Codex: nothing until the catalog has said. */
export function SignInRow(props: {
  vendor: string;
  auth: JsonObject | undefined;
  onSignIn?: () => Promise<unknown>;
}) {
  const [failure, setFailure] = useState<string | null>(null);
  const [opening, setOpening] = useState(false);
  const signed = props.auth?.signed_in;
  if ((props.vendor !== 'claude' && props.vendor !== 'codex') || typeof signed !== 'boolean')
    return null;
  if (signed) {
    const method = typeof props.auth?.method === 'string' ? props.auth.method : undefined;
    return <SettingsRow label="Signed in" description={method} />;
  }
  const { onSignIn } = props;
  return (
    <SettingsRow
      label="Not signed in"
      description={onSignIn !== undefined ? SIGN_IN_HELP : undefined}
      note={
        failure !== null ? (
          <span className="provider-refusal" role="alert">
            {TERMINAL_FAILED + failure}
          </span>
        ) : undefined
      }
    >
      {onSignIn !== undefined && (
        <button
          type="button"
          className="button button-primary"
          disabled={opening}
          onClick={() => {
            setFailure(null);
            setOpening(true);
            onSignIn().then(
              () => setOpening(false),
              (error: unknown) => {
                setOpening(false);
                setFailure(messageOf(error));
              },
            );
          }}
        >
          Sign in
        </button>
      )}
    </SettingsRow>
  );
}

/** The note under Update CLI: the run in progress, its outcome, or why it cannot run. */
export function updateRowNote(state: ReturnType<typeof useProviderUpdateState>): string {
  const mine = state.mine;
  if (state.busy)
    return state.stopped + (mine?.phase === 'running' && mine.line ? mine.line : UPDATE_CLI_BUSY);
  if (mine?.phase === 'finished')
    return updateCliFinished(mine.cli_version, mine.resumed, mine.not_resumed);
  if (mine?.phase === 'failed')
    return updateCliFailed(mine.message, mine.resumed, mine.not_resumed);
  return state.refusal ?? state.offer ?? UPDATE_CLI_IDLE_NOTE;
}

export function ProviderUpdateRow(props: {
  vendor: string;
  name: string;
  api: ProviderUpdateApi | null;
  latest?: string;
}) {
  const state = useProviderUpdateState(props.vendor, props.name, props.api);
  const note = updateRowNote(state);
  const label = state.busy
    ? UPDATE_CLI_BUSY
    : state.offer !== null
      ? UPDATE_CLI_STOP_AND_UPDATE
      : 'Update CLI';
  const hover = state.refusal ?? state.offer ?? undefined;
  return (
    <SettingsRow
      label="Update CLI"
      description={
        <span role="status" className="provider-update-note">
          {note}
        </span>
      }
    >
      <button
        type="button"
        className="button"
        disabled={state.disabled}
        aria-disabled={state.disabled || undefined}
        title={hover}
        onClick={() => {
          if (!state.disabled) void state.press(props.latest).catch(() => {});
        }}
      >
        {label}
      </button>
    </SettingsRow>
  );
}

/** "Show in pickers": off hides the vendor and drops it as the pinned new-session vendor. */
export function ShowInPickersRow({ vendor }: { vendor: string }) {
  const p = usePreferences();
  const shown = !p.hiddenProviders.includes(vendor);
  return (
    <SettingsSwitchRow
      label="Show in pickers"
      checked={shown}
      onChange={(on) => {
        const hidden = on
          ? p.hiddenProviders.filter((v) => v !== vendor)
          : [...p.hiddenProviders, vendor];
        setPreference('hiddenProviders', hidden);
        if (!on && p.newSessionProvider === vendor) setPreference('newSessionProvider', '');
      }}
    />
  );
}

/** Lays a change over the record in force at the moment of the change, not at the last render. */
function setDefaults(vendor: string, patch: Parameters<typeof withVendorDefaults>[2]): void {
  setPreference('vendorDefaults', withVendorDefaults(preferences(), vendor, patch).vendorDefaults);
}

export function DefaultModelRow({
  vendor,
  catalog,
}: {
  vendor: string;
  catalog: VendorCatalog | null;
}) {
  const p = usePreferences();
  const id = useId();
  const models = catalog?.models ?? [];
  const stored = vendorDefaultsFor(p, vendor).model;
  const value = models.some((m) => m.value === stored) ? stored : (models[0]?.value ?? '');
  return (
    <SettingsRow label="Default model">
      <Select
        id={id}
        label="Default model"
        value={value}
        options={models.map((m) => ({
          value: m.value,
          label: m.label,
          description: m.description,
        }))}
        disabled={models.length === 0}
        onChange={(model) => setDefaults(vendor, { model })}
      />
    </SettingsRow>
  );
}

export function DefaultPermissionsRow({
  vendor,
  catalog,
}: {
  vendor: string;
  catalog: VendorCatalog | null;
}) {
  const p = usePreferences();
  const id = useId();
  const modes = catalog?.permission_modes ?? [];
  if (modes.length === 0) return null;
  const stored = vendorDefaultsFor(p, vendor).permissionMode;
  const value = modes.some((m) => m.value === stored) ? stored : (modes[0]?.value ?? '');
  return (
    <SettingsRow label="Default permissions">
      <Select
        id={id}
        label="Default permissions"
        value={value}
        options={modes.map((m) => ({
          value: m.value,
          label: m.label,
          description: m.description,
          danger: m.dangerous === true,
        }))}
        onChange={(permissionMode) => setDefaults(vendor, { permissionMode })}
      />
    </SettingsRow>
  );
}

export function EffortRow({ vendor }: { vendor: string }) {
  const p = usePreferences();
  const id = useId();
  const levels = effortLevels(vendor);
  if (levels.length === 0) return null;
  const stored = vendorDefaultsFor(p, vendor).effort;
  const value = levels.includes(stored) ? stored : '';
  const label = effortLabel(vendor);
  return (
    <SettingsRow label={label} description={effortHelp(vendor)}>
      <Select
        id={id}
        label={label}
        value={value}
        options={['', ...levels].map((level) => ({
          value: level,
          label: effortOptionLabel(level),
        }))}
        onChange={(effort) => setDefaults(vendor, { effort })}
      />
    </SettingsRow>
  );
}

/**
 * The pinned flags as one line. A line every word of which is valid is stored at once (an empty
 * line stores an empty list); any other stays in the box as this window's draft, never stored.
 */
export function ExtraFlagsRow({ vendor }: { vendor: string }) {
  const p = usePreferences();
  const id = useId();
  const stored = joinFlags(vendorDefaultsFor(p, vendor).extraFlags);
  const [line, setLine] = useState(() => extraFlagsDraft(vendor) ?? stored);
  const [storedShown, setStoredShown] = useState(stored);
  // A value stored elsewhere replaces the line and drops the draft.
  if (storedShown !== stored) {
    setStoredShown(stored);
    if (splitFlags(line).join(' ') !== stored) {
      setLine(stored);
      clearExtraFlagsDraft(vendor);
    }
  }
  const draft = extraFlagsDraft(vendor);
  const reason = draft !== undefined ? refusedFlagReason(vendor, splitFlags(draft)) : null;
  return (
    <SettingsRow
      label="Extra flags"
      htmlFor={id}
      description={EXTRA_FLAGS_HELP}
      stacked
      note={
        reason !== null ? (
          <span className="provider-refusal" role="alert">
            <strong>{NOT_SAVED}</strong> {reason}
          </span>
        ) : undefined
      }
    >
      <input
        id={id}
        className="settings-field"
        name="extra_flags"
        value={line}
        placeholder="--add-dir /srv/app"
        spellCheck={false}
        aria-invalid={reason !== null || undefined}
        onChange={(event) => {
          const next = event.currentTarget.value;
          setLine(next);
          const words = splitFlags(next);
          if (refusedFlagReason(vendor, words) === null) {
            clearExtraFlagsDraft(vendor);
            const joined = joinFlags(words);
            setStoredShown(joined);
            if (joined !== stored) setDefaults(vendor, { extraFlags: words });
          } else setExtraFlagsDraft(vendor, next);
        }}
      />
    </SettingsRow>
  );
}

export function LimitsSourceRow(props: { account: JsonObject | null; now: number }) {
  const source = typeof props.account?.source === 'string' ? props.account.source : null;
  const at = typeof props.account?.observed_at === 'number' ? props.account.observed_at : null;
  return (
    <SettingsRow label="Limits source" description={limitsSourceText(source, at, props.now)} />
  );
}

export function ProjectionRow() {
  const p = usePreferences();
  return (
    <SettingsRow label="Projection">
      <Segmented
        label="Projection"
        value={p.projectionMethod}
        options={[
          {
            value: 'rate',
            label: '60-min rate',
            hint: 'The slope of the last 60 minutes of readings',
          },
          {
            value: 'weighted',
            label: 'session-weighted',
            hint: 'The same slope, scaled by how much of the last 10 minutes had a session running',
          },
        ]}
        onChange={(value) => setPreference('projectionMethod', value)}
      />
    </SettingsRow>
  );
}

export interface LoginUsage {
  enabled: boolean;
  check: LoginCheck | null;
  onToggle?: (on: boolean) => Promise<unknown>;
  onRefresh?: () => Promise<unknown>;
}

/**
 * The Claude login usage read: the switch, and while on the last check with Refresh, which waits
 * 60 seconds after the check (at most 60 seconds from when this client first saw it).
 */
export function LoginUsageRows({ usage, now }: { usage: LoginUsage; now: number }) {
  const [refusal, setRefusal] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const checkedAt = usage.check?.checked_at ?? 0;
  // When this client first saw the check, by its own clock.
  const [seen, setSeen] = useState({ at: checkedAt, seen: now });
  if (seen.at !== checkedAt) setSeen({ at: checkedAt, seen: now });
  const [tick, setTick] = useState(now);
  const clock = Math.max(now, tick);
  const wait = usage.check === null ? 0 : refreshWaitMs(checkedAt, clock, seen.seen);
  // Enabled again by a timer, without waiting for another change.
  useEffect(() => {
    if (wait <= 0) return;
    const timer = setTimeout(() => setTick(Date.now()), wait);
    return () => clearTimeout(timer);
  }, [wait]);
  const { onToggle, onRefresh } = usage;
  return (
    <>
      <SettingsSwitchRow
        label={LOGIN_USAGE_LABEL}
        description={onToggle === undefined ? LOGIN_USAGE_OFFLINE : LOGIN_USAGE_HELP}
        checked={usage.enabled}
        disabled={onToggle === undefined}
        note={
          refusal !== null ? (
            <span className="provider-refusal" role="alert">
              {refusal}
            </span>
          ) : undefined
        }
        onChange={(on) => {
          setRefusal(null);
          onToggle?.(on).catch((error: unknown) => setRefusal(messageOf(error)));
        }}
      />
      {usage.enabled && (
        <SettingsRow label="Limits check" description={loginStatusText(usage.check, now)}>
          <button
            type="button"
            className="button"
            disabled={onRefresh === undefined || refreshing || wait > 0}
            onClick={() => {
              if (onRefresh === undefined) return;
              setRefreshing(true);
              setRefusal(null);
              onRefresh().then(
                () => setRefreshing(false),
                (error: unknown) => {
                  setRefreshing(false);
                  setRefusal(messageOf(error));
                },
              );
            }}
          >
            {refreshing ? 'Refreshing' : 'Refresh'}
          </button>
        </SettingsRow>
      )}
    </>
  );
}
