// A machine's endpoint profiles: the group on its page, one row per profile, and the dialog that
// adds or edits one. The whole list goes back with every save; a pasted key is sent once and the
// daemon only ever reports that it holds one.

import { useId, useRef, useState, type ReactNode } from 'react';
import {
  ADD_PROFILE_LABEL,
  PRESET_NOTE,
  PROFILE_PRESETS,
  SAVE_FAILED,
  emptyDraft,
  endpointChanged,
  errorFor,
  fromProfile,
  keepsStored,
  newProfileId,
  offersPromptCache1h,
  passThrough,
  profileMeta,
  toWire,
  type Draft,
  type ProviderProfileEntry,
} from '../../../settings/profiles';
import {
  PROMPT_CACHE_HELP,
  PROMPT_CACHE_LABEL,
  PROMPT_CACHE_OPTIONS,
} from '../../../settings/promptCache';
import type { ProfileCredit } from '../../../usage/credits';
import { DialogShell } from '../../kit/DialogShell';
import { Segmented, Select } from '../../kit/controls';
import { VendorGlyph } from '../../marks/marks';
import { BillingPill } from '../../limits/billing';
import { CostDisplayRows } from '../CostDisplayRows';
import { SettingsGroup, SettingsRow } from '../SettingsRow';

const CLI_NAMES: Record<Draft['vendor'], string> = { claude: 'Claude', codex: 'Codex' };

export interface ProviderProfilesProps {
  machineName?: string;
  profiles: readonly ProviderProfileEntry[];
  /** The daemon's counted credits by profile id. */
  credits?: Readonly<Record<string, ProfileCredit>>;
  /** Sends the whole list; rejects with the daemon's words. */
  onChange?: (profiles: ProviderProfileEntry[]) => Promise<unknown>;
  /** Why the machine cannot take a change now. */
  unavailable?: string;
}

type Editing = { profile: ProviderProfileEntry | null } | null;

const failure = (e: unknown): string =>
  e instanceof Error && e.message !== '' ? e.message : SAVE_FAILED;

export function ProviderProfiles(props: ProviderProfilesProps) {
  const { profiles, onChange, unavailable } = props;
  const [editing, setEditing] = useState<Editing>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  const refusal =
    unavailable ?? (onChange === undefined ? 'This machine cannot take a change now.' : null);
  const where = props.machineName ?? 'this machine';

  const send = (list: ProviderProfileEntry[]) => {
    if (onChange === undefined) return Promise.reject(new Error(refusal ?? SAVE_FAILED));
    return onChange(list).catch((e: unknown) => {
      throw new Error(failure(e));
    });
  };
  const save = (draft: Draft) => {
    const id = draft.id ?? newProfileId();
    const entry = toWire(draft, id);
    const others = profiles.filter((p) => p.id !== id).map(passThrough);
    const at = profiles.findIndex((p) => p.id === id);
    const list = at < 0 ? [...others, entry] : [...others.slice(0, at), entry, ...others.slice(at)];
    return send(list).then(() => setEditing(null));
  };
  const remove = (id: string) =>
    send(profiles.filter((p) => p.id !== id).map(passThrough)).then(() => {
      setEditing(null);
      addButton.current?.focus();
    });

  return (
    <SettingsGroup title="Endpoint profiles">
      <div className="profile-head">
        <p className="machine-note">
          {unavailable ??
            `Choose one when starting a session. A pasted key is stored by the daemon on ${where} and is never shown again. Or name an environment variable instead.`}
        </p>
        <button
          ref={addButton}
          type="button"
          className="button"
          aria-disabled={refusal !== null || undefined}
          title={refusal ?? undefined}
          onClick={() => {
            if (refusal === null) setEditing({ profile: null });
          }}
        >
          {ADD_PROFILE_LABEL}
        </button>
      </div>
      {profiles.map((profile) => (
        <button
          key={profile.id}
          type="button"
          className="profile-row"
          data-profile={profile.id}
          onClick={() => setEditing({ profile })}
        >
          <VendorGlyph vendor={profile.vendor} />
          <span className="profile-row-words">
            <span className="profile-row-name">
              {profile.name} <BillingPill kind="api" />
            </span>
            <span className="machine-note">
              {profileMeta(profile, props.credits?.[profile.id] ?? null)}
            </span>
          </span>
        </button>
      ))}
      {editing !== null && (
        <ProfileDetailsDialog
          profile={editing.profile}
          counted={editing.profile ? (props.credits?.[editing.profile.id] ?? null) : null}
          machineName={where}
          onSave={refusal === null ? save : undefined}
          onRemove={
            editing.profile && refusal === null ? () => remove(editing.profile!.id) : undefined
          }
          onCancel={() => setEditing(null)}
        />
      )}
    </SettingsGroup>
  );
}

