// The New session sheet's notice for a CLI the machine did not find: where it looked, how it
// would install it (only ever after a confirmation that shows the exact command), and a check
// that asks the machine to look again. A result lands only on the notice and vendor it was for.

import { useEffect, useRef, useState } from 'react';
import { ConfirmDialog } from '../ui/kit/DialogShell';
import { vendorCliLabel } from '../ui/marks/marks';
import {
  commandLookedIn,
  installFor,
  manualInstallFor,
  readVendorCatalog,
  type Catalog,
} from './catalog';

export const CHECK_UNSUPPORTED =
  "This machine's daemon is older than the app and can't look for the CLI again. Update it in Settings, Machines; the updated daemon looks for the CLI when it starts.";
export const RUNS_PREFIX = 'Runs: ';
export const INSTALL_BUSY = 'Installing';
export const MANUAL_INSTALL_HINT =
  'Install it by running this in your own PowerShell window, outside Tarvo:';
export const INSTALL_CONFIRM_TITLE = 'Run this installer?';
export const INSTALL_CONFIRM_RUN = 'Run';
export const INSTALL_CONFIRM_LEAD = 'Tarvo opens a new terminal session on the machine and runs:';
export const INSTALL_TYPED_LEAD = 'Tarvo opens a new terminal session on the machine and types:';
export const RUN_IN_SESSION = 'Run in new session';

export interface MissingCommandNoticeProps {
  missing: boolean;
  vendor: string;
  catalogs: Catalog | null | undefined;
  machine: string;
  /** The machine the checks go to: an unsupported answer holds for all its vendors. */
  machineKey: string;
  id?: string;
  onCheckCommand?: (vendor: string) => Promise<unknown>;
  onOpenProviders?: () => void;
  onOpenMachines?: () => void;
  onInstallCommand?: (argv: readonly string[]) => Promise<unknown>;
  onInstallTyped?: (text: string) => Promise<unknown>;
}

type Kind = 'check' | 'install';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function unsupported(error: unknown): boolean {
  return messageOf(error).startsWith('unknown request type');
}

/** A confirmation that runs exactly what was captured at the press. */
export function useInstallConfirm() {
  const [asked, setAsked] = useState<{ lead: string; text: string; run: () => void } | null>(null);
  const dialog =
    asked === null ? null : (
      <ConfirmDialog
        title={INSTALL_CONFIRM_TITLE}
        body={
          <>
            {asked.lead}
            <code className="install-command">{asked.text}</code>
          </>
        }
        confirmLabel={INSTALL_CONFIRM_RUN}
        confirmTone="primary"
        onCancel={() => setAsked(null)}
        onConfirm={() => {
          const run = asked.run;
          setAsked(null);
          run();
        }}
      />
    );
  return { ask: setAsked, dialog };
}

