// What the session view shows when it has no session to show: the first run (no machine to
// show, so it asks for one) and a workspace that holds no session yet.

import { resumeMeta, RUNNING_REASON, type ResumeRow } from '../../agent/resumeCatalog';
import { detectedSummary, type WorkspaceInspect } from '../../core/controlRequester';
import type { InstallOffer } from '../../machines/installDaemon';
import type { DiscoveredMachine } from '../../machines/records';
import { useInstalledVersion } from '../../releases/installedVersion';
import { installLine, type Installer } from '../../releases/installer';
import { DiscoveredMachineRow, useTailnetDiscovery } from '../../pairing/discovery';
import type { PairSheetOpening } from '../../pairing/PairMachineForm';
import { ScanOrEnter } from '../../pairing/scan/ScanOrEnter';
import { deviceFeatures } from '../../core/platform';
import { InstallDaemonAction } from '../machines/InstallDaemonAction';
import { ClientUpdateAction } from '../releases/ClientUpdateAction';
import '../../pairing/pairing.css';
import './firstRun.css';

/** A newer client the update feed offers, and the installer where there is one. */
export interface FirstRunUpdate {
  latest: string;
  installer: Installer | null;
}

/** "Tarvo" and the running version; when the feed is ahead, what the install does or what is newer. */
function VersionFoot({ version, update }: { version: string; update: FirstRunUpdate | null }) {
  // A failed or unpublished install stays on the line, so a press never ends in silence.
  const line = update?.installer ? installLine(update.installer.state) : null;
  return (
    <footer className="first-run-foot" data-testid="first-run-version">
      <span>Tarvo {version}</span>
      {update !== null && (
        <>
          <span className="first-run-update" role="status">
            {line ?? `${update.latest} available`}
          </span>
          {update.installer !== null && <ClientUpdateAction installer={update.installer} />}
        </>
      )}
    </footer>
  );
}

export function FirstRunPane({
  canPair,
  onStartPairing,
  discover = null,
  install = null,
  update = null,
}: {
  /** Whether this build can pair at all. */
  canPair: boolean;
  /** Opens the pairing sheet, filled as asked; absent while there is none to open. */
  onStartPairing?: (opening?: PairSheetOpening) => void;
  /** Searches the tailnet; null where this device cannot. */
  discover?: (() => Promise<DiscoveredMachine[]>) | null;
  /** The daemon install offered as the third option; none where there is none. */
  install?: InstallOffer | null;
  /** A newer client than this one; null while the feed is not ahead or not read. */
  update?: FirstRunUpdate | null;
}) {
  const live = canPair && onStartPairing !== undefined;
  const tailnet = useTailnetDiscovery(discover);
  const version = useInstalledVersion();
  return (
    <section aria-label="Pair a machine" className="first-run">
      <h2>Pair a machine</h2>
      <p>The daemon runs where your code and CLIs live. This client only talks to it.</p>
      {deviceFeatures().qrScan && (
        <ScanOrEnter
          canPair={live}
          onScanned={(text) => onStartPairing?.({ scanned: text })}
          onEnter={({ cameraBlocked }) =>
            onStartPairing?.({ focusCode: true, ...(cameraBlocked ? { cameraBlocked } : {}) })
          }
        />
      )}
      {tailnet.state === 'searching' && (
        <p className="first-run-detail" role="status">
          Looking for daemons on your tailnet
        </p>
      )}
      {tailnet.machines.map((m) => (
        <DiscoveredMachineRow
          key={`${m.host}:${m.port}`}
          machine={m}
          variant="card"
          actionLabel="Pair"
          // A found machine is only an address: the code and the fingerprint check still follow.
          onChoose={
            live && !m.paired
              ? () => onStartPairing({ initial: { host: m.host, port: m.port } })
              : null
          }
        />
      ))}
      <button
        type="button"
        className="first-run-row"
        aria-disabled={!live || undefined}
        onClick={live ? () => onStartPairing() : undefined}
      >
        <span>Paste a pairing link or code</span>
        <span className="first-run-detail">
          {canPair
            ? 'from Pair a device on your computer, or tarvod pair'
            : 'Pairing needs the desktop app'}
        </span>
      </button>
      {install !== null && (
        <InstallDaemonAction api={install.api} blockedReason={install.blockedReason} />
      )}
      {version !== null && <VersionFoot version={version} update={update} />}
    </section>
  );
}

export function EmptyWorkspace({
  workspaceName,
  machineName,
  touch = false,
  inspect = null,
  onStart,
  recent = [],
  onResume,
}: {
  workspaceName: string | null;
  machineName: string;
  /** A touch device: its sessions outlive the app rather than the window. */
  touch?: boolean;
  /** What the workspace's folder carries, when it has been read. */
  inspect?: WorkspaceInspect | null;
  /** Opens the start sheet for this workspace; absent where nothing can be started here. */
  onStart?: (kind: 'agent' | 'terminal') => void;
  /** The workspace's newest past conversations, at most a handful. */
  recent?: readonly ResumeRow[];
  /** Opens the start sheet on one of them. */
  onResume?: (row: ResumeRow) => void;
}) {
  const picked = detectedSummary(inspect);
  return (
    <section aria-label="Empty workspace" className="empty-workspace">
      <h2>Start something in {workspaceName ?? 'this workspace'}</h2>
      <p>
        Sessions run on {machineName} and keep going when you close{' '}
        {touch ? 'the app' : 'this window'}.
      </p>
      {picked !== null && (
        <p className="first-run-detail" data-testid="empty-workspace-inspect">
          Picked up from this folder: {picked}
        </p>
      )}
      {onStart !== undefined && (
        <div className="empty-workspace-actions">
          <button type="button" className="button button-primary" onClick={() => onStart('agent')}>
            New agent
          </button>
          <button type="button" className="button" onClick={() => onStart('terminal')}>
            Terminal
          </button>
        </div>
      )}
      {recent.length > 0 && onResume !== undefined && (
        <section className="empty-workspace-recent" aria-label="Recent in this workspace">
          <h3>Recent in this workspace</h3>
          <ul>
            {recent.map((row) => (
              <li key={row.sessionId}>
                <span className="empty-workspace-recent-text">
                  <span className="empty-workspace-recent-title">{row.title}</span>
                  <span className="first-run-detail">{resumeMeta(row, true)}</span>
                </span>
                <button
                  type="button"
                  className="button"
                  disabled={row.running}
                  aria-label={
                    row.running ? `Resume ${row.title}: ${RUNNING_REASON}` : `Resume ${row.title}`
                  }
                  onClick={() => onResume(row)}
                >
                  Resume
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </section>
  );
}
