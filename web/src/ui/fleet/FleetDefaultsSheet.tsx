// "Show all fleet defaults": every default against every paired machine, this computer first,
// then the members, then the machines outside the fleet; a cell says whether the machine follows
// the default, keeps its own value (with the way back), is not known or is outside. On the
// compact layout the same cells are a disclosure list per setting.

import { useMemo, useState } from 'react';
import { useDefaultSave, type DefaultWrite } from '../../fleet/fleetDefaultHooks';
import {
  filterMatrix,
  fleetMatrix,
  unknownCellLine,
  type MatrixCell,
  type MatrixColumn,
  type MatrixFilter,
  type MatrixGroup,
  type MatrixRow,
} from '../../fleet/fleetDefaults';
import type { FleetDefaultsInput } from '../../fleet/fleetDefaultsInput';
import {
  allCount,
  allDefaultsLine,
  allDefaultsTitle,
  connectedNow,
  fleetDefaultColumn,
  lastKnown,
  overriddenCount,
  settingColumn,
  useFleetDefaultOn as fleetDefaultOnWords,
} from '../../machines/fleetWords';
import { DialogShell } from '../kit/DialogShell';
import { Segmented } from '../kit/controls';
import { FleetDefaultEditor } from './FleetDefaultEditor';
import { ItsOwnLabel, ThisComputerChip, UseDefaultLink } from './SettingSource';
import './fleet.css';
import './fleetDefaults.css';

export const FILTER_LABEL = 'Which fleet defaults to show';

interface Shared {
  write: DefaultWrite;
  nameOf: (id: string) => string;
  disabled: boolean;
}

function DefaultCellEditor(props: Shared & { row: MatrixRow }) {
  const save = useDefaultSave(props.row.row, props.write, props.nameOf, props.disabled);
  return (
    <>
      <FleetDefaultEditor save={save} disabled={props.disabled} />
      {save.error !== null && (
        <span className="fleet-source-error" role="alert">
          {save.error}
        </span>
      )}
      {save.notice !== null && <span className="fleet-card-warning">{save.notice}</span>}
    </>
  );
}

function CellView({ cell, row }: { cell: MatrixCell; row: MatrixRow }) {
  const label = row.row.spec.label;
  if (cell.kind === 'own') {
    const member = cell.column.member;
    const onUse = member.useFleetDefault;
    const key = row.row.spec.key;
    return (
      <span className="fleet-cell-own">
        <span>{cell.words}</span>
        <ItsOwnLabel lastKnown={cell.stale ? lastKnown() : undefined} />
        <UseDefaultLink
          name={`${fleetDefaultOnWords(cell.column.name)}: ${label}`}
          blocked={member.useBlocked ?? null}
          onUse={onUse === undefined ? undefined : () => onUse(key)}
        />
      </span>
    );
  }
  return (
    <span
      className={cell.kind === 'follows' ? undefined : 'fleet-card-muted'}
      data-cell={cell.kind}
    >
      {cell.words}
    </span>
  );
}

function ColumnHead({ column }: { column: MatrixColumn }) {
  return (
    <th scope="col" className="fleet-matrix-head">
      <span className="fleet-name">{column.name}</span>
      {column.thisComputer && <ThisComputerChip />}
      {column.inFleet && column.connected && (
        <span className="fleet-connected">
          <span className="fleet-dot" aria-hidden="true" />
          {connectedNow()}
        </span>
      )}
      {column.lines.map((line) => (
        <span
          key={line.text}
          className={line.tone === 'warn' ? 'fleet-card-warning' : 'fleet-card-muted'}
        >
          {line.text}
        </span>
      ))}
    </th>
  );
}

function MatrixTable(props: Shared & { columns: MatrixColumn[]; groups: MatrixGroup[] }) {
  return (
    <div className="fleet-matrix-scroll">
      <table className="fleet-matrix">
        <thead>
          <tr>
            <th scope="col">{settingColumn()}</th>
            <th scope="col">{fleetDefaultColumn()}</th>
            {props.columns.map((c) => (
              <ColumnHead key={c.id} column={c} />
            ))}
          </tr>
        </thead>
        {props.groups.map((group) => (
          <tbody key={group.group}>
            <tr>
              <th
                scope="rowgroup"
                colSpan={props.columns.length + 2}
                className="fleet-matrix-group"
              >
                {group.group}
              </th>
            </tr>
            {group.rows.map((row) => (
              <tr key={row.row.spec.key}>
                <th scope="row">{row.row.spec.label}</th>
                <td>
                  <DefaultCellEditor {...props} row={row} />
                </td>
                {row.cells.map((cell) => (
                  <td key={cell.column.id}>
                    <CellView cell={cell} row={row} />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        ))}
      </table>
    </div>
  );
}

/** The sheet on the compact layout: one disclosure per setting. */
export function FleetDefaultsPhoneList(props: Shared & { groups: MatrixGroup[] }) {
  return (
    <div className="fleet-phone-list">
      {props.groups.map((group) => (
        <section key={group.group} className="fleet-phone-group">
          <h3 className="settings-group-title">{group.group}</h3>
          {group.rows.map((row) => (
            <details key={row.row.spec.key} className="fleet-phone-setting">
              <summary>{row.row.spec.label}</summary>
              <div className="fleet-phone-line">
                <span className="fleet-phone-machine">{fleetDefaultColumn()}</span>
                <DefaultCellEditor {...props} row={row} />
              </div>
              {row.cells.map((cell) => (
                <div key={cell.column.id} className="fleet-phone-line">
                  <span className="fleet-phone-machine">{cell.column.name}</span>
                  {cell.kind === 'unknown' ? (
                    <span className="fleet-card-muted">{unknownCellLine(cell.column)}</span>
                  ) : (
                    <CellView cell={cell} row={row} />
                  )}
                </div>
              ))}
            </details>
          ))}
        </section>
      ))}
    </div>
  );
}

export function FleetDefaultsSheet(props: {
  compact: boolean;
  input: FleetDefaultsInput;
  now: number;
  onClose: () => void;
}) {
  const { input } = props;
  const [filter, setFilter] = useState<MatrixFilter>('all');
  const matrix = useMemo(
    () => fleetMatrix(input.view, input.members, props.now),
    [input.view, input.members, props.now],
  );
  const shown = filterMatrix(matrix.groups, filter);
  const { total, overridden } = input.view;
  const shared: Shared = {
    write: input.write,
    nameOf: input.nameOf,
    disabled: input.disabledReason !== null,
  };
  return (
    <DialogShell
      title={allDefaultsTitle()}
      hint={allDefaultsLine(input.fleetName, total, overridden)}
      closable
      scrim="base"
      width="wide"
      presentation={props.compact ? 'sheet' : undefined}
      onScrimPress={props.onClose}
      onCancel={props.onClose}
    >
      <div className="fleet-defaults-sheet">
        <Segmented
          label={FILTER_LABEL}
          value={filter}
          options={[
            { value: 'all', label: allCount(total) },
            { value: 'overridden', label: overriddenCount(overridden) },
          ]}
          onChange={setFilter}
        />
        {input.disabledReason !== null && (
          <p className="fleet-card-warning">{input.disabledReason}</p>
        )}
        {shown.empty !== null ? (
          <p className="machine-note">{shown.empty}</p>
        ) : props.compact ? (
          <FleetDefaultsPhoneList {...shared} groups={shown.groups} />
        ) : (
          <MatrixTable {...shared} columns={matrix.columns} groups={shown.groups} />
        )}
      </div>
    </DialogShell>
  );
}
