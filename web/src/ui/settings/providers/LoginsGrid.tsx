// Every CLI against every machine with the one action a cell needs: sign in for Claude and Codex,
// install (which opens the CLI's details on that machine), or the details. A table on the
// desktop; on the phone one card per machine that folds to a line when nothing needs the person.

import { useState } from 'react';
import {
  cellNeedsYou,
  loginsMachines,
  loginsSummary,
  type ProviderAcrossRow,
  type ProviderCell,
  type ProvidersView,
} from './providersAcross';

export const LOGINS_NOTE =
  "Each machine keeps its own login, made with the CLI's own sign-in. Tarvo only asks the CLI whether it is signed in and with which account, and shows that address shortened: it never reads, copies or moves a login.";
export const OTHER_ACCOUNT_HINT =
  'Signed in with another account than this CLI on your other machines';

export interface LoginsGridProps {
  view: ProvidersView;
  compact?: boolean;
  /** Opens the CLI's own sign-in on that machine; absent where none can run. */
  signIn?: (machineId: string, vendor: string) => Promise<unknown>;
  /** Whether a machine grants terminals; Sign in is offered only where it does. */
  terminal?: (machineId: string) => boolean;
  onOpen: (vendor: string, machineId: string) => void;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function LoginCell(props: {
  row: ProviderAcrossRow;
  cell: ProviderCell;
  signIn?: LoginsGridProps['signIn'];
  terminal?: LoginsGridProps['terminal'];
  onOpen: LoginsGridProps['onOpen'];
}) {
  const { row, cell } = props;
  const [failure, setFailure] = useState<string | null>(null);
  const open = () => props.onOpen(row.vendor, cell.machineId);
  if (cell.reach === 'stale')
    return (
      <div className="login-cell" data-dot="off">
        <span className="login-word">Not connected</span>
        {cell.signIn === 'in' && <span className="login-sub">Signed in when last seen</span>}
      </div>
    );
  if (cell.installed === 'missing')
    return (
      <div className="login-cell" data-dot="attention">
        <span className="login-word">Not installed</span>
        <button
          type="button"
          className="button button-small"
          aria-label={`Install ${row.name} on ${cell.machineName}`}
          onClick={open}
        >
          Install
        </button>
      </div>
    );
  if (cell.signIn === 'out') {
    const { signIn } = props;
    const canSign =
      signIn !== undefined &&
      cell.canSignIn === true &&
      props.terminal?.(cell.machineId) !== false &&
      (row.vendor === 'claude' || row.vendor === 'codex');
    return (
      <div className="login-cell" data-dot="attention">
        <span className="login-word">Signed out</span>
        {canSign ? (
          <button
            type="button"
            className="button button-small button-primary"
            aria-label={`Sign in to ${row.name} on ${cell.machineName}`}
            onClick={() => {
              setFailure(null);
              signIn(cell.machineId, row.vendor).catch((error: unknown) =>
                setFailure(messageOf(error)),
              );
            }}
          >
            Sign in
          </button>
        ) : (
          <button
            type="button"
            className="button button-small"
            aria-label={`Details of ${row.name} on ${cell.machineName}`}
            onClick={open}
          >
            Details
          </button>
        )}
        {failure !== null && (
          <span className="provider-refusal" role="alert">
            {`Could not open a terminal: ${failure}`}
          </span>
        )}
      </div>
    );
  }
  if (cell.signIn === 'in')
    return (
      <div className="login-cell" data-dot="ok">
        <span className="login-word">Signed in</span>
        {cell.account !== undefined && <span className="login-sub">{cell.account}</span>}
        {cell.plan !== undefined && <span className="login-sub">{cell.plan}</span>}
        {cell.otherAccount && (
          <span className="pill login-other" title={OTHER_ACCOUNT_HINT}>
            other account
          </span>
        )}
      </div>
    );
  return (
    <div className="login-cell" data-dot="ok">
      <span className="login-word">Installed</span>
    </div>
  );
}

function cellFor(row: ProviderAcrossRow, machineId: string): ProviderCell | undefined {
  return row.cells.find((c) => c.machineId === machineId);
}

/** A phone card's folded line, or null when something on the machine needs the person. */
function foldedLine(view: ProvidersView, machineId: string): string | null {
  const cells = view.rows.map((r) => cellFor(r, machineId)).filter((c) => c !== undefined);
  if (cells.some(cellNeedsYou)) return null;
  if (cells.every((c) => c.reach === 'stale')) return 'Not connected';
  if (cells.every((c) => c.signIn === 'in')) return 'All signed in';
  return 'Nothing needs you';
}

export function LoginsGrid(props: LoginsGridProps) {
  const { view } = props;
  const machines = loginsMachines(view);
  if (machines.length === 0) return null;
  const summary = loginsSummary(view);
  return (
    <section className="settings-group logins-grid" aria-labelledby="logins-grid-title">
      <h3 className="settings-group-title" id="logins-grid-title">
        Logins
      </h3>
      <p className="logins-summary" role="status">
        {summary ?? ''}
      </p>
      {props.compact ? (
        <ul className="logins-cards">
          {machines.map((m) => {
            const folded = foldedLine(view, m.id);
            return (
              <li key={m.id} className="logins-card">
                <span className="logins-card-name">{m.name}</span>
                {folded !== null ? (
                  <span className="login-sub">{folded}</span>
                ) : (
                  view.rows.map((row) => {
                    const cell = cellFor(row, m.id);
                    return cell === undefined ? null : (
                      <div key={row.vendor} className="logins-card-row">
                        <span className="logins-cli">{row.name}</span>
                        <LoginCell
                          row={row}
                          cell={cell}
                          signIn={props.signIn}
                          terminal={props.terminal}
                          onOpen={props.onOpen}
                        />
                      </div>
                    );
                  })
                )}
              </li>
            );
          })}
        </ul>
      ) : (
        <table className="logins-table">
          <thead>
            <tr>
              <th scope="col">CLI</th>
              {machines.map((m) => (
                <th key={m.id} scope="col">
                  {m.name}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {view.rows.map((row) => (
              <tr key={row.vendor}>
                <th scope="row">{row.name}</th>
                {machines.map((m) => {
                  const cell = cellFor(row, m.id);
                  return (
                    <td key={m.id}>
                      {cell === undefined ? (
                        <span className="login-sub">Not on this machine</span>
                      ) : (
                        <LoginCell
                          row={row}
                          cell={cell}
                          signIn={props.signIn}
                          terminal={props.terminal}
                          onOpen={props.onOpen}
                        />
                      )}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p className="settings-group-description">{LOGINS_NOTE}</p>
    </section>
  );
}
