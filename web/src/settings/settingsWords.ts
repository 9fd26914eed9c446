// Wording shared by the settings screen and the phone settings list, and the sync note.

import { relativeLastSeen } from '../machines/seen';
import { shortcut } from '../core/text';
import type { SettingsSync } from './settingsSync';

export type SettingsDotState = 'ok' | 'attention' | 'off';

export const SETTINGS_TITLE = 'Settings';
export const THIS_DEVICE = 'this device';
export const SEARCH_SETTINGS = 'Search settings';
export const NO_SETTING_MATCHES = 'No setting matches';
export const BACK_TO_SESSIONS = 'Back to sessions';

export const SYNC_NOTES = Object.freeze({
  noMachine: 'not synced (no machine connected)',
  tooOld: "not synced (this machine's daemon is too old)",
  synced: 'synced across devices',
});

export interface SyncState {
  on: boolean;
  /** Why sync is off; "unsupported" when the daemon is too old. */
  reason?: string;
  /** Settings that need agent access to sync from this device. */
  refused?: number;
  /** The last push: its time (0 for none) and device, and whether it was this client's own. */
  lastPushAt?: number;
  lastPushDevice?: string | null;
  lastPushOwn?: boolean;
}

export function settingsSyncNote(sync: SyncState, now: number): string {
  if (!sync.on) return sync.reason === 'unsupported' ? SYNC_NOTES.tooOld : SYNC_NOTES.noMachine;
  const refused = sync.refused ?? 0;
  const suffix =
    refused === 1
      ? ' · 1 setting needs agent access to sync from this device'
      : refused > 1
        ? ` · ${refused} settings need agent access to sync from this device`
        : '';
  const at = sync.lastPushAt ?? 0;
  const device = sync.lastPushOwn === true ? THIS_DEVICE : (sync.lastPushDevice ?? '');
  if (at === 0 || device === '') return `${SYNC_NOTES.synced}${suffix}`;
  return `${SYNC_NOTES.synced} · last from ${device} ${relativeLastSeen(at, now)}${suffix}`;
}

/** The settings shortcut (mod+,) in the platform's convention. */
export function settingsShortcut(): string {
  return shortcut(',');
}

export const importedThemeName = (name: string): string => `Imported: ${name}`;
export const navUpdateBadge = (version: string): string => `${version} available`;

/** The sync status as the note reads it. */
export function syncStateOf(sync: SettingsSync): SyncState {
  if (sync.state === 'off') return { on: false, reason: sync.reason };
  return {
    on: true,
    refused: sync.refused?.length ?? 0,
    lastPushAt: sync.at,
    lastPushDevice: sync.device,
    lastPushOwn: sync.own,
  };
}
