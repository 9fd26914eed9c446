// The vendor's logins across the machines in the limits block: which login the drawn machine is
// on (its card draws that login's freshest reading under the line naming its machines), and one
// more card for each other login, with its machines' names and rows without projection.

import {
  fleetLogins,
  fleetWideName,
  loginMachinesLabel,
  loginMachinesShortened,
  type FleetAccount,
  type LoginGroup,
} from '../../fleet/fleetLogins';
import { asObject } from '../../core/shape';
import { limitWindows, type LimitWindowRow } from '../../usage/limits';
import { resetCountdown } from '../../usage/weeklyNotice';
import { LimitTrack, trackLabel, usedText } from './LimitTrack';
import './limits.css';

export interface BlockLogins {
  /** The login of the drawn machine; null when the fleet holds no reading of the vendor. */
  own: LoginGroup | null;
  others: LoginGroup[];
  /** The fleet's name for the one login all its members are on. */
  fleetName: string | undefined;
}

/** The logins of the vendor when the block has two or more machines to group; else none. */
export function blockLogins(
  fleet: readonly FleetAccount[] | undefined,
  vendor: string,
  machineId: string,
  fleetName: string | undefined,
  members: readonly string[],
): BlockLogins | null {
  if (fleet === undefined || fleet.length < 2) return null;
  const logins = fleetLogins(fleet, vendor);
  // With no machine named the first login is the own one; a drawn machine without a reading has none.
  const own =
    machineId === ''
      ? (logins[0] ?? null)
      : (logins.find((g) => g.machines.some((m) => m.id === machineId)) ?? null);
  return {
    own,
    others: logins.filter((g) => g !== own),
    fleetName: fleetWideName(logins, fleet, fleetName, members),
  };
}

/** The line over a login's bars; the full list of names as its hover text when shortened. */
export function LoginLine({ login, fleetName }: { login: LoginGroup; fleetName?: string }) {
  const names = login.machines.map((m) => m.name);
  const shortened = loginMachinesShortened(names, fleetName);
  return (
    <div className="limits-login-line" title={shortened ? names.join(', ') : undefined}>
      {loginMachinesLabel(names, fleetName)}
    </div>
  );
}

function PlainRow({
  vendorLabel,
  row,
  now,
}: {
  vendorLabel: string;
  row: LimitWindowRow;
  now: number;
}) {
  return (
    <div className="limit-row">
      <div className="limit-row-head">
        <span className="limit-label">{row.label}</span>
        <span className="limit-used">{usedText(row.window)}</span>
        <span className="limit-spacer" />
        {row.window !== undefined && (
          <span className="limit-reset">{resetCountdown(row.window.resets_at, now)}</span>
        )}
      </div>
      <LimitTrack
        label={trackLabel(vendorLabel, row.label, row.window)}
        window={row.window}
        projection={null}
      />
    </div>
  );
}

/** Each other login as a card of its own. */
export function OtherLogins({
  logins,
  vendorLabel,
  now,
  labels = 'block',
}: {
  logins: readonly LoginGroup[];
  vendorLabel: string;
  now: number;
  /** Whose window labels the rows wear: the block's or the sheet's. */
  labels?: 'block' | 'sheet';
}) {
  return (
    <>
      {logins.map((login) => (
        <div className="limits-card limits-login" key={login.key} data-testid="limits-login">
          <LoginLine login={login} />
          {limitWindows(asObject(login.account), labels).map((row) => (
            <PlainRow key={row.id} vendorLabel={vendorLabel} row={row} now={now} />
          ))}
        </div>
      ))}
    </>
  );
}
