// "Scan a code" and "Enter a code" side by side, scan first, on a phone; the rationale sheet
// before the system's second ask; the camera sheet while this view's scan runs; and the line a
// refusal for good leaves under the code boxes.

import { useEffect, useRef, useSyncExternalStore } from 'react';
import { DialogShell } from '../../ui/kit/DialogShell';
import {
  CAMERA_BLOCKED_MESSAGE,
  currentScanSession,
  HOLD_CLOSER_HINT,
  qrScanner,
  reportCameraFailure,
  subscribeScanSession,
  type QrScanner,
  type ScanSession,
} from './scanner';
import { useCameraPresent, useCameraScan, type ManualEntry } from './useCameraScan';
import './scan.css';

export const RATIONALE_TEXT =
  'Tarvo uses the camera only to read the pairing QR that Pair a device on your computer or tarvod pair --qr shows. Nothing is recorded or kept. Android asks next.';
export const CAMERA_SHEET_TEXT =
  'Hold the phone to the QR code in Tarvo on your computer: Settings > Machines > Pair a device. In a terminal there, tarvod pair --qr shows one too. Nothing is recorded or kept.';

export interface ScanOrEnterProps {
  onScanned: (text: string) => void;
  onEnter: (entry: ManualEntry) => void;
  /** False: the cards are marked unavailable and do nothing. */
  canPair: boolean;
  scanner?: QrScanner;
  /** False drops "Enter a code", where the code boxes are already on screen. */
  offerEnter?: boolean;
  /** Reads whether the device lists a camera (tests give their own). */
  cameraPresent?: boolean;
}

export function ScanOrEnter({
  onScanned,
  onEnter,
  canPair,
  scanner = qrScanner,
  offerEnter = true,
  cameraPresent,
}: ScanOrEnterProps) {
  const listed = useCameraPresent();
  const present = cameraPresent ?? listed;
  const scan = useCameraScan({ scanner, onScanned, onManual: onEnter });
  const session = useSyncExternalStore(subscribeScanSession, currentScanSession);
  if (!present && !offerEnter) return null;
  const enter = () => {
    // A scan that still waits stops first, so its camera cannot open over the code boxes.
    scan.stop();
    onEnter({ cameraBlocked: false });
  };
  return (
    <div className="scan-or-enter" role="group" aria-label="Pair this phone">
      {present && (
        <button
          type="button"
          className="first-run-row scan-card"
          aria-disabled={!canPair || scan.busy || undefined}
          aria-busy={scan.busy || undefined}
          onClick={canPair && !scan.busy ? scan.start : undefined}
        >
          <span>Scan a code</span>
          <span className="first-run-detail">the QR from Pair a device on your computer</span>
        </button>
      )}
      {offerEnter && (
        <button
          type="button"
          className="first-run-row scan-card"
          aria-disabled={!canPair || undefined}
          onClick={canPair ? enter : undefined}
        >
          <span>Enter a code</span>
          <span className="first-run-detail">the code from Pair a device on your computer</span>
        </button>
      )}
      {scan.rationale && (
        <DialogShell
          title="Camera access"
          presentation="sheet"
          width="narrow"
          scrim="above"
          closable
          onCancel={scan.decline}
        >
          <p className="scan-text">{RATIONALE_TEXT}</p>
          <div className="scan-actions">
            <button type="button" className="button" onClick={scan.decline}>
              Enter a code instead
            </button>
            <button type="button" className="button button-primary" onClick={scan.proceed}>
              Continue
            </button>
          </div>
        </DialogShell>
      )}
      {session !== null && scan.flow !== null && session.owner === scan.flow && (
        <QrCameraSheet session={session} />
      )}
    </div>
  );
}

/** The camera sheet over a running scan: the preview, what to do, the hint, and Cancel. */
export function QrCameraSheet({ session }: { session: ScanSession }) {
  const video = useRef<HTMLVideoElement>(null);
  const { attach } = session;
  useEffect(() => {
    attach(video.current);
    return () => attach(null);
  }, [attach]);
  return (
    <DialogShell
      title="Scan a code"
      presentation="sheet"
      width="narrow"
      scrim="above"
      closable
      onCancel={session.cancel}
    >
      <video ref={video} className="scan-preview" aria-label="Camera" muted playsInline autoPlay />
      <p className="scan-text">{CAMERA_SHEET_TEXT}</p>
      {session.hint && (
        <p className="scan-hint" role="status">
          {HOLD_CLOSER_HINT}
        </p>
      )}
      <div className="scan-actions">
        <button type="button" className="button" onClick={session.cancel}>
          Cancel
        </button>
      </div>
    </DialogShell>
  );
}

/** The camera was refused for good: what happened and the way to the system settings. */
export function CameraBlockedLine({ scanner = qrScanner }: { scanner?: QrScanner }) {
  return (
    <p className="scan-blocked" role="note">
      <span>{CAMERA_BLOCKED_MESSAGE}</span>
      <button
        type="button"
        className="button"
        onClick={() => void scanner.openSettings().catch(reportCameraFailure)}
      >
        Open app settings
      </button>
    </p>
  );
}
