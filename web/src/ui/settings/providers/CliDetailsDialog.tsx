// A CLI's details in a dialog: "Status" (sign in, install, the command, Update CLI), "New sessions"
// (this device's defaults) and "Limits and cost". Settings apply as they change; machine settings
// go to the picked machine and are refused without a connection. Across machines a "Machine"
// strip picks whose details show, and the sections are keyed by it, so a press pending on one
// machine never shows on another.

import type { ReactNode } from 'react';
import { DialogShell } from '../../kit/DialogShell';
import { Segmented } from '../../kit/controls';
import { VendorGlyph } from '../../marks/marks';
import { BillingPill } from '../../limits/billing';
import { CostDisplayRows } from '../CostDisplayRows';
import { SettingsGroup } from '../SettingsRow';
import {
  CommandRow,
  DefaultModelRow,
  DefaultPermissionsRow,
  EffortRow,
  ExtraFlagsRow,
  LimitsSourceRow,
  LoginUsageRows,
  ProjectionRow,
  ProviderUpdateRow,
  ShowInPickersRow,
  SignInRow,
} from './cliRows';
import type { CliInstallTarget } from './cliInstall';
import type { ProviderMachineBinding } from './providerMachineApi';

export function DetailsSection({ title, children }: { title: string; children: ReactNode }) {
  return <SettingsGroup title={title}>{children}</SettingsGroup>;
}

/** The head's hint: "{version} on {machine}", else how the CLI stands. */
export function detailsHint(binding: ProviderMachineBinding): string {
  if (binding.catalog?.command?.missing === true) return `not found on ${binding.machineName}`;
  if (binding.version !== undefined) return `${binding.version} on ${binding.machineName}`;
  return binding.catalog?.auth?.signed_in === true ? 'signed in' : 'installed';
}

export function CliDetailsDialog(props: {
  name: string;
  binding: ProviderMachineBinding;
  strip: readonly { id: string; name: string }[];
  onPick: (machineId: string) => void;
  installRows: (target: CliInstallTarget) => ReactNode;
  now: number;
  onClose: () => void;
}) {
  const { binding, name } = props;
  const { vendor, handlers } = binding;
  const signedIn = binding.catalog?.auth?.signed_in === true;
  return (
    <DialogShell
      title={name}
      titleContent={
        <span className="provider-details-title">
          <VendorGlyph vendor={vendor} decorative />
          {name}
        </span>
      }
      hint={
        <span className="provider-details-hint">
          {signedIn && <BillingPill kind="sub" />}
          {detailsHint(binding)}
        </span>
      }
      width="wide"
      scrim="above"
      closable
      onCancel={props.onClose}
    >
      <div className="provider-details" data-vendor={vendor}>
        {props.strip.length >= 2 && (
          <div className="provider-details-strip">
            <Segmented
              label="Machine"
              value={binding.machineId}
              options={props.strip.map((m) => ({ value: m.id, label: m.name }))}
              onChange={props.onPick}
            />
          </div>
        )}
        {!binding.live && (
          <p className="provider-details-stale" role="status">
            {`${binding.machineName} is not connected; this is its last known state.`}
          </p>
        )}
        <div key={binding.machineId} className="provider-details-sections">
          <DetailsSection title="Status">
            <SignInRow vendor={vendor} auth={binding.catalog?.auth} onSignIn={handlers?.signIn} />
            {props.installRows({
              machineId: binding.machineId,
              vendor,
              catalog: binding.rawCatalog,
              missing: binding.catalog?.command?.missing === true,
              install: handlers?.install,
              resolve: handlers?.resolve,
            })}
            <CommandRow
              vendor={vendor}
              value={binding.settings.command}
              onCommit={handlers?.setCommand}
            />
            <ProviderUpdateRow
              vendor={vendor}
              name={name}
              api={binding.update}
              latest={binding.latest}
            />
          </DetailsSection>
          <DetailsSection title="New sessions">
            <ShowInPickersRow vendor={vendor} />
            <DefaultModelRow vendor={vendor} catalog={binding.catalog} />
            <DefaultPermissionsRow vendor={vendor} catalog={binding.catalog} />
            <EffortRow vendor={vendor} />
            <ExtraFlagsRow vendor={vendor} />
          </DetailsSection>
          <DetailsSection title="Limits and cost">
            <LimitsSourceRow account={binding.account} now={props.now} />
            {vendor === 'claude' && (
              <LoginUsageRows
                now={props.now}
                usage={{
                  ...binding.loginUsage,
                  ...(handlers !== null
                    ? { onToggle: handlers.setLoginUsage, onRefresh: handlers.refreshUsage }
                    : {}),
                }}
              />
            )}
            <ProjectionRow />
            <CostDisplayRows
              hideFooter={binding.settings.hideFooter}
              hideSidebar={binding.settings.hideSidebar}
              onChange={handlers?.setCostDisplay}
            />
          </DetailsSection>
        </div>
      </div>
    </DialogShell>
  );
}
