// The "Add connection" sheet: where a person adds a machine to this client, by a pasted pairing
// link, a daemon found on the tailnet, a local daemon they removed, or any host, port and
// one-time code. On success it shows the CA fingerprint the host pinned, as words and hex, for
// the person to compare with what `tarvod pair` printed there.

import {
  type ClipboardEvent,
  type KeyboardEvent,
  useCallback,
  useEffect,
  useId,
  useRef,
  useState,
} from 'react';
import { deviceFeatures } from '../core/platform';
import type { InstallOffer } from '../machines/installDaemon';
import type { DiscoveredMachine, Machine } from '../machines/records';
import type { PairInput } from '../machines/registry';
import { DialogShell } from '../ui/kit/DialogShell';
import { DesktopGlyph, PasteGlyph, SearchAgainGlyph, ShieldGlyph } from '../ui/kit/glyphs';
import { foreignText } from '../core/text';
import { localDeviceName } from './deviceName';
import { DiscoveredMachineRow, useTailnetDiscovery } from './discovery';
import { fingerprintsMatch } from './fingerprintWords';
import { FingerprintWordsBlock } from './FingerprintWordsBlock';
import {
  EXPIRED_MESSAGE,
  HOST_HINT,
  isTailscaleHost,
  MANUAL_CODE_HINT,
  PAIRING_CODE_LENGTH,
  PORT_HINT,
  portNumber,
  validatePairInput,
} from './pairForm';
import {
  CODE_REFUSED_MESSAGE,
  pairErrorFrom,
  pairFailureMessage,
  PAIR_A_DEVICE_PATH,
} from './pairErrors';
import { codeDigitsFrom, formatRemaining, looksLikePairUri } from './pairUri';
import { UseAllMachinesButton } from './UseAllMachinesButton';
import { type DeviceNameResolver, useDeviceNameEdit } from './useDeviceNameEdit';
import { usePairLinkFill } from './usePairLinkFill';
import { CameraBlockedLine, ScanOrEnter } from './scan/ScanOrEnter';
import { InstallDaemonAction } from '../ui/machines/InstallDaemonAction';
import './pairing.css';

/** How the sheet may open: pointed at an address, at a scanned link, or on the code boxes. */
export interface PairSheetOpening {
  initial?: { host: string; port: number };
  /** The unparsed text of a QR the camera read. */
  scanned?: string;
  focusCode?: boolean;
  /** The camera was refused for good: the blocked line shows under the code boxes. */
  cameraBlocked?: boolean;
}

/** What this device itself can add: the local daemons the person removed from the list. */
export interface ThisMachineOffer {
  hidden: readonly Machine[];
  onAdd: (id: string) => void;
  /** Present where this build can install a daemon. */
  install?: InstallOffer;
}

export interface PairMachineFormProps extends PairSheetOpening {
  onPair: (input: PairInput) => Promise<Machine>;
  onCancel: () => void;
  thisMachine?: ThisMachineOffer;
  discover: (() => Promise<DiscoveredMachine[]>) | null;
  resolveDeviceName?: DeviceNameResolver;
}

const BOX_INDEXES = Array.from({ length: PAIRING_CODE_LENGTH }, (_, i) => i);

export const PAIRED_TRUST_NOTE =
  'Same six words on both ends? Then the link is yours alone. Different? Remove the machine, someone is between you and the host.';

function ledeText(): string {
  const how = deviceFeatures().qrScan ? 'scan its QR' : 'paste its link anywhere here';
  return `On your computer, open Tarvo and go to ${PAIR_A_DEVICE_PATH}: ${how}, or type the host, port and code it shows. On a machine without the app, run tarvod pair there, or tarvod pair --qr for a link.`;
}

/** The box a paste or key landed in, when it landed in one. */
function boxIndexOf(target: EventTarget): number | null {
  if (!(target instanceof HTMLElement)) return null;
  const at = target.dataset.codeBox;
  return at === undefined ? null : Number(at);
}

