// The Chrome bridge dialog: for one machine, decides the daemon address the bridge may point at,
// runs the native set-up and tells the person which folder to load in Chrome.
import { useEffect, useRef, useState } from 'react';
import { capabilities } from '../../core/platform';
import { writeText } from '../../core/clipboard';
import { readMachineList } from '../../machines/records';
import {
  hasLocalDaemonPlatform,
  isWindowsDesktopClient,
  localEndpoints,
} from '../../machines/registry';
import { detectTransport, type MachineTransport } from '../../machines/transport';
import { DialogShell } from '../kit/DialogShell';
import type { ClientDialogProps } from '../palette/clientDialogs';
import {
  type BridgeMachine,
  type ChromeBridgeSetup,
  SETUP_COMMAND,
  bridgeAddress,
  readChromeBridgeSetup,
} from './chromeBridge';
import '../kit/controls.css';
import '../sessionActions/sessionDialogs.css';
import './chromeBridge.css';

export const DESKTOP_ONLY = 'Setting up on this computer runs in the Tarvo desktop app.';
export const REMOTE_MACHINE = 'The Chrome bridge works only with a daemon on this computer.';
const REFUSED = 'The request was refused.';

type CopyResult = 'copied' | 'failed' | null;

function rejectionText(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message !== '') return error.message;
  return REFUSED;
}

async function lookUpMachine(
  machineId: string,
  transport: MachineTransport | null,
): Promise<BridgeMachine | null> {
  const local = localEndpoints(isWindowsDesktopClient(true), hasLocalDaemonPlatform()).find(
    (endpoint) => endpoint.machine.id === machineId,
  );
  if (local !== undefined) return local.machine;
  if (transport === null) return null;
  try {
    const machines = readMachineList(await transport.invoke('list_machines'));
    return machines.find((machine) => machine.id === machineId) ?? null;
  } catch {
    return null;
  }
}

export interface ChromeBridgeDialogProps extends Pick<ClientDialogProps, 'machineId' | 'onClose'> {
  /** The shell's command channel; found on the page when not given. */
  transport?: MachineTransport | null;
  /** Whether this platform can set the bridge up; the platform's capability when not given. */
  desktop?: boolean;
}

export function ChromeBridgeDialog(props: ChromeBridgeDialogProps) {
  const desktop = props.desktop ?? capabilities().chromeBridge;
  const [transport] = useState(() =>
    props.transport !== undefined ? props.transport : detectTransport(),
  );
  // The last lookup's answer with the machine it was for; another machine reads as unknown.
  const [looked, setLooked] = useState<{ id: string; machine: BridgeMachine | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [setup, setSetup] = useState<ChromeBridgeSetup | null>(null);
  const [copy, setCopy] = useState<CopyResult>(null);
  const busyRef = useRef(false);
  const closeButton = useRef<HTMLButtonElement>(null);
  const setupButton = useRef<HTMLButtonElement>(null);
  const { machineId } = props;
  const machine = looked !== null && looked.id === machineId ? looked.machine : undefined;

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    void lookUpMachine(machineId, transport).then((found) => {
      if (live) setLooked({ id: machineId, machine: found });
    });
    return () => {
      live = false;
    };
  }, [desktop, machineId, transport]);

  const address = bridgeAddress(machine);
  const refusal = !desktop
    ? DESKTOP_ONLY
    : machine !== undefined && address === null
      ? REMOTE_MACHINE
      : null;

  // The lookup decides where the focus belongs: the setup button is disabled until it ends.
  const settled = machine !== undefined || !desktop;
  useEffect(() => {
    if (!settled) return;
    (refusal !== null ? closeButton : setupButton).current?.focus();
  }, [settled, refusal]);

  const press = () => {
    if (address === null || busyRef.current || transport === null) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setCopy(null);
    transport
      .invoke(SETUP_COMMAND, { args: { daemonAddr: address } })
      .then((answer) => {
        const read = readChromeBridgeSetup(answer);
        if (read === null) setError(REFUSED);
        else setSetup(read);
      })
      .catch((rejected: unknown) => setError(rejectionText(rejected)))
      .finally(() => {
        busyRef.current = false;
        setBusy(false);
      });
  };

  const copyPath = () => {
    if (setup === null) return;
    void writeText(setup.extensionPath).then((ok) => setCopy(ok ? 'copied' : 'failed'));
  };

  return (
    <DialogShell
      title="Chrome bridge"
      width="regular"
      scrim="base"
      closable
      closeDisabled={busy}
      focusRef={refusal !== null ? closeButton : setupButton}
      onCancel={props.onClose}
    >
      <div className="chrome-bridge">
        <p className="dialog-body">
          Lets agents log in to websites for you: Tarvo logs in on its own and hands the session to
          your Chrome, so the agent never sees the password.
        </p>
        {refusal !== null && <p className="chrome-bridge-refusal">{refusal}</p>}
        {setup !== null && (
          <ol className="chrome-bridge-steps">
            <li>1. Open chrome://extensions in Chrome.</li>
            <li>2. Turn on Developer mode (top right).</li>
            <li>
              3. Press Load unpacked and choose this folder:
              <div className="chrome-bridge-folder">
                <label className="dialog-field">
                  <span className="dialog-field-label">Extension folder</span>
                  <input
                    className="field dialog-input chrome-bridge-path"
                    readOnly
                    value={setup.extensionPath}
                    onFocus={(event) => event.currentTarget.select()}
                  />
                </label>
                <button type="button" className="button" onClick={copyPath}>
                  Copy
                </button>
              </div>
              <span className="chrome-bridge-copy" role="status" aria-live="polite">
                {copy === 'copied' ? 'Copied' : copy === 'failed' ? 'Couldn’t copy' : ''}
              </span>
            </li>
            <li>
              4. Come back here: the Browser tool shows Chrome bridge connected when it works.
            </li>
            <li className="chrome-bridge-note">
              Run Set up on this computer again after an Tarvo update to refresh the extension.
            </li>
          </ol>
        )}
        {error !== null && (
          <p className="dialog-field-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button
            ref={closeButton}
            type="button"
            className="button"
            disabled={busy}
            onClick={props.onClose}
          >
            Close
          </button>
          {refusal === null && (
            <button
              ref={setupButton}
              type="button"
              className="button button-primary"
              disabled={busy || address === null}
              onClick={press}
            >
              {busy ? 'Setting up' : 'Set up on this computer'}
            </button>
          )}
        </div>
      </div>
    </DialogShell>
  );
}
