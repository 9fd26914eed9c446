// The General page: how windows, sessions, the sidebar and terminals behave. Every control reads
// the preference store and writes one field back; the Enter mode and the working fold stay on
// this device.

import { useId, useState } from 'react';
import { clientPlatform } from '../../core/platform';
import {
  DEFAULT_HANDOFF_PROMPT,
  HANDOFF_PROMPT_MAX_CHARS,
  setEnterMode,
  setFoldWorking,
  setPreference,
  usePreferences,
} from '../../settings/preferences';
import type { EnterMode } from '../../settings/vendorRules';
import { Segmented } from '../kit/controls';
import {
  SettingsGroup,
  SettingsPanelHead,
  SettingsRow,
  SettingsSelectRow,
  SettingsSwitchRow,
} from './SettingsRow';
import { DonePresetSettings } from './DonePresetSettings';
import { MachineSettleRows, type SettleRowsProps } from './machines/SettleRows';

const HOURS = Array.from({ length: 24 }, (_, hour) => ({
  value: String(hour),
  label: `${String(hour).padStart(2, '0')}:00`,
}));

const DEVTOOLS_TEXT = 'Allow F12, Ctrl+Shift+I and Inspect to open the desktop console';
const DEVTOOLS_WINDOWS = 'On Windows this applies from the next start of Tarvo.';

/** The developer tools description; the restart sentence only where the web view needs one. */
export function developerToolsDescription(windows: boolean): string {
  return windows ? `${DEVTOOLS_TEXT}. ${DEVTOOLS_WINDOWS}` : DEVTOOLS_TEXT;
}

function HandoffRequestRow() {
  const stored = usePreferences().handoffPrompt;
  const [draft, setDraft] = useState<string | null>(null);
  const id = useId();
  const isDefault = stored === DEFAULT_HANDOFF_PROMPT;
  return (
    <SettingsRow
      label="Handoff request"
      htmlFor={id}
      description="What Tarvo asks the session to write"
      stacked
    >
      <textarea
        id={id}
        className="settings-textarea"
        rows={4}
        maxLength={HANDOFF_PROMPT_MAX_CHARS}
        value={draft ?? stored}
        onChange={(event) => setDraft(event.currentTarget.value)}
        onBlur={() => {
          if (draft === null) return;
          // A blank request reads as the default: the store keeps that.
          if (draft !== stored) setPreference('handoffPrompt', draft);
          setDraft(null);
        }}
      />
      <button
        type="button"
        className="settings-button"
        disabled={isDefault && draft === null}
        onClick={() => {
          setDraft(null);
          setPreference('handoffPrompt', DEFAULT_HANDOFF_PROMPT);
        }}
      >
        Reset to default
      </button>
    </SettingsRow>
  );
}

/** The settling rows: "device" for this device's half, "machine" for a machine page's. */
export function AutoSettleRows({
  part,
  machine,
}: {
  part?: 'device' | 'machine';
  /** A machine page's settings and writer, for its half. */
  machine?: SettleRowsProps;
}) {
  const p = usePreferences();
  if (part === 'machine') return machine === undefined ? null : <MachineSettleRows {...machine} />;
  return (
    <SettingsGroup title={part === 'device' ? undefined : 'Sidebar'}>
      <SettingsSelectRow
        label="Snooze morning"
        description="The hour Tomorrow morning and Next Monday snooze until"
        value={String(p.snoozeMorningHour)}
        options={HOURS}
        onChange={(hour) => setPreference('snoozeMorningHour', Number(hour))}
      />
      <SettingsSwitchRow
        label="Write a handoff when settling"
        description="When you settle a Claude session while its cache is still warm, write its handoff first. Snoozing offers this in its own dialog."
        checked={p.autoHandoff}
        onChange={(on) => setPreference('autoHandoff', on)}
      />
      <SettingsSwitchRow
        label="Token totals in the session list"
        description="Show how many tokens each session has used. Cost amounts, cache countdowns and session details are not affected."
        checked={p.showSessionTokens}
        onChange={(on) => setPreference('showSessionTokens', on)}
      />
      <SettingsSwitchRow
        label="Cache percentage in the session list"
        description="Show the share of input a Codex session read from cache. Cost amounts, the Claude cache countdown and session details are not affected."
        checked={p.showSessionCachePercent}
        onChange={(on) => setPreference('showSessionCachePercent', on)}
      />
      <HandoffRequestRow />
    </SettingsGroup>
  );
}

const ENTER_OPTIONS: { value: EnterMode; label: string }[] = [
  { value: 'steer', label: 'Steer' },
  { value: 'queue', label: 'Queue' },
];

export function GeneralPanel({ compact, phone }: { compact: boolean; phone: boolean }) {
  const p = usePreferences();
  const enterLabel = useId();
  return (
    <div className="settings-panel" data-panel="general" data-compact={compact || undefined}>
      <SettingsPanelHead title="General" description="synced across every device signed in" />
      <SettingsGroup title="Windows and sessions">
        {!phone && (
          <SettingsSwitchRow
            label="Developer tools"
            description={developerToolsDescription(clientPlatform() === 'windows')}
            checked={p.developerTools}
            onChange={(on) => setPreference('developerTools', on)}
          />
        )}
        <SettingsSwitchRow
          label="Reopen last workspace"
          description="opens the workspace and tab this machine was left on, when both still exist"
          checked={p.reopenLastWorkspace}
          onChange={(on) => setPreference('reopenLastWorkspace', on)}
        />
        <SettingsSwitchRow
          label="Confirm before closing a running pane"
          description="a pane that has already exited closes without asking either way"
          checked={p.confirmClosePane}
          onChange={(on) => setPreference('confirmClosePane', on)}
        />
        <SettingsSwitchRow
          label="Show hidden folders"
          description="lists folders whose name starts with a dot when you pick a folder; needs an up to date daemon"
          checked={p.showHiddenFolders}
          onChange={(on) => setPreference('showHiddenFolders', on)}
        />
        {!phone && (
          <SettingsRow
            label="While a turn runs, Enter"
            labelId={enterLabel}
            description="Steer puts your message into the running turn; Queue holds it for the next turn. Alt+Enter does the other one. This device only."
          >
            <Segmented
              label="While a turn runs, Enter"
              value={p.enterMode}
              options={ENTER_OPTIONS}
              onChange={setEnterMode}
            />
          </SettingsRow>
        )}
        <DonePresetSettings />
      </SettingsGroup>
      <SettingsGroup title="Sidebar">
        <SettingsSwitchRow
          label="Fold working sessions"
          description="keeps busy sessions that need nobody in a collapsed Working group at the bottom of Active"
          checked={p.foldWorking}
          onChange={setFoldWorking}
        />
      </SettingsGroup>
      <AutoSettleRows part="device" />
      {!phone && (
        <SettingsGroup title="Terminal">
          <SettingsSwitchRow
            label="Ctrl+C copies the terminal selection"
            description="Ctrl+C still interrupts when nothing is selected; Ctrl+Insert and Shift+Insert are not mapped yet"
            checked={p.ctrlCCopies}
            onChange={(on) => setPreference('ctrlCCopies', on)}
          />
          <SettingsSwitchRow
            label="Copy on select"
            description="middle-click paste from the X primary selection is not available in a WebView"
            checked={p.copyOnSelect}
            onChange={(on) => setPreference('copyOnSelect', on)}
          />
        </SettingsGroup>
      )}
    </div>
  );
}