export function MissingCommandNotice(props: MissingCommandNoticeProps) {
  const { missing, vendor, catalogs, machine, machineKey } = props;
  const cli = vendorCliLabel(vendor);
  const install = installFor(catalogs, vendor);
  const manual = manualInstallFor(catalogs, vendor);
  // The newest attempt of each kind, by number; only its result counts.
  const seq = useRef({ check: 0, install: 0 });
  const [pending, setPending] = useState<{ check: boolean; install: boolean }>({
    check: false,
    install: false,
  });
  const [failures, setFailures] = useState<Record<string, { check?: string; install?: string }>>(
    {},
  );
  // Machines whose daemon cannot look again, for as long as the sheet is open.
  const [cannotCheck, setCannotCheck] = useState<ReadonlySet<string>>(new Set());
  const checked = useRef(new Set<string>());
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const { ask, dialog } = useInstallConfirm();

  const attempt = (kind: Kind, run: () => Promise<unknown>, forVendor: string) => {
    const n = ++seq.current[kind];
    setPending((p) => ({ ...p, [kind]: true }));
    setFailures((f) => ({ ...f, [forVendor]: { ...f[forVendor], [kind]: undefined } }));
    const settle = (failure: string | null, noCheck = false) => {
      if (!alive.current || seq.current[kind] !== n) return;
      setPending((p) => ({ ...p, [kind]: false }));
      if (noCheck) setCannotCheck((s) => new Set(s).add(machineKey));
      else if (failure !== null)
        setFailures((f) => ({ ...f, [forVendor]: { ...f[forVendor], [kind]: failure } }));
    };
    run().then(
      () => settle(null),
      (error: unknown) =>
        kind === 'check' && unsupported(error) ? settle(null, true) : settle(messageOf(error)),
    );
  };

  const canCheck = props.onCheckCommand !== undefined && !cannotCheck.has(machineKey);
  const check = () => {
    const run = props.onCheckCommand;
    if (run && canCheck) attempt('check', () => run(vendor), vendor);
  };
  // One check by itself the first time a vendor is shown missing in this opening.
  const autoKey = `${machineKey}\n${vendor}`;
  const latestCheck = useRef(check);
  useEffect(() => {
    latestCheck.current = check;
  });
  useEffect(() => {
    if (!missing || checked.current.has(autoKey)) return;
    checked.current.add(autoKey);
    latestCheck.current();
  }, [missing, autoKey]);

  if (!missing) return dialog;
  const command = readVendorCatalog(catalogs, vendor)?.command ?? { missing: true };
  const failure = failures[vendor];
  const status =
    failure?.install ?? failure?.check ?? (cannotCheck.has(machineKey) ? CHECK_UNSUPPORTED : null);
  const installing = pending.install;
  const runInstall = props.onInstallCommand;
  const typeInstall = props.onInstallTyped;

  return (
    <div className="missing-command" id={props.id}>
      <p className="start-alert" role="alert">
        {`${cli} is not installed on ${machine}. ${commandLookedIn(command, cli)}`}
      </p>
      {install && runInstall && (
        <p className="missing-command-line">
          {RUNS_PREFIX}
          <code className="install-command">{install.text || install.argv.join(' ')}</code>
        </p>
      )}
      {manual !== undefined && (
        <p className="missing-command-line">
          {MANUAL_INSTALL_HINT}
          <code className="install-command">{manual}</code>
        </p>
      )}
      <div className="missing-command-actions">
        {manual !== undefined && (
          <button
            type="button"
            className="button"
            onClick={() => attempt('install', () => navigator.clipboard.writeText(manual), vendor)}
          >
            Copy
          </button>
        )}
        {manual !== undefined && typeInstall && (
          <button
            type="button"
            className="button"
            aria-disabled={installing || undefined}
            onClick={() => {
              if (installing) return;
              const text = manual;
              ask({
                lead: INSTALL_TYPED_LEAD,
                text,
                run: () => attempt('install', () => typeInstall(text), vendor),
              });
            }}
          >
            {installing ? INSTALL_BUSY : RUN_IN_SESSION}
          </button>
        )}
        {install && runInstall && (
          <button
            type="button"
            className="button button-primary"
            aria-disabled={installing || undefined}
            onClick={() => {
              if (installing) return;
              const argv = install.argv;
              ask({
                lead: INSTALL_CONFIRM_LEAD,
                text: install.text || argv.join(' '),
                run: () => attempt('install', () => runInstall(argv), vendor),
              });
            }}
          >
            {installing ? INSTALL_BUSY : 'Install'}
          </button>
        )}
        {props.onOpenProviders && (
          <button type="button" className="button" onClick={props.onOpenProviders}>
            Open Providers settings
          </button>
        )}
        {cannotCheck.has(machineKey) && props.onOpenMachines && (
          <button type="button" className="button" onClick={props.onOpenMachines}>
            Open Machines settings
          </button>
        )}
        {canCheck && (
          <button type="button" className="button" disabled={pending.check} onClick={check}>
            {pending.check ? 'Checking' : 'Check again'}
          </button>
        )}
      </div>
      {status !== null && (
        <p className="missing-command-status" role="status">
          {status}
        </p>
      )}
      {dialog}
    </div>
  );
}
