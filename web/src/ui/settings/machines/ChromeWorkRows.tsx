// The work Chrome group of a machine's page: which Chrome profile the agents on the machine may
// use, and the machine's own check of it, read again after every save.

import { useEffect, useState } from 'react';
import { asObject } from '../../../core/shape';
import {
  chromeWorkStatus,
  parseChromeWork,
  type ChromeWorkReport,
} from '../../../machines/chromeWork';
import { CHROME_PROFILE_REFUSED, chromeProfileName } from '../../../settings/machineList';
import { SettingsGroup, SettingsRow, SettingsSwitchRow } from '../SettingsRow';
import { CommitField, rowError } from './CommitField';

export interface ChromeWork {
  profile: string;
  declared: boolean;
}

export function chromeWorkOf(value: unknown): ChromeWork {
  const o = asObject(value);
  return {
    profile: typeof o?.profile === 'string' ? o.profile : '',
    declared: o?.declared === true,
  };
}

export function ChromeWorkRows(props: {
  setting: ChromeWork;
  /** Absent without the machine scope. */
  onSave?: (patch: Partial<ChromeWork>) => Promise<unknown>;
  readCheck?: () => Promise<unknown>;
}) {
  const { setting, onSave, readCheck } = props;
  const [check, setCheck] = useState<ChromeWorkReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (readCheck === undefined) return undefined;
    let live = true;
    readCheck().then(
      (reply) => {
        if (live) setCheck(parseChromeWork(asObject(reply)?.chrome_work));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [readCheck, round, setting.profile, setting.declared]);
  // A daemon without the setting answers no check, and the group stays away.
  if (check === null) return null;
  const save = (patch: Partial<ChromeWork>) => {
    if (onSave === undefined) return;
    setError(null);
    onSave(patch)
      .catch((e: unknown) =>
        setError(
          e instanceof Error && e.message !== ''
            ? e.message
            : 'Could not save the work Chrome profile.',
        ),
      )
      .finally(() => setRound((n) => n + 1));
  };
  return (
    <SettingsGroup title="Work Chrome">
      <SettingsRow
        label="Chrome profile folder"
        htmlFor="chrome-profile"
        description="The folder under Chrome's User Data, such as Profile 2. chrome://version shows it at the end of Profile Path."
        note={rowError(error)}
      >
        <CommitField
          id="chrome-profile"
          className="settings-field"
          placeholder="Profile 2"
          maxLength={100}
          value={setting.profile}
          disabled={onSave === undefined}
          onEdit={() => setError(null)}
          onCommit={(draft) => {
            const name = chromeProfileName(draft);
            if (name === null) {
              setError(CHROME_PROFILE_REFUSED);
              return;
            }
            if (name !== setting.profile) save({ profile: name });
          }}
        />
      </SettingsRow>
      <SettingsSwitchRow
        label="Agents on this machine can use this Chrome profile"
        description="Turn this on only for a profile the agents here may use. The check below looks for the folder and for Claude in Chrome in it."
        checked={setting.declared}
        disabled={onSave === undefined}
        onChange={(on) => save({ declared: on })}
      />
      <SettingsRow label="Check" description={chromeWorkStatus(check)} />
    </SettingsGroup>
  );
}
