// The strip over a session whose CLI has a newer version out: Update runs the CLI's own updater
// on the machine (stopping idle sessions first when it must ask), Restart session resumes the
// conversation in a new process once the machine already has the newer CLI. An outcome the
// client cannot know is said as unknown, never as success.

import { useState, type ReactNode } from 'react';
import './cliUpdatePill.css';
import { ArrowUpCircle } from 'lucide-react';
import {
  cliUpdateAction,
  compareVersions,
  measuredCliVersion,
  newerCliAvailable,
} from '../releases/versions';
import {
  UPDATE_CLI_BUSY,
  UPDATE_CLI_STOP_AND_UPDATE,
  updateCliFailed,
  updateCliFinished,
  useProviderUpdateState,
  type ProviderUpdateApi,
} from '../settings/providerUpdate';
import { vendorCliLabel } from '../ui/marks/marks';
import { cliActionProblem, refusedOutright } from './cliRestart';
import { ControlError } from '../core/controlError';
import '../ui/kit/button.css';

export const CLI_PILL_UPDATE = 'Update';
export const CLI_PILL_CANCEL = 'Cancel';
export const NO_RESTART_HERE = 'Restart is not available for this session.';
export const RESTART_TITLE_HINT =
  'Resume this conversation in a new CLI process. Other sessions keep running.';
export const UNKNOWN_VERSION =
  'Installed CLI version is unknown. Update checks it before running the installer.';
export const CONNECTION_LOST =
  'Connection lost during the update. Its result is unknown. Check Providers before updating or restarting.';
export const CONNECTION_CHANGED =
  'Connection changed during the update. Its result is unknown. Check Providers before updating again.';

export interface CliUpdatePillProps {
  vendor: string;
  /** The CLI version this session reported. */
  running: string | null;
  /** The newest published version. */
  latest: string | null;
  /** The version the machine last measured installed. */
  installed?: string | null;
  api?: ProviderUpdateApi | null;
  onRestart?: () => void;
  /** Why the session may not restart now. */
  restartRefusal?: string | null;
  restartNote?: string | null;
  restartBlocked?: boolean;
}

/** The note an update press leaves: none when it began, else why or that its outcome is unknown. */
function updateProblem(error: unknown): string {
  if (refusedOutright(error)) return cliActionProblem('Update', error);
  // A time-out is the daemon's silence; any other failure is the connection going.
  if (error instanceof ControlError) return cliActionProblem('Update', error);
  return CONNECTION_LOST;
}

export function CliUpdatePill({
  vendor,
  running,
  latest,
  installed,
  api = null,
  onRestart,
  restartRefusal = null,
  restartNote = null,
  restartBlocked = false,
}: CliUpdatePillProps) {
  const name = vendorCliLabel(vendor);
  const update = useProviderUpdateState(vendor, name, api);
  const [note, setNote] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [pressedFor, setPressedFor] = useState<string | null>(null);
  const available = newerCliAvailable(latest, running);
  if (available === null) return null;
  const action = cliUpdateAction(latest, running, installed);
  const measured = measuredCliVersion(installed);
  const { mine } = update;
  const failed =
    mine?.phase === 'failed' ? updateCliFailed(mine.message, mine.resumed, mine.not_resumed) : null;
  const unknown = note ?? (api?.uncertain === true && !update.busy ? CONNECTION_CHANGED : null);

  const press = () => {
    setConfirming(false);
    setNote(null);
    setPressedFor(available);
    update.press(available).catch((error: unknown) => setNote(updateProblem(error)));
  };

  let lines: (string | null)[];
  let actions: ReactNode = null;
  let live = false;
  if (update.busy) {
    live = true;
    lines = [
      `${update.stopped}${mine?.phase === 'running' && mine.line ? mine.line : UPDATE_CLI_BUSY}`,
    ];
  } else if (action === 'restart') {
    const reason = restartRefusal ?? (onRestart === undefined ? NO_RESTART_HERE : null);
    lines = [
      `Installed CLI last checked: ${measured ?? 'unknown'}. This session runs ${running}.`,
      failed,
      mine?.phase === 'finished' && (mine.not_resumed ?? 0) > 0
        ? `${mine.not_resumed} sessions could not be resumed.`
        : null,
      unknown,
      restartNote,
      restartBlocked ? null : reason,
    ];
    if (!restartBlocked && onRestart !== undefined)
      actions = (
        <button
          type="button"
          className="button"
          title={reason ?? RESTART_TITLE_HINT}
          disabled={reason !== null}
          onClick={onRestart}
        >
          Restart session
        </button>
      );
  } else if (
    mine?.phase === 'finished' &&
    ((mine.cli_version !== undefined &&
      (compareVersions(mine.cli_version, available) ?? -1) >= 0) ||
      (mine.cli_version === undefined && (api?.offered ?? pressedFor) === available))
  ) {
    live = true;
    lines = [
      updateCliFinished(mine.cli_version, mine.resumed, mine.not_resumed) +
        (mine.cli_version !== undefined
          ? ' This session has not reported the newer CLI yet.'
          : ' The installed version could not be confirmed. Check Providers before updating again.'),
    ];
  } else if (confirming && update.offer !== null && !update.disabled) {
    lines = [update.offer];
    actions = (
      <>
        <button type="button" className="button button-primary" onClick={press}>
          {UPDATE_CLI_STOP_AND_UPDATE}
        </button>
        <button type="button" className="button" onClick={() => setConfirming(false)}>
          {CLI_PILL_CANCEL}
        </button>
      </>
    );
  } else {
    lines = [
      `${available} available`,
      measured === null ? UNKNOWN_VERSION : null,
      update.refusal,
      unknown,
      failed,
    ];
    actions = (
      <button
        type="button"
        className="button"
        disabled={update.disabled}
        title={update.refusal ?? update.offer ?? undefined}
        onClick={() => (update.offer !== null ? setConfirming(true) : press())}
      >
        {CLI_PILL_UPDATE}
      </button>
    );
  }
  return (
    <div
      className="cli-pill"
      data-testid="cli-update-pill"
      data-action={action ?? undefined}
      aria-label={`${name} update`}
      role="group"
    >
      <ArrowUpCircle size={14} aria-hidden="true" className="cli-pill-icon" />
      <span className="cli-pill-lines" {...(live ? { role: 'status' } : {})}>
        {lines
          .filter((l): l is string => l !== null && l !== '')
          .map((l, i) => (
            <span key={i} className="cli-pill-line" data-first={i === 0 || undefined}>
              {l}
            </span>
          ))}
      </span>
      {actions !== null && <span className="cli-pill-actions">{actions}</span>}
    </div>
  );
}
