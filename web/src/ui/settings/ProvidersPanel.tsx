// The Providers page: the agent CLIs across machines (update all daemons, the vendor new sessions
// start with, the Logins grid, one row per CLI opening its details), then this device's reading
// of the numbers every provider's daemon sends: the cache countdown's warning thresholds and
// boost, and the weekly "use it or lose it" notice.

import { setPreference, usePreferences, type Preferences } from '../../settings/preferences';
import { ProvidersAcrossSections, type ProvidersAcrossProps } from './providers/ProvidersSections';
import { thresholdHint } from '../../settings/cacheWords';
import { Segmented } from '../kit/controls';
import {
  SettingsGroup,
  SettingsPanelHead,
  SettingsRow,
  SettingsSliderRow,
  SettingsSwitchRow,
} from './SettingsRow';

export const CACHE_GROUP_TITLE = 'Cache';

/** Writes a field only when it changes. */
function choose<F extends 'priorityBoostThreshold' | 'priorityBoostCeiling'>(
  p: Preferences,
  field: F,
  value: Preferences[F],
): void {
  if (p[field] !== value) setPreference(field, value);
}

export function CacheGroup() {
  const p = usePreferences();
  const off = !p.priorityBoost;
  return (
    <SettingsGroup title={CACHE_GROUP_TITLE}>
      <SettingsSwitchRow
        label="Warn before sending on an expired prompt cache"
        description="asks once before a message that would re-read the whole context at full price; each session can silence it"
        checked={p.warnCacheExpired}
        onChange={(on) => setPreference('warnCacheExpired', on)}
      />
      <SettingsSliderRow
        id="settings-cache-amber"
        label="Cache warning: amber"
        description={thresholdHint}
        min={1}
        max={99}
        value={p.amberPercent}
        readout={(value) => `${value}%`}
        onSettle={(value) => setPreference('amberPercent', value).amberPercent}
      />
      <SettingsSliderRow
        id="settings-cache-rose"
        label="Cache warning: rose"
        description={thresholdHint}
        min={1}
        max={99}
        value={p.rosePercent}
        readout={(value) => `${value}%`}
        onSettle={(value) => setPreference('rosePercent', value).rosePercent}
      />
      <SettingsSwitchRow
        label="Raise priority as the cache runs out"
        description="A Claude session that is idle or waiting for you moves up the list while its prompt cache is about to expire, and drops back to its saved priority once you reply or the cache expires."
        checked={p.priorityBoost}
        onChange={(on) => setPreference('priorityBoost', on)}
      />
      <SettingsRow
        label="Raise priority from"
        description="The cache timer stage where the boost starts."
      >
        <Segmented
          label="Raise priority from"
          value={p.priorityBoostThreshold}
          disabled={off}
          options={[
            { value: 'rose', label: 'Rose' },
            { value: 'amber', label: 'Amber' },
          ]}
          onChange={(value) => choose(p, 'priorityBoostThreshold', value)}
        />
      </SettingsRow>
      <SettingsRow
        label="Raise priority up to"
        description="The highest level a session is raised to. A higher saved priority is never lowered."
      >
        <Segmented
          label="Raise priority up to"
          value={p.priorityBoostCeiling}
          disabled={off}
          options={[
            { value: 'urgent', label: 'Urgent' },
            { value: 'high', label: 'High' },
          ]}
          onChange={(value) => choose(p, 'priorityBoostCeiling', value)}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}

export function WeeklyNoticeGroup() {
  const p = usePreferences();
  return (
    <SettingsGroup title="Limits">
      <SettingsSwitchRow
        label="Warn when the weekly limit resets unused"
        description="a line on the weekly row when the window is about to reset with much of it left, which is then lost"
        checked={p.weeklyNotice}
        onChange={(on) => setPreference('weeklyNotice', on)}
      />
      <SettingsSliderRow
        id="settings-weekly-hours"
        label="Weekly notice: hours before reset"
        description="shown from this many hours before the reset"
        min={1}
        max={168}
        value={p.weeklyNoticeHours}
        readout={(value) => `${value} h`}
        onSettle={(value) => setPreference('weeklyNoticeHours', value).weeklyNoticeHours}
      />
      <SettingsSliderRow
        id="settings-weekly-percent"
        label="Weekly notice: minimum unused percent"
        description="shown only when at least this share of the window is unused"
        min={1}
        max={100}
        value={p.weeklyNoticePercent}
        readout={(value) => `${value}%`}
        onSettle={(value) => setPreference('weeklyNoticePercent', value).weeklyNoticePercent}
      />
    </SettingsGroup>
  );
}

export function ProvidersPanel({
  compact,
  ...across
}: { compact: boolean } & Partial<ProvidersAcrossProps>) {
  return (
    <div className="settings-panel" data-panel="providers" data-compact={compact || undefined}>
      {across.source !== undefined ? (
        <ProvidersAcrossSections compact={compact} {...across} source={across.source} />
      ) : (
        <SettingsPanelHead
          title="Providers"
          description="CLIs run on the machine; credentials never leave it"
        />
      )}
      <CacheGroup />
      <WeeklyNoticeGroup />
    </div>
  );
}