function TextField(props: {
  label: string;
  /** The form field's name, as the wire calls it. */
  name: string;
  description?: ReactNode;
  value: string;
  onChange: (value: string) => void;
  type?: 'text' | 'password';
  placeholder?: string;
  maxLength?: number;
  note?: ReactNode;
}) {
  const id = useId();
  return (
    <SettingsRow label={props.label} htmlFor={id} description={props.description} note={props.note}>
      <input
        id={id}
        name={props.name}
        className="settings-field"
        type={props.type ?? 'text'}
        autoComplete="off"
        spellCheck={false}
        value={props.value}
        placeholder={props.placeholder}
        maxLength={props.maxLength}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </SettingsRow>
  );
}

export function ProfileDetailsDialog(props: {
  profile: ProviderProfileEntry | null;
  counted: ProfileCredit | null;
  machineName: string;
  /** Absent while the machine cannot take a change: the dialog only shows the profile. */
  onSave?: (draft: Draft) => Promise<unknown>;
  onRemove?: () => Promise<unknown>;
  onCancel: () => void;
}) {
  const { profile } = props;
  const [draft, setDraft] = useState<Draft>(() => (profile ? fromProfile(profile) : emptyDraft()));
  const [presetId, setPresetId] = useState('custom');
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const [tried, setTried] = useState(false);
  const edit = (patch: Partial<Draft>) => {
    setFailed(null);
    setDraft((d) => ({ ...d, ...patch }));
  };
  const invalid = errorFor(draft);
  const shown = failed ?? (tried ? invalid : null);
  const cli = CLI_NAMES[draft.vendor];

  const run = (work: () => Promise<unknown>) => {
    if (saving) return;
    setSaving(true);
    setFailed(null);
    work()
      .catch((e: unknown) => setFailed(failure(e)))
      .finally(() => setSaving(false));
  };
  const submit = () => {
    setTried(true);
    if (invalid !== null) return;
    const onSave = props.onSave;
    if (onSave === undefined) return;
    const sent = draft;
    // The key and the balance go out once; a failed save asks for them again.
    setDraft((d) => ({ ...d, typedKey: '', creditBalance: '' }));
    run(() => onSave(sent));
  };

  const changed = endpointChanged(draft);
  const keyRows = (): ReactNode => {
    if (draft.source === 'env') {
      return (
        <TextField
          label="Environment variable"
          name="key_env"
          description="Name of an environment variable on this machine. Enter no key value here."
          value={draft.keyEnv}
          placeholder="OPENROUTER_API_KEY"
          onChange={(v) => edit({ keyEnv: v.toUpperCase() })}
        />
      );
    }
    if (keepsStored(draft)) {
      return (
        <SettingsRow label="API key" description="Key saved">
          <span className="profile-actions">
            <button type="button" className="button" onClick={() => edit({ storedKey: 'replace' })}>
              Replace
            </button>
            <button
              type="button"
              className="button button-danger"
              onClick={() => edit({ storedKey: 'remove' })}
            >
              Remove
            </button>
          </span>
        </SettingsRow>
      );
    }
    if (draft.stored && draft.storedKey === 'remove' && !changed) {
      return (
        <SettingsRow label="API key" description="Key will be removed on save">
          <button type="button" className="button" onClick={() => edit({ storedKey: 'keep' })}>
            Undo
          </button>
        </SettingsRow>
      );
    }
    return (
      <TextField
        label="API key"
        name="api_key"
        type="password"
        value={draft.typedKey}
        onChange={(v) => edit({ typedKey: v })}
        description={changed ? 'Changing the endpoint needs the key again.' : undefined}
        note={
          draft.stored && !changed ? (
            <button
              type="button"
              className="button"
              onClick={() => edit({ storedKey: 'keep', typedKey: '' })}
            >
              Cancel
            </button>
          ) : undefined
        }
      />
    );
  };

  return (
    <DialogShell
      title={profile ? profile.name : ADD_PROFILE_LABEL}
      hint={
        <span className="profile-hint">
          <BillingPill kind="api" /> runs on {cli}
        </span>
      }
      width="wide"
      scrim="base"
      closable
      closeDisabled={saving}
      onCancel={props.onCancel}
    >
      <form
        className="profile-dialog"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <div className="profile-dialog-sections">
          {profile === null && (
            <SettingsGroup>
              <SettingsRow label={ADD_PROFILE_LABEL} description={PRESET_NOTE}>
                <Select
                  id="profile-preset"
                  label="Preset"
                  value={presetId}
                  options={PROFILE_PRESETS.map((p) => ({ value: p.id, label: p.label }))}
                  onChange={(id) => {
                    setPresetId(id);
                    const chosen = PROFILE_PRESETS.find((p) => p.id === id);
                    if (chosen) edit({ ...chosen.draft(), typedKey: draft.typedKey });
                  }}
                />
              </SettingsRow>
            </SettingsGroup>
          )}
          <SettingsGroup title="Endpoint">
            <TextField
              label="Name"
              name="name"
              value={draft.name}
              maxLength={100}
              onChange={(v) => edit({ name: v })}
            />
            <SettingsRow label="CLI">
              <Segmented
                label="CLI"
                value={draft.vendor}
                options={[
                  { value: 'claude', label: 'Claude' },
                  { value: 'codex', label: 'Codex' },
                ]}
                onChange={(vendor) =>
                  edit(
                    vendor === 'claude'
                      ? { vendor, auth_style: 'api_key' }
                      : { vendor, auth_style: undefined },
                  )
                }
              />
            </SettingsRow>
            <TextField
              label="Base URL"
              name="base_url"
              value={draft.base_url}
              placeholder="https://"
              onChange={(v) => edit({ base_url: v })}
            />
            <TextField
              label="Model"
              name="model"
              description="Optional model ID, including a provider prefix when the endpoint requires one."
              value={draft.model}
              maxLength={200}
              onChange={(v) => edit({ model: v })}
            />
          </SettingsGroup>
          <SettingsGroup title="Key">
            <SettingsRow label="Key source">
              <Segmented
                label="Key source"
                value={draft.source}
                options={[
                  { value: 'paste', label: 'Paste the key' },
                  { value: 'env', label: 'Environment variable' },
                ]}
                onChange={(source) => edit({ source })}
              />
            </SettingsRow>
            {keyRows()}
            {draft.vendor === 'claude' && (
              <SettingsRow label="Auth style">
                <Segmented
                  label="Auth style"
                  value={draft.auth_style ?? 'api_key'}
                  options={[
                    { value: 'api_key', label: 'API key' },
                    { value: 'bearer', label: 'Bearer token' },
                  ]}
                  onChange={(auth_style) => edit({ auth_style })}
                />
              </SettingsRow>
            )}
            {offersPromptCache1h(draft) && (
              <SettingsRow label={PROMPT_CACHE_LABEL} description={PROMPT_CACHE_HELP}>
                <Select
                  id="profile-prompt-cache"
                  label={PROMPT_CACHE_LABEL}
                  value={draft.prompt_cache_1h === true ? '1h' : '5m'}
                  options={PROMPT_CACHE_OPTIONS}
                  onChange={(v) => edit({ prompt_cache_1h: v === '1h' })}
                />
              </SettingsRow>
            )}
          </SettingsGroup>
          <SettingsGroup title="Credit and cost">
            {draft.vendor === 'claude' && (
              <TextField
                label="Monthly credit"
                name="monthly_usd"
                description="Optional USD amount. Leave empty to stop counting this profile's spend against a credit."
                value={draft.creditMonthly}
                onChange={(v) => edit({ creditMonthly: v })}
              />
            )}
            {draft.vendor === 'claude' && draft.creditMonthly.trim() !== '' && (
              <>
                <TextField
                  label="Resets on day"
                  name="reset_day"
                  description="The day of the month the credit refills, 1 to 31. A month without that day resets on its last day."
                  value={draft.creditDay}
                  onChange={(v) => edit({ creditDay: v })}
                />
                <TextField
                  label="Balance now"
                  name="credit_balance_usd"
                  description="The count is an estimate from this machine's sessions on this profile. Type what the vendor's billing page shows to correct it."
                  value={draft.creditBalance}
                  placeholder={props.counted ? props.counted.balance_usd.toFixed(2) : undefined}
                  onChange={(v) => edit({ creditBalance: v })}
                />
                <TextField
                  label="Shared as"
                  name="pool"
                  description="Optional. Give this credit the same name on every machine that spends it, and they count it together: the newest balance set on any of them, less what all of them spent since."
                  value={draft.creditPool}
                  maxLength={64}
                  onChange={(v) => edit({ creditPool: v })}
                />
              </>
            )}
            <CostDisplayRows
              hideFooter={draft.hide_cost_footer === true}
              hideSidebar={draft.hide_cost_sidebar === true}
              onChange={(change) =>
                edit({
                  ...(change.hide_cost_footer !== undefined
                    ? { hide_cost_footer: change.hide_cost_footer }
                    : {}),
                  ...(change.hide_cost_sidebar !== undefined
                    ? { hide_cost_sidebar: change.hide_cost_sidebar }
                    : {}),
                })
              }
            />
          </SettingsGroup>
        </div>
        {shown !== null && (
          <p className="settings-field-error" role="alert">
            {shown}
          </p>
        )}
        <div className="dialog-actions">
          {props.onRemove !== undefined && (
            <button
              type="button"
              className="button button-danger profile-remove"
              disabled={saving}
              onClick={() => run(props.onRemove!)}
            >
              Remove profile
            </button>
          )}
          <button type="button" className="button" disabled={saving} onClick={props.onCancel}>
            Cancel
          </button>
          <button
            type="submit"
            className="button button-primary"
            disabled={saving || props.onSave === undefined}
          >
            Save profile
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
