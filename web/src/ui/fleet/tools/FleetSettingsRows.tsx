// "Settings" under the fleet's tools on Settings > Machines: each shared permission list and the
// environment names, with one line per member saying how it stands there. A list is shared again
// or narrowed from the Extensions page, and an allow list is approved on each machine's own page,
// so these rows only read.

import { useMemo } from 'react';
import { shownText } from '../../../fleet/capHooks';
import {
  memberLinePhrase,
  memberLineTone,
  settingsRowLine,
} from '../../../settings/share/settingsLines';
import { readSettingsValue, type SettingsList } from '../../../settings/share/settingsShare';
import {
  fleetSettingsRows,
  readSettingsValues,
  useSettingsDigest,
  type SettingsMember,
} from '../../../settings/share/sharedSettings';
import type { FieldStamp } from '../../../records/stamps';
import './fleetTools.css';
import './fleetSettings.css';

const toneClass = { ok: 'fleet-tool-ok', warn: 'fleet-tool-warn', muted: 'fleet-tool-muted' };

type Fields = Readonly<Record<string, FieldStamp>>;

/** The rules digests of the record's three permission lists; null while not computed. */
export function useRecordSettingsDigests(
  fields: Fields,
): Partial<Record<SettingsList, string | null>> {
  const deny = useMemo(() => readSettingsValue(fields, 'deny')?.items ?? null, [fields]);
  const ask = useMemo(() => readSettingsValue(fields, 'ask')?.items ?? null, [fields]);
  const allow = useMemo(() => readSettingsValue(fields, 'allow')?.items ?? null, [fields]);
  const d = useSettingsDigest(deny);
  const k = useSettingsDigest(ask);
  const a = useSettingsDigest(allow);
  return useMemo(() => ({ deny: d, ask: k, allow: a }), [d, k, a]);
}

/** Whether the record shares any permission list or environment names. */
export const hasSharedSettings = (fields: Fields): boolean => readSettingsValues(fields).length > 0;

export interface FleetSettingsRowsProps {
  record: { fields: Fields };
  members: readonly SettingsMember[];
}

export function FleetSettingsRows(props: FleetSettingsRowsProps) {
  const { fields } = props.record;
  const digests = useRecordSettingsDigests(fields);
  const rows = useMemo(
    () => fleetSettingsRows(fields, props.members, digests),
    [fields, props.members, digests],
  );
  if (rows.length === 0) return null;
  return (
    <div className="fleet-settings" aria-labelledby="fleet-settings-title">
      <h4 className="fleet-tool-subhead" id="fleet-settings-title">
        Settings
      </h4>
      <ul className="fleet-tool-rows">
        {rows.map((row) => (
          <li key={row.list} className="fleet-tool-row" aria-label={settingsRowLine(row.value)}>
            <p className="fleet-tool-state fleet-tool-strong">{settingsRowLine(row.value)}</p>
            {row.lines.map((line) => (
              <p
                key={line.machineId}
                className={`fleet-tool-state ${toneClass[memberLineTone(line)]}`}
              >
                <bdi>{shownText(line.name)}</bdi> · {memberLinePhrase(line)}
              </p>
            ))}
          </li>
        ))}
      </ul>
    </div>
  );
}
