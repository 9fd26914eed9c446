// The Notifications page: which events raise a desktop toast on this device, the taskbar flash,
// and the app's own sound where the platform plays it. The system's permission is asked once,
// the first time a toast is switched on, never on load.

import { useEffect, useState } from 'react';
import { notificationCapabilities } from '../../core/platform';
import { PING_SOUNDS, PING_SOUND_LABELS, playPing } from '../../platform/attentionPing';
import {
  browserNotificationSupport,
  notificationSupport,
  requestNotificationPermission,
  type NotificationSupport,
} from '../../platform/notifications';
import {
  setPreference,
  usePreferences,
  type NotifySound,
  type Preferences,
} from '../../settings/preferences';
import {
  SettingsGroup,
  SettingsPanelHead,
  SettingsSelectRow,
  SettingsSliderRow,
  SettingsSwitchRow,
} from './SettingsRow';

type ToastField =
  | 'notifyTaskDone'
  | 'notifyWaitingInput'
  | 'notifyPermission'
  | 'notifySessionFailed'
  | 'notifyCacheRose'
  | 'notifySnoozeDue';

const TOASTS: readonly { field: ToastField; label: string; description?: string }[] = [
  { field: 'notifyTaskDone', label: 'Desktop toast when a task finishes' },
  { field: 'notifyWaitingInput', label: 'Desktop toast when an agent needs an answer' },
  {
    field: 'notifyPermission',
    label: 'Desktop toast when a session asks for permission or has a question',
  },
  {
    field: 'notifySessionFailed',
    label: 'Desktop toast when a session fails or exits unexpectedly',
  },
  { field: 'notifyCacheRose', label: 'Desktop toast when a cache timer goes rose' },
  {
    field: 'notifySnoozeDue',
    label: 'Snoozed session comes back',
    description: 'When a snoozed session returns to the inbox',
  },
];

export const PERMISSION_WORDS: Readonly<Record<NotificationSupport, string>> = {
  missing: 'not available here',
  denied: 'blocked by the system',
  granted: 'allowed by the system',
  default: 'the system is asked the first time one is switched on',
};

// Once per run, whichever switch asked.
let askedThisRun = false;

/** Whether this is the run's first ask; from now on it is not. */
function firstAsk(): boolean {
  const first = !askedThisRun;
  askedThisRun = true;
  return first;
}

/** Test hook: as on a fresh page. */
export function resetPermissionAskForTests(): void {
  askedThisRun = false;
}

const SOUND_OPTIONS = PING_SOUNDS.map((sound) => ({
  value: sound as NotifySound,
  label: PING_SOUND_LABELS[sound],
}));

export function NotificationsPanel({ compact }: { compact: boolean }) {
  const p = usePreferences();
  const [support, setSupport] = useState<NotificationSupport>(browserNotificationSupport);
  useEffect(() => {
    let live = true;
    void notificationSupport().then((answer) => {
      if (live) setSupport(answer);
    });
    return () => {
      live = false;
    };
  }, []);
  const switchToast = (field: ToastField, on: boolean) => {
    // The choice is recorded whatever the system allows.
    setPreference(field, on as Preferences[ToastField]);
    if (!on || support !== 'default' || !firstAsk()) return;
    void requestNotificationPermission().then(setSupport);
  };
  const appPing = notificationCapabilities().appPing;
  return (
    <div className="settings-panel" data-panel="notifications" data-compact={compact || undefined}>
      <SettingsPanelHead title="Notifications" description="when the app asks for your attention" />
      <p className="settings-status" data-testid="notification-permission">
        {PERMISSION_WORDS[support]}
      </p>
      <p className="settings-note">
        Applies to this device only. Notification settings do not sync.
      </p>
      <SettingsGroup title="On this machine">
        {TOASTS.map((toast) => (
          <SettingsSwitchRow
            key={toast.field}
            label={toast.label}
            description={toast.description}
            checked={p[toast.field]}
            onChange={(on) => switchToast(toast.field, on)}
          />
        ))}
        {!compact && (
          <SettingsSwitchRow
            label="Flash the taskbar button when a session needs attention"
            description="Only while the Tarvo window is in the background"
            checked={p.flashTaskbar}
            onChange={(on) => setPreference('flashTaskbar', on)}
          />
        )}
        {appPing && (
          <SettingsSelectRow
            label="Sound"
            description="Plays for the alerts switched on above"
            value={p.notifySound}
            options={SOUND_OPTIONS}
            onChange={(sound) => {
              setPreference('notifySound', sound);
              // The choice is its own preview.
              if (sound !== 'off') void playPing(sound);
            }}
          />
        )}
        {appPing && (
          <SettingsSliderRow
            id="settings-sound-level"
            label="Sound level"
            description="How loud the sound plays; 50% is the normal level, 100% is twice as loud and 0% is silent but keeps your choice"
            min={0}
            max={100}
            value={p.notifyVolume}
            readout={(value) => `${value}%`}
            onSettle={(value) => {
              const kept = setPreference('notifyVolume', value);
              if (kept.notifySound !== 'off') void playPing(kept.notifySound);
              return kept.notifyVolume;
            }}
          />
        )}
      </SettingsGroup>
      <SettingsGroup title="On the phone">
        <SettingsSwitchRow
          label="Phone push"
          checked={false}
          onChange={() => undefined}
          placeholder
          placeholderWhat="a push notification on the phone when a session needs you"
        />
      </SettingsGroup>
    </div>
  );
}
