// Installing a missing CLI from its details: the machine's installer, only after the confirm that
// shows the exact command, run in a new terminal; a manual one to copy (this page types into no
// session); and "Check again", which
// asks the machine to look for the CLI once more. The attempts live with the page, so a dialog
// reopened still shows an install on its way, and one install runs for the whole page at a time.

import { useState, type ReactNode } from 'react';
import { installFor, manualInstallFor, type Catalog } from '../../../agent/catalog';
import {
  INSTALL_BUSY,
  INSTALL_CONFIRM_LEAD,
  MANUAL_INSTALL_HINT,
  RUNS_PREFIX,
  useInstallConfirm,
} from '../../../agent/MissingCommandNotice';
import { SettingsRow } from '../SettingsRow';

export const ANOTHER_INSTALL = 'Another install is running.';
export const COPY_INSTALL_HINT = 'Run this on the machine to install it:';
export const CHECK_AGAIN_HELP =
  'Asks the machine to look for the CLI again, on its PATH and in your interactive shell.';

export interface CliInstallTarget {
  machineId: string;
  vendor: string;
  catalog: Catalog | null | undefined;
  missing: boolean;
  install?: (argv: readonly string[]) => Promise<unknown>;
  resolve?: () => Promise<unknown>;
}

type Attempt = { kind: 'install' | 'check'; running: boolean; failure: string | null };

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useCliInstall(): {
  rowsFor: (target: CliInstallTarget) => ReactNode;
  dialog: ReactNode;
} {
  const { ask, dialog } = useInstallConfirm();
  const [attempts, setAttempts] = useState<Readonly<Record<string, Attempt>>>({});
  const keyOf = (t: CliInstallTarget, kind: Attempt['kind']) =>
    `${t.machineId}\n${t.vendor}\n${kind}`;
  const installing = Object.entries(attempts).find(
    ([k, a]) => a.running && k.endsWith('\ninstall'),
  );
  const run = (key: string, kind: Attempt['kind'], task: () => Promise<unknown>) => {
    setAttempts((all) => ({ ...all, [key]: { kind, running: true, failure: null } }));
    task().then(
      () => setAttempts((all) => ({ ...all, [key]: { kind, running: false, failure: null } })),
      (error: unknown) =>
        setAttempts((all) => ({
          ...all,
          [key]: { kind, running: false, failure: messageOf(error) },
        })),
    );
  };
  const rowsFor = (t: CliInstallTarget): ReactNode => {
    if (!t.missing) return null;
    const installKey = keyOf(t, 'install');
    const checkKey = keyOf(t, 'check');
    const mine = attempts[installKey];
    const check = attempts[checkKey];
    const installer = installFor(t.catalog, t.vendor);
    const manual = manualInstallFor(t.catalog, t.vendor);
    const installText = installer === undefined ? '' : installer.text || installer.argv.join(' ');
    const other = installing !== undefined && installing[0] !== installKey;
    const { install, resolve } = t;
    return (
      <>
        {installer !== undefined && install === undefined && (
          <SettingsRow
            label="Install CLI"
            description={
              <>
                {COPY_INSTALL_HINT} <code className="install-command">{installText}</code>
              </>
            }
          >
            <button
              type="button"
              className="button"
              onClick={() => void navigator.clipboard.writeText(installText).catch(() => {})}
            >
              Copy
            </button>
          </SettingsRow>
        )}
        {installer !== undefined && install !== undefined && (
          <SettingsRow
            label="Install CLI"
            description={
              <>
                {RUNS_PREFIX}
                <code className="install-command">
                  {installer.text || installer.argv.join(' ')}
                </code>
              </>
            }
            note={
              mine?.failure ? (
                <span className="provider-refusal" role="alert">
                  {mine.failure}
                </span>
              ) : other ? (
                <span className="provider-update-note">{ANOTHER_INSTALL}</span>
              ) : undefined
            }
          >
            <button
              type="button"
              className="button button-primary"
              disabled={mine?.running === true}
              aria-disabled={other || undefined}
              title={other ? ANOTHER_INSTALL : undefined}
              onClick={() => {
                if (other || mine?.running === true) return;
                const argv = installer.argv;
                ask({
                  lead: INSTALL_CONFIRM_LEAD,
                  text: installer.text || argv.join(' '),
                  run: () => run(installKey, 'install', () => install(argv)),
                });
              }}
            >
              {mine?.running === true ? INSTALL_BUSY : 'Install'}
            </button>
          </SettingsRow>
        )}
        {manual !== undefined && (
          <SettingsRow
            label="Install CLI"
            description={
              <>
                {MANUAL_INSTALL_HINT} <code className="install-command">{manual}</code>
              </>
            }
          >
            <button
              type="button"
              className="button"
              onClick={() => void navigator.clipboard.writeText(manual).catch(() => {})}
            >
              Copy
            </button>
          </SettingsRow>
        )}
        {resolve !== undefined && (
          <SettingsRow
            label="Check again"
            description={CHECK_AGAIN_HELP}
            note={
              check?.failure ? (
                <span className="provider-refusal" role="alert">
                  {check.failure}
                </span>
              ) : undefined
            }
          >
            <button
              type="button"
              className="button"
              disabled={check?.running === true}
              onClick={() => run(checkKey, 'check', resolve)}
            >
              {check?.running === true ? 'Checking' : 'Check again'}
            </button>
          </SettingsRow>
        )}
      </>
    );
  };
  return { rowsFor, dialog };
}