export function PairMachineForm(props: PairMachineFormProps) {
  const { onPair, onCancel, thisMachine, discover } = props;
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [paired, setPaired] = useState<Machine | null>(null);
  const caretToFirstBox = useRef(false);
  const running = useRef(false);
  const mounted = useRef(true);
  const hostRef = useRef<HTMLInputElement>(null);
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const startsOnCode = props.initial !== undefined || props.focusCode === true;
  // Offered only on a sheet that opened plain: one opened from a scan or a choice has had it.
  const [offerScan] = useState(
    () =>
      deviceFeatures().qrScan &&
      props.scanned === undefined &&
      props.focusCode !== true &&
      props.initial === undefined,
  );
  const [cameraOff, setCameraOff] = useState(props.cameraBlocked === true);
  const firstBox = useRef<HTMLInputElement | null>(null);
  const ids = useId();

  const focusHost = useCallback(() => hostRef.current?.focus(), []);
  const focusBox = useCallback((i: number) => {
    const box = boxes.current[Math.max(0, Math.min(PAIRING_CODE_LENGTH - 1, i))];
    box?.focus();
    box?.select();
  }, []);

  const fill = usePairLinkFill({ initial: props.initial, setError: setFormError, focusHost });
  const name = useDeviceNameEdit(props.resolveDeviceName ?? localDeviceName);
  const discovery = useTailnetDiscovery(discover);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // A scanned link is applied once, as the sheet opens: scan, then name, then pair.
  const scannedApplied = useRef(false);
  const { applyScannedLink } = fill;
  const { setEditingName } = name;
  useEffect(() => {
    if (props.scanned === undefined || scannedApplied.current) return;
    scannedApplied.current = true;
    if (applyScannedLink(props.scanned)) setEditingName(true);
    else focusBox(0);
  }, [props.scanned, applyScannedLink, setEditingName, focusBox]);

  // The sheet's own Scan: scan, then name, then pair; a camera that gave nothing lands on the boxes.
  const scannedHere = (text: string) => {
    if (applyScannedLink(text)) {
      setCameraOff(false);
      setEditingName(true);
    } else focusBox(0);
  };
  const enteredHere = (entry: { cameraBlocked: boolean }) => {
    setCameraOff(entry.cameraBlocked);
    focusBox(0);
  };

  // After a refused code the caret goes back to the first box once the boxes take it again.
  useEffect(() => {
    if (busy || !caretToFirstBox.current) return;
    caretToFirstBox.current = false;
    focusBox(0);
  }, [busy, focusBox]);

  const inputFor = (code: string): PairInput => {
    const host = fill.host.trim();
    const port = portNumber(fill.port);
    return {
      host,
      port,
      code,
      deviceName: name.deviceName.trim(),
      ...fill.linkClaims(host, port, code),
    };
  };

  const submit = async (code: string = fill.code) => {
    // Set synchronously, so an eighth digit followed at once by Enter pairs once.
    if (running.current || busy || fill.expired) return;
    const input = inputFor(code);
    const problem = validatePairInput(input);
    if (problem !== null) {
      setFormError(problem);
      return;
    }
    running.current = true;
    setBusy(true);
    setFormError(null);
    try {
      const machine = await onPair(input);
      if (!mounted.current) return;
      setPaired(machine);
      fill.clearAfterPair();
    } catch (rejection) {
      const error = pairErrorFrom(rejection);
      console.warn(
        `tarvo: pairing with ${input.host}:${input.port} failed (${error.kind}):`,
        error.message,
      );
      if (!mounted.current) return;
      if (error.kind === 'code_refused') {
        fill.setDigits(Array<string>(PAIRING_CODE_LENGTH).fill(''));
        setFormError(CODE_REFUSED_MESSAGE);
        caretToFirstBox.current = true;
        fill.forgetLink();
      } else {
        setFormError(pairFailureMessage(error, { host: input.host, port: input.port }));
      }
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const pairEnabled =
    !busy &&
    !fill.expired &&
    fill.code.length === PAIRING_CODE_LENGTH &&
    name.deviceName.trim() !== '';
  const pressPair = () => {
    if (pairEnabled) void submit();
  };

  // Eight digits typed or pasted into the boxes send the code once the rest of the sheet is ready.
  const autoSubmit = (digits: readonly string[]) => {
    const code = digits.join('');
    if (code.length !== PAIRING_CODE_LENGTH || fill.expired) return;
    if (validatePairInput(inputFor(code)) !== null) return;
    void submit(code);
  };

  const typeDigit = (i: number, value: string) => {
    const typed = value.replace(/[^0-9]/g, '');
    const next = [...fill.digits];
    next[i] = typed.slice(-1);
    fill.setDigits(next);
    if (typed === '') return;
    focusBox(i + 1);
    autoSubmit(next);
  };

  const onBoxKeyDown = (i: number, event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Backspace') {
      event.preventDefault();
      const next = [...fill.digits];
      if (next[i] !== '') {
        next[i] = '';
      } else if (i > 0) {
        next[i - 1] = '';
        focusBox(i - 1);
      }
      fill.setDigits(next);
    } else if (event.key === 'ArrowLeft') {
      event.preventDefault();
      focusBox(i - 1);
    } else if (event.key === 'ArrowRight') {
      event.preventDefault();
      focusBox(i + 1);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      pressPair();
    }
  };

  // One paste handler for the whole sheet: a link anywhere fills it and waits for Pair; other
  // text counts only in a code box, as exactly eight digits.
  const onPaste = (event: ClipboardEvent<HTMLElement>) => {
    if (busy) return;
    const text = event.clipboardData.getData('text');
    if (text.trim() === '') return;
    if (looksLikePairUri(text)) {
      event.preventDefault();
      fill.applyPairUri(text);
      return;
    }
    const box = boxIndexOf(event.target);
    if (box === null) return;
    event.preventDefault();
    const code = codeDigitsFrom(text);
    if (code.length !== PAIRING_CODE_LENGTH) return;
    const next = code.split('');
    fill.setDigits(next);
    focusBox(PAIRING_CODE_LENGTH - 1);
    autoSubmit(next);
  };

  const chooseFound = (found: DiscoveredMachine) => {
    fill.setHost(found.host);
    fill.setPort(String(found.port));
    focusBox(0);
  };

  const linkWord = fill.viaScan ? 'code you scanned' : 'link you pasted';
  const hidden = thisMachine?.hidden ?? [];
  // A blocked install is left out here, not shown disabled.
  const install =
    thisMachine?.install !== undefined && thisMachine.install.blockedReason === null
      ? thisMachine.install
      : null;

  if (paired !== null) {
    return (
      <DialogShell title="Add connection" width="narrow" scrim="base" closable onCancel={onCancel}>
        <PairedNotice
          machine={paired}
          expectedFp={fill.expectedFp}
          deviceName={name.deviceName.trim()}
          onDismiss={onCancel}
        />
      </DialogShell>
    );
  }

  return (
    <DialogShell
      title="Add connection"
      width="narrow"
      scrim="base"
      closable
      closeDisabled={busy}
      focusRef={startsOnCode ? firstBox : hostRef}
      onCancel={onCancel}
    >
      <form
        className="pair-form"
        noValidate
        aria-busy={busy || undefined}
        onPaste={onPaste}
        onSubmit={(event) => {
          event.preventDefault();
          pressPair();
        }}
      >
        <div className="pair-lede">
          <p>{ledeText()}</p>
          <button
            type="button"
            className="button"
            aria-disabled={busy || undefined}
            onClick={() => {
              if (!busy) void fill.readLinkFromClipboard();
            }}
          >
            <PasteGlyph size={14} />
            Paste link
          </button>
        </div>

        {offerScan && (
          <ScanOrEnter
            canPair={!busy}
            offerEnter={false}
            onScanned={scannedHere}
            onEnter={enteredHere}
          />
        )}

        {(hidden.length > 0 || install !== null) && thisMachine !== undefined && (
          <section className="pair-block" aria-label="This computer">
            <h3 className="pair-block-title">This computer</h3>
            {hidden.map((m) => (
              <DiscoveredMachineRow
                key={m.id}
                machine={m}
                actionLabel="Add"
                icon={DesktopGlyph}
                detail={`${m.host}:${m.port}`}
                disabled={busy}
                onChoose={() => {
                  if (busy) return;
                  thisMachine.onAdd(m.id);
                  onCancel();
                }}
              />
            ))}
            {install !== null && <InstallDaemonAction api={install.api} variant="row" />}
          </section>
        )}

        {discover !== null && (
          <section className="pair-block" aria-label="On your tailnet">
            <div className="pair-block-head">
              <h3 className="pair-block-title">On your tailnet</h3>
              <button
                type="button"
                className="button pair-quiet-button"
                aria-disabled={discovery.state === 'searching' || undefined}
                onClick={discovery.refresh}
              >
                <SearchAgainGlyph size={14} />
                Search again
              </button>
            </div>
            {discovery.state === 'searching' && (
              <p className="pair-note" role="status">
                Looking for daemons on your tailnet
              </p>
            )}
            {discovery.state === 'done' && discovery.machines.length === 0 && (
              <p className="pair-note">Nothing answered on your tailnet.</p>
            )}
            {discovery.state === 'unavailable' && (
              <p className="pair-note">Could not search your tailnet.</p>
            )}
            {discovery.machines.map((m) => (
              <DiscoveredMachineRow
                key={`${m.host}:${m.port}`}
                machine={m}
                actionLabel="Use"
                disabled={busy}
                onChoose={m.paired ? null : () => chooseFound(m)}
              />
            ))}
          </section>
        )}

        <div className="pair-address">
          <div className="pair-field pair-host">
            <label className="pair-label" htmlFor={`${ids}-host`}>
              Host
              {isTailscaleHost(fill.host) && (
                <span className="pair-badge">
                  <ShieldGlyph size={12} />
                  Tailscale
                </span>
              )}
            </label>
            <input
              ref={hostRef}
              id={`${ids}-host`}
              name="host"
              className="pair-input"
              type="text"
              value={fill.host}
              placeholder="10.0.0.5"
              autoComplete="off"
              spellCheck={false}
              aria-describedby={`${ids}-host-hint`}
              disabled={busy}
              onChange={(e) => fill.setHost(e.target.value)}
            />
            <span className="pair-hint" id={`${ids}-host-hint`}>
              {HOST_HINT}
            </span>
          </div>
          <div className="pair-field pair-port">
            <label className="pair-label" htmlFor={`${ids}-port`}>
              Port
            </label>
            <input
              id={`${ids}-port`}
              name="port"
              className="pair-input"
              type="text"
              inputMode="numeric"
              value={fill.port}
              autoComplete="off"
              aria-describedby={`${ids}-port-hint`}
              disabled={busy}
              onChange={(e) => fill.setPort(e.target.value)}
            />
            <span className="pair-hint" id={`${ids}-port-hint`}>
              {PORT_HINT}
            </span>
          </div>
        </div>

        <fieldset className="pair-code" disabled={busy}>
          <legend className="pair-label">Pairing code</legend>
          <div className="pair-boxes">
            {BOX_INDEXES.map((i) => (
              <input
                key={i}
                ref={(el) => {
                  boxes.current[i] = el;
                  if (i === 0) firstBox.current = el;
                }}
                className="pair-box"
                type="text"
                inputMode="numeric"
                maxLength={1}
                aria-label={`Pairing code digit ${i + 1}`}
                autoComplete={i === 0 ? 'one-time-code' : 'off'}
                data-code-box={i}
                value={fill.digits[i] ?? ''}
                onFocus={(e) => e.target.select()}
                onChange={(e) => typeDigit(i, e.target.value)}
                onKeyDown={(e) => onBoxKeyDown(i, e)}
              />
            ))}
          </div>
          {fill.remaining === null ? (
            <p className="pair-hint">{MANUAL_CODE_HINT}</p>
          ) : fill.expired ? (
            <p className="pair-error" role="alert">
              {EXPIRED_MESSAGE}
            </p>
          ) : (
            <p className="pair-hint" data-testid="pair-countdown">
              expires in {formatRemaining(fill.remaining)}
            </p>
          )}
          {cameraOff && <CameraBlockedLine />}
        </fieldset>

        <div className="pair-device">
          {name.editingName ? (
            <div className="pair-field">
              <label className="pair-label" htmlFor={`${ids}-name`}>
                This device&apos;s name on the host
              </label>
              <input
                id={`${ids}-name`}
                className="pair-input"
                type="text"
                value={name.deviceName}
                autoFocus
                disabled={busy}
                onChange={(e) => name.chooseName(e.target.value)}
                onKeyDown={name.onNameKeyDown}
                onBlur={() => name.setEditingName(false)}
              />
            </div>
          ) : (
            <p className="pair-device-line">
              <span>
                This device appears on the host as{' '}
                <strong data-testid="pair-device-name">{name.deviceName || '\u2026'}</strong>
              </span>
              <button
                type="button"
                className="button pair-quiet-button"
                aria-disabled={busy || undefined}
                onClick={() => {
                  if (!busy) name.setEditingName(true);
                }}
              >
                Edit
              </button>
            </p>
          )}
        </div>

        <section className="pair-fingerprint" aria-label="Host CA fingerprint">
          <h3 className="pair-block-title">Host CA fingerprint</h3>
          <p className="pair-note">
            Shown here once the host accepts the code. Compare it with what tarvod pair printed
            before you trust the link.
            {fill.expectedFp !== null &&
              ` The ${linkWord} carries one, and it is compared for you.`}
          </p>
        </section>

        <div className="pair-messages" aria-live="polite">
          {formError !== null ? (
            <p className="pair-error" role="alert" data-testid="pair-error">
              {formError}
            </p>
          ) : (
            fill.pasteHint !== null && <p className="pair-note">{fill.pasteHint}</p>
          )}
          {fill.unpinned && (
            <p className="pair-warning">
              Changed since the {linkWord}, so this pairing is no longer pinned to its fingerprint.
            </p>
          )}
        </div>

        <div className="dialog-actions">
          <button
            type="button"
            className="button"
            aria-disabled={busy || undefined}
            onClick={() => {
              if (!busy) onCancel();
            }}
          >
            Cancel
          </button>
          <button
            type="submit"
            className="button button-primary"
            aria-disabled={!pairEnabled || undefined}
          >
            Pair
          </button>
        </div>
      </form>
    </DialogShell>
  );
}

function PairedNotice({
  machine,
  expectedFp,
  deviceName,
  onDismiss,
}: {
  machine: Machine;
  expectedFp: string | null;
  deviceName: string;
  onDismiss: () => void;
}) {
  const dismiss = useRef<HTMLButtonElement>(null);
  useEffect(() => dismiss.current?.focus(), []);
  const matches = expectedFp !== null && fingerprintsMatch(expectedFp, machine.caFingerprint);
  return (
    <div className="pair-form" data-testid="pair-paired">
      <p className="pair-paired-head">
        Paired {foreignText(machine.name, 64)}. Host CA fingerprint, compare the words with the
        terminal
      </p>
      <FingerprintWordsBlock fingerprint={machine.caFingerprint} />
      {expectedFp !== null && (
        <p
          className={matches ? 'pair-verdict' : 'pair-verdict pair-error'}
          data-verdict={matches ? 'match' : 'differs'}
        >
          {matches
            ? 'Matches the link you scanned'
            : 'Differs from the link you scanned: stop and check the words'}
        </p>
      )}
      <p className="pair-note">{PAIRED_TRUST_NOTE}</p>
      <UseAllMachinesButton machineId={machine.id} deviceName={deviceName} />
      <div className="dialog-actions">
        <button ref={dismiss} type="button" className="button button-primary" onClick={onDismiss}>
          Dismiss
        </button>
      </div>
    </div>
  );
}
