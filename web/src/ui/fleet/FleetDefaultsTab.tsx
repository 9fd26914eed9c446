// The Fleet defaults tab of Settings > Machines: every default the fleet record holds, each with
// its editor and a line naming the machines that keep their own value, and the way to the sheet
// of every default against every paired machine.

import { useState } from 'react';
import { useDefaultSave, type DefaultWrite } from '../../fleet/fleetDefaultHooks';
import { ownLine, type DefaultRow, type DefaultsCard } from '../../fleet/fleetDefaults';
import { useFleetDefaultsInput, type DefaultsListRow } from '../../fleet/fleetDefaultsInput';
import { defaultsSummary, showAllDefaults } from '../../machines/fleetWords';
import type { MachinePages } from '../../settings/machinePages';
import { SettingsGroup, SettingsRow } from '../settings/SettingsRow';
import { FleetDefaultEditor } from './FleetDefaultEditor';
import { FleetDefaultsSheet } from './FleetDefaultsSheet';
import './fleet.css';
import './fleetDefaults.css';

export const DEFAULTS_TAB_LABEL = 'Fleet defaults';
export const DEFAULTS_INTRO =
  "Every machine in the fleet starts from these. A machine's own value stays until you pick Use fleet default on its page.";
export const NO_DEFAULTS = 'No fleet defaults yet.';

export interface FleetDefaultsProps {
  compact: boolean;
  rows: readonly DefaultsListRow[];
  pages: MachinePages;
  now: number;
  /** The fleet page's cards by client id, when it draws them. */
  cards?: Readonly<Record<string, DefaultsCard>>;
}

/** One default's row; the sheet's row uses the same save. */
export function FleetDefaultRow(props: {
  row: DefaultRow;
  write: DefaultWrite;
  nameOf: (id: string) => string;
  disabled: boolean;
}) {
  const save = useDefaultSave(props.row, props.write, props.nameOf, props.disabled);
  const own = ownLine(props.row);
  const lines = [
    own === '' ? null : (
      <span key="own" className="fleet-card-muted">
        {own}
      </span>
    ),
    save.error === null ? null : (
      <span key="error" className="fleet-source-error" role="alert">
        {save.error}
      </span>
    ),
    save.notice === null ? null : (
      <span key="notice" className="fleet-card-warning">
        {save.notice}
      </span>
    ),
  ].filter((l) => l !== null);
  return (
    <SettingsRow
      label={props.row.spec.label}
      note={lines.length === 0 ? undefined : <span className="fleet-default-note">{lines}</span>}
    >
      <FleetDefaultEditor save={save} disabled={props.disabled} />
    </SettingsRow>
  );
}

export function FleetDefaultsTab(props: FleetDefaultsProps) {
  const input = useFleetDefaultsInput(props.rows, props.pages, props.cards);
  const [sheet, setSheet] = useState(false);
  const { view } = input;
  const disabled = input.disabledReason !== null;
  return (
    <div className="fleet-defaults" data-testid="fleet-defaults">
      <p className="settings-group-description">{DEFAULTS_INTRO}</p>
      {view.total === 0 ? (
        <p className="machine-note">{NO_DEFAULTS}</p>
      ) : (
        <>
          {input.disabledReason !== null && (
            <p className="fleet-card-warning">{input.disabledReason}</p>
          )}
          <div className="fleet-defaults-summary">
            <span>{defaultsSummary(view.total, view.overridden)}</span>
            <button type="button" className="fleet-link" onClick={() => setSheet(true)}>
              {showAllDefaults()}
            </button>
          </div>
          {view.groups.map((group) => (
            <SettingsGroup key={group.group} title={group.group}>
              {group.rows.map((row) => (
                <FleetDefaultRow
                  key={row.spec.key}
                  row={row}
                  write={input.write}
                  nameOf={input.nameOf}
                  disabled={disabled}
                />
              ))}
            </SettingsGroup>
          ))}
        </>
      )}
      {sheet && (
        <FleetDefaultsSheet
          compact={props.compact}
          input={input}
          now={props.now}
          onClose={() => setSheet(false)}
        />
      )}
    </div>
  );
}
